/*
 * Caches the size of each column title. sectionSizeFromContents() drops the cache if the style,
 * font or sort indicator has changed, then measures a title through the base class when its entry
 * is new or its text differs.
 */
#include "rows_grid_header.h"

#include <QEvent>

namespace quarrow {

RowsGridHeader::RowsGridHeader(QWidget *parent) : QHeaderView(Qt::Horizontal, parent) {}

QSize RowsGridHeader::sectionSizeFromContents(int logicalIndex) const
{
    if (!model() || logicalIndex < 0)
        return QHeaderView::sectionSizeFromContents(logicalIndex);
    forgetIfChanged();
    // Growing the list comes before the reference below is taken, as a resize could leave it
    // dangling. New entries hold a default QSize, which is invalid and so counts as unmeasured.
    if (logicalIndex >= m_measured.size())
        m_measured.resize(count() > logicalIndex ? count() : logicalIndex + 1);
    Measured &measured = m_measured[logicalIndex];
    const QString title = model()->headerData(logicalIndex, orientation(), Qt::DisplayRole).toString();
    // Comparing the text catches a model that now has another title at the same index.
    if (!measured.size.isValid() || measured.title != title) {
        measured.title = title;
        measured.size = QHeaderView::sectionSizeFromContents(logicalIndex);
    }
    return measured.size;
}

// What else the measure depends on: a change of any of them measures every title anew.
void RowsGridHeader::forgetIfChanged() const
{
    if (m_style == style() && m_font == font() && m_sortIndicatorShown == isSortIndicatorShown())
        return;
    m_measured.clear();
    m_style = style();
    m_font = font();
    m_sortIndicatorShown = isSortIndicatorShown();
}

void RowsGridHeader::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        m_measured.clear();
    QHeaderView::changeEvent(event);
}

} // namespace quarrow
