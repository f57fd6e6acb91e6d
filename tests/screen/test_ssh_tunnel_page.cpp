// The SSH tunnel editor as the user drives it: defaults, loading, validators, the key-file
// sheet, the help dialog and the record it hands back.

#include "connections_support.h"
#include "screen/ssh_tunnel_page.h"
#include "widgets/bottom_sheet.h"
#include "widgets/form_field.h"
#include "widgets/title_bar.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QStandardPaths>
#include <QUuid>

using namespace quarrow;
using namespace conntest;

namespace {

// A filled-in record to open the page with. Port 2222 differs from the default 22, so a page that
// ignored the record would be noticed. The password is set whatever the method, while the key path
// and passphrase are left for the caller.
SSHTunnelData savedTunnel(const QString &method = QStringLiteral("Password"))
{
    SSHTunnelData t;
    t.key = Utils::newKey();
    t.sshHost = QStringLiteral("jump.example");
    t.sshPort = 2222;
    t.sshUsername = QStringLiteral("tunnel");
    // The record carries the password in its xorEncrypt form, so tests pass it through xorDecrypt
    // before comparing.
    t.sshPassword = Utils::xorEncrypt(QStringLiteral("loaded pw"));
    t.authMethod = method;
    return t;
}

// True only when both signs agree, a visible check mark and a bold label, so a half-updated option
// counts as not highlighted. Both labels must exist in the option, as they are dereferenced
// unchecked. isVisibleTo asks about the state inside the option, even if the window itself is not
// on screen.
bool highlighted(QPushButton *option)
{
    return option->findChild<QLabel *>(QStringLiteral("authOptionCheck"))->isVisibleTo(option)
        && option->findChild<QLabel *>(QStringLiteral("authOptionLabel"))->font().bold();
}

// Repeats the search while the event loop runs, because the sheet appears some time after the tap.
// The outcome of the wait is dropped; what comes back is the result of the last search, which is
// null if there was no sheet.
BottomSheet *waitForSheet(QWidget *context)
{
    BottomSheet *sheet = nullptr;
    (void)QTest::qWaitFor([&] {
        // Searches from the top-level window, so the sheet is found even if it is not a child of
        // the page.
        sheet = context->window()->findChild<BottomSheet *>();
        return sheet && sheet->isVisible();
    });
    return sheet;
}

} // namespace

// Each test opens the page on the navigator of its own App and keeps the outcome from openPage.
// Its done flag turns true when the page closes; its result is empty after going back and holds an
// SSHTunnelData after saving.
class TestSSHTunnelPage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void opensEmpty();
    void loadsASavedTunnel();
    void validators_data();
    void validators();
    void saveTrimsAndMakesNewKeys();
    void keyMethodShowsTheKeyFileSelector();
    void helpDialog();
};

// Keeps the standard locations of this run apart from those of the user.
void TestSSHTunnelPage::initTestCase() { QStandardPaths::setTestModeEnabled(true); }

// Checks the page without a record, then switches the method to Key by mouse and back to Password
// by keyboard. After each switch the chosen method, the highlight and the visible fields are
// compared together, since they have to change as one.
void TestSSHTunnelPage::opensEmpty()
{
    App app;
    auto *page = new SSHTunnelPage;
    auto outcome = openPage(app.navigator(), page);
    QCOMPARE(page->titleBar()->title(), QStringLiteral("SSH Tunnel Configuration"));
    QCOMPARE(page->helpButton()->accessibleName(), QStringLiteral("Help"));
    QCOMPARE(page->field(QStringLiteral("SSH Host"))->text(), QString());
    QCOMPARE(page->field(QStringLiteral("SSH Port"))->text(), QStringLiteral("22"));
    QCOMPARE(page->field(QStringLiteral("SSH Username"))->text(), QString());
    QCOMPARE(page->field(QStringLiteral("SSH Password"))->text(), QString());
    QVERIFY(page->field(QStringLiteral("SSH Password"))->isVisibleTo(page));
    QVERIFY(!page->keyFileSelector()->isVisibleTo(page));
    QVERIFY(!page->field(QStringLiteral("Key Passphrase (Optional)"))->isVisibleTo(page));
    const QList<QPushButton *> options = page->authOptions();
    // The blank at the end belongs to the expected name, and the comparison is exact.
    QCOMPARE(options[0]->accessibleName(), QStringLiteral("Password Authentication "));
    QCOMPARE(options[1]->accessibleName(), QStringLiteral("Key Authentication "));
    QVERIFY(highlighted(options[0]));
    QVERIFY(!highlighted(options[1]));
    // Tapping an option chooses its method; the highlight and the fields below follow.
    QTest::mouseClick(options[1], Qt::LeftButton);
    QCOMPARE(page->authMethod(), QStringLiteral("Key"));
    QVERIFY(highlighted(options[1]));
    QVERIFY(!highlighted(options[0]));
    QVERIFY(!page->field(QStringLiteral("SSH Password"))->isVisibleTo(page));
    QVERIFY(page->keyFileSelector()->isVisibleTo(page));
    QVERIFY(page->field(QStringLiteral("Key Passphrase (Optional)"))->isVisibleTo(page));
    // Space on the focused option, as for every other button.
    options[0]->setFocus();
    QTest::keyClick(options[0], Qt::Key_Space);
    QCOMPARE(page->authMethod(), QStringLiteral("Password"));
    QVERIFY(highlighted(options[0]));
    QVERIFY(page->field(QStringLiteral("SSH Password"))->isVisibleTo(page));
    QVERIFY(!page->keyFileSelector()->isVisibleTo(page));

    QTest::mouseClick(page->titleBar()->backButton(), Qt::LeftButton);
    QTRY_VERIFY(outcome->done);
    // Closing with Back must hand over no record at all, which is how a caller tells it from
    // saving.
    QVERIFY(!outcome->result);
}

