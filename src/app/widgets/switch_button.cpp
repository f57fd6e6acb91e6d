/*
 * Draws the switch from one number, m_position, which says how far the thumb has slid. A state set
 * from code stops the animation and jumps to the end position, while a click passes through
 * nextCheckState() and slides there. The animation writes m_position and asks for a repaint, and
 * paintEvent() derives both the thumb's place and the track's colour from it.
 */
#include "switch_button.h"

#include "styles.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace quarrow {

namespace {
constexpr int trackWidth = 44;
constexpr int trackHeight = 24;
constexpr int thumbMargin = 3;
} // namespace

SwitchButton::SwitchButton(QWidget *parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_animation = new QVariantAnimation(this);
    m_animation->setDuration(120);
    QObject::connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_position = value.toReal();
        update();
    });
}

// 48 by 28: the 2 spare pixels on each side hold the focus ring, which is drawn outside the track.
QSize SwitchButton::sizeHint() const { return {trackWidth + 4, trackHeight + 4}; }

void SwitchButton::checkStateSet()
{
    // Set from code (e.g. from the observed theme): no animation, the switch simply shows it.
    m_animation->stop();
    m_position = isChecked() ? 1.0 : 0.0;
    update();
}

void SwitchButton::nextCheckState()
{
    // The base class sets the state, which jumps the thumb; slide from where it was instead.
    const qreal from = m_position;
    QAbstractButton::nextCheckState();
    m_position = from;
    // The state is read after the base call, so the slide ends at the state the button really
    // took.
    animateTo(isChecked());
}

bool SwitchButton::hitButton(const QPoint &pos) const { return rect().contains(pos); }

void SwitchButton::animateTo(bool on)
{
    m_animation->stop();
    // Starting at m_position lets a second click in mid-slide turn back from where the thumb is.
    m_animation->setStartValue(m_position);
    m_animation->setEndValue(on ? 1.0 : 0.0);
    m_animation->start();
}

void SwitchButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track(2, (height() - trackHeight) / 2.0, trackWidth, trackHeight);
    const QColor on(Styles::accent);
    const QColor offTrack(palette().color(QPalette::Window).lightness() < 128 ? Styles::grey700 : Styles::grey400);
    QColor trackColor = isEnabled() ? (m_position > 0.5 ? on : offTrack) : QColor(Styles::grey500);
    p.setPen(Qt::NoPen);
    p.setBrush(trackColor);
    p.drawRoundedRect(track, trackHeight / 2.0, trackHeight / 2.0);

    const qreal d = trackHeight - 2 * thumbMargin;
    // d is 24 - 6 = 18, which leaves 44 - 6 - 18 = 20 pixels of travel: x runs from 5 when off to
    // 25 when on.
    const qreal x = track.left() + thumbMargin + m_position * (trackWidth - 2 * thumbMargin - d);
    p.setBrush(QColor(Styles::onColour));
    p.drawEllipse(QRectF(x, track.top() + thumbMargin, d, d));

    if (hasFocus()) {
        QPen focus(on.lighter(130), 2);
        p.setPen(focus);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(track.adjusted(-1, -1, 1, 1), trackHeight / 2.0 + 1, trackHeight / 2.0 + 1);
    }
}

} // namespace quarrow
