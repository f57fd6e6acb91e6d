/*
 * Shows a window-modal alert and turns its ending into one integer. A button goes through finish()
 * with its index, any other closing through done() with -1, and the destructor wakes a waiter that
 * neither has reached. All three fire the same one-shot answer, which ask() copies before it
 * waits, so the waiting code survives the dialog. Content that follows the window is measured
 * again on show and on each resize of the parent's window. Icon, detail, content and outside-click
 * behaviour are meant to be set before ask().
 */
#include "alert_dialog.h"

#include "styles.h"
#include "utils/display_text.h"
#include "widgets/icons.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace quarrow {

AlertDialog::AlertDialog(const QString &title, const QString &message, const QList<Action> &actions, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("AlertDialog"));
    setWindowTitle(title);
    setAccessibleName(title);
    setModal(true);
    setWindowModality(Qt::WindowModal);
    setSizeGripEnabled(false);
    setMinimumWidth(280);
    setMaximumWidth(messageMaxWidth);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);
    layout->addLayout(buildTitleRow(title));
    // Message, detail and custom content share this inner layout, and its stretch gives it the
    // spare height.
    m_body = new QVBoxLayout;
    m_message = new QLabel(message, this);
    m_message->setObjectName(QStringLiteral("alertMessage"));
    // Messages carry names, typed values and servers' texts: never read as markup.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_message->setVisible(!message.isEmpty());
    m_body->addWidget(m_message);
    m_detail = new QLabel(this);
    m_detail->setObjectName(QStringLiteral("alertDetail"));
    m_detail->setTextFormat(Qt::PlainText);
    m_detail->setWordWrap(true);
    m_detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_detail->hide();
    m_body->addWidget(m_detail);
    layout->addLayout(m_body, 1);
    layout->addLayout(buildActionRow(actions));
    // Tab starts at the first action, in visual order.
    if (!m_buttons.isEmpty())
        setFocusProxy(m_buttons.first());
}

QHBoxLayout *AlertDialog::buildTitleRow(const QString &title)
{
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    m_icon = new QLabel(this);
    m_icon->hide();
    titleRow->addWidget(m_icon);
    m_title = new QLabel(title, this);
    m_title->setObjectName(QStringLiteral("alertTitle"));
    m_title->setTextFormat(Qt::PlainText);
    QFont titleFont = m_title->font();
    titleFont.setBold(true);
    titleFont.setPixelSize(18);
    m_title->setFont(titleFont);
    m_title->setWordWrap(true);
    titleRow->addWidget(m_title, 1);
    return titleRow;
}

QHBoxLayout *AlertDialog::buildActionRow(const QList<Action> &actions)
{
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    // The position in the list is the action's identity: {Cancel, Delete} makes 0 and 1, the same
    // numbers that ask(), answered() and actionButton() use.
    for (int i = 0; i < actions.size(); ++i) {
        const Action &action = actions[i];
        auto *button = new QPushButton(action.text, this);
        button->setAccessibleName(action.text);
        // Push buttons in a QDialog are auto-default, so Enter would press whichever has the focus
        // or comes next. With that off, only a button with the Default role is marked for Enter.
        button->setAutoDefault(false);
        button->setDefault(action.role == Role::Default);
        if (action.role == Role::Destructive) {
            QPalette p = button->palette();
            p.setColor(QPalette::ButtonText, warningColor());
            button->setPalette(p);
            button->setProperty("destructive", true);
        }
        // The dialog is the receiver here; confirmDelete relies on that to disconnect this handler
        // and put its own in place.
        QObject::connect(button, &QPushButton::clicked, this, [this, i] { finish(i); });
        buttons->addWidget(button);
        m_buttons.append(button);
    }
    return buttons;
}

AlertDialog::~AlertDialog()
{
    // Whoever waits must be woken even when the dialog goes without an answer.
    m_answer.fire(dismissed);
}

void AlertDialog::setTitleIcon(Icon icon, const QColor &color)
{
    m_icon->setPixmap(Icons::pixmap(icon, color, 24, devicePixelRatioF()));
    m_icon->setAccessibleName(QString::fromLatin1(icon.name()));
    m_icon->show();
}

// The message label is hidden, not emptied, so message() still returns its text. The content goes
// in after the detail label, which therefore stays above it.
void AlertDialog::setContent(QWidget *content, ContentWidth width)
{
    m_message->hide();
    content->setParent(this);
    m_body->addWidget(content);
    m_content = content;
    m_contentWidth = width;
    // Lifts the 480 px limit and watches the parent's window, since its resize events do not reach
    // the dialog by themselves.
    if (width == ContentWidth::Window) {
        setMaximumWidth(QWIDGETSIZE_MAX);
        if (QWidget *window = parentWidget() ? parentWidget()->window() : nullptr)
            window->installEventFilter(this);
    }
}

