// Names and literal addresses as the connectors hand them to lookupHost(), and what it answers.

#include "test_support.h"
#include "utils/async/host_lookup.h"

#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>

using namespace quarrow;
using testsupport::runTask;

namespace {

// Keeps the order of the addresses, so the comparison in answers() checks order and number as well
// as text.
QStringList texts(const QList<HostAddress> &addresses)
{
    QStringList list;
    for (const HostAddress &address : addresses)
        list << address.toString();
    return list;
}

} // namespace

class TestHostLookup : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Rows with an error expect no addresses, and rows with addresses expect an empty error.
    void answers_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<QString>("error");
        QTest::newRow("IPv4 literal") << "192.0.2.7" << QStringList{"192.0.2.7"} << QString();
        QTest::newRow("IPv6 literal") << "2001:db8::1" << QStringList{"2001:db8::1"} << QString();
        // The scope after the % must come back as the interface's name, not as its number.
        QTest::newRow("scoped IPv6 literal") << "fe80::1%lo" << QStringList{"fe80::1%lo"} << QString();
        // The whole list is compared, so a further address for localhost, such as ::1, would fail
        // this row.
        QTest::newRow("name from the hosts file") << "localhost" << QStringList{"127.0.0.1"} << QString();
        QTest::newRow("no name") << "" << QStringList() << "No host name given";
        QTest::newRow("not a host name") << "bad name\t" << QStringList() << "Invalid hostname";
    }

    void answers()
    {
        QFETCH(QString, host);
        QFETCH(QStringList, addresses);
        QFETCH(QString, error);
        const std::optional<HostLookup> lookup = runTask(lookupHost(host, std::chrono::seconds(30)));
        // The lookup's limit of 30 seconds lies below runTask's default of 60, leaving the lookup
        // time to report its own timeout before runTask gives up with nullopt.
        QVERIFY2(lookup, "no answer");
        QVERIFY(!lookup->timedOut);
        QCOMPARE(texts(lookup->addresses), addresses);
        QCOMPARE(lookup->found(), !addresses.isEmpty());
        QCOMPARE(lookup->error, error);
    }

    void socketAddressCarriesThePort()
    {
        const std::optional<HostLookup> lookup = runTask(lookupHost(QStringLiteral("127.0.0.1")));
        QVERIFY(lookup && lookup->found());
        const sockaddr_storage storage = lookup->addresses.first().socketAddress(5432);
        // The IPv4 literal above makes sockaddr_in the right view of the storage; the family is
        // checked first.
        const auto *in = reinterpret_cast<const sockaddr_in *>(&storage);
        QCOMPARE(in->sin_family, sa_family_t(AF_INET));
        // The port is stored in network byte order: 5432 is 0x1538, which a little-endian machine
        // would read as 14357 without ntohs.
        QCOMPARE(ntohs(in->sin_port), 5432);
        QCOMPARE(ntohl(in->sin_addr.s_addr), quint32(INADDR_LOOPBACK));
    }
};

QTEST_GUILESS_MAIN(TestHostLookup)
#include "test_host_lookup.moc"
