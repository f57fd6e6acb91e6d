#include "centred_column.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quarrow {

QVBoxLayout *buildCentredColumn(QWidget *host, int spacing)
{
    auto *outer = new QVBoxLayout(host);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(host);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Only what the caller puts inside may take the focus: the area itself is no Tab stop.
    scroll->setFocusPolicy(Qt::NoFocus);
    // See-through, so the background of the screen shows around the column.
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);

    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(spacing);
    layout->addStretch(1);
    scroll->setWidget(column);
    // setWidget() turns the filling on; the background below must show through.
    column->setAutoFillBackground(false);
    return layout;
}

void addCentredRow(QVBoxLayout *column, QWidget *child, int maxWidth, RowWidth width)
{
    child->setMaximumWidth(maxWidth);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    // Against the two stretches of 1, a factor of 100 takes nearly all the room.
    row->addWidget(child, width == RowWidth::Fill ? 100 : 0);
    row->addStretch(1);
    column->addLayout(row);
}

} // namespace quarrow
