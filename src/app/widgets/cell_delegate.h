#pragma once

#include "quarrow_export.h"

#include <QHash>
#include <QMargins>
#include <QPointer>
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
    // What the model gives for a cell. A model of texts only (a display text and no font,
    // colour, alignment, check mark or decoration) lets a plain cell be drawn from the view's
    // option and the text, without the style option that each cell would otherwise build.
    enum class Content { Any, TextsOnly };

    explicit CellDelegate(Content content = Content::Any, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    static bool isPlain(const QStyleOptionViewItem &cell);
    void drawText(QPainter *painter, const QStyleOptionViewItem &cell, const QStyle *style, const QString &text) const;
    // Where the style puts the text of a cell of this option's size, as margins of its rectangle.
    QMargins textMargins(const QStyleOptionViewItem &cell, const QStyle *style) const;
    static int layOut(QTextLayout &layout, const QTextOption &layoutOption, int width);

    const Content m_content;
    // The style's text rectangles by cell size, for the style, direction and features they were
    // asked with: every cell of a column has the same.
    mutable QHash<quint64, QMargins> m_textMargins;
    mutable QPointer<const QStyle> m_marginsStyle;
    mutable Qt::LayoutDirection m_marginsDirection = Qt::LeftToRight;
    mutable QStyleOptionViewItem::ViewItemFeatures m_marginsFeatures;
};

} // namespace quarrow