// Call this before opening: setWindowFlags() hides a widget that is already shown.
void AlertDialog::setOutsideClick(OutsideClick outsideClick)
{
    m_outsideClick = outsideClick;
    // A window-modal dialog never sees a click on the window it blocks; a popup gets every click
    // and closes itself on one outside it, which ends in done() like Escape.
    setWindowFlags(outsideClick == OutsideClick::Dismisses ? Qt::Popup : Qt::Dialog);
}

bool AlertDialog::eventFilter(QObject *watched, QEvent *event)
{
    // Only listens: the event is passed on, so the window still handles its own resize. While the
    // dialog is hidden nothing is done, as showEvent() measures again.
    if (event->type() == QEvent::Resize && isVisible() && m_contentWidth == ContentWidth::Window)
        fitToWindow();
    return QDialog::eventFilter(watched, event);
}

void AlertDialog::showEvent(QShowEvent *event)
{
    if (m_contentWidth == ContentWidth::Window)
        fitToWindow();
    QDialog::showEvent(event);
}

// As wide as the content asks, up to the window's width less its margins, and no taller than the
// window: content that does not fit scrolls inside the part that is seen.
void AlertDialog::fitToWindow()
{
    QWidget *window = parentWidget() ? parentWidget()->window() : nullptr;
    if (!window)
        return;
    // A window of 1000 x 700 leaves 952 x 652 after 24 px on each side.
    const QSize room = window->size() - QSize(2 * windowMargin, 2 * windowMargin);
    // The lower bound is cut to the room so that it cannot exceed the upper one, which std::clamp
    // requires. With 952 px of room a hint of 1200 becomes 952; a window 300 px wide leaves 252,
    // and the dialog takes 252 despite its minimum of 280.
    const int width = std::clamp(sizeHint().width(), std::min(minimumWidth(), room.width()), std::max(room.width(), 1));
    const int height = std::clamp(sizeHint().height(), 1, std::max(room.height(), 1));
    // The minimum has to come down first, because a larger minimum would win over the maximum set
    // next.
    setMinimumWidth(std::min(minimumWidth(), width));
    setMaximumSize(width, std::max(room.height(), 1));
    resize(width, height);
    const QPoint topLeft = window->mapToGlobal(QPoint((window->width() - width) / 2, (window->height() - height) / 2));
    move(topLeft);
}

QString AlertDialog::title() const { return m_title->text(); }
QString AlertDialog::message() const { return m_message->text(); }
QString AlertDialog::detail() const { return m_detail->text(); }

void AlertDialog::setDetail(const QString &detail)
{
    m_detail->setText(DisplayText::message(detail));
    m_detail->setVisible(!detail.isEmpty());
}
// Returns null for an index outside the list.
QPushButton *AlertDialog::actionButton(int index) const { return m_buttons.value(index); }

QColor AlertDialog::warningColor() { return Styles::warning; }

// Every pressed button, Cancel included, closes with Accepted, so callers must go by the index and
// not by the dialog's result code. The base done() is called directly, as the answer is already
// given.
void AlertDialog::finish(int index)
{
    if (!m_answer.isFired()) {
        m_answer.fire(index);
        Q_EMIT answered(index);
    }
    QDialog::done(index == dismissed ? QDialog::Rejected : QDialog::Accepted);
}

// Also reached when code closes the dialog itself, as runDelete does. Once an answer is in, a
// later call closes without a second signal.
void AlertDialog::done(int result)
{
    // Escape and the close control end up here without an action.
    if (!m_answer.isFired()) {
        m_answer.fire(dismissed);
        Q_EMIT answered(dismissed);
    }
    QDialog::done(result);
}

QCoro::Task<int> AlertDialog::ask()
{
    OneShot<int> answer = m_answer; // shared: survives this dialog
    open();
    if (!m_buttons.isEmpty())
        m_buttons.first()->setFocus();
    // The dialog may be gone when this resumes, so only the local copy is used from here on.
    const int index = co_await answer;
    co_return index;
}

// The arguments are taken by value because the coroutine may outlive the caller's own. A null
// context returns -1 at once, as if the dialog had been closed.
QCoro::Task<int> AlertDialog::show(QWidget *context, QString title, QString message, QList<Action> actions)
{
    if (!context)
        co_return dismissed;
    QPointer<AlertDialog> dialog = new AlertDialog(title, message, actions, context->window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const int index = co_await dialog->ask();
    // Delete-on-close may already have freed the dialog, hence the guarded pointer.
    if (dialog)
        dialog->deleteLater();
    co_return index;
}

} // namespace quarrow
