#pragma once

#include "quarrow_export.h"

#include <QAbstractButton>

namespace quarrow {

// A selectable chip. A click does not change the selection by itself: the owner decides
// and calls setChecked, so tapping the selected chip can be a no-op.
class QUARROW_EXPORT ChoiceChip : public QAbstractButton {
    Q_OBJECT
public:
    explicit ChoiceChip(const QString &label, QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void nextCheckState() override {}
};

} // namespace quarrow
