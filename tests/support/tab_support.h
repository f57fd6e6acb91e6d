// Choosing a tab of the home screen as the user does.
#pragma once

#include "screen/home_screen.h"
#include "widgets/table_card_delegate.h"

#include <QCoreApplication>
#include <QTest>
#include <QToolButton>

namespace testsupport {

// Chooses tab `index` afresh: another tab first, so that the tab's screen is made anew and
// reads the stores again (a tab's state lives only while its tab is shown).
template<typename Screen = QWidget>
Screen *reopenTab(quarrow::HomeScreen *home, int index)
{
    home->tabButton(index == 3 ? 0 : 3)->click();
    home->tabButton(index)->click();
    return qobject_cast<Screen *>(home->currentScreen());
}

// Clicks a card of the table list where the user does: its heart, or the card itself.
inline void clickHeart(quarrow::CardListView *list, const QModelIndex &index)
{
    QCoreApplication::processEvents();
    list->scrollTo(index);
    QCoreApplication::processEvents();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      quarrow::TableCardDelegate::leadingRect(list->visualRect(index)).center());
}
inline void clickHeart(quarrow::CardListView *list, int row) { clickHeart(list, list->model()->index(row, 0)); }

inline void clickCard(quarrow::CardListView *list, const QModelIndex &index)
{
    QCoreApplication::processEvents();
    list->scrollTo(index);
    QCoreApplication::processEvents();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      quarrow::TableCardDelegate::cardRect(list->visualRect(index)).center());
}
inline void clickCard(quarrow::CardListView *list, int row) { clickCard(list, list->model()->index(row, 0)); }

} // namespace testsupport
