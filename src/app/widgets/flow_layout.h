/*
 * Declares a layout whose height depends on its width. Measuring and placing share doLayout(),
 * where the testOnly flag tells the two apart.
 */
#pragma once

#include "quarrow_export.h"

#include <QLayout>
#include <QList>

namespace quarrow {

// Lays its items out in rows from left to right, wrapping onto further rows.
class QUARROW_EXPORT FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget *parent = nullptr, int spacing = 8);
    ~FlowLayout() override;

    void addItem(QLayoutItem *item) override;
    int count() const override { return m_items.size(); }
    // QList::value() gives nullptr for an index out of range, which is how Qt's loops over a
    // layout find its end.
    QLayoutItem *itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    // Measures with a rectangle of no height, as only the width matters here.
    int heightForWidth(int width) const override { return doLayout(QRect(0, 0, width, 0), true); }
    QSize minimumSize() const override;
    QSize sizeHint() const override { return minimumSize(); }
    void setGeometry(const QRect &rect) override;

private:
    int doLayout(const QRect &rect, bool testOnly) const;

    QList<QLayoutItem *> m_items;
    int m_spacing;
};

} // namespace quarrow
