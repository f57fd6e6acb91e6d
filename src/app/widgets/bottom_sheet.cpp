/*
 * Covers the context's whole window with a dimmed barrier, slides a panel of buttons up from the
 * bottom edge and turns the user's choice into an int that a coroutine awaits. show() builds a
 * sheet, awaits choose() and then has the sheet deleted. Entry clicks, Escape and presses on the
 * barrier all end in close(), which answers once, hides the sheet and hands the focus back. The
 * destructor answers too, so a wait does not outlive the sheet.
 */
#include "bottom_sheet.h"

#include "app_theme.h"
#include "styles.h"
#include "widgets/icons.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QVBoxLayout>

namespace quarrow {

namespace {

QPushButton *makeEntry(const BottomSheet::Entry &entry, QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(QStringLiteral("bottomSheetEntry"));
    button->setFlat(true);
    // The button has no text of its own, as labels inside it show the entry, so assistive tools
    // get the words from here.
    button->setAccessibleName(entry.title);
    button->setAccessibleDescription(entry.subtitle);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::StrongFocus);
    // Enter chooses the entry, as Space does (outside a dialog only auto-default buttons take it).
    button->setAutoDefault(true);
    auto *row = new QHBoxLayout(button);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(16);
    const QColor textColor = parent->palette().color(QPalette::WindowText);
    if (!entry.icon.isNull()) {
        auto *icon = new QLabel(button);
        icon->setPixmap(Icons::pixmap(entry.icon, textColor, 24, button->devicePixelRatioF()));
        icon->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(icon);
    }
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *title = new QLabel(entry.title, button);
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(title);
    if (!entry.subtitle.isEmpty()) {
        auto *subtitle = new QLabel(entry.subtitle, button);
        subtitle->setAttribute(Qt::WA_TransparentForMouseEvents);
        QPalette p = subtitle->palette();
        // Set on WindowText because that is the role the loop below gives every label.
        p.setColor(QPalette::WindowText, QColor(AppTheme::isDark(parent) ? Styles::grey400 : Styles::grey600));
        subtitle->setPalette(p);
        texts->addWidget(subtitle);
    }
    row->addLayout(texts, 1);
    // The labels are the entry's text: they take the sheet's colours, not the button's.
    for (QLabel *label : button->findChildren<QLabel *>()) {
        label->setForegroundRole(QPalette::WindowText);
        label->setTextFormat(Qt::PlainText);
    }
    // QPushButton takes its size hint from its own text and icon, both empty here, not from the
    // layout inside it, so the height is set by hand.
    button->setMinimumHeight(entry.subtitle.isEmpty() ? 48 : 64);
    return button;
}
} // namespace

BottomSheet::BottomSheet(const QList<Entry> &entries, QWidget *context) : QWidget(context ? context->window() : nullptr)
{
    setObjectName(QStringLiteral("BottomSheet"));
    setAccessibleName(QStringLiteral("Bottom sheet"));
    setFocusPolicy(Qt::StrongFocus);
    // Read before choose() moves the focus into the sheet; close() gives it back if that widget
    // still exists.
    m_previousFocus = QApplication::focusWidget();

    m_panel = new QWidget(this);
    m_panel->setObjectName(QStringLiteral("bottomSheetPanel"));
    m_panel->setAutoFillBackground(true);
    // In the dark appearance a black panel would not stand apart from the dimmed black page:
    // it takes the dark card colour instead.
    QPalette p = m_panel->palette();
    p.setColor(QPalette::Window, AppTheme::isDark(this) ? QColor(Styles::darkCard) : palette().color(QPalette::Base));
    m_panel->setPalette(p);
    auto *layout = new QVBoxLayout(m_panel);
    layout->setContentsMargins(0, 8, 0, 16);
    layout->setSpacing(0);
    for (int i = 0; i < entries.size(); ++i) {
        QPushButton *button = makeEntry(entries[i], m_panel);
        QObject::connect(button, &QPushButton::clicked, this, [this, i] { close(i); });
        layout->addWidget(button);
        m_buttons.append(button);
    }

    if (QWidget *window = parentWidget()) {
        // The sheet is in no layout of the window, so it must watch for resizes to keep covering
        // it.
        window->installEventFilter(this);
        setGeometry(window->rect());
    }
}

BottomSheet::~BottomSheet() { m_answer.fire(dismissed); }

QRect BottomSheet::panelRect() const
{
    const int width = qMin(Styles::contentMaxWidth, this->width());
    const int height = m_panel->sizeHint().height();
    return {(this->width() - width) / 2, this->height() - height, width, height};
}

QCoro::Task<int> BottomSheet::choose()
{
    // The coroutine waits on its own copy, since the sheet and its member may be destroyed during
    // the wait.
    OneShot<int> answer = m_answer;
    raise();
    // Qualified because the static show() hides QWidget's.
    QWidget::show();
    const QRect end = panelRect();
    // Starts one panel height below its final place, out of sight: a 200 high panel in an 800 high
    // sheet goes from y = 800 to y = 600.
    m_panel->setGeometry(end.translated(0, end.height()));
    auto *rise = new QPropertyAnimation(m_panel, "geometry", this);
    rise->setDuration(animationMs);
    rise->setStartValue(end.translated(0, end.height()));
    rise->setEndValue(end);
    rise->setEasingCurve(QEasingCurve::OutCubic);
    rise->start(QAbstractAnimation::DeleteWhenStopped);
    if (!m_buttons.isEmpty())
        m_buttons.first()->setFocus();
    else
        setFocus();
    const int index = co_await answer;
    co_return index;
}

QCoro::Task<int> BottomSheet::show(QWidget *context, QList<Entry> entries)
{
    if (!context)
        co_return dismissed;
    QPointer<BottomSheet> sheet = new BottomSheet(entries, context);
    const int index = co_await sheet->choose();
    // Deletion waits for the event loop, so a close() still on the stack can finish with its
    // members intact.
    if (sheet)
        sheet->deleteLater();
    co_return index;
}

void BottomSheet::close(int index)
{
    // The first answer wins: a click or Escape after it changes nothing.
    if (m_answer.isFired())
        return;
    m_answer.fire(index);
    hide();
    if (m_previousFocus)
        m_previousFocus->setFocus();
}

bool BottomSheet::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        m_panel->setGeometry(panelRect());
    }
    return QWidget::eventFilter(watched, event);
}

void BottomSheet::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        close(dismissed);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void BottomSheet::mousePressEvent(QMouseEvent *event)
{
    // Only the barrier gets here; the panel's entries take their own presses.
    if (!m_panel->geometry().contains(event->position().toPoint()))
        close(dismissed);
    // Accepted in either case, so that a press on the barrier or in the panel's margins does not
    // travel on to the page below.
    event->accept();
}

void BottomSheet::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(Styles::scrim));
}

bool BottomSheet::focusNextPrevChild(bool next)
{
    // Keep Tab inside the sheet while it is up.
    if (m_buttons.isEmpty())
        return true;
    int index = m_buttons.indexOf(qobject_cast<QPushButton *>(QApplication::focusWidget()));
    // Focus outside the entries goes to the first one. Adding the size keeps the remainder from
    // going negative: with 3 entries, Backtab from 0 gives (0 - 1 + 3) % 3 = 2, the last.
    index = index < 0 ? 0 : (index + (next ? 1 : -1) + m_buttons.size()) % m_buttons.size();
    m_buttons[index]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

} // namespace quarrow
