// The application as the user meets it (root, registry, home screen) for the connection
// management tests, and the small steps a user takes in it.
#pragma once

#include "app_target.h"
#include "keychain_support.h"
#include "entry/main.h"
#include "screen/connections_screen.h"
#include "widgets/connection_tile.h"
#include "screen/home_screen.h"
#include "test_support.h"
#include "utils/store/credential_store.h"
#include "utils/functions.h"
#include "utils/store/platform_services.h"
#include "utils/store/preference_store.h"
#include "widgets/alert_dialog.h"
#include "screen/editor_page.h"
#include "widgets/form_field.h"
#include "widgets/message_bar.h"
#include "widgets/navigator.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace conntest {

using namespace quarrow;

struct App {
    explicit App(QString path = testsupport::temporaryIniPath())
        : iniPath(std::move(path)), backend(iniPath), prefs(backend, QStringLiteral("quarrowv1_"))
    {
        root = new MyApp(prefs);
        scope.reset(buildProvider(prefs, root));
        scope->resize(1000, 800);
        scope->show();
    }
    ~App()
    {
        scope.reset();
        // Whoever waited on a page or dialog of this window resumes from the loop: let them.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }

    HomeScreen *home() const { return root->findChild<HomeScreen *>(); }
    ConnectionsScreen *screen() const { return qobject_cast<ConnectionsScreen *>(home()->currentScreen()); }
    Navigator *navigator() const { return root->navigator(); }
    AppTarget &target() const { return scope->appTarget(); }
    QWidget *top() const { return navigator()->topPage(); }

    QString iniPath;
    SettingsPreferenceBackend backend;
    PreferenceStore prefs;
    MyApp *root = nullptr;
    std::unique_ptr<ProviderScope> scope;
};

// The modal dialog shown now, once it is up (nullptr after 5 s).
inline AlertDialog *waitForDialog()
{
    AlertDialog *dialog = nullptr;
    // A dialog that never shows is the caller's failure to report: it gets nullptr.
    (void)QTest::qWaitFor([&] {
        dialog = qobject_cast<AlertDialog *>(QApplication::activeModalWidget());
        return dialog && dialog->isVisible();
    });
    return dialog;
}

inline void pressAction(AlertDialog *dialog, const QString &text)
{
    for (int i = 0; i < dialog->actionCount(); ++i) {
        if (dialog->actionButton(i)->text() == text) {
            QTest::mouseClick(dialog->actionButton(i), Qt::LeftButton);
            return;
        }
    }
    QFAIL(qPrintable(QStringLiteral("no action %1").arg(text)));
}

inline QString messageBarText(QWidget *context)
{
    MessageBar *bar = MessageBar::current(context);
    return bar ? bar->text() : QString();
}

using testsupport::keychainSecret;
using testsupport::runSecretTool;

inline ConnectionData makeRecord(const QString &name, qint64 createdDate, const QString &password = QString(),
                                 bool tunnel = false)
{
    ConnectionData r;
    r.key = Utils::newKey();
    r.name = name;
    r.host = QStringLiteral("db.example");
    r.port = 5433;
    r.database = QStringLiteral("app");
    r.username = QStringLiteral("viewer");
    r.password = Utils::xorEncrypt(password);
    r.createdDate = createdDate;
    if (tunnel) {
        SSHTunnelData t;
        t.key = Utils::newKey();
        t.sshHost = QStringLiteral("jump.example");
        t.sshUsername = QStringLiteral("tunnel");
        t.sshPassword = Utils::xorEncrypt(QStringLiteral("ssh secret"));
        r.sshTunnel = t;
    }
    return r;
}

// The message a field of an editor page shows under it, or empty while it shows none.
inline QString errorOf(EditorPage *page, const QString &label)
{
    FormField *field = page->field(label);
    return field->errorLabel()->isVisibleTo(page) ? field->errorText() : QString();
}

// Pushes a page and records what it hands back when it closes.
struct PageOutcome {
    bool done = false;
    PageResult result;
};

// Shared: the page may hand its result back after the test function has returned.
inline QCoro::Task<void> pushPage(Navigator *navigator, QWidget *page, std::shared_ptr<PageOutcome> outcome)
{
    auto pushing = navigator->push(page);
    outcome->result = co_await std::move(pushing);
    outcome->done = true;
}

inline std::shared_ptr<PageOutcome> openPage(Navigator *navigator, QWidget *page)
{
    auto outcome = std::make_shared<PageOutcome>();
    pushPage(navigator, page, outcome);
    return outcome;
}

} // namespace conntest
