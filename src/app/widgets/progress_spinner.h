#pragma once

#include "quarrow_export.h"

#include <QTimer>
#include <QWidget>

namespace quarrow {

// An indeterminate circular progress indicator. It animates only while visible.
class QUARROW_EXPORT ProgressSpinner : public QWidget {
    Q_OBJECT
public:
    explicit ProgressSpinner(QWidget *parent = nullptr);

    QSize sizeHint() const override { return {40, 40}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QTimer m_timer;
    int m_angle = 0;
};

} // namespace quarrow
