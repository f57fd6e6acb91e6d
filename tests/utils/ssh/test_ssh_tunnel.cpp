// The SSH tunnel on its own: what it offers in its first key-exchange packet, and, through
// the fixture's sshd to a TCP peer of the test, bytes in both directions, half-close,
// back-pressure, keep-alives and separate tunnels side by side.

#include "test_support.h"
#include "utils/ssh/ssh_tunnel.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QtEndian>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <thread>

using namespace quarrow;
using testsupport::env;
using testsupport::runTask;

namespace {

// Reads until the client's EOF, then answers with a tag and everything it got, and closes.
// Plain blocking sockets on a thread of its own: Qt's sockets cannot half-close.
class DrainThenAnswer {
public:
    explicit DrainThenAnswer(QByteArray tag) : m_tag(std::move(tag))
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        ::listen(m_fd, 8);
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~DrainThenAnswer()
    {
        ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        ::close(m_fd);
    }
    quint16 serverPort() const { return m_port; }

private:
    void serve()
    {
        for (;;) {
            const int c = ::accept(m_fd, nullptr, nullptr);
            if (c < 0)
                return;
            QByteArray got = m_tag;
            char buf[65536];
            ssize_t n;
            while ((n = ::read(c, buf, sizeof buf)) > 0)
                got.append(buf, n);
            for (qsizetype off = 0; off < got.size();) {
                const ssize_t w = ::send(c, got.constData() + off, size_t(got.size() - off), MSG_NOSIGNAL);
                if (w <= 0)
                    break;
                off += w;
            }
            ::close(c);
        }
    }
    QByteArray m_tag;
    int m_fd = -1;
    quint16 m_port = 0;
    std::thread m_thread;
};

QByteArray pattern(qsizetype size, char seed)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char(seed + (i * 31 + i / 4096) % 61);
    return data;
}

// An SSH server as far as the client's first key-exchange packet: it sends its identification,
// reads the client's and its KEXINIT (still in the clear), and hangs up. So the test sees the
// algorithm lists as they went over the wire, in order.
class KexInitPeer : public QTcpServer {
public:
    struct Offer {
        QByteArray identification;   // the client's, without CR LF
        QList<QStringList> nameLists; // in the packet's order: kex, host key, ciphers c2s/s2c, MACs, compression
    };

    KexInitPeer()
    {
        QObject::connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                socket->write("SSH-2.0-OpenSSH_9.2p1 KexInitPeer\r\n");
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    m_received += socket->readAll();
                    if (parse())
                        socket->abort();
                });
            }
        });
        listen(QHostAddress::LocalHost, 0);
    }
    const std::optional<Offer> &offer() const { return m_offer; }

private:
    bool parse()
    {
        const qsizetype lineEnd = m_received.indexOf("\r\n");
        if (lineEnd < 0 || m_received.size() < lineEnd + 2 + 4)
            return false;
        const auto u32 = [this](qsizetype at) { return qFromBigEndian<quint32>(m_received.constData() + at); };
        const qsizetype packet = lineEnd + 2;
        const qsizetype length = u32(packet);
        if (m_received.size() < packet + 4 + length)
            return false;
        Offer offer{.identification = m_received.left(lineEnd), .nameLists = {}};
        // packet length, padding length, SSH_MSG_KEXINIT, 16 bytes of cookie, then the lists
        qsizetype at = packet + 4 + 1;
        if (quint8(m_received.at(at)) != 20)
            return true;
        at += 1 + 16;
        for (int list = 0; list < 10 && at + 4 <= packet + 4 + length; ++list) {
            const qsizetype size = u32(at);
            offer.nameLists << QString::fromLatin1(m_received.mid(at + 4, size)).split(u',', Qt::SkipEmptyParts);
            at += 4 + size;
        }
        m_offer = offer;
        return true;
    }

    QByteArray m_received;
    std::optional<Offer> m_offer;
};

// Sends `payload` through the tunnel port, half-closes, and collects the answer until EOF.
// A peer that drops every connection attempt, as a filtered address does: a listener whose
// accept queue is full, so the kernel drops the SYNs that arrive, and the client's own
// retries would go on for about two minutes.
class DroppingPeer {
public:
    DroppingPeer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(m_listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        ::listen(m_listener, 0);
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        // Never accepted: it fills the queue.
        m_filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        m_filled = ::connect(m_filler, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    }
    ~DroppingPeer()
    {
        ::close(m_filler);
        ::close(m_listener);
    }
    quint16 port() const { return m_port; }
    bool filled() const { return m_filled; }

private:
    int m_listener = -1;
    int m_filler = -1;
    quint16 m_port = 0;
    bool m_filled = false;
};

QByteArray exchange(quint16 port, const QByteArray &payload)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return {};
    QByteArray answer;
    QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [&] { answer += socket.readAll(); });
    if (payload.isEmpty())
        ::shutdown(int(socket.socketDescriptor()), SHUT_WR);
    else
        socket.write(payload);
    QObject::connect(&socket, &QTcpSocket::bytesWritten, &socket, [&] {
        if (socket.bytesToWrite() == 0)
            ::shutdown(int(socket.socketDescriptor()), SHUT_WR);
    });
    QEventLoop loop;
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    if (socket.state() == QAbstractSocket::ConnectedState)
        loop.exec();
    answer += socket.readAll();
    return answer;
}

} // namespace

