#pragma once

#include "quarrow_export.h"

#include <QFont>
#include <QHeaderView>
#include <QList>
#include <QPointer>
#include <QSize>
#include <QString>

class QStyle;

namespace quarrow {

// The grid's column header, whose titles are texts only. QHeaderView measures every section
// again for each size hint asked after a change (a reset, a resized section), laying out each
// title's text: seven times an open of 50 columns, more than the cells of the first frame cost.
// Here each title is measured once, as QHeaderView measures it, while the font, the style and
// the sort indicator stay as they were.
class QUARROW_EXPORT RowsGridHeader : public QHeaderView {
    Q_OBJECT
public:
    explicit RowsGridHeader(QWidget *parent = nullptr);

protected:
    QSize sectionSizeFromContents(int logicalIndex) const override;
    void changeEvent(QEvent *event) override;

private:
    struct Measured {
        QString title;
        QSize size;
    };
    void forgetIfChanged() const;

    mutable QList<Measured> m_measured; // by logical index; an empty size is not measured yet
    mutable QFont m_font;
    mutable QPointer<QStyle> m_style;
    mutable bool m_sortIndicatorShown = false;
};

} // namespace quarrow