// Opens a stored record, reveals the password and saves without editing, so that the values handed
// back can be compared with those put in.
void TestSSHTunnelPage::loadsASavedTunnel()
{
    App app;
    SSHTunnelData tunnel = savedTunnel();
    auto *page = new SSHTunnelPage(tunnel);
    auto outcome = openPage(app.navigator(), page);
    QCOMPARE(page->field(QStringLiteral("SSH Host"))->text(), QStringLiteral("jump.example"));
    QCOMPARE(page->field(QStringLiteral("SSH Port"))->text(), QStringLiteral("2222"));
    QCOMPARE(page->field(QStringLiteral("SSH Username"))->text(), QStringLiteral("tunnel"));
    QLineEdit *password = page->field(QStringLiteral("SSH Password"))->lineEdit();
    // The field holds the readable password although the record carries the converted one. The
    // echo mode below is what hides it on screen.
    QCOMPARE(password->text(), QStringLiteral("loaded pw"));
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    auto *toggle = page->field(QStringLiteral("SSH Password"))->findChild<PasswordToggle *>();
    QVERIFY(toggle);
    QTest::mouseClick(toggle, Qt::LeftButton);
    QCOMPARE(password->echoMode(), QLineEdit::Normal);

    // Return in the password field submits the form, just as the save button does.
    QTest::keyClick(password, Qt::Key_Return);
    QTRY_VERIFY(outcome->done);
    const SSHTunnelData saved = outcome->result->value<SSHTunnelData>();
    // Even an unedited record comes back under a new key, so a caller cannot find the old entry by
    // the key of the result.
    QVERIFY(saved.key != tunnel.key);
    // The cast gives both sides the type QCOMPARE needs, as it does not compare an int with a
    // 64-bit number.
    QCOMPARE(saved.sshPort, qint64(2222));
    QCOMPARE(saved.authMethod, QStringLiteral("Password"));
    QCOMPARE(Utils::xorDecrypt(saved.sshPassword), QStringLiteral("loaded pw"));
}

// Each row names a field, the text typed into it and the message expected under it. An empty
// message means that the form is accepted and the page closes.
void TestSSHTunnelPage::validators_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("host-empty") << "SSH Host" << "" << "Please enter SSH host";
    // Only a truly empty host is refused. Three blanks pass the check and are trimmed away
    // afterwards.
    QTest::newRow("host-blank-passes") << "SSH Host" << "   " << "";
    QTest::newRow("port-empty") << "SSH Port" << "" << "Required";
    // Zero and 65536 lie just outside the accepted range; the rows for 1 and 65535 below are its
    // two ends.
    QTest::newRow("port-zero") << "SSH Port" << "0" << "Invalid port";
    QTest::newRow("port-too-big") << "SSH Port" << "65536" << "Invalid port";
    // The letters must reach the field: if typing dropped them, it would be empty and the message
    // would be "Required".
    QTest::newRow("port-letters") << "SSH Port" << "ssh" << "Invalid port";
    QTest::newRow("port-one") << "SSH Port" << "1" << "";
    QTest::newRow("port-max") << "SSH Port" << "65535" << "";
    QTest::newRow("username-empty") << "SSH Username" << "" << "Required";
    QTest::newRow("password-empty") << "SSH Password" << "" << "Please enter SSH Password";
}

