// The Connections screen driven as a user drives it, against a real preference file and the
// Secret Service of the keyring fixture.

#include "connections_support.h"
#include "log_capture.h"
#include "tab_support.h"
#include "text_recorder.h"
#include "screen/postgres_connection_page.h"
#include "utils/constants.h"
#include "utils/store/credential_store.h"
#include "utils/direct_postgres_connector.h"
#include "utils/ssh_postgres_connector.h"
#include "widgets/form_field.h"
#include "widgets/message_bar.h"
#include "widgets/switch_button.h"
#include "widgets/title_bar.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QToolButton>
#include <QUuid>

using namespace quarrow;
using namespace conntest;
using testsupport::reopenTab;

namespace {

// Runs an asynchronous operation to its end and unpacks its value into a new variable. The
// QVERIFY2 inside is a plain return when it fails, so the macro fits only functions returning
// void. It expands to several statements and also declares a second variable: AWAIT(written, ...)
// makes both writtenResult and written. It therefore needs a braced scope and a name not yet used
// there.
#define AWAIT(var, expr)                                                                                          \
    auto var##Result = testsupport::runTask(expr);                                                                \
    QVERIFY2(var##Result.has_value(), "the operation did not finish");                                           \
    auto var = std::move(*var##Result)

// Keeps the order in which the screen holds its tiles, demo tile included, so a comparison with
// this list checks order as well as content.
QStringList tileNames(ConnectionsScreen *screen)
{
    QStringList names;
    for (ConnectionTile *t : screen->tiles())
        names.append(t->record().name);
    return names;
}

// Whether the tile draws the "ssh" badge word.
bool drawsSshBadge(ConnectionTile *tile)
{
    // The badge is recognised by the text the tile draws, not by a child widget or by the record's
    // tunnel data, so a badge that is known but not painted counts as missing.
    return testsupport::TextRecorder::find(testsupport::TextRecorder::textsOf(tile), QStringLiteral("ssh")).has_value();
}

// A key that is absent and a key holding an empty list both come back as an empty list. Tests that
// must tell the two apart ask containsKey instead.
QStringList storedList(const PreferenceStore &prefs, const char *key)
{
    return prefs.getStringList(QLatin1String(key)).value_or(QStringList());
}

// What observers of AppTarget saw at each notification.
struct TargetLog {
    // The target's signal is tied to the context member, so the connection ends with the log and
    // the lambda never runs on a dead object. Since the lambda captures this, the log has to stay
    // where it was built; the QObject member already forbids copying it.
    explicit TargetLog(AppTarget &target)
    {
        QObject::connect(&target, &AppTarget::changed, &context, [this, &target] {
            // The state is sampled while the notification is being delivered. That is what lets a
            // test prove an order: whether the old connector was already disconnected at this
            // moment cannot be learned from the final state.
            const std::shared_ptr<PostgresConnector> &c = target.connector();
            steps.append({target.selected().value_or(QStringLiteral("-")), c.get(), c && c->isConnected()});
        });
    }
    // One notification. A missing selection is recorded as "-". The connector is a bare pointer
    // that does not keep its object alive, so it serves for null checks and for comparison with a
    // connector the test itself still holds, not for calls.
    struct Step {
        QString selected;
        PostgresConnector *connector;
        bool connected;
    };
    // Receiver of the connection made in the constructor; its destruction disconnects the lambda.
    QObject context;
    QList<Step> steps;
};

} // namespace

// Drives the screen with synthetic clicks and keys and then checks the tiles, the selected target,
// the preference list and the keychain. Qt Test calls initTestCase once and wraps init and cleanup
// around every test slot. Each test builds its own App, so tests share nothing but the registered
// services. Most work finishes asynchronously, so a check right after an action waits with a QTRY
// macro, while facts that must hold at the same moment follow as plain checks.
class TestConnectionsScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void emptyStoreShowsHintAndDemoTile();
    void tilesNewestFirstWrappingRows();
    void entriesTheSystemNeverWritesGiveNoTile();
    void tappingSelectsAndClears();
    void tapOnAnotherDisconnectsTheOldFirst();
    void rapidTapsKeepTheStateConsistent();
    void tunnelRecordGetsBadgeAndSshConnector();
    void addingThroughTheEditorStoresTheRecord();
    void editingKeepsPlaceAndClearsSelection();
    void duplicateComesFirstWithNewKey();
    void deleteAsksAndClearsTheSelection();
    void deleteFromTheEditorClearsTheSelection();
    void deletingTheLastConnectionOfAnSshServerForgetsItsKey();
    void cleanAllWipesEverything();
    void cleanAllThatCannotWriteTheFileEmptiesNothing();
    void followsAnotherWindow();
    void controlsHaveAccessibleNames();

private:
    // Keychain service name of the running test, renewed in init. Tests pass it to keychainSecret
    // to read a secret directly, without going through the screen.
    QString m_service;
};

void TestConnectionsScreen::initTestCase()
{
    // Test mode points QStandardPaths at separate locations, which keeps the run away from the
    // user's own settings. It has to be on before anything asks for a path.
    QStandardPaths::setTestModeEnabled(true);
    // A failure here makes Qt Test skip all test functions, so without the keyring fixture nothing
    // goes on to use a keychain.
    QVERIFY2(testsupport::env("QUARROW_TEST_KEYRING") == QLatin1String("1"),
             "the keyring fixture did not publish its Secret Service");
    // The defaults come first; init then registers a credential store of its own before each test.
    Services::registerDefaults();
}

void TestConnectionsScreen::init()
{
    // A keychain service of its own, so that "Clean All" here never touches other tests.
    m_service = QStringLiteral("QuarrowScreenTest-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    Services::registerCredentialStore(makeSystemCredentialStore(m_service));
}

void TestConnectionsScreen::cleanup()
{
    // Works on the store that init registered, so it empties just this test's service. Only the
    // completion is checked; what removeAll reports is ignored.
    AWAIT(result, Services::credentialStore().removeAll());
    Q_UNUSED(result);
}

void TestConnectionsScreen::emptyStoreShowsHintAndDemoTile()
{
    // With nothing stored, the screen still offers one tile, the demo connection, together with
    // the hint text.
    App app;
    ConnectionsScreen *screen = app.screen();
    QVERIFY(screen);
    QCOMPARE(screen->titleBar()->title(), QStringLiteral("DB Connections"));
    auto *hint = screen->findChild<QLabel *>(QStringLiteral("hintText"));
    QVERIFY(hint && hint->isVisible());
    QCOMPARE(hint->text(), QStringLiteral("Create Connection Data and then Select One of the Connection Data."));
    QCOMPARE(screen->tiles().size(), 1);
    ConnectionTile *demo = screen->tiles().first();
    QVERIFY(demo->isDemo());
    // The demo record has a fixed key. Other tests rely on this literal to recognise the demo
    // connection as the selected one.
    QCOMPARE(demo->record().key, QStringLiteral("123456"));
    QCOMPARE(demo->accessibleName(), QStringLiteral("Demo Connection"));
    QVERIFY(demo->actionButton(QStringLiteral("Edit")));
    // The demo tile can be edited but not deleted or duplicated; actionButton yields null for a
    // button the tile does not have.
    QVERIFY(!demo->actionButton(QStringLiteral("Delete")));
    QVERIFY(!demo->actionButton(QStringLiteral("Duplicate")));
    // The layout test builds on this size: with gaps of 8 px the next column starts 200 + 8 = 208
    // px further right and the next row 170 + 8 = 178 px further down.
    QCOMPARE(demo->size(), QSize(200, 170));
    QVERIFY(!demo->isSelected());
    QVERIFY(!drawsSshBadge(demo));
}

// Another Quarrow window (another store over the same file) stores and deletes: the tiles follow.
void TestConnectionsScreen::followsAnotherWindow()
{
    App app;
    ConnectionsScreen *screen = app.screen();
    QVERIFY(screen);
    // A second backend over the same ini file, with a store of its own, stands for the other
    // window. The file and the key prefix together decide which entries a store addresses, so both
    // have to agree with the store behind the screen.
    SettingsPreferenceBackend otherBackend(app.iniPath);
    PreferenceStore other(otherBackend, QStringLiteral("quarrowv1_"));
    const ConnectionData record = makeRecord(QStringLiteral("from the other window"), 1000);
    QVERIFY(testsupport::runTask(Utils::storeConnection(other, record)).value_or(Utils::StoreOutcome{}).stored);
    // The screen gets no call from this test; it has to notice the change in the file by itself.
    // Hence a limit of 10 seconds instead of the default 5.
    QTRY_COMPARE_WITH_TIMEOUT(screen->tiles().size(), 2, 10000);
    // Index 0 is the demo tile, so the only saved record sits at index 1.
    QCOMPARE(screen->tiles().at(1)->record().key, record.key);
    QVERIFY(testsupport::runTask(Utils::deleteItem(other, record.key)).value_or(Utils::DeleteOutcome{}).deleted);
    QTRY_COMPARE_WITH_TIMEOUT(screen->tiles().size(), 1, 10000);
}

// Checks two independent things: the order of the tiles by date, and their positions when the rows
// wrap.
void TestConnectionsScreen::tilesNewestFirstWrappingRows()
{
    App app;
    QStringList stored;
    // Stored oldest-last on purpose: the screen orders by createdDate, not by stored order.
    for (int i = 0; i < 5; ++i)
        stored.append(makeRecord(QStringLiteral("conn %1").arg(i), 1000 + i * 10).toJson());
    // Reversing gives conn 4, 3, 2, 1, 0 and the swap turns that into 4, 1, 2, 3, 0. This matches
    // neither the expected tile order nor its reverse, so a screen that merely kept or flipped the
    // stored order would fail.
    std::reverse(stored.begin(), stored.end());
    stored.swapItemsAt(1, 3);
    AWAIT(written, app.prefs.setStringList(QStringLiteral("connection"), stored));
    QVERIFY(written);
    // The list was written straight into the preferences after the App was built, so the tab is
    // reopened to show it. The screen pointer is fetched only afterwards, which avoids holding on
    // to a screen from before the reopening.
    reopenTab(app.home(), 0);
    ConnectionsScreen *screen = app.screen();
    QCOMPARE(tileNames(screen), (QStringList{QStringLiteral("Demo Connection"), QStringLiteral("conn 4"),
                                            QStringLiteral("conn 3"), QStringLiteral("conn 2"),
                                            QStringLiteral("conn 1"), QStringLiteral("conn 0")}));
    QCOMPARE(storedList(app.prefs, "connection"), stored); // the list itself is not reordered

    // 700 px column: three tiles of 200 per row, 8 px apart in both directions.
    QTRY_VERIFY(screen->tiles().at(1)->geometry().x() > 0);
    const QList<ConnectionTile *> tiles = screen->tiles();
    const QRect first = tiles[0]->geometry();
    // Three tiles take 3 * 200 + 2 * 8 = 616 px and fit into 700; a fourth would need 824. Column
    // offsets are therefore 0, 208 and 416, and the fourth tile, at index 3, starts the second row
    // at y offset 178.
    QCOMPARE(tiles[1]->geometry().topLeft(), first.topLeft() + QPoint(208, 0));
    QCOMPARE(tiles[2]->geometry().topLeft(), first.topLeft() + QPoint(416, 0));
    QCOMPARE(tiles[3]->geometry().topLeft(), first.topLeft() + QPoint(0, 178));
    QCOMPARE(tiles[5]->geometry().topLeft(), first.topLeft() + QPoint(416, 178));

    // A narrow window wraps after fewer tiles.
    app.scope->resize(450, 800);
    // At 450 px two tiles (408 px) still fit but three (616 px) do not, so the third tile moves to
    // the start of the second row. The same tile pointers are used as before: a resize has to move
    // the tiles, not rebuild them.
    QTRY_COMPARE(tiles[2]->geometry().topLeft(), first.topLeft() + QPoint(0, 178));
}

void TestConnectionsScreen::entriesTheSystemNeverWritesGiveNoTile()
{
    App app;
    // The only valid entry, stored last behind five that must be passed over without hiding it.
    const ConnectionData good = makeRecord(QStringLiteral("good"), 5);
    // The broken entries cover different cases: a JSON null, text that does not parse, an object
    // without a key, a name of the wrong type, and an array where an object is expected.
    const QStringList stored{
        QStringLiteral("null"),
        QStringLiteral("{not json"),
        QStringLiteral("{\"name\": \"no key\", \"port\": 1, \"useSSL\": true, \"createdDate\": 1}"),
        QStringLiteral("{\"key\": \"k\", \"name\": 7, \"port\": 1, \"useSSL\": true, \"createdDate\": 1}"),
        QStringLiteral("[1, 2]"),
        good.toJson(),
    };
    AWAIT(written, app.prefs.setStringList(QStringLiteral("connection"), stored));
    QVERIFY(written);
    reopenTab(app.home(), 0);
    QCOMPARE(tileNames(app.screen()), (QStringList{QStringLiteral("Demo Connection"), QStringLiteral("good")}));

    // Duplicating the good one leaves the strange entries where they were.
    QTest::mouseClick(app.screen()->tile(good.key)->actionButton(QStringLiteral("Duplicate")), Qt::LeftButton);
    QTRY_COMPARE(app.screen()->tiles().size(), 3);
    const QStringList after = storedList(app.prefs, "connection");
    // Six entries were stored and the copy is appended as the seventh. The first six must come
    // back as identical text, including the unreadable ones, because rewriting the list from
    // parsed records alone would silently drop them.
    QCOMPARE(after.size(), 7);
    QCOMPARE(after.mid(0, 6), stored);
}

// Follows one tile through a select by mouse and a clear by keyboard, and checks the notifications
// as well as the result. Each tap gives exactly two: one for the selection, then one for the
// connector.
void TestConnectionsScreen::tappingSelectsAndClears()
{
    App app;
    TargetLog log(app.target());
    ConnectionTile *demo = app.screen()->tiles().first();
    // The click goes to the tile itself, not to one of its action buttons, at the middle of its
    // width and 20 px above its lower edge. The other tests tap tiles at the same point.
    QTest::mouseClick(demo, Qt::LeftButton, {}, QPoint(100, 150));
    QTRY_VERIFY(app.target().connector());
    QCOMPARE(app.target().selected(), std::optional<QString>(QStringLiteral("123456")));
    QVERIFY(qobject_cast<DirectPostgresConnector *>(app.target().connector().get()));
    QVERIFY(demo->isSelected());
    // selected first (connector still absent), then the connector.
    QCOMPARE(log.steps.size(), 2);
    QCOMPARE(log.steps[0].selected, QStringLiteral("123456"));
    QVERIFY(!log.steps[0].connector);
    QCOMPARE(log.steps[1].connector, app.target().connector().get());

    // The keyboard selects too: Space on the focused tile taps it.
    demo->setFocus();
    QTest::keyClick(demo, Qt::Key_Space);
    QTRY_VERIFY(!app.target().selected());
    // Checked without waiting: once the selection is seen to be gone, the connector must be gone
    // too. Clearing both therefore has to happen without a return to the event loop in between.
    QVERIFY(!app.target().connector());
    QVERIFY(!demo->isSelected());
    QCOMPARE(log.steps.size(), 4);
    QCOMPARE(log.steps[2].selected, QStringLiteral("-"));
    QVERIFY(log.steps[2].connector); // the old, disconnected one between the two notifications
    QVERIFY(!log.steps[3].connector);
}

// Uses the real server of the postgres fixture, because only a connector that was truly connected
// can show when it gets disconnected.
void TestConnectionsScreen::tapOnAnotherDisconnectsTheOldFirst()
{
    const QString host = testsupport::env("QUARROW_TEST_PG_HOST");
    QVERIFY2(!host.isEmpty(), "the postgres fixture did not publish its address");
    App app;
    ConnectionData record = makeRecord(QStringLiteral("live"), 10, testsupport::env("QUARROW_TEST_PG_PASSWORD"));
    record.host = host;
    record.port = testsupport::env("QUARROW_TEST_PG_PORT").toLongLong();
    record.database = testsupport::env("QUARROW_TEST_PG_DATABASE");
    record.username = testsupport::env("QUARROW_TEST_PG_USER");
    // The connection to the fixture is made without SSL.
    record.useSSL = false;
    // Storing puts the password into the keychain, not into the preference text. The later connect
    // can only succeed if tapping the tile fetched it back.
    AWAIT(outcome, Utils::storeConnection(app.prefs, record));
    QVERIFY(outcome.ok());
    reopenTab(app.home(), 0);

    QTest::mouseClick(app.screen()->tile(record.key), Qt::LeftButton, {}, QPoint(100, 150));
    QTRY_VERIFY(app.target().connector());
    // This copy of the shared pointer keeps the old connector alive after the target lets go of
    // it. Its state can then still be asked, and its address cannot be reused by the new
    // connector, which keeps the pointer comparison below meaningful.
    std::shared_ptr<PostgresConnector> live = app.target().connector();
    AWAIT(connection, live->connect());
    QVERIFY2(connection, "the saved password did not come back from the keychain");
    QVERIFY(live->isConnected());

    // Created only now, so that the log holds just the two notifications of the switch and not
    // those of the first selection.
    TargetLog log(app.target());
    QTest::mouseClick(app.screen()->tiles().first(), Qt::LeftButton, {}, QPoint(100, 150));
    QTRY_COMPARE(log.steps.size(), 2);
    QCOMPARE(log.steps[0].selected, QStringLiteral("123456"));
    // At the first notification the selection is already the demo one while the connector is still
    // the old one. Observers have to cope with this in-between state.
    QCOMPARE(log.steps[0].connector, live.get());
    QVERIFY(!log.steps[0].connected); // disconnected before the selection changed
    // The end state alone would also hold if the disconnect came late; the order is proved by the
    // value recorded in the step above.
    QVERIFY(!live->isConnected());
}

void TestConnectionsScreen::rapidTapsKeepTheStateConsistent()
{
    App app;
    const ConnectionData a = makeRecord(QStringLiteral("A"), 20, QStringLiteral("pa"));
    // B goes through an SSH tunnel and A does not, so the overlapping taps have to build different
    // kinds of connector.
    const ConnectionData b = makeRecord(QStringLiteral("B"), 10, QStringLiteral("pb"), true);
    AWAIT(sa, Utils::storeConnection(app.prefs, a));
    AWAIT(sb, Utils::storeConnection(app.prefs, b));
    QVERIFY(sa.ok() && sb.ok());
    reopenTab(app.home(), 0);
    ConnectionsScreen *screen = app.screen();

    // Every record tap waits for the keychain, so these all overlap; each must still act on
    // the state the previous one left, as if the user had waited.
    TargetLog log(app.target());
    // The screen emits this signal once per completed tap sequence, which makes it the point at
    // which all the queued work is known to be over.
    QSignalSpy finished(screen, &ConnectionsScreen::sequenceFinished);
    const QString demo = QStringLiteral("123456");
    // Tapping the selected tile clears it, so the result of a tap depends on the one before. The
    // second tap on B clears B, the next selects A, the fifth clears A and the last selects the
    // demo connection.
    const QStringList taps{a.key, b.key, b.key, a.key, a.key, demo};
    for (const QString &key : taps)
        QTest::mouseClick(screen->tile(key), Qt::LeftButton, {}, QPoint(100, 150));
    // Waiting for six signals, not for the final selection, keeps the test from checking while
    // later taps are still pending. The limit is long because each record tap includes a keychain
    // access.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), taps.size(), 20000);

    // Selected, then connector, for each tap in turn: A, B, none, A, none, demo.
    QStringList selections;
    for (const TargetLog::Step &step : std::as_const(log.steps))
        selections.append(step.selected);
    const QString none = QStringLiteral("-");
    // Six taps give twelve notifications, and each selection shows up twice in a row: once when it
    // changes and once when its connector follows. Interleaved sequences would break these pairs.
    QCOMPARE(selections, (QStringList{a.key, a.key, b.key, b.key, none, none, a.key, a.key, none, none, demo, demo}));
    // Walks the pairs: step i carries the selection and step i + 1 the connector. The connector
    // must be null exactly when the tap cleared the selection. Connectors of different pairs are
    // not compared, since a freed one may leave its address to a later one.
    for (int i = 0; i + 1 < log.steps.size(); i += 2) {
        const bool cleared = log.steps[i].selected == none;
        QCOMPARE(log.steps[i + 1].connector == nullptr, cleared);
    }
    QCOMPARE(app.target().selected(), std::optional<QString>(demo));
    QVERIFY(qobject_cast<DirectPostgresConnector *>(app.target().connector().get()));
    QVERIFY(screen->tile(demo)->isSelected());
    QVERIFY(!screen->tile(a.key)->isSelected());
    QVERIFY(!screen->tile(b.key)->isSelected());
}

void TestConnectionsScreen::tunnelRecordGetsBadgeAndSshConnector()
{
    App app;
    const ConnectionData direct = makeRecord(QStringLiteral("direct"), 1);
    const ConnectionData tunnel = makeRecord(QStringLiteral("tunnel"), 2, QStringLiteral("pw"), true);
    // Written directly as JSON, bypassing storeConnection: the kind of tile and connector has to
    // follow from the record text.
    AWAIT(w, app.prefs.setStringList(QStringLiteral("connection"), {direct.toJson(), tunnel.toJson()}));
    QVERIFY(w);
    reopenTab(app.home(), 0);
    QVERIFY(drawsSshBadge(app.screen()->tile(tunnel.key)));
    QVERIFY(!drawsSshBadge(app.screen()->tile(direct.key)));
    // The tile shows the host and port of the database, also when it is reached through a tunnel.
    QCOMPARE(app.screen()->tile(tunnel.key)->hostText(), QStringLiteral("db.example:5433"));
    QTest::mouseClick(app.screen()->tile(tunnel.key), Qt::LeftButton, {}, QPoint(100, 150));
    QTRY_VERIFY(app.target().connector());
    // The class of the connector tells which route was chosen. No connection is opened, so no
    // server is needed here.
    QVERIFY(qobject_cast<SSHPostgresConnector *>(app.target().connector().get()));
    QTest::mouseClick(app.screen()->tile(direct.key), Qt::LeftButton, {}, QPoint(100, 150));
    QTRY_COMPARE(app.target().selected(), std::optional<QString>(direct.key));
    // Needs a wait of its own: the selection changes first, and until the second notification the
    // target still holds the SSH connector.
    QTRY_VERIFY(qobject_cast<DirectPostgresConnector *>(app.target().connector().get()));
}

// Covers the whole path from the Add button through the form to the preference file, the keychain,
// the log and the new tile.
void TestConnectionsScreen::addingThroughTheEditorStoresTheRecord()
{
    App app;
    // Starts capturing before the first click, so that the exact log comparison further down sees
    // everything the screen writes.
    LogCapture log;
    auto *add = app.screen()->findChild<QToolButton *>(QStringLiteral("addButton"));
    QTest::mouseClick(add, Qt::LeftButton);
    auto *page = qobject_cast<PostgresConnectionPage *>(app.top());
    QVERIFY(page);
    QCOMPARE(page->titleBar()->title(), QStringLiteral("New Connection"));

    // The blanks around the name and the host are deliberate: both values must be stored trimmed,
    // as the expected JSON shows.
    QTest::keyClicks(page->field(QStringLiteral("Connection Name"))->lineEdit(), QStringLiteral("  Orders  "));
    QTest::keyClicks(page->field(QStringLiteral("Host"))->lineEdit(), QStringLiteral(" db.internal "));
    // Emptied first, since typing would otherwise add the digits to whatever the field already
    // contains.
    page->field(QStringLiteral("Port"))->lineEdit()->clear();
    QTest::keyClicks(page->field(QStringLiteral("Port"))->lineEdit(), QStringLiteral("6543"));
    QTest::keyClicks(page->field(QStringLiteral("Database Name"))->lineEdit(), QStringLiteral("orders"));
    QTest::keyClicks(page->field(QStringLiteral("Username"))->lineEdit(), QStringLiteral("reader"));
    QTest::keyClicks(page->field(QStringLiteral("Password"))->lineEdit(), QStringLiteral("s3cr"));
    page->field(QStringLiteral("Password"))->lineEdit()->insert(QStringLiteral("\u00e9t")); // typed via an input method
    // One click turns SSL off, which the expected text records as "useSSL": false.
    QTest::mouseClick(page->sslSwitch(), Qt::LeftButton);
    // Enter in a field saves.
    QTest::keyClick(page->field(QStringLiteral("Password"))->lineEdit(), Qt::Key_Return);

    // A depth of 1 means that the editor has closed and the screen is on top again.
    QTRY_COMPARE(app.navigator()->depth(), 1);
    QTRY_COMPARE(app.screen()->tiles().size(), 2);
    QTRY_COMPARE(messageBarText(app.root), QStringLiteral("Connection saved successfully"));

    const QStringList stored = storedList(app.prefs, "connection");
    QCOMPARE(stored.size(), 1);
    const std::optional<ConnectionData> record = ConnectionData::fromJson(stored.first());
    QVERIFY(record);
    // The key has to be a random UUID. Secrets and favourites are filed under it, so two
    // connections must not share one.
    QVERIFY(QUuid::fromString(record->key).version() == QUuid::Random);
    // The creation time is in milliseconds; a difference of up to one minute from now leaves room
    // for a slow run.
    QVERIFY(qAbs(record->createdDate - Utils::nowMilliseconds()) < 60000);
    // Fixes the stored text to the letter: the order of the fields, the indent of one space, and
    // null for a missing tunnel. The password stays empty even though savePassword is true,
    // because the secret belongs in the keychain. The key and the date are taken from the record
    // itself, as they differ on every run.
    const QString expected = QStringLiteral("{\n"
                                            " \"key\": \"%1\",\n"
                                            " \"name\": \"Orders\",\n"
                                            " \"host\": \"db.internal\",\n"
                                            " \"port\": 6543,\n"
                                            " \"database\": \"orders\",\n"
                                            " \"username\": \"reader\",\n"
                                            " \"password\": \"\",\n"
                                            " \"useSSL\": false,\n"
                                            " \"savePassword\": true,\n"
                                            " \"sshTunnel\": null,\n"
                                            " \"createdDate\": %2\n"
                                            "}")
                                 .arg(record->key)
                                 .arg(record->createdDate);
    QCOMPARE(stored.first(), expected);
    // The secret is filed under the record key plus "/password". The accented letter checks that
    // text beyond ASCII survives the way into the keychain and back.
    QCOMPARE(keychainSecret(m_service, record->key + QStringLiteral("/password")),
             std::optional<QString>(QStringLiteral("s3cr\u00e9t")));
    // Exactly one message is expected, and it names the record by its key, without the password or
    // other form values.
    QCOMPARE(log.messages(QStringLiteral("ConnectionsScreen")),
             QStringList{QStringLiteral("saved connection: ") + record->key});
    QCOMPARE(app.screen()->tiles().at(1)->record().name, QStringLiteral("Orders"));
}

// The older record is the one edited: it sorts last by date, so a save that renewed its date would
// move its tile to the front and be noticed.
void TestConnectionsScreen::editingKeepsPlaceAndClearsSelection()
{
    App app;
    const ConnectionData older = makeRecord(QStringLiteral("older"), 100, QStringLiteral("old pw"));
    const ConnectionData newer = makeRecord(QStringLiteral("newer"), 200);
    AWAIT(s1, Utils::storeConnection(app.prefs, older));
    AWAIT(s2, Utils::storeConnection(app.prefs, newer));
    QVERIFY(s1.ok() && s2.ok());
    reopenTab(app.home(), 0);
    // Selected before the edit because saving must drop the selection: the existing connector was
    // built from the old values.
    QTest::mouseClick(app.screen()->tile(older.key), Qt::LeftButton, {}, QPoint(100, 150));
    QTRY_COMPARE(app.target().selected(), std::optional<QString>(older.key));

    QTest::mouseClick(app.screen()->tile(older.key)->actionButton(QStringLiteral("Edit")), Qt::LeftButton);
    PostgresConnectionPage *page = nullptr;
    // The editor does not open within the click, so the test polls. The inner parentheses mark the
    // assignment as intended; the loop ends when the top page is an editor.
    QTRY_VERIFY((page = qobject_cast<PostgresConnectionPage *>(app.top())));
    QCOMPARE(page->titleBar()->title(), QStringLiteral("Edit Connection"));
    QVERIFY(page->deleteButton());
    // The password came back from the keychain, hidden until asked for.
    QLineEdit *password = page->field(QStringLiteral("Password"))->lineEdit();
    QCOMPARE(password->text(), QStringLiteral("old pw"));
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    QTest::mouseClick(page->passwordToggle(), Qt::LeftButton);
    QCOMPARE(password->echoMode(), QLineEdit::Normal);

    QLineEdit *name = page->field(QStringLiteral("Connection Name"))->lineEdit();
    // With everything selected, the typed text replaces the old name.
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("renamed"));
    QTest::mouseClick(page->saveButton(), Qt::LeftButton);

    QTRY_COMPARE(tileNames(app.screen()),
                 (QStringList{QStringLiteral("Demo Connection"), QStringLiteral("newer"), QStringLiteral("renamed")}));
    QTRY_VERIFY(!app.target().selected());
    QVERIFY(!app.target().connector());
    const QStringList stored = storedList(app.prefs, "connection");
    QCOMPARE(stored.size(), 2);
    // The two orders differ here: the rewritten entry goes to the end of the stored list, while
    // its tile keeps its place because the key and the creation date are unchanged.
    const auto last = ConnectionData::fromJson(stored.last()); // stored text moved to the end
    QCOMPARE(last->key, older.key);
    QCOMPARE(last->createdDate, older.createdDate);
    QCOMPARE(last->name, QStringLiteral("renamed"));
}

// A copy takes over the settings and the secrets of its source, but has its own key and date and
// none of the favourites.
void TestConnectionsScreen::duplicateComesFirstWithNewKey()
{
    App app;
    const ConnectionData source = makeRecord(QStringLiteral("source"), 100, QStringLiteral("dup pw"), true);
    AWAIT(s, Utils::storeConnection(app.prefs, source));
    QVERIFY(s.ok());
    // Favourites belong to a connection key, so this one is there to show that it stays with the
    // source.
    AWAIT(f, Utils::addFavourite(app.prefs, QStringLiteral("public.users"), source.key));
    QVERIFY(f);
    reopenTab(app.home(), 0);
    QTest::mouseClick(app.screen()->tile(source.key)->actionButton(QStringLiteral("Duplicate")), Qt::LeftButton);
    QTRY_COMPARE(app.screen()->tiles().size(), 3);
    // Index 1 comes right after the demo tile: the copy has the latest creation date and so is
    // sorted before its source.
    const ConnectionData copy = app.screen()->tiles().at(1)->record();
    QCOMPARE(copy.name, QStringLiteral("source"));
    QVERIFY(copy.key != source.key);
    QVERIFY(copy.createdDate > source.createdDate);
    QVERIFY(copy.sshTunnel);
    QCOMPARE(copy.sshTunnel->sshHost, source.sshTunnel->sshHost);
    QVERIFY(!app.target().selected());
    // Both secrets must exist again under the new key. If the copy pointed to those of the source,
    // deleting the source would take its passwords away.
    QCOMPARE(keychainSecret(m_service, copy.key + QStringLiteral("/password")),
             std::optional<QString>(QStringLiteral("dup pw")));
    QCOMPARE(keychainSecret(m_service, copy.key + QStringLiteral("/sshPassword")),
             std::optional<QString>(QStringLiteral("ssh secret")));
    QVERIFY(Utils::readFavourites(app.prefs, copy.key).isEmpty());
    QCOMPARE(Utils::readFavourites(app.prefs, source.key).size(), 1);
}

// Goes through three cases in turn: a cancelled delete, a confirmed delete of the selected
// connection, and a delete of one that is not selected.
void TestConnectionsScreen::deleteAsksAndClearsTheSelection()
{
    App app;
    const ConnectionData keep = makeRecord(QStringLiteral("keep"), 1);
    const ConnectionData gone = makeRecord(QStringLiteral("gone"), 2, QStringLiteral("pw"));
    AWAIT(s1, Utils::storeConnection(app.prefs, keep));
    AWAIT(s2, Utils::storeConnection(app.prefs, gone));
    reopenTab(app.home(), 0);
    QTest::mouseClick(app.screen()->tile(gone.key), Qt::LeftButton, {}, QPoint(100, 150));
    QTRY_COMPARE(app.target().selected(), std::optional<QString>(gone.key));

    QTest::mouseClick(app.screen()->tile(gone.key)->actionButton(QStringLiteral("Delete")), Qt::LeftButton);
    AlertDialog *dialog = waitForDialog();
    QVERIFY(dialog);
    QCOMPARE(dialog->title(), QStringLiteral("Delete Connection"));
    QCOMPARE(dialog->message(),
             QStringLiteral("Are you sure you want to delete this connection? This action cannot be undone."));
    pressAction(dialog, QStringLiteral("Cancel"));
    // Waits until the dialog is gone, so that the following checks see the state after the answer
    // and the next waitForDialog cannot pick up this dialog again.
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QTRY_VERIFY(app.screen()->tile(gone.key));
    QCOMPARE(app.target().selected(), std::optional<QString>(gone.key));
    QCOMPARE(storedList(app.prefs, "connection").size(), 2);

    QTest::mouseClick(app.screen()->tile(gone.key)->actionButton(QStringLiteral("Delete")), Qt::LeftButton);
    QVERIFY((dialog = waitForDialog()));
    pressAction(dialog, QStringLiteral("Delete"));
    QTRY_VERIFY(!app.screen()->tile(gone.key));
    QTRY_VERIFY(!app.target().selected());
    QVERIFY(!app.target().connector());
    // The stored text can be compared directly with keep.toJson() because this record was made
    // without a password; storing one with a password would blank that field.
    QCOMPARE(storedList(app.prefs, "connection"), QStringList{keep.toJson()});
    // Deleting has to remove the secret as well, or it would remain in the keychain with no record
    // left to name it.
    QCOMPARE(keychainSecret(m_service, gone.key + QStringLiteral("/password")), std::nullopt);

    // Deleting one that is not selected leaves the selection alone.
    QTest::mouseClick(app.screen()->tiles().first(), Qt::LeftButton, {}, QPoint(100, 150));
    QTRY_COMPARE(app.target().selected(), std::optional<QString>(QStringLiteral("123456")));
    QTest::mouseClick(app.screen()->tile(keep.key)->actionButton(QStringLiteral("Delete")), Qt::LeftButton);
    QVERIFY((dialog = waitForDialog()));
    pressAction(dialog, QStringLiteral("Delete"));
    QTRY_VERIFY(!app.screen()->tile(keep.key));
    QCOMPARE(app.target().selected(), std::optional<QString>(QStringLiteral("123456")));
    // The connector must survive too; a delete that reset the whole target would be caught here.
    QVERIFY(app.target().connector());
}

// The same delete, started from the editor: a confirmed one must also close the page, while Cancel
// leaves it open.
void TestConnectionsScreen::deleteFromTheEditorClearsTheSelection()
{
    App app;
    const ConnectionData record = makeRecord(QStringLiteral("to delete"), 1);
    AWAIT(s, Utils::storeConnection(app.prefs, record));
    reopenTab(app.home(), 0);
    QTest::mouseClick(app.screen()->tile(record.key), Qt::LeftButton, {}, QPoint(100, 150));
    QTRY_COMPARE(app.target().selected(), std::optional<QString>(record.key));
    QTest::mouseClick(app.screen()->tile(record.key)->actionButton(QStringLiteral("Edit")), Qt::LeftButton);
    PostgresConnectionPage *page = nullptr;
    QTRY_VERIFY((page = qobject_cast<PostgresConnectionPage *>(app.top())));

    QTest::mouseClick(page->deleteButton(), Qt::LeftButton);
    AlertDialog *dialog = waitForDialog();
    QVERIFY(dialog);
    pressAction(dialog, QStringLiteral("Cancel"));
    QTRY_VERIFY(!QApplication::activeModalWidget());
    // Compared by pointer, so it has to be the very same page and not a fresh editor.
    QCOMPARE(app.top(), page); // still open

    QTest::mouseClick(page->deleteButton(), Qt::LeftButton);
    QVERIFY((dialog = waitForDialog()));
    pressAction(dialog, QStringLiteral("Delete"));
    // The page has to close on its own after the delete, without another action by the user.
    QTRY_COMPARE(app.navigator()->depth(), 1);
    QTRY_VERIFY(!app.target().selected());
    QVERIFY(!app.target().connector());
    QTRY_COMPARE(app.screen()->tiles().size(), 1);
    QVERIFY(storedList(app.prefs, "connection").isEmpty());
}

// A trusted host key belongs to an SSH server, not to one connection, so it may go only with the
// last saved connection that uses the server.
void TestConnectionsScreen::deletingTheLastConnectionOfAnSshServerForgetsItsKey()
{
    App app;
    ConnectionData first = makeRecord(QStringLiteral("first"), 1, QString(), true);
    ConnectionData second = makeRecord(QStringLiteral("second"), 2, QString(), true);
    // Only the letter case differs from the first record. Host names have to be compared without
    // regard to case, or deleting the first record would already count as the last use.
    second.sshTunnel->sshHost = second.sshTunnel->sshHost.toUpper(); // the same server
    ConnectionData other = makeRecord(QStringLiteral("other"), 3, QString(), true);
    other.sshTunnel->sshHost = QStringLiteral("other.example");
    // The braces give every pass its own scope, which AWAIT needs for the variables it declares.
    for (const ConnectionData &record : {first, second, other}) {
        AWAIT(stored, Utils::storeConnection(app.prefs, record));
        QVERIFY(stored.ok());
    }
    const SshHostKey key{QStringLiteral("ssh-ed25519"), QStringLiteral("SHA256:jumpjumpjumpjumpjumpjumpjumpjumpjumpjumpjum")};
    const SshHostKey otherKey{QStringLiteral("ssh-ed25519"), QStringLiteral("SHA256:otherotherotherotherotherotherotherotherot")};
    // The keys are trusted for port 22, while the lookup below uses the port of the record. The
    // checks thus depend on the test records having 22 as their SSH port.
    AWAIT(k1, SSHPostgresConnector::trustHostKey(app.prefs, first.sshTunnel->sshHost, 22, key));
    AWAIT(k2, SSHPostgresConnector::trustHostKey(app.prefs, other.sshTunnel->sshHost, 22, otherKey));
    QVERIFY(k1 && k2);
    const auto known = [&](const ConnectionData &record) {
        return SSHPostgresConnector::knownHostKey(app.prefs, record.sshTunnel->sshHost, record.sshTunnel->sshPort);
    };
    reopenTab(app.home(), 0);

    // Deletes one tile, including the confirmation, and returns once the tile is gone. The lambda
    // has to return void because the check macros inside contain a plain return.
    const auto deleteTile = [&](const ConnectionData &record) {
        QTest::mouseClick(app.screen()->tile(record.key)->actionButton(QStringLiteral("Delete")), Qt::LeftButton);
        AlertDialog *dialog = waitForDialog();
        QVERIFY(dialog);
        pressAction(dialog, QStringLiteral("Delete"));
        QTRY_VERIFY(!app.screen()->tile(record.key));
    };
    // Another saved connection still uses the server: its key stays.
    deleteTile(first);
    QCOMPARE(known(first), std::optional<SshHostKey>(key));
    // The last one goes: so does the key, and only that one.
    deleteTile(second);
    // Asked with the spelling of the first record although the second, in upper case, was deleted
    // last: the key must be gone for either spelling.
    QCOMPARE(known(first), std::nullopt);
    QCOMPARE(known(other), std::optional<SshHostKey>(otherKey));
    // Looks at the raw list as well: the entry itself has to be removed, leaving just that of the
    // other server.
    QCOMPARE(app.prefs.getStringList(SSHPostgresConnector::knownHostKeysKey)->size(), 1);
}

// Fills each kind of data that the dialog names, connections, favourites and settings, plus the
// two secrets in the keychain, so that each can be seen to disappear.
void TestConnectionsScreen::cleanAllWipesEverything()
{
    App app;
    const ConnectionData record = makeRecord(QStringLiteral("doomed"), 1, QStringLiteral("pw"), true);
    AWAIT(s, Utils::storeConnection(app.prefs, record));
    QVERIFY(s.ok());
    AWAIT(f, Utils::addFavourite(app.prefs, QStringLiteral("public.t"), record.key));
    QVERIFY(f);
    AWAIT(d, app.prefs.setBool(QStringLiteral("appearanceDark"), true));
    QVERIFY(d);
    reopenTab(app.home(), 0);
    QTest::mouseClick(app.screen()->tile(record.key), Qt::LeftButton, {}, QPoint(100, 150));
    QTRY_COMPARE(app.target().selected(), std::optional<QString>(record.key));

    auto *cleanAll = app.screen()->findChild<QToolButton *>(QStringLiteral("cleanAllButton"));
    QCOMPARE(cleanAll->text(), QStringLiteral("Clean All"));
    QTest::mouseClick(cleanAll, Qt::LeftButton);
    AlertDialog *dialog = waitForDialog();
    QVERIFY(dialog);
    QCOMPARE(dialog->title(), QStringLiteral("Clean All"));
    QCOMPARE(dialog->message(), QStringLiteral("This deletes all saved connections, favourites and settings. "
                                               "This action cannot be undone."));
    QCOMPARE(dialog->actionButton(0)->text(), QStringLiteral("Cancel"));
    QCOMPARE(dialog->actionButton(1)->text(), QStringLiteral("Delete All"));
    QTest::keyClick(dialog, Qt::Key_Escape); // dismissing counts as Cancel
    QTRY_VERIFY(!QApplication::activeModalWidget());
    // That nothing happens cannot be awaited with a QTRY macro, so the event loop runs for 50 ms
    // to let a wrongly started wipe show itself.
    QTest::qWait(50);
    QCOMPARE(app.target().selected(), std::optional<QString>(record.key));
    QCOMPARE(storedList(app.prefs, "connection").size(), 1);

    QTest::mouseClick(cleanAll, Qt::LeftButton);
    QVERIFY((dialog = waitForDialog()));
    pressAction(dialog, QStringLiteral("Delete All"));
    QTRY_COMPARE(app.screen()->tiles().size(), 1);
    // Checked without a wait: by the time the tiles are down to the demo one, the target must
    // already be cleared.
    QVERIFY(!app.target().selected());
    QVERIFY(!app.target().connector());
    // containsKey is used because the keys themselves must be gone; an empty list left behind
    // would look the same through storedList.
    QVERIFY(!app.prefs.containsKey(QStringLiteral("connection")));
    QVERIFY(!app.prefs.containsKey(QStringLiteral("favourites")));
    QVERIFY(!app.prefs.containsKey(QStringLiteral("appearanceDark")));
    QCOMPARE(keychainSecret(m_service, record.key + QStringLiteral("/password")), std::nullopt);
    QCOMPARE(keychainSecret(m_service, record.key + QStringLiteral("/sshPassword")), std::nullopt);
    QVERIFY(app.screen()->findChild<QLabel *>(QStringLiteral("hintText"))->isVisible());
}

// A wipe that fails at the file must leave everything as it was, the keychain included.
void TestConnectionsScreen::cleanAllThatCannotWriteTheFileEmptiesNothing()
{
    // Declared before the App so that it is destroyed after it; the folder exists as long as
    // anything may still use it.
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("settings"));
    QVERIFY(QDir().mkpath(folder));
    App app(folder + QStringLiteral("/Quarrow.ini"));
    const ConnectionData record = makeRecord(QStringLiteral("kept"), 1, QStringLiteral("pw"), true);
    AWAIT(s, Utils::storeConnection(app.prefs, record));
    QVERIFY(s.ok());
    reopenTab(app.home(), 0);
    QCOMPARE(app.screen()->tiles().size(), 2);

