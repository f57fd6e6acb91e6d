// After the system slept: the boot-time clock's lead over the monotonic one grows by the time
// asleep, which the watch reports as a resume; a connection opened before it is replaced by the
// next request instead of being trusted. The clocks are injected.

#include "utils/direct_postgres_connector.h"
#include "utils/resume_watch.h"
#include "pg_fixture.h"
#include "test_support.h"

#include <QSignalSpy>
#include <QTest>

using namespace quarrow;
using namespace std::chrono_literals;
using testsupport::runTask;

namespace {

// Clocks that the test moves by hand.
struct FakeClocks {
    // The lead starts at 100 s, not zero, so the awake-only row also shows that an existing lead
    // is no resume; only its growth counts.
    std::chrono::nanoseconds boot{1000s}, mono{900s};
    ResumeWatch::Clocks clocks()
    {
        // Both lambdas read through this, so the FakeClocks object must stay in place and outlive
        // the watch. The tests declare it first, so it is destroyed last.
        return {[this] { return boot; }, [this] { return mono; }};
    }
    void run(std::chrono::nanoseconds awake, std::chrono::nanoseconds asleep = {})
    {
        // Awake time moves both clocks and sleep only the boot one. run(2s, 30s) gives mono 902 s
        // and boot 1032 s, so the lead goes from 100 s to 130 s.
        mono += awake;
        boot += awake + asleep;
    }
};

} // namespace

class TestResumeWatch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void resumes_data()
    {
        QTest::addColumn<int>("awakeMs");
        QTest::addColumn<int>("asleepMs");
        QTest::addColumn<int>("resumes");
        // Each row's lead grows by asleepMs alone. Against the 4 s given to the watch, 3000 ms
        // stays below and 4500 ms goes over; a minute awake adds nothing.
        QTest::newRow("awake-only") << 60000 << 0 << 0;
        QTest::newRow("slept-30s") << 2000 << 30000 << 1;
        QTest::newRow("drift-below-threshold") << 2000 << 3000 << 0;
        QTest::newRow("slept-just-over") << 2000 << 4500 << 1;
    }

    void resumes()
    {
        QFETCH(int, awakeMs);
        QFETCH(int, asleepMs);
        QFETCH(int, resumes);
        FakeClocks fake;
        ResumeWatch watch(fake.clocks(), 1h, 4s);
        QSignalSpy spy(&watch, &ResumeWatch::resumed);
        // The epoch is static and shared by the whole process, so earlier rows may have raised it.
        // Only the difference from this starting value can be checked.
        const quint64 before = ResumeWatch::epoch();
        fake.run(std::chrono::milliseconds(awakeMs), std::chrono::milliseconds(asleepMs));
        watch.check();
        QCOMPARE(spy.size(), resumes);
        QCOMPARE(ResumeWatch::epoch(), before + quint64(resumes));
        // Once seen, the same lead is no second resume.
        watch.check();
        QCOMPARE(spy.size(), resumes);
    }

    void connectionBeforeResumeIsReplaced_data()
    {
        QTest::addColumn<bool>("slept");
        QTest::newRow("after-resume") << true;
        QTest::newRow("no-resume") << false;
    }

    void connectionBeforeResumeIsReplaced()
    {
        QFETCH(bool, slept);
        QVERIFY2(pgfixture::available(), "the postgres fixture did not publish its addresses");
        pgfixture::trustFixtureCa();
        auto connector = std::make_shared<DirectPostgresConnector>(PgEndpoint{.host = pgfixture::env("QUARROW_TEST_PG_CERT_HOST"),
                                                                              .port = pgfixture::port(),
                                                                              .database = pgfixture::database(),
                                                                              .username = pgfixture::scram().user,
                                                                              .password = pgfixture::scram().password,
                                                                              .useSSL = true});
        auto first = runTask(connector->ensureConnected()).value_or(nullptr);
        QVERIFY(first);
        // The pid is noted while the first connection is certainly open; after a resume that
        // connection is expected to be closed.
        const int before = first->backendPid();
        FakeClocks fake;
        // The connector is not given this watch. It learns of the resume through process-wide
        // state, so a local watch is enough to affect it.
        ResumeWatch watch(fake.clocks(), 1h, 4s);
        // One second awake is common to both rows, so the 120 s of sleep is the only difference
        // between them.
        fake.run(1s, slept ? 120s : 0s);
        watch.check();
        auto next = runTask(connector->ensureConnected()).value_or(nullptr);
        QVERIFY(next && next->isOpen());
        // A different backend pid means a new server session, and an equal one means the same
        // connection was handed out again. The old connection must be closed in the first case and
        // left open in the second.
        QCOMPARE(next->backendPid() != before, slept);
        QCOMPARE(first->isOpen(), !slept);
        // A query through the connector shows that it is usable after the replacement, not merely
        // that a socket is open.
        QVERIFY(!runTask(connector->fetchTables()).value_or(QStringList()).isEmpty());
        QVERIFY(testsupport::runVoidTask(connector->disconnect()));
    }
};

QTEST_GUILESS_MAIN(TestResumeWatch)
#include "test_resume_watch.moc"