void TestSSHTunnelPage::validators()
{
    QFETCH(QString, label);
    QFETCH(QString, text);
    QFETCH(QString, message);
    App app;
    auto *page = new SSHTunnelPage;
    auto outcome = openPage(app.navigator(), page);
    // Valid text in the other fields, so that only the field under test can hold up saving. The
    // port needs none, as it starts at 22.
    page->field(QStringLiteral("SSH Host"))->setText(QStringLiteral("h"));
    page->field(QStringLiteral("SSH Username"))->setText(QStringLiteral("u"));
    page->field(QStringLiteral("SSH Password"))->setText(QStringLiteral("p"));
    QLineEdit *edit = page->field(label)->lineEdit();
    // Typing adds to what is there: without clearing, "1" typed into the port field would not be
    // tested as port 1.
    edit->clear();
    QTest::keyClicks(edit, text);
    QTest::mouseClick(page->saveButton(), Qt::LeftButton);
    QCOMPARE(errorOf(page, label), message);
    if (message.isEmpty()) {
        QTRY_VERIFY(outcome->done);
        const SSHTunnelData saved = outcome->result->value<SSHTunnelData>();
        if (label == QLatin1String("SSH Port"))
            QCOMPARE(saved.sshPort, text.toLongLong());
        // The three blanks from "host-blank-passes" come back as an empty host.
        if (label == QLatin1String("SSH Host"))
            QCOMPARE(saved.sshHost, QString()); // blanks only: passes, returned trimmed
    } else {
        // Lets the event loop run for a moment, so a page that wrongly closed would be seen before
        // done is checked.
        QTest::qWait(20);
        QVERIFY(!outcome->done);
        QCOMPARE(app.top(), page);
    }
}

// Saves the same input twice within one App. Everything in the two records is expected to match
// except the key, which must be new each time.
void TestSSHTunnelPage::saveTrimsAndMakesNewKeys()
{
    App app;
    QStringList keys;
    for (int round = 0; round < 2; ++round) {
        auto *page = new SSHTunnelPage;
        auto outcome = openPage(app.navigator(), page);
        QTest::keyClicks(page->field(QStringLiteral("SSH Host"))->lineEdit(), QStringLiteral("  jump.example "));
        QTest::keyClicks(page->field(QStringLiteral("SSH Username"))->lineEdit(), QStringLiteral(" me "));
        QTest::keyClicks(page->field(QStringLiteral("SSH Password"))->lineEdit(), QStringLiteral(" pw "));
        QTest::mouseClick(page->saveButton(), Qt::LeftButton);
        QTRY_VERIFY(outcome->done);
        // Checked before value() is called, because that would return a default record for another
        // type and the comparisons below would fail with a misleading reason.
        QVERIFY(outcome->result && outcome->result->canConvert<SSHTunnelData>());
        const SSHTunnelData saved = outcome->result->value<SSHTunnelData>();
        QCOMPARE(saved.sshHost, QStringLiteral("jump.example"));
        QCOMPARE(saved.sshPort, qint64(22));
        QCOMPARE(saved.sshUsername, QStringLiteral("me"));
        // The password loses its outer blanks as the host and user name do: " pw " is returned as
        // "pw". The key passphrase is treated differently.
        QCOMPARE(Utils::xorDecrypt(saved.sshPassword), QStringLiteral("pw"));
        QCOMPARE(saved.authMethod, QStringLiteral("Password"));
        QCOMPARE(saved.privateKeyPath, QString());
        // A string that is not a UUID parses to a null one, whose version is not Random, so this
        // checks the form of the key as well as its kind.
        QCOMPARE(QUuid::fromString(saved.key).version(), QUuid::Random);
        keys.append(saved.key);
        // Looked up from the root of the App, since the page that was saved has closed by now.
        QTRY_COMPARE(messageBarText(app.root), QStringLiteral("SSH Tunnel configuration saved"));
        QCOMPARE(MessageBar::current(app.root)->kind(), MessageBar::Kind::Success);
    }
    QVERIFY(keys[0] != keys[1]);
}

