#pragma once

#include "quarrow_export.h"

#include <QStyledItemDelegate>

class QTextLayout;
class QTextOption;

namespace quarrow {

// A cell's text laid out once: the style's item drawing lays each text out three times (its size,
// its elision, then the drawing), most of a frame of the grid. The background and the focus
// frame are still the style's; the text goes where and how the style puts it, on one line.
class QUARROW_EXPORT CellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    static bool isPlain(const QStyleOptionViewItem &cell);
    static void drawText(QPainter *painter, const QStyleOptionViewItem &cell, const QStyle *style, const QString &text);
    static int layOut(QTextLayout &layout, const QTextOption &layoutOption, int width);
};

} // namespace quarrow
