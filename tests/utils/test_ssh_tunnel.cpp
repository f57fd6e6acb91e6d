// The SSH tunnel on its own, through the fixture's sshd to a TCP peer of the test: bytes in
// both directions, half-close, back-pressure, and separate tunnels side by side.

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

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

using namespace quarrow;
using testsupport::env;
using testsupport::runTask;

namespace {

// Reads until the client's EOF, then answers with a tag and everything it got, and closes.
// Plain blocking sockets on a thread of its own: Qt's sockets cannot half-close.
class DrainThenAnswer {
public:
    // The port in the zeroed address stays 0, so the kernel picks a free one and getsockname()
    // reads it back. The socket is already listening when the constructor returns, so a client may
    // connect before the thread first reaches accept().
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
        // Started last, because serve() reads m_fd and m_tag from the other thread without a lock.
        m_thread = std::thread([this] { serve(); });
    }
    // On Linux, shutdown() on the listening socket wakes the blocked accept() with an error, which
    // ends serve(). The descriptor is closed only after the join, so the thread never uses a
    // number that has been reused. A client still being served holds the join up until its
    // connection ends.
    ~DrainThenAnswer()
    {
        ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        ::close(m_fd);
    }
    quint16 serverPort() const { return m_port; }

private:
    // Clients are served one after another; further ones wait in the listen backlog.
    void serve()
    {
        for (;;) {
            const int c = ::accept(m_fd, nullptr, nullptr);
            if (c < 0)
                return;
            // Starting with the tag means an empty payload still gets an answer: the tag alone.
            QByteArray got = m_tag;
            char buf[65536];
            ssize_t n;
            // The client's half-close makes read() return 0. Nothing is sent before that, so the
            // whole payload has to cross the tunnel without help from the other direction.
            while ((n = ::read(c, buf, sizeof buf)) > 0)
                got.append(buf, n);
            for (qsizetype off = 0; off < got.size();) {
                // send() may take only part of the data, hence the offset. MSG_NOSIGNAL turns a
                // vanished client into an error return instead of a SIGPIPE that would end the
                // test process.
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

// Bytes run from seed to seed + 60. With seed 'A' (65) they start 65, 96, 66: 31 * 2 = 62, and 62
// % 61 = 1. The i / 4096 term shifts each further block by one, so a lost or swapped block shows
// up in the comparison.
QByteArray pattern(qsizetype size, char seed)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char(seed + (i * 31 + i / 4096) % 61);
    return data;
}

// Sends `payload` through the tunnel port, half-closes, and collects the answer until EOF.
QByteArray exchange(quint16 port, const QByteArray &payload)
{
    // A failed connection returns an empty array, which differs from even the shortest answer, as
    // that still has the tag.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return {};
    QByteArray answer;
    QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [&] { answer += socket.readAll(); });
    // With nothing to write, bytesWritten never fires, so the half-close has to be made here.
    if (payload.isEmpty())
        ::shutdown(int(socket.socketDescriptor()), SHUT_WR);
    else
        socket.write(payload);
    // write() only fills Qt's buffer. Shutting down the descriptor before the buffer is empty
    // would cut off the rest of the payload.
    QObject::connect(&socket, &QTcpSocket::bytesWritten, &socket, [&] {
        if (socket.bytesToWrite() == 0)
            ::shutdown(int(socket.socketDescriptor()), SHUT_WR);
    });
    QEventLoop loop;
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    // If the peer has already closed, disconnected() has been emitted before and only the 60
    // second timer would end the loop. After a timeout the caller gets whatever arrived and fails
    // on the size.
    if (socket.state() == QAbstractSocket::ConnectedState)
        loop.exec();
    answer += socket.readAll();
    return answer;
}

} // namespace

// Each test makes its own peer and tunnel, with the peer declared first so that it outlives the
// tunnel that connects to it.
class TestSshTunnel : public QObject {
    Q_OBJECT

    SshTunnelSettings settings(quint16 targetPort) const
    {
        SshTunnelSettings s;
        s.sshHost = env("QUARROW_TEST_SSH_HOST");
        s.sshPort = quint16(env("QUARROW_TEST_SSH_PORT").toUInt());
        s.username = env("QUARROW_TEST_SSH_USER");
        s.password = env("QUARROW_TEST_SSH_PASSWORD");
        // The sshd opens this address, not the test process, so it has to share the loopback
        // interface with the peer.
        s.targetHost = QStringLiteral("127.0.0.1");
        s.targetPort = targetPort;
        return s;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A skip here skips all tests of the class. The check below catches a fixture that neither
        // gave a reason to skip nor published a port.
        if (!env("QUARROW_TEST_SSH_SKIP").isEmpty())
            QSKIP(qPrintable(env("QUARROW_TEST_SSH_SKIP")));
        QVERIFY2(!env("QUARROW_TEST_SSH_PORT").isEmpty(), "sshd fixture did not publish its address");
    }

