/*
 * Puts a timed message over a window. show() resolves the context to its top-level window, retires
 * the bar that current() finds there and builds a new one as a direct child of that window. The
 * constructor places the bar, animates it in and starts the timer that hides and deletes it. Being
 * hidden marks a bar as finished, which is how current() tells a live bar from one still waiting
 * for its deletion.
 */
#include "message_bar.h"

#include "styles.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QTimer>

namespace quarrow {

namespace {
constexpr int kMargin = 16;
constexpr int kMaxWidth = 560;
constexpr int kAnimationMs = 250;
constexpr int kSlide = 24;
constexpr int kTabBarClearance = 56;
} // namespace

MessageBar *MessageBar::show(QWidget *context, const QString &text, Kind kind, int durationMs)
{
    if (!context)
        return nullptr;
    QWidget *window = context->window();
    if (MessageBar *old = current(window)) {
        // deleteLater() leaves the old bar among the window's children until the event loop runs;
        // hiding it first makes current() skip it from now on.
        old->hide();
        old->deleteLater();
    }
    return new MessageBar(window, text, kind, durationMs);
}

MessageBar *MessageBar::current(const QWidget *context)
{
    if (!context)
        return nullptr;
    const auto bars = context->window()->findChildren<MessageBar *>(QString(), Qt::FindDirectChildrenOnly);
    for (MessageBar *bar : bars) {
        if (!bar->isHidden())
            return bar;
    }
    return nullptr;
}

MessageBar::MessageBar(QWidget *window, const QString &text, Kind kind, int durationMs)
    : QWidget(window), m_kind(kind)
{
    setObjectName(QStringLiteral("MessageBar"));
    setAttribute(Qt::WA_StyledBackground);
    setAutoFillBackground(true);
    setAccessibleName(text);
    setFocusPolicy(Qt::NoFocus);
    QPalette p = palette();
    p.setColor(QPalette::Window, color(kind));
    p.setColor(QPalette::WindowText, QColor(Styles::onColour));
    setPalette(p);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    m_label = new QLabel(text, this);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    m_label->setPalette(p);
    layout->addWidget(m_label);

    // The bar is a child and gets no event when its window is resized, so it watches the window's
    // events.
    window->installEventFilter(this);
    // The width must be fixed and the height adjusted before restingPosition() reads them.
    place();
    const QPoint end = restingPosition();
    move(end + QPoint(0, kSlide));
    QWidget::show();
    raise();

    auto *effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(0.0);
    setGraphicsEffect(effect);
    auto *group = new QParallelAnimationGroup(this);
    auto *fade = new QPropertyAnimation(effect, "opacity", group);
    fade->setDuration(kAnimationMs);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    auto *slide = new QPropertyAnimation(this, "pos", group);
    slide->setDuration(kAnimationMs);
    slide->setStartValue(end + QPoint(0, kSlide));
    slide->setEndValue(end);
    slide->setEasingCurve(QEasingCurve::OutCubic);
    group->addAnimation(fade);
    group->addAnimation(slide);
    QObject::connect(group, &QAbstractAnimation::finished, this, [this] {
        // Drop the effect once faded in: text painted through an effect is blurrier.
        setGraphicsEffect(nullptr);
    });
    group->start(QAbstractAnimation::DeleteWhenStopped);

    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    QObject::connect(m_timer, &QTimer::timeout, this, [this] {
        hide();
        deleteLater();
    });
    // The time counts from construction, so the 250 ms of the entry animation are part of it.
    m_timer->start(durationMs);
}

QString MessageBar::text() const { return m_label->text(); }

QColor MessageBar::color(Kind kind)
{
    switch (kind) {
    case Kind::Success:
        return Styles::success;
    case Kind::Warning:
        return Styles::caution;
    case Kind::Info:
        break;
    }
    return Styles::notice;
}

void MessageBar::place()
{
    QWidget *window = parentWidget();
    // A window 1000 wide gives min(560, 968) = 560, one 400 wide gives 368; one 130 wide gives 98,
    // which the floor below raises to 120.
    const int width = qMin(kMaxWidth, window->width() - 2 * kMargin);
    setFixedWidth(qMax(width, 120));
    adjustSize();
}

QPoint MessageBar::restingPosition() const
{
    // For a window of 1000 x 700 and a bar of 560 x 44, x is (1000 - 560) / 2 = 220 and y is 700 -
    // 44 - 16 - 56 = 584.
    const QWidget *window = parentWidget();
    // Kept clear of the bottom tab bar.
    return {(window->width() - this->width()) / 2, window->height() - height() - kMargin - kTabBarClearance};
}

bool MessageBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        place();
        move(restingPosition());
    }
    // The event is passed on, not consumed, so the window still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

} // namespace quarrow