// Walks one page through each way of choosing a key file: from the list, with the chooser
// cancelled, with the chooser accepted, and with the sheet dismissed. The path is checked after
// each step, and the last one must be in the saved record.
void TestSSHTunnelPage::keyMethodShowsTheKeyFileSelector()
{
    // A ~/.ssh of the test's own: the sheet lists the private keys found there.
    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("HOME");
    // Set before the App and the page exist, so that whatever they look up under the home folder
    // is found in the temporary one.
    qputenv("HOME", QFile::encodeName(home.path()));
    // Declared after the folder and before the App, so on leaving, the App goes first, then HOME
    // is put back, and the folder is removed last.
    const auto restoreHome = qScopeGuard([&] { qputenv("HOME", oldHome); });
    QVERIFY(QDir(home.path()).mkpath(QStringLiteral(".ssh")));
    for (const char *name : {"id_ecdsa", "id_ecdsa.pub", "id_ed25519", "id_ed25519.pub", "known_hosts", "config"}) {
        QFile f(home.path() + QStringLiteral("/.ssh/") + QLatin1String(name));
        // Opening for writing is enough to create the file. All six stay empty, so the list cannot
        // depend on what a key file contains.
        QVERIFY(f.open(QIODevice::WriteOnly));
    }

    App app;
    SSHTunnelData tunnel = savedTunnel(QStringLiteral("Key"));
    tunnel.keyPassphrase = Utils::xorEncrypt(QStringLiteral("saved phrase"));
    auto *page = new SSHTunnelPage(tunnel);
    auto outcome = openPage(app.navigator(), page);
    QVERIFY(highlighted(page->authOptions()[1]));
    QVERIFY(!highlighted(page->authOptions()[0]));
    QVERIFY(!page->field(QStringLiteral("SSH Password"))->isVisibleTo(page));
    QVERIFY(page->keyFileSelector()->isVisibleTo(page));
    QVERIFY(page->field(QStringLiteral("Key Passphrase (Optional)"))->isVisibleTo(page));
    QCOMPARE(page->field(QStringLiteral("Key Passphrase (Optional)"))->text(), QStringLiteral("saved phrase"));
    // The record has the Key method but no path yet, hence the prompt in place of a file name.
    QCOMPARE(page->keyFileText(), QStringLiteral("Tap to select key file"));

    QTest::mouseClick(page->keyFileSelector(), Qt::LeftButton);
    BottomSheet *sheet = waitForSheet(page);
    QVERIFY(sheet);
    // id_rsa does not exist here; public halves and other files are not keys to choose.
    QCOMPARE(sheet->entryCount(), 3);
    // id_ed25519 comes first although it was created later and sorts after id_ecdsa by name, so
    // the sheet has an order of its own.
    QCOMPARE(sheet->entryButton(0)->accessibleName(), QStringLiteral("id_ed25519"));
    QCOMPARE(sheet->entryButton(0)->accessibleDescription(), QStringLiteral("~/.ssh/id_ed25519"));
    QCOMPARE(sheet->entryButton(1)->accessibleName(), QStringLiteral("id_ecdsa"));
    QCOMPARE(sheet->entryButton(2)->accessibleName(), QStringLiteral("Browse..."));
    QTest::mouseClick(sheet->entryButton(0), Qt::LeftButton);
    QTRY_COMPARE(page->keyFileText(), QStringLiteral("~/.ssh/id_ed25519"));

    // "Browse..." opens the file chooser in ~/.ssh, hidden files shown; cancelling keeps the path.
    for (const bool accept : {false, true}) {
        QTest::mouseClick(page->keyFileSelector(), Qt::LeftButton);
        // The sheet is looked up again after each tap rather than reusing the earlier pointer. The
        // inner parentheses mark the assignment as intended.
        QVERIFY((sheet = waitForSheet(page)));
        QTest::mouseClick(sheet->entryButton(2), Qt::LeftButton);
        QFileDialog *chooser = nullptr;
        QTRY_VERIFY((chooser = page->window()->findChild<QFileDialog *>(QStringLiteral("keyFileDialog")))
                    && chooser->isVisible());
        // Canonical paths resolve symbolic links, so the comparison holds even if the temporary
        // folder is reached through one.
        QCOMPARE(QDir(chooser->directory()).canonicalPath(), QDir(home.path() + QStringLiteral("/.ssh")).canonicalPath());
        QVERIFY(chooser->filter() & QDir::Hidden);
        if (!accept) {
            chooser->reject();
            QTest::qWait(50);
            QCOMPARE(page->privateKeyPath(), QStringLiteral("~/.ssh/id_ed25519"));
            continue;
        }
        // Made before the dialog is accepted, because the signal may be sent during that call.
        QSignalSpy browsed(page, &SSHTunnelPage::keyFileBrowsed);
        const QString chosen = home.path() + QStringLiteral("/.ssh/id_ecdsa");
        // Typed into the chooser's name field, as a user would.
        auto *name = chooser->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        name->setText(QStringLiteral("id_ecdsa"));
        // The bare name typed in is completed with the folder of the chooser: "id_ecdsa" becomes
        // the full path in .ssh.
        QCOMPARE(chooser->selectedFiles(), QStringList{chosen});
        static_cast<QDialog *>(chooser)->accept(); // QFileDialog makes its override protected
        // The count is asked first, since wait() sees only signals that arrive after it is called
        // and would time out on one already recorded.
        QVERIFY(browsed.count() || browsed.wait(5000));
        // A browsed file keeps its full path, unlike one from the list, which is stored with "~".
        QCOMPARE(page->privateKeyPath(), chosen);
        QCOMPARE(page->keyFileText(), chosen);
    }
    QTest::mouseClick(page->keyFileSelector(), Qt::LeftButton);
    QVERIFY((sheet = waitForSheet(page)));
    // A click near the top left corner of the sheet, away from its entries, must leave the path as
    // it was.
    QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::qWait(50);
    QCOMPARE(page->privateKeyPath(), home.path() + QStringLiteral("/.ssh/id_ecdsa"));

    QLineEdit *passphrase = page->field(QStringLiteral("Key Passphrase (Optional)"))->lineEdit();
    passphrase->clear();
    QTest::keyClicks(passphrase, QStringLiteral(" phrase "));
    QTest::mouseClick(page->saveButton(), Qt::LeftButton);
    QTRY_VERIFY(outcome->done);
    const SSHTunnelData saved = outcome->result->value<SSHTunnelData>();
    QCOMPARE(saved.authMethod, QStringLiteral("Key"));
    QCOMPARE(saved.privateKeyPath, home.path() + QStringLiteral("/.ssh/id_ecdsa"));
    // The password came with the record and its field was hidden throughout, yet it is handed
    // back: choosing the Key method does not erase it.
    QCOMPARE(Utils::xorDecrypt(saved.sshPassword), QStringLiteral("loaded pw"));
    // The passphrase goes back in memory, untrimmed, for the keychain; never into the text.
    QCOMPARE(Utils::xorDecrypt(saved.keyPassphrase), QStringLiteral(" phrase "));
    // The search covers names as well as values, so a member called "keyPassphrase" would fail it
    // even if its value were converted.
    QVERIFY(!saved.toJson().contains(QLatin1String("phrase")));
}

