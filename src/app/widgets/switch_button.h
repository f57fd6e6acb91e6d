#pragma once

#include "quarrow_export.h"

#include <QAbstractButton>

class QVariantAnimation;

namespace quarrow {

// An on/off switch: a rounded track with a sliding thumb. Checkable; Space toggles it when it
// has focus. Its accessible name is set by the caller to the label it switches.
class QUARROW_EXPORT SwitchButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit SwitchButton(QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void checkStateSet() override;
    void nextCheckState() override;
    bool hitButton(const QPoint &pos) const override;

private:
    void animateTo(bool on);

    qreal m_position = 0; // 0 = off, 1 = on
    QVariantAnimation *m_animation = nullptr;
};

} // namespace quarrow
