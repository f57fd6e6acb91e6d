#pragma once

#include "quarrow_export.h"

#include <QWidget>

namespace quarrow {

class TitleBar;

// The frame of a browsing tab: the title bar, the patterned background below it and, over
// it at the top centre, the pill box (the window's width, at most Styles::contentMaxWidth)
// holding `content`.
class QUARROW_EXPORT PillPage : public QWidget {
    Q_OBJECT
public:
    PillPage(const QString &title, QWidget *content, QWidget *parent = nullptr);

    TitleBar *titleBar() const { return m_titleBar; }

private:
    TitleBar *m_titleBar = nullptr;
};

} // namespace quarrow
