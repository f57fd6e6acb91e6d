// An error that escapes a screen's flow is reported, and the application goes on: a favourite
// toggle on the Tables tab (against the real PostgreSQL fixture) meets a preference store that
// throws, the crash reporter handles the report, and the window still answers afterwards.

#include "app_target.h"
#include "entry/main.h"
#include "screen/home_screen.h"
#include "screen/tables_screen.h"
#include "utils/connector_factory.h"
#include "utils/functions.h"
#include "utils/report/crash_reporter.h"
#include "utils/store/platform_services.h"
#include "utils/store/preference_store.h"
#include "widgets/navigator.h"
#include "widgets/table_card_delegate.h"
#include "widgets/table_list_model.h"

#include "pg_fixture.h"
#include "tab_support.h"
#include "test_support.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <stdexcept>

using namespace quarrow;
using testsupport::env;
using testsupport::clickHeart;
using testsupport::reopenTab;

namespace {

constexpr int kWait = 20000;

// The real INI store, which throws on writes while armed: the one thing this machine cannot
// be made to do on demand.
class ThrowingBackend final : public PreferenceBackend {
public:
    bool armed = false;

    QVariantMap readAll(const QString &prefix) override { return m_inner.readAll(prefix); }
    bool setValue(const QString &fullKey, const QVariant &value) override
    {
        if (armed)
            throw std::runtime_error("the preference store failed");
        return m_inner.setValue(fullKey, value);
    }
    bool removeAll(const QString &prefix) override { return m_inner.removeAll(prefix); }

private:
    SettingsPreferenceBackend m_inner{testsupport::temporaryIniPath()};
};


} // namespace

class TestEscapedErrors : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        Services::registerDefaults();
        QVERIFY2(pgfixture::available(), "the postgres fixture did not publish its addresses");
    }

    void aThrowingStoreIsReportedAndTheWindowAnswers()
    {
        CrashReporter reporter(CrashReporter::developmentConfig());
        CrashReporter::install(&reporter);
        auto uninstall = qScopeGuard([] { CrashReporter::install(nullptr); });
        QSignalSpy handled(&reporter, &CrashReporter::reportHandled);

        ThrowingBackend backend;
        PreferenceStore prefs(backend, QStringLiteral("quarrowv1_"));
        auto *root = new MyApp(prefs);
        std::unique_ptr<ProviderScope> scope(buildProvider(prefs, root));
        scope->resize(1000, 720);
        scope->show();
        ConnectionData record;
        record.key = Utils::newKey();
        record.host = env("QUARROW_TEST_PG_HOST");
        record.port = env("QUARROW_TEST_PG_PORT").toLongLong();
        record.database = env("QUARROW_TEST_PG_DATABASE");
        record.username = env("QUARROW_TEST_PG_USER");
        record.password = Utils::xorEncrypt(env("QUARROW_TEST_PG_PASSWORD"));
        record.useSSL = false;
        scope->appTarget().setSelected(record.key);
        scope->appTarget().setConnector(ConnectorFactory::create(record, prefs));
        auto *home = root->findChild<HomeScreen *>();
        auto *tables = reopenTab<TablesScreen>(home, 1);
        QTRY_COMPARE_WITH_TIMEOUT(tables->view(), TablesScreen::View::List, kWait);
        const int row = int(tables->tableModel()->names().indexOf(QStringLiteral("public.users")));
        QVERIFY(row >= 0);

        backend.armed = true;
        clickHeart(tables->list(), row);
        QTRY_COMPARE(handled.count(), 1);
        QVERIFY2(handled.first().at(0).toString().contains(QStringLiteral("the preference store failed")),
                 qPrintable(handled.first().at(0).toString()));
        QCOMPARE(handled.first().at(1).value<CrashReporter::Outcome>(), CrashReporter::Outcome::Logged);

        // The application goes on: the same tap works once the store does, and tabs still switch.
        backend.armed = false;
        clickHeart(tables->list(), row);
        QTRY_VERIFY(tables->tableModel()->index(row).data(TableListModel::FavouriteRole).toBool());
        tables = reopenTab<TablesScreen>(home, 1);
        QTRY_COMPARE_WITH_TIMEOUT(tables->view(), TablesScreen::View::List, kWait);
        QCOMPARE(handled.count(), 1);

        if (auto connector = scope->appTarget().connector())
            testsupport::runVoidTask(connector->disconnect());
        scope.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

QTEST_MAIN(TestEscapedErrors)
#include "test_escaped_errors.moc"
