// The visual and link helpers of Utils: background, appearance test, delete confirmation,
// URL opening and the version text.
#include "utils/view/functions_view.h"

#include "app_theme.h"
#include "styles.h"
#include "utils/report/crash_reporter.h"
#include "utils/ssh_postgres_connector.h"
#include "utils/store/platform_services.h"
#include "utils/store/preference_store.h"
#include "widgets/alert_dialog.h"
#include "utils/view/random_icons_painter.h"
#include "widgets/background_wallpaper.h"
#include "widgets/message_bar.h"
#include "utils/async/detached.h"
#include "utils/async/one_shot.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QVBoxLayout>
#include <QPointer>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QPushButton>

#include <exception>
#include <memory>

namespace quarrow {

namespace {

// Same category name as the rest of Utils; local to this file.
Q_LOGGING_CATEGORY(lcUtils, "Utils")

QString trUtils(const char *text) { return QCoreApplication::translate("Utils", text); }

// Keeps the confirmation open while the deletion is being stored: Escape and the window's
// close control would otherwise answer "not deleted" for a record that is about to go.
class BusyGuard : public QObject {
public:
    using QObject::QObject;
    // runDelete sets this before it waits for the store and clears it when it resumes with the
    // dialog still there. While it is false the filter lets everything through.
    bool busy = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Returning true keeps the event from the dialog. A close event starts out accepted, so it
        // must also be ignored, or Qt would go on and close the window although the dialog never
        // saw the event.
        if (busy) {
            if (event->type() == QEvent::Close) {
                event->ignore();
                return true;
            }
            if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape)
                return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

// Runs detached from the click that started it, so it takes copies and reports only through the
// shared outcome and answer. The store is a plain pointer and has to outlive the deletion.
QCoro::Task<void> runDelete(QPointer<AlertDialog> dialog, BusyGuard *guard, PreferenceStore *preferences, QString key,
                            std::shared_ptr<Utils::DeleteOutcome> outcome, OneShot<bool> answer)
{
    // With both buttons off, a second click cannot start a second deletion and Cancel cannot
    // answer while the first is under way.
    for (int i = 0; i < dialog->actionCount(); ++i)
        dialog->actionButton(i)->setEnabled(false);
    guard->busy = true;
    try {
        *outcome = co_await Utils::deleteItem(*preferences, key);
    } catch (const std::exception &e) {
        // No caller waits for this task, so an exception ends here as text. The assignment above
        // did not happen then, and the outcome keeps the deleted value it was created with.
        outcome->error = QString::fromUtf8(e.what());
    } catch (...) {
        outcome->error = QStringLiteral("unknown error");
    }
    // The dialog can be destroyed during the wait. The guard is its child and goes with it, so
    // neither may be touched before this test; the destroyed handler in confirmDelete gives the
    // answer in that case.
    if (!dialog)
        co_return;
    guard->busy = false;
    // The record has left the list: that is the deletion, whatever the keychain said.
    if (outcome->deleted) {
        // The order matters: done() finds the dialog's own answer still open and emits
        // answered(-1), whose handler in confirmDelete fires false. True has to be in before that.
        answer.fire(true);
        dialog->done(QDialog::Accepted);
        co_return;
    }
    // On failure the answer is not fired. confirmDelete keeps waiting, the dialog stays open, and
    // the user can press Delete again or cancel.
    const QString error = QStringLiteral("Deleting the saved connection failed: ") + outcome->error;
    qCWarning(lcUtils).noquote() << "confirmDelete:" << error;
    CrashReporter::reportError(error);
    MessageBar::show(dialog->parentWidget(), Utils::causeAppended(trUtils("Connection could not be deleted"), outcome->writeCause),
                     MessageBar::Kind::Warning);
    for (int i = 0; i < dialog->actionCount(); ++i)
        dialog->actionButton(i)->setEnabled(true);
}

} // namespace

// True needs both the second button and a successful store; a null context, Cancel, closing the
// dialog and a failed write all give false. The change is taken by value because it is read again
// after the wait, while the preferences are a reference and must live until the task ends.
QCoro::Task<bool> Utils::confirmTrustHostKey(QWidget *context, PreferenceStore &preferences,
                                             ConnectorFailure::HostKeyChange change)
{
    if (!context)
        co_return false;
    const QString server = QStringLiteral("%1:%2").arg(change.host).arg(change.port);
    QPointer<AlertDialog> dialog = new AlertDialog(
        trUtils("SSH Host Key Changed"),
        trUtils("The SSH server %1 presented a host key that differs from the one recorded for it. If its key was "
                "not changed on purpose, someone may be intercepting the connection.")
            .arg(server),
        {AlertDialog::Action{trUtils("Cancel"), AlertDialog::Role::Default},
         AlertDialog::Action{trUtils("Trust New Key"), AlertDialog::Role::Destructive}},
        context->window());
    dialog->setObjectName(QStringLiteral("hostKeyDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setTitleIcon("warning", Styles::warning);
    // One arg() call with four values fills all places in a single pass, so a "%2" inside a
    // server's text is not replaced in turn.
    dialog->setDetail(trUtils("Recorded: %1 %2\nPresented: %3 %4")
                          .arg(change.recorded.type, change.recorded.fingerprint, change.presented.type,
                               change.presented.fingerprint));
    const int answer = co_await dialog->ask();
    // 1 is the place of "Trust New Key" in the action list above. Cancel gives 0 and closing gives
    // -1, so reordering the list would change what this test means.
    if (answer != 1)
        co_return false;
    const bool stored = co_await SSHPostgresConnector::trustHostKey(preferences, change.host, change.port, change.presented);
    // The caller sees the same false as for a refusal; only the log tells the two apart.
    if (!stored)
        qCWarning(lcUtils).noquote() << "The new host key of" << server << "could not be stored";
    co_return stored;
}

// The passphrase itself is not returned. It is handed to the connector under the key file's path,
// and the result only says whether there was one.
QCoro::Task<bool> Utils::askKeyPassphrase(QWidget *context, QString privateKeyPath)
{
    if (!context)
        co_return false;
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *text = new QLabel(trUtils("The SSH key file %1 is encrypted. Enter its passphrase:").arg(privateKeyPath), content);
    // A path may contain characters that QLabel would otherwise take for rich text.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto *field = new QLineEdit(content);
    field->setObjectName(QStringLiteral("passphraseField"));
    field->setAccessibleName(trUtils("Key Passphrase"));
    field->setEchoMode(QLineEdit::Password);
    layout->addWidget(field);
    // The message is left empty because setContent() hides the message label; the question stands
    // in the content above.
    QPointer<AlertDialog> dialog = new AlertDialog(
        trUtils("SSH Key Passphrase"), QString(),
        {AlertDialog::Action{trUtils("Cancel"), AlertDialog::Role::Normal},
         AlertDialog::Action{trUtils("Connect"), AlertDialog::Role::Default}},
        context->window());
    dialog->setObjectName(QStringLiteral("passphraseDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setTitleIcon("vpn_key", Styles::accent);
    dialog->setContent(content);
    field->setFocus();
    QPointer<QLineEdit> entered = field;
    const int answer = co_await dialog->ask();
    // Three cases count as no passphrase: an index other than 1, a field that went away with its
    // dialog, and an empty entry. The pointer is tested before the text is read.
    if (answer != 1 || !entered || entered->text().isEmpty())
        co_return false;
    SSHPostgresConnector::rememberPassphrase(privateKeyPath, entered->text());
    entered->clear();
    co_return true;
}

QWidget *Utils::backgroundWallpaper(QWidget *parent)
{
    // Only direct children are searched, so a wallpaper deeper in the tree is not reused. Without
    // a parent a new widget is made each time, and the caller has to give it an owner.
    if (parent) {
        // The fixed key: a rebuild of the screen keeps the area that is already painted.
        if (auto *existing = parent->findChild<BackgroundWallpaper *>(QStringLiteral("custom-paint"),
                                                                     Qt::FindDirectChildrenOnly))
            return existing;
    }
    return new BackgroundWallpaper(std::make_unique<RandomIconsPainter>(RandomIconsPainter::wallpaperIcons()), parent);
}

bool Utils::isDark(const QWidget *context) { return AppTheme::isDark(context); }

// Nothing means cancelled or no context. Pressing Connect on an empty field returns an empty
// string instead, so callers must tell an empty optional from an empty text.
QCoro::Task<std::optional<QString>> Utils::askSecret(QWidget *context, SecretField field, QString connectionName)
{
    if (!context)
        co_return std::nullopt;
    const QString label = field == SecretField::Password ? trUtils("Password") : trUtils("SSH Password");
    QPointer<AlertDialog> dialog = new AlertDialog(
        field == SecretField::Password ? trUtils("Enter Password") : trUtils("Enter SSH Password"),
        trUtils("The saved password of %1 could not be read from the system keychain. What you type here is kept "
                "until Quarrow ends and is not saved.")
            .arg(connectionName),
        {AlertDialog::Action{trUtils("Cancel")}, AlertDialog::Action{trUtils("Connect"), AlertDialog::Role::Default}},
        context->window());
    dialog->setObjectName(QStringLiteral("secretDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The message is laid out with the field: custom content takes the message's place.
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *message = new QLabel(dialog->message(), content);
    message->setTextFormat(Qt::PlainText); // the name is the user's text
    message->setWordWrap(true);
    layout->addWidget(message);
    auto *entry = new QLineEdit(content);
    entry->setObjectName(QStringLiteral("secretField"));
    entry->setEchoMode(QLineEdit::Password);
    entry->setAccessibleName(label);
    entry->setPlaceholderText(label);
    layout->addWidget(entry);
    dialog->setContent(content);
    // Kept outside the dialog, which deletes itself once it has answered.
    auto typed = std::make_shared<QString>();
    // The lambda and this coroutine each hold the string, so it can still be read after the field
    // is gone. The connection itself ends with the field.
    QObject::connect(entry, &QLineEdit::textChanged, entry, [typed](const QString &text) { *typed = text; });
    // The task starts running at the call: ask() opens the dialog and focuses the first button
    // before it waits. The field therefore takes the focus after this line and before the await.
    auto asking = dialog->ask();
    entry->setFocus();
    const int answer = co_await std::move(asking);
    // The string follows every keystroke, so it may hold text after Cancel too; the index decides.
    if (answer != 1)
        co_return std::nullopt;
    co_return *typed;
}

// Waits on its own answer instead of ask(), because pressing Delete must not end the wait until
// the store has replied. True comes only from runDelete; Cancel, Escape and the dialog's
// destruction give false.
QCoro::Task<bool> Utils::confirmDelete(QWidget *context, PreferenceStore &preferences, std::optional<QString> key)
{
    if (!key || key->isEmpty() || !context)
        co_return false;
    QPointer<AlertDialog> dialog = new AlertDialog(
        trUtils("Delete Connection"), trUtils("Are you sure you want to delete this connection? This action cannot be undone."),
        {AlertDialog::Action{trUtils("Cancel")}, AlertDialog::Action{trUtils("Delete"), AlertDialog::Role::Destructive}},
        context->window());
    auto *guard = new BusyGuard(dialog);
    dialog->installEventFilter(guard);

    OneShot<bool> answer;
    // The index is ignored: Cancel (0) and closing (-1) both mean that nothing was deleted.
    QObject::connect(dialog, &AlertDialog::answered, dialog, [answer](int) mutable { answer.fire(false); });
    // Covers a window that is destroyed with the dialog on it: the AlertDialog destructor emits no
    // answered signal, and without this the wait would never end.
    QObject::connect(dialog, &QObject::destroyed, [answer]() mutable { answer.fire(false); });
    // "Delete" closes the dialog only once the deletion is stored.
    QPushButton *deleteButton = dialog->actionButton(1);
    // Removes the connection made in buildActionRow, which would answer and close on the click. It
    // drops every clicked connection that has the dialog as receiver, so it must come before the
    // new one below.
    QObject::disconnect(deleteButton, &QPushButton::clicked, dialog, nullptr);
    PreferenceStore *store = &preferences;
    const QString target = *key;
    auto outcome = std::make_shared<DeleteOutcome>();
    QObject::connect(deleteButton, &QPushButton::clicked, dialog, [dialog, guard, store, target, outcome, answer] {
        startDetached(runDelete(dialog, guard, store, target, outcome, answer));
    });

    QPointer<QWidget> window = context->window();
    dialog->open();
    // The keyboard starts on Cancel, the harmless choice.
    dialog->actionButton(0)->setFocus();
    const bool deleted = co_await answer;
    // The dialog has no delete-on-close attribute, so done() only hides it and it is freed here.
    if (dialog)
        dialog->deleteLater();
    // Told apart from the deletion: the keychain tries again at its next chance.
    if (deleted && !outcome->credentialsRemoved && window)
        MessageBar::show(window, trUtils("Password could not be removed from the system keychain"),
                         MessageBar::Kind::Warning);
    co_return deleted;
}

// No exception leaves this function: each is reported and becomes false. An opener that merely
// answers false is passed on without a report.
QCoro::Task<bool> Utils::launchUrl(const QUrl &url)
{
    try {
        // The opener's answer is not looked at: nothing is shown either way.
        const bool opened = co_await Services::urlOpener().openUrl(url);
        co_return opened;
    } catch (const std::exception &e) {
        CrashReporter::reportError(QString::fromUtf8(e.what()));
    } catch (...) {
        CrashReporter::reportError(QStringLiteral("Opening %1 failed").arg(url.toString()));
    }
    co_return false;
}

QCoro::Task<std::optional<QString>> Utils::getAppVersion()
{
    try {
        const PackageInfoData package = co_await Services::packageInfo().fromPlatform();
        // An empty version counts as unreadable, the same result as an exception below.
        if (package.version.isEmpty())
            co_return std::nullopt;
        // Version "1.4.2" with build number "87" gives "1.4.2 (87)".
        co_return QStringLiteral("%1 (%2)").arg(package.version, package.buildNumber);
    } catch (const std::exception &e) {
        qCWarning(lcUtils).noquote() << "getAppVersion:" << e.what();
    } catch (...) {
        qCWarning(lcUtils) << "getAppVersion failed";
    }
    co_return std::nullopt;
}

} // namespace quarrow