    void offersOnlyWhatLibsshImplements()
    {
        const auto &a = SshTunnel::algorithms();
        // In SSH the order of a client's list is its order of preference, so the checks look at
        // the front of each list.
        QVERIFY(a.kex.startsWith(QStringLiteral("curve25519-sha256,curve25519-sha256@libssh.org,")));
        QVERIFY(a.hostKeys.startsWith(QStringLiteral("ssh-ed25519,")));
        QVERIFY(a.ciphers.startsWith(QStringLiteral("aes128-ctr,")));
        QVERIFY(!a.macs.isEmpty());
        for (const QString &name : a.leftOut)
            QVERIFY(!(a.kex + ',' + a.hostKeys + ',' + a.ciphers + ',' + a.macs).split(',').contains(name));
        qInfo("left out: %s", qPrintable(a.leftOut.join(", ")));
    }

    void carriesBothDirectionsAndHalfClose_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::newRow("empty") << qsizetype(0);
        QTest::newRow("one-byte") << qsizetype(1);
        // 9437201 bytes; the odd 17 leave a partial block at the end.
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
        // 7 is the length of "answer:". Comparing sizes first reports a loss as two numbers.
        QCOMPARE(answer.size(), payload.size() + 7);
        QVERIFY(answer == "answer:" + payload);
        // An empty string means no error, so a missing result is replaced by a text that cannot
        // pass for success.
        QCOMPARE(runTask(tunnel.close()).value_or("no reply"), QString());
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
        // The seeds differ by one, so the two payloads differ at every position and bytes that
        // strayed into the other tunnel are noticed.
        const QByteArray p1 = pattern(3 * 1024 * 1024, 'a'), p2 = pattern(3 * 1024 * 1024, 'b');
        s1.write(p1);
        s2.write(p2);
        // Neither count can be negative, so a sum of 0 means both buffers are empty and the
        // half-closes below cut nothing off.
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
        // The prefix includes the equals sign, so a longer name that begins the same does not
        // match. A script that failed to start leaves no output and gives an empty string.
        const auto exported = [&](const QString &name) {
            const QString prefix = QStringLiteral("export %1=").arg(name);
            for (const QString &line : published.split(u'\n'))
                if (line.startsWith(prefix))
                    return line.mid(prefix.size());
            return QString();
        };
        // Set up before the first check, because a failing check returns from the function. Being
        // declared before the tunnel, it stops the sshd after the tunnel is gone.
        const auto stop = qScopeGuard([&] { instance("instance-stop"); });
        QVERIFY2(!exported(QStringLiteral("QUARROW_TEST_SSH_PORT")).isEmpty(), qPrintable(published));

        DrainThenAnswer peer("x");
        SshTunnelSettings s = settings(peer.serverPort());
        s.sshPort = quint16(exported(QStringLiteral("QUARROW_TEST_SSH_PORT")).toUInt());
        const qint64 interval = 300;
        s.keepAliveInterval = std::chrono::milliseconds(interval);
        QFile log(exported(QStringLiteral("QUARROW_TEST_SSH_LOG")));
        // Only what is appended after this point is counted.
        const qint64 offset = QFileInfo(log).size();
        SshTunnel tunnel(s);
        QElapsedTimer sinceStart; // nothing can be sent before this
        sinceStart.start();
        QVERIFY(runTask(tunnel.open())->ok);
        QElapsedTimer sinceOpen; // every interval ended after this has had its request
        sinceOpen.start();
        QTest::qWait(1700);
        // With 1700 ms passed this is 1700 / 300 - 1 = 4, while one request per two intervals
        // would give about 3 at most.
        const qint64 least = sinceOpen.elapsed() / interval - 1; // the last one may not be logged yet
        QVERIFY(log.open(QIODevice::ReadOnly) && log.seek(offset));
        const qsizetype requests = log.readAll().count("rtype keepalive@openssh.com want_reply 1");
        // Taken after the log was read, so a request logged at the last moment still fits under
        // the limit.
        const qint64 most = sinceStart.elapsed() / interval;
        // One request per interval, not one per two (each call collects the previous answer).
        // A loaded machine may stretch the wait, so the count is held against the time that passed.
        QVERIFY2(requests >= least && requests <= most,
                 qPrintable(QStringLiteral("%1 requests, expected %2 to %3").arg(requests).arg(least).arg(most)));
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
        // waitForConnected() also fails on a timeout; the error code shows that the port was
        // really closed.
        QCOMPARE(socket.error(), QAbstractSocket::ConnectionRefusedError);
    }
};

QTEST_GUILESS_MAIN(TestSshTunnel)
#include "test_ssh_tunnel.moc"