class TestSshTunnel : public QObject {
    Q_OBJECT

    std::optional<KexInitPeer::Offer> m_offer;

    SshTunnelSettings settings(quint16 targetPort) const
    {
        SshTunnelSettings s;
        s.sshHost = env("QUARROW_TEST_SSH_HOST");
        s.sshPort = quint16(env("QUARROW_TEST_SSH_PORT").toUInt());
        s.username = env("QUARROW_TEST_SSH_USER");
        s.password = env("QUARROW_TEST_SSH_PASSWORD");
        s.targetHost = QStringLiteral("127.0.0.1");
        s.targetPort = targetPort;
        return s;
    }

    // What the client's first key-exchange packet offered (captured once).
    const KexInitPeer::Offer &offer()
    {
        if (!m_offer) {
            KexInitPeer peer;
            SshTunnelSettings s = settings(1);
            s.sshPort = peer.serverPort();
            SshTunnel tunnel(s);
            const auto opened = runTask(tunnel.open());
            if (opened && !opened->ok && peer.offer())
                m_offer = peer.offer();
        }
        static const KexInitPeer::Offer none;
        return m_offer ? *m_offer : none;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!env("QUARROW_TEST_SSH_SKIP").isEmpty())
            QSKIP(qPrintable(env("QUARROW_TEST_SSH_SKIP")));
        QVERIFY2(!env("QUARROW_TEST_SSH_PORT").isEmpty(), "sshd fixture did not publish its address");
    }

    void leavesOutOnlyWhatLibsshLacks()
    {
        const QStringList lacking = {"hmac-sha2-256-96", "hmac-sha2-512-96", "hmac-md5"};
        QCOMPARE(SshTunnel::algorithms().leftOut, lacking);
    }

    void offersTheAlgorithmsInOrder_data()
    {
        QTest::addColumn<int>("list"); // position of the name-list in the KEXINIT packet
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<QStringList>("absent"); // names this libssh cannot offer

        const QStringList kex = {"curve25519-sha256", "curve25519-sha256@libssh.org", "ecdh-sha2-nistp521",
                                 "ecdh-sha2-nistp384", "ecdh-sha2-nistp256", "diffie-hellman-group-exchange-sha256",
                                 "diffie-hellman-group14-sha256", "diffie-hellman-group14-sha1",
                                 "diffie-hellman-group-exchange-sha1", "diffie-hellman-group1-sha1"};
        const QStringList hostKeys = {"ssh-ed25519", "rsa-sha2-512", "rsa-sha2-256", "ssh-rsa",
                                      "ecdsa-sha2-nistp521", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp256"};
        const QStringList ciphers = {"aes128-ctr", "aes128-cbc", "aes256-ctr", "aes256-cbc"};
        const QStringList macs = {"hmac-sha2-256-etm@openssh.com", "hmac-sha2-512-etm@openssh.com", "hmac-sha1",
                                  "hmac-sha2-256", "hmac-sha2-512"};
        const QStringList rejectedMacs = {"hmac-sha2-256-96", "hmac-sha2-512-96", "hmac-md5"};

        QTest::newRow("key-exchange") << 0 << kex << QStringList();
        QTest::newRow("host-key") << 1 << hostKeys << QStringList();
        QTest::newRow("cipher-client-to-server") << 2 << ciphers << QStringList();
        QTest::newRow("cipher-server-to-client") << 3 << ciphers << QStringList();
        QTest::newRow("mac-client-to-server") << 4 << macs << rejectedMacs;
        QTest::newRow("mac-server-to-client") << 5 << macs << rejectedMacs;
        QTest::newRow("compression-client-to-server") << 6 << QStringList{"none"} << QStringList();
        QTest::newRow("compression-server-to-client") << 7 << QStringList{"none"} << QStringList();
    }

    void offersTheAlgorithmsInOrder()
    {
        QFETCH(int, list);
        QFETCH(QStringList, offered);
        QFETCH(QStringList, absent);
        QVERIFY2(offer().nameLists.size() > list, "no KEXINIT captured");
        QStringList names = offer().nameLists.at(list);
        if (list == 0) {
            // Extension announcements (RFC 8308, OpenSSH's strict key exchange), not methods.
            names.removeAll(QStringLiteral("ext-info-c"));
            names.removeAll(QStringLiteral("kex-strict-c-v00@openssh.com"));
        }
        QCOMPARE(names, offered);
        for (const QString &name : absent)
            QVERIFY2(!offer().nameLists.at(list).contains(name), qPrintable(name));
    }

    void carriesBothDirectionsAndHalfClose_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::newRow("empty") << qsizetype(0);
        QTest::newRow("one-byte") << qsizetype(1);
        QTest::newRow("beyond-window") << qsizetype(9 * 1024 * 1024 + 17);
    }

    void carriesBothDirectionsAndHalfClose()
    {
        QFETCH(qsizetype, size);
        DrainThenAnswer peer("answer:");
        SshTunnel tunnel(settings(peer.serverPort()));
        const auto opened = runTask(tunnel.open());
        QVERIFY(opened);
        QVERIFY2(opened->ok, qPrintable(opened->error));
        const auto listening = runTask(tunnel.listen());
        QVERIFY(listening && listening->port);

        const QByteArray payload = pattern(size, 'A');
        const QByteArray answer = exchange(listening->port, payload);
        QCOMPARE(answer.size(), payload.size() + 7);
        QVERIFY(answer == "answer:" + payload);
        QCOMPARE(runTask(tunnel.close()).value_or("no reply"), QString());
    }

    // A client that stops reading while the answer streams in: what its socket cannot take
    // waits in the channel, and arrives later, complete and in order.
    void aReaderThatPausesGetsEveryByteInOrder()
    {
        DrainThenAnswer peer("answer:");
        SshTunnel tunnel(settings(peer.serverPort()));
        QVERIFY(runTask(tunnel.open())->ok);
        const quint16 port = runTask(tunnel.listen())->port;
        QVERIFY(port);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const auto closeFd = qScopeGuard([fd] { ::close(fd); });
        // A small receive buffer, so that the kernel cannot hold the answer for the client.
        const int small = 64 * 1024;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        const timeval patience{.tv_sec = 30, .tv_usec = 0}; // a stuck answer fails the test
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        QVERIFY(::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0);
        const QByteArray payload = pattern(12 * 1024 * 1024 + 5, 'p');
        std::thread writer([&] {
            for (qsizetype off = 0; off < payload.size();) {
                const ssize_t w = ::send(fd, payload.constData() + off, size_t(payload.size() - off), MSG_NOSIGNAL);
                if (w <= 0)
                    break;
                off += w;
            }
            ::shutdown(fd, SHUT_WR);
        });
        QByteArray answer;
        char buf[16384];
        for (int reads = 0;; ++reads) {
            // Small reads with pauses: the socket keeps making a little room while older
            // bytes still wait in the tunnel and newer ones arrive.
            std::this_thread::sleep_for(std::chrono::microseconds(reads % 64 == 0 ? 50000 : 200));
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            answer.append(buf, n);
        }
        writer.join();
        QCOMPARE(answer.size(), payload.size() + 7);
        QVERIFY(answer == "answer:" + payload);
    }

    void tunnelsStayApart()
    {
        DrainThenAnswer peerA("A:"), peerB("B:");
        SshTunnel a(settings(peerA.serverPort())), b(settings(peerB.serverPort()));
        QVERIFY(runTask(a.open())->ok);
        QVERIFY(runTask(b.open())->ok);
        const quint16 portA = runTask(a.listen())->port, portB = runTask(b.listen())->port;
        QVERIFY(portA && portB && portA != portB);
        // Interleaved clients on both tunnels.
        QTcpSocket s1, s2;
        QByteArray got1, got2;
        s1.connectToHost(QHostAddress::LocalHost, portA);
        s2.connectToHost(QHostAddress::LocalHost, portB);
        QVERIFY(s1.waitForConnected(5000) && s2.waitForConnected(5000));
        QObject::connect(&s1, &QTcpSocket::readyRead, &s1, [&] { got1 += s1.readAll(); });
        QObject::connect(&s2, &QTcpSocket::readyRead, &s2, [&] { got2 += s2.readAll(); });
        const QByteArray p1 = pattern(3 * 1024 * 1024, 'a'), p2 = pattern(3 * 1024 * 1024, 'b');
        s1.write(p1);
        s2.write(p2);
        QTRY_COMPARE_WITH_TIMEOUT(s1.bytesToWrite() + s2.bytesToWrite(), qint64(0), 30000);
        ::shutdown(int(s1.socketDescriptor()), SHUT_WR);
        ::shutdown(int(s2.socketDescriptor()), SHUT_WR);
        QTRY_VERIFY_WITH_TIMEOUT(s1.state() == QAbstractSocket::UnconnectedState && s2.state() == QAbstractSocket::UnconnectedState, 30000);
        got1 += s1.readAll();
        got2 += s2.readAll();
        QVERIFY(got1 == "A:" + p1);
        QVERIFY(got2 == "B:" + p2);
    }

    void sendsKeepAlives()
    {
        // A private sshd: the shared one's log also holds the requests of tunnels of other tests.
        const auto instance = [](const char *command) {
            QProcess p;
            p.start(QStringLiteral("bash"), {env("QUARROW_TEST_SSH_SCRIPT"), QString::fromLatin1(command),
                                             env("QUARROW_TEST_SSH_STATE"), QStringLiteral("keepalive")});
            p.waitForFinished(30000);
            return QString::fromUtf8(p.readAllStandardOutput());
        };
        const QString published = instance("instance-start");
        const auto exported = [&](const QString &name) {
            const QString prefix = QStringLiteral("export %1=").arg(name);
            for (const QString &line : published.split(u'\n'))
                if (line.startsWith(prefix))
                    return line.mid(prefix.size());
            return QString();
        };
        const auto stop = qScopeGuard([&] { instance("instance-stop"); });
        QVERIFY2(!exported(QStringLiteral("QUARROW_TEST_SSH_PORT")).isEmpty(), qPrintable(published));

        DrainThenAnswer peer("x");
        SshTunnelSettings s = settings(peer.serverPort());
        s.sshPort = quint16(exported(QStringLiteral("QUARROW_TEST_SSH_PORT")).toUInt());
        const qint64 interval = 300;
        s.keepAliveInterval = std::chrono::milliseconds(interval);
        QFile log(exported(QStringLiteral("QUARROW_TEST_SSH_LOG")));
        const qint64 offset = QFileInfo(log).size();
        SshTunnel tunnel(s);
        QElapsedTimer sinceStart; // nothing can be sent before this
        sinceStart.start();
        QVERIFY(runTask(tunnel.open())->ok);
        QElapsedTimer sinceOpen; // every interval ended after this has had its request
        sinceOpen.start();
        QTest::qWait(1700);
        const qint64 least = sinceOpen.elapsed() / interval - 1; // the last one may not be logged yet
        QVERIFY(log.open(QIODevice::ReadOnly) && log.seek(offset));
        const qsizetype requests = log.readAll().count("rtype keepalive@openssh.com want_reply 1");
        const qint64 most = sinceStart.elapsed() / interval;
        // One request per interval, not one per two (each call collects the previous answer).
        // A loaded machine may stretch the wait, so the count is held against the time that passed.
        QVERIFY2(requests >= least && requests <= most,
                 qPrintable(QStringLiteral("%1 requests, expected %2 to %3").arg(requests).arg(least).arg(most)));
    }

    void closeWhileResolvingEndsTheOpen()
    {
        SshTunnelSettings s = settings(1);
        s.sshHost = QStringLiteral("localhost"); // a name: open() first waits for the resolver
        SshTunnel tunnel(s);
        QCoro::Task<SshOpenResult> opening = tunnel.open();
        QCOMPARE(runTask(tunnel.close()).value_or("no reply"), QString());
        const auto opened = runTask(std::move(opening), std::chrono::seconds(20));
        QVERIFY2(opened, "open() never completed");
        QVERIFY(!opened->ok);
    }

    void tcpConnectToADroppingPeerHasItsLimit()
    {
        DroppingPeer peer;
        QVERIFY(peer.filled());
        SshTunnelSettings s = settings(1);
        s.sshPort = peer.port();
        s.connectTimeout = std::chrono::milliseconds(500);
        SshTunnel tunnel(s);
        testsupport::EventLoopChecker loop;
        const auto opened = runTask(tunnel.open());
        QVERIFY2(opened, "open() waited for the system's own TCP retries");
        QVERIFY(!opened->ok);
        QCOMPARE(opened->failure, SshOpenFailure::ConnectTimedOut);
        QVERIFY2(opened->error.contains(QStringLiteral("the TCP connect took longer than 500 ms")),
                 qPrintable(opened->error));
        QVERIFY2(loop.longestStallMs() < 500, qPrintable(QString::number(loop.longestStallMs())));
    }

    void closedListenerRefuses()
    {
        DrainThenAnswer peer("x");
        SshTunnel tunnel(settings(peer.serverPort()));
        QVERIFY(runTask(tunnel.open())->ok);
        const quint16 port = runTask(tunnel.listen())->port;
        QVERIFY(port);
        QCOMPARE(runTask(tunnel.closeListener()).value_or("no reply"), QString());
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(!socket.waitForConnected(3000));
        QCOMPARE(socket.error(), QAbstractSocket::ConnectionRefusedError);
    }
};

QTEST_GUILESS_MAIN(TestSshTunnel)
#include "test_ssh_tunnel.moc"
