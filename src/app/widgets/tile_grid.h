#pragma once

#include "quarrow_export.h"

#include <QList>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include <functional>

namespace quarrow {

// Tiles of one size in rows from left to right, wrapping as a FlowLayout does, for lists that
// may hold thousands of entries. A tile widget is made only when its row first comes into view,
// or the keyboard reaches the row before it: every shown child widget is a pass over all its
// siblings for the repaint manager, so 3 000 tiles took half a second to first show. The grid
// is as tall as all its tiles from the start, so the scroll bar tells the whole length.
class QUARROW_EXPORT TileGrid : public QWidget {
    Q_OBJECT
public:
    // Makes the tile at `index` as a child of `parent`.
    using Factory = std::function<QWidget *(int index, QWidget *parent)>;

    // Tiles made at once, without waiting to be seen: more than a large window shows.
    static constexpr int firstBatch = 64;

    TileGrid(QSize tile, int spacing, QWidget *parent = nullptr);
    ~TileGrid() override;

    // Replaces the tiles (the old ones are deleted later: this may run inside one of their
    // handlers). Tile 0 follows `after` in the keyboard's order, each tile the one before.
    void setTiles(int count, Factory make, QWidget *after);
    int count() const { return m_count; }
    // The tiles made so far, in order.
    const QList<QWidget *> &madeTiles() const { return m_made; }
    // Makes the tiles of every row that is in view, and one row more.
    void makeShown();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return m_tile; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    int columns(int width) const;
    QRect cellRect(int index) const;
    void makeUpTo(int count);
    void followFocus(QWidget *focused);

    const QSize m_tile;
    const int m_spacing;
    int m_count = 0;
    Factory m_make;
    QList<QWidget *> m_made;
    // The last widget of the keyboard's order so far: the next tile goes after it.
    QPointer<QWidget> m_chainEnd;
    // Cut first thing in the destructor: the tiles' own destruction moves the focus.
    QMetaObject::Connection m_focusWatch;
};

} // namespace quarrow
