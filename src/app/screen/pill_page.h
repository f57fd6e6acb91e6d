#pragma once

#include "quarrow_export.h"

#include <QWidget>

namespace quarrow {

class DecoratedBox;
class TitleBar;

// The frame of a browsing tab: the title bar, the patterned background below it and, over
// it at the top centre, the pill box (the window's width, at most Styles::contentMaxWidth)
// holding `content`.
class QUARROW_EXPORT PillPage : public QWidget {
    Q_OBJECT
public:
    PillPage(const QString &title, QWidget *content, QWidget *parent = nullptr);

    TitleBar *titleBar() const { return m_titleBar; }
    DecoratedBox *pillBox() const { return m_pill; }
    QWidget *background() const { return m_background; }

private:
    TitleBar *m_titleBar = nullptr;
    QWidget *m_background = nullptr;
    DecoratedBox *m_pill = nullptr;
};

} // namespace quarrow
