// Choosing a tab of the home screen as the user does.
#pragma once

#include "screen/home_screen.h"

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

} // namespace testsupport