// Reads the help text as the user sees it, then closes the dialog and checks that the page beneath
// it is still open.
void TestSSHTunnelPage::helpDialog()
{
    App app;
    auto *page = new SSHTunnelPage;
    auto outcome = openPage(app.navigator(), page);
    QTest::mouseClick(page->helpButton(), Qt::LeftButton);
    AlertDialog *dialog = waitForDialog();
    QVERIFY(dialog);
    QCOMPARE(dialog->title(), QStringLiteral("SSH Tunnel Help"));
    QStringList texts;
    for (QLabel *label : dialog->findChildren<QLabel *>()) {
        // Hidden and empty labels are left out, as is the title, which was compared above. What
        // remains must match in number, text and order.
        if (label->isVisibleTo(dialog) && !label->text().isEmpty() && label->objectName() != QLatin1String("alertTitle"))
            texts.append(label->text());
    }
    QCOMPARE(texts, (QStringList{
                        QStringLiteral("What is an SSH Tunnel?"),
                        QStringLiteral("An SSH tunnel allows you to securely connect to a database through an "
                                       "intermediate SSH server. This is useful when:"),
                        QStringLiteral("• Database is on a private network"),
                        QStringLiteral("• You need an extra layer of security"),
                        QStringLiteral("• Direct database access is blocked"),
                        QStringLiteral("Connection Flow"),
                        QStringLiteral("Your App \u2192 SSH Server \u2192 Database Server"),
                    }));
    pressAction(dialog, QStringLiteral("Got it"));
    // The dialog is modal, so the absence of an active modal widget shows that it has closed.
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QCOMPARE(app.top(), page);
}

QTEST_MAIN(TestSSHTunnelPage)
#include "test_ssh_tunnel_page.moc"
