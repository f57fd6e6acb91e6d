#include "alert_dialog.h"

#include "styles.h"
#include "widgets/icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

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
    setMaximumWidth(480);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);
    layout->addLayout(buildTitleRow(title));
    m_body = new QVBoxLayout;
    m_message = new QLabel(message, this);
    m_message->setObjectName(QStringLiteral("alertMessage"));
    m_message->setWordWrap(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_message->setVisible(!message.isEmpty());
    m_body->addWidget(m_message);
    m_detail = new QLabel(this);
    m_detail->setObjectName(QStringLiteral("alertDetail"));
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
    for (int i = 0; i < actions.size(); ++i) {
        const Action &action = actions[i];
        auto *button = new QPushButton(action.text, this);
        button->setAccessibleName(action.text);
        button->setAutoDefault(false);
        button->setDefault(action.role == Role::Default);
        if (action.role == Role::Destructive) {
            QPalette p = button->palette();
            p.setColor(QPalette::ButtonText, warningColor());
            button->setPalette(p);
            button->setProperty("destructive", true);
        }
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

void AlertDialog::setContent(QWidget *content)
{
    m_message->hide();
    content->setParent(this);
    m_body->addWidget(content);
}

QString AlertDialog::title() const { return m_title->text(); }
QString AlertDialog::message() const { return m_message->text(); }
QString AlertDialog::detail() const { return m_detail->text(); }

void AlertDialog::setDetail(const QString &detail)
{
    m_detail->setText(detail);
    m_detail->setVisible(!detail.isEmpty());
}
QPushButton *AlertDialog::actionButton(int index) const { return m_buttons.value(index); }

QColor AlertDialog::warningColor() { return Styles::warning; }

void AlertDialog::finish(int index)
{
    if (!m_answer.isFired()) {
        m_answer.fire(index);
        Q_EMIT answered(index);
    }
    QDialog::done(index == dismissed ? QDialog::Rejected : QDialog::Accepted);
}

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
    const int index = co_await answer;
    co_return index;
}

QCoro::Task<int> AlertDialog::show(QWidget *context, QString title, QString message, QList<Action> actions)
{
    if (!context)
        co_return dismissed;
    QPointer<AlertDialog> dialog = new AlertDialog(title, message, actions, context->window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const int index = co_await dialog->ask();
    if (dialog)
        dialog->deleteLater();
    co_return index;
}

} // namespace quarrow