    // A regular file where the settings folder was: the file cannot be written, even by root.
    QVERIFY(QDir().rename(folder, dir.filePath(QStringLiteral("away"))));
    {
        // Opening for writing creates the file, and the end of the block closes it. From then on
        // the settings path runs through something that is not a folder.
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    auto *cleanAll = app.screen()->findChild<QToolButton *>(QStringLiteral("cleanAllButton"));
    QTest::mouseClick(cleanAll, Qt::LeftButton);
    AlertDialog *dialog = waitForDialog();
    QVERIFY(dialog);
    pressAction(dialog, QStringLiteral("Delete All"));
    // The message is the sign that the attempt has ended; only then is it meaningful to check that
    // nothing was removed.
    QTRY_VERIFY(MessageBar::current(app.screen()));
    QCOMPARE(MessageBar::current(app.screen())->text(), QStringLiteral("Saved connections could not be removed"));
    // Nothing is gone: the tile, the record in memory, its passwords in the keychain.
    QCOMPARE(app.screen()->tiles().size(), 2);
    QCOMPARE(storedList(app.prefs, "connection").size(), 1);
    // The secrets may be removed only after the file was written. In the opposite order a failed
    // write would leave a saved connection whose passwords are lost.
    QCOMPARE(keychainSecret(m_service, record.key + QStringLiteral("/password")), std::optional<QString>(QStringLiteral("pw")));
    QCOMPARE(keychainSecret(m_service, record.key + QStringLiteral("/sshPassword")),
             std::optional<QString>(QStringLiteral("ssh secret")));
}

void TestConnectionsScreen::controlsHaveAccessibleNames()
{
    App app;
    const ConnectionData record = makeRecord(QStringLiteral("named"), 1);
    AWAIT(s, Utils::storeConnection(app.prefs, record));
    reopenTab(app.home(), 0);
    // Checks one page: every visible button and line edit needs an accessible name, and a button
    // with a text must use exactly that text as its name. Buttons without text, such as icon
    // buttons, just need some name.
    auto check = [](QWidget *root) {
        for (QAbstractButton *button : root->findChildren<QAbstractButton *>()) {
            // isVisibleTo asks whether the widget would show if root were shown, so controls in a
            // collapsed part are left out.
            if (!button->isVisibleTo(root))
                continue;
            QVERIFY2(!button->accessibleName().isEmpty(), qPrintable(button->objectName()));
            if (!button->text().isEmpty())
                QCOMPARE(button->accessibleName(), button->text());
        }
        for (QLineEdit *edit : root->findChildren<QLineEdit *>()) {
            if (edit->isVisibleTo(root))
                QVERIFY2(!edit->accessibleName().isEmpty(), qPrintable(edit->objectName()));
        }
    };
    check(app.screen());
    QCOMPARE(app.screen()->findChild<QToolButton *>(QStringLiteral("addButton"))->accessibleName(),
             QStringLiteral("Add Connection"));

    QTest::mouseClick(app.screen()->tile(record.key)->actionButton(QStringLiteral("Edit")), Qt::LeftButton);
    PostgresConnectionPage *page = nullptr;
    QTRY_VERIFY((page = qobject_cast<PostgresConnectionPage *>(app.top())));
    // The section is opened first because check passes over hidden controls.
    QTest::mouseClick(page->advancedHeader(), Qt::LeftButton);
    check(page);

    // Tab walks the fields in the order they are shown.
    page->field(QStringLiteral("Connection Name"))->lineEdit()->setFocus();
    QStringList order;
    // Presses Tab until six different fields have been met. Stops on other controls are skipped, a
    // field named twice in a row counts once, and the limit of 40 ends the loop if the focus never
    // reaches six fields.
    for (int i = 0; i < 40 && order.size() < 6; ++i) {
        auto *edit = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        if (edit && (order.isEmpty() || order.last() != edit->accessibleName()))
            order.append(edit->accessibleName());
        // Sent to whichever widget has the focus now, since each Tab moves it on.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QCOMPARE(order, (QStringList{QStringLiteral("Connection Name"), QStringLiteral("Host"), QStringLiteral("Port"),
                                 QStringLiteral("Database Name"), QStringLiteral("Username"),
                                 QStringLiteral("Password")}));
    // Escape goes back without a result.
    QTest::keyClick(page->field(QStringLiteral("Host"))->lineEdit(), Qt::Key_Escape);
    QTRY_COMPARE(app.navigator()->depth(), 1);
    // Leaving with Escape must not store anything: the one record is still the only one.
    QCOMPARE(storedList(app.prefs, "connection").size(), 1);
}

// Generates a main function with a QApplication, which the widgets need. The moc output is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestConnectionsScreen)
#include "test_connections_screen.moc"
