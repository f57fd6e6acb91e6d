#include "pg_startup.h"

#include "utils/async/host_lookup.h"
#include "utils/async/lazy_library.h"
#include "utils/async/system_error.h"
#include "utils/pg/pg_error.h"
#include "utils/pg/pg_failure.h"
#include "utils/pg/pg_link.h"
#include "utils/pg/pg_login_answer.h"
#include "utils/pg/pg_read_budget.h"
#include "utils/pg/pg_text.h"

#include <QCoro/QCoroFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <openssl/crypto.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include <openssl/x509.h>

namespace quarrow {

namespace {

// A path that can never exist (/dev/null is no directory): libpq looks in the user's home for a
// password file, a client certificate and key and a revocation list unless it is given a file.
constexpr const char *noFile = "/dev/null/none";

// libpq needs the trust store named explicitly: without sslrootcert it reads only
// ~/.postgresql/root.crt. This is where OpenSSL itself looks (SSL_CERT_FILE first).
QByteArray systemCaFile()
{
    const QByteArray fromEnv = qgetenv(X509_get_default_cert_file_env());
    if (!fromEnv.isEmpty())
        return fromEnv;
    return QByteArray(X509_get_default_cert_file());
}

using Phase = PgFailure::Phase;

Phase phaseOf(ConnStatusType status)
{
    switch (status) {
    case CONNECTION_STARTED:
        return Phase::TcpConnect;
    case CONNECTION_SSL_STARTUP:
    case CONNECTION_GSS_STARTUP:
        return Phase::Tls;
    default:
        return Phase::Startup;
    }
}

QString phaseName(Phase phase)
{
    switch (phase) {
    case Phase::TcpConnect:
        return QStringLiteral("the TCP connect");
    case Phase::Tls:
        return QStringLiteral("the TLS handshake");
    default:
        return QStringLiteral("start-up and authentication");
    }
}

// PQconnectPoll under English messages: the system's words that libpq writes into its errors
// (strerror) then read the same on every desktop (pg_failure.h). Its reads take a budget's worth
// at most, so that the input's bound is looked at between them.
PostgresPollingStatusType connectPoll(PGconn *pg)
{
    const EnglishMessagesScope english;
    const PgReadBudget budget(PQsocket(pg));
    return PQconnectPoll(pg);
}

// As connectPoll; `answerUnread` tells afterwards whether this step sent the start-up message
// (libpq then waits for the answer and has read none of it). libpq reads the answer only in a
// later step: sending is the whole of the step that enters CONNECTION_AWAITING_RESPONSE.
PostgresPollingStatusType connectPoll(PGconn *pg, bool &answerUnread)
{
    const ConnStatusType before = PQstatus(pg);
    const int socketBefore = PQsocket(pg);
    const PostgresPollingStatusType polling = connectPoll(pg);
    answerUnread = PQstatus(pg) == CONNECTION_AWAITING_RESPONSE
                   && (before != CONNECTION_AWAITING_RESPONSE || PQsocket(pg) != socketBefore);
    return polling;
}

// What a server may send before the connection is open: a few small messages (authentication,
// settings, a notice or two). libpq reads a notice of any length whole.
constexpr qint64 startupInputCap = qint64(16) << 20;

// The bytes libpq has taken from its current socket since it was first seen.
class StartupInput {
public:
    bool overCap(PGconn *pg)
    {
        const int socket = PQsocket(pg);
        const std::optional<qint64> taken = socketBytesTaken(socket);
        if (!taken)
            return false;
        if (socket != m_socket) {
            m_socket = socket;
            m_start = *taken;
        }
        return *taken - m_start > startupInputCap;
    }

private:
    int m_socket = -1;
    qint64 m_start = 0;
};

QString serverLabel(const QString &name, const QString &address, int port)
{
    const QString where = name == address ? QStringLiteral("\"%1\"").arg(name)
                                          : QStringLiteral("\"%1\" (%2)").arg(name, address);
    return QStringLiteral("connection to server at %1, port %2 failed: ").arg(where).arg(port);
}

} // namespace

PgStartup::PgStartup(PgLink &link, PgConnectParams params)
    : m_link(link), m_params(std::move(params)),
      m_certHost(m_params.certHost.isEmpty() ? m_params.host : m_params.certHost)
{
}

QCoro::Task<void> PgStartup::run()
{
    if (m_params.host.trimmed().isEmpty())
        throw PgError(PgFailure::of(Phase::HostLookup, PgFailure::Kind::NoHost), QStringLiteral("no host given"));
    co_await loadLibraries();
    keepLibpqMessagesInEnglish();
    co_await resolve();
    m_label = serverLabel(m_certHost, m_addresses.join(QStringLiteral(", ")), m_params.port);
    // A SQL_ASCII database holds bytes in no particular encoding, and the server refuses to
    // send bytes that are not valid UTF-8 to a UTF-8 client. For such a database the
    // connection is made again asking for the bytes as they are; decoding then turns
    // invalid sequences into replacement characters instead of failing whole statements.
    QByteArray clientEncoding("UTF8");
    for (;;) {
        start(clientEncoding);
        co_await poll();
        const char *serverEncoding = PQparameterStatus(m_link.conn(), "server_encoding");
        if (clientEncoding == "SQL_ASCII" || qstrcmp(serverEncoding, "SQL_ASCII") != 0)
            break;
        clientEncoding = "SQL_ASCII";
        m_link.dropNotifiers(); // of the socket that PQfinish closes next
    }
    if (PQsetnonblocking(m_link.conn(), 1) != 0)
        throw PgError(libpqFailure(m_link.errorText(), Phase::Startup), m_link.errorText());
    m_link.markOpen();
}

// libpq resolves names synchronously: hand it addresses found without blocking.
// The first connect of a run opens libpq and OpenSSL with what they pull in: some 10 ms of
// loading and relocating, done on a worker so that it does not hold the window.
QCoro::Task<void> PgStartup::loadLibraries()
{
    if (pgLibraryLoaded())
        co_return;
    QThreadPool *pool = QThreadPool::globalInstance();
    if (pool->activeThreadCount() >= pool->maxThreadCount()) {
        loadPgLibraries();
        co_return;
    }
    QFuture<void> loading = QtConcurrent::run(pool, [] { loadPgLibraries(); });
    co_await loading;
}

QCoro::Task<void> PgStartup::resolve()
{
    const HostLookup lookup = co_await lookupHost(m_params.host, m_params.connectTimeout);
    const QString failed = QStringLiteral("could not translate host name \"%1\" to address: %2");
    if (lookup.timedOut) {
        PgFailure failure = PgFailure::of(Phase::HostLookup, PgFailure::Kind::TimedOut);
        failure.timeLimit = m_params.connectTimeout;
        throw PgError(failure, failed.arg(m_params.host, QStringLiteral("timeout expired")));
    }
    if (!lookup.found())
        throw PgError(PgFailure::of(Phase::HostLookup, PgFailure::Kind::HostNotFound),
                      failed.arg(m_params.host, lookup.error));
    for (const HostAddress &address : lookup.addresses) {
        const QString text = address.toString();
        if (!m_addresses.contains(text))
            m_addresses << text;
    }
}

PgStartup::Settings PgStartup::settings(const QByteArray &clientEncoding) const
{
    // One entry per address: libpq tries them in order; host stays the name to verify.
    const QStringList hostNames(m_addresses.size(), m_certHost);
    Settings settings = {
        {"host", hostNames.join(QLatin1Char(',')).toUtf8()},
        {"hostaddr", m_addresses.join(QLatin1Char(',')).toUtf8()},
        {"port", QByteArray::number(m_params.port)},
        {"dbname", m_params.database.toUtf8()},
        {"user", m_params.user.toUtf8()},
        {"password", m_params.password.toUtf8()},
        {"sslmode", m_params.useSSL ? "verify-full" : "disable"},
        {"gssencmode", "disable"},
        {"keepalives", "1"},
        {"keepalives_idle", "60"},
        {"keepalives_interval", "10"},
        {"keepalives_count", "6"},
        {"client_encoding", clientEncoding},
        {"application_name", "Quarrow"},
        // No "options", which connection poolers refuse: TimeZone travels as a start-up
        // parameter of its own, from PGTZ (pg_environment.h). Nothing from the user's home:
        {"passfile", noFile},
        {"sslcert", noFile},
        {"sslkey", noFile},
        {"sslcrl", noFile},
        {"sslcrldir", noFile},
    };
    if (m_params.useSSL)
        settings.emplace_back("sslrootcert", systemCaFile());
    return settings;
}

void PgStartup::start(const QByteArray &clientEncoding)
{
    const Settings all = settings(clientEncoding);
    std::vector<const char *> keywords, values;
    for (const auto &[key, value] : all) {
        keywords.push_back(key);
        values.push_back(value.constData());
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);

    PgConnPtr conn;
    {
        const EnglishMessagesScope english; // as in connectPoll
        conn.reset(PQconnectStartParams(keywords.data(), values.data(), 0));
    }
    if (!conn)
        throw PgError(PgFailure::other(Phase::TcpConnect, QStringLiteral("out of memory")), QStringLiteral("out of memory"));
    m_link.adopt(std::move(conn));
    if (PQstatus(m_link.conn()) == CONNECTION_BAD)
        throw failed(Progress{});
}

// PQconnectPoll does start-up's computing: loading the trust store (tens of milliseconds for
// the system's bundle), the TLS key exchange and certificate checks, SCRAM's key derivation. The
// whole exchange runs on a worker thread, which also waits for the socket there: a step never
// waits for the event loop, which may be busy building the window meanwhile. Nothing else
// touches the connection until it is open (the link has no notifiers yet).
PgStartup::Handshake PgStartup::handshake(PGconn *pg, std::chrono::milliseconds limit)
{
    using Clock = std::chrono::steady_clock;
    Handshake done;
    done.progress.advance(pg);
    Clock::time_point deadline = Clock::now() + limit;
    PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
    // libpq has sent the start-up message and read nothing since: the next bytes begin the
    // server's answer. Told by libpq's state alone, which changes only inside PQconnectPoll
    // here; a count of the socket's bytes taken at two moments raced the bytes arriving.
    bool answerUnread = false;
    StartupInput input;
    while (polling == PGRES_POLLING_READING || polling == PGRES_POLLING_WRITING) {
        if (!waitForSocket(pg, polling == PGRES_POLLING_READING, deadline)) {
            done.timedOut = done.progress.phase;
            break;
        }
        if (answerUnread) {
            PgLoginAnswer answer(pg);
            const PgLoginAnswer::Head head = answer.head();
            if (head == PgLoginAnswer::Head::Incomplete) {
                // The first bytes of the answer are still on their way; the socket is ready
                // meanwhile, so this waits a moment instead of polling it.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            if (head == PgLoginAnswer::Head::LongError) {
                done.refused = answer.readError(deadline);
                polling = PGRES_POLLING_FAILED;
                break;
            }
        }
        polling = connectPoll(pg, answerUnread);
        if (input.overCap(pg)) {
            done.flooded = true;
            break;
        }
        const Phase before = done.progress.phase;
        done.progress.advance(pg);
        if (done.progress.phase != before)
            deadline = Clock::now() + limit; // each step has its own time limit
    }
    done.polling = polling;
    // OpenSSL keeps random generators per thread and frees them when a thread ends, unless its
    // clean-up at exit came first (the pool's threads outlive it): free them now.
    OPENSSL_thread_stop();
    return done;
}

// False once the deadline has passed without the socket becoming ready.
bool PgStartup::waitForSocket(PGconn *pg, bool read, std::chrono::steady_clock::time_point deadline)
{
    using namespace std::chrono;
    for (;;) {
        pollfd socket{.fd = PQsocket(pg), .events = short(read ? POLLIN : POLLOUT), .revents = 0};
        if (socket.fd < 0)
            return true; // PQconnectPoll reports why
        const auto left = ceil<milliseconds>(deadline - steady_clock::now());
        if (left.count() <= 0)
            return false;
        const int ready = ::poll(&socket, 1, int(std::min<milliseconds::rep>(left.count(), 60000)));
        if (ready > 0 || (ready < 0 && errno != EINTR))
            return true;
    }
}

QCoro::Task<void> PgStartup::poll()
{
    // Workers can all be taken (cancel requests that wait on an unreachable server): then the
    // exchange is driven from the event loop, each step's computing a short stall here.
    QThreadPool *pool = QThreadPool::globalInstance();
    if (pool->activeThreadCount() >= pool->maxThreadCount()) {
        co_await pollOnLoop();
        co_return;
    }
    PGconn *pg = m_link.conn();
    const auto limit = m_params.connectTimeout;
    const Handshake done = co_await QtConcurrent::run(pool, [pg, limit] { return handshake(pg, limit); });
    if (done.timedOut)
        throw timedOut(*done.timedOut);
    if (done.refused)
        throw refusedAtLogin(*done.refused);
    if (done.flooded)
        throw flooded();
    if (done.polling != PGRES_POLLING_OK)
        throw failed(done.progress);
}

// A failed poll leaves the connection CONNECTION_BAD, which names no step: the step is the one
// that was under way before.
void PgStartup::Progress::advance(PGconn *pg)
{
    const ConnStatusType status = PQstatus(pg);
    if (status == CONNECTION_BAD)
        return;
    phase = phaseOf(status);
    // The server has agreed to TLS once libpq has set the session up; a failure after that is
    // one of the handshake itself.
    tlsStarted = tlsStarted || PQsslInUse(pg);
}

PgError PgStartup::timedOut(Phase phase) const
{
    PgFailure failure = PgFailure::of(phase, PgFailure::Kind::TimedOut);
    failure.timeLimit = m_params.connectTimeout;
    return PgError(failure, m_label + QStringLiteral("timeout expired: %1 took longer than %2 ms")
                                          .arg(phaseName(phase))
                                          .arg(m_params.connectTimeout.count()));
}

PgError PgStartup::flooded() const
{
    const QString text = QStringLiteral("the server sent more than %1 during start-up").arg(byteSizeText(startupInputCap));
    PgFailure failure = PgFailure::of(Phase::Startup, PgFailure::Kind::LoginFailed);
    failure.detail = text;
    failure.byteLimit = startupInputCap;
    return PgError(failure, m_label + text);
}

PgError PgStartup::refusedAtLogin(const PgFailure &refused) const
{
    if (refused.serverMessage.isEmpty() && refused.unreadMessageBytes > 0)
        return PgError(refused, m_label + QStringLiteral("the server refused the login with an error of %1 bytes, not read")
                                              .arg(refused.unreadMessageBytes));
    return PgError(refused, m_label + QStringLiteral("FATAL:  ") + refused.serverMessage);
}

PgError PgStartup::failed(Progress progress) const
{
    return PgError(connectFailure(m_link.conn(), progress.phase, progress.tlsStarted), m_link.errorText());
}

QCoro::Task<void> PgStartup::pollOnLoop()
{
    PGconn *pg = m_link.conn();
    const auto limit = m_params.connectTimeout;
    Progress progress;
    progress.advance(pg);
    m_link.startDeadline(limit);
    PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
    StartupInput input;
    bool answerUnread = false; // as in handshake()
    while (polling != PGRES_POLLING_OK) {
        if (polling == PGRES_POLLING_FAILED) {
            m_link.stopDeadline();
            throw failed(progress);
        }
        PgLink::SocketEvents wanted;
        wanted.setFlag(PgLink::Readable, polling == PGRES_POLLING_READING);
        wanted.setFlag(PgLink::Writable, polling == PGRES_POLLING_WRITING);
        const Wake why = co_await m_link.arm(wanted);
        if (why == Wake::TimedOut)
            throw timedOut(progress.phase);
        // Reading megabytes would hold the window: here a long error is only told, unread.
        if (answerUnread) {
            PgLoginAnswer answer(pg);
            if (answer.head() == PgLoginAnswer::Head::LongError) {
                m_link.stopDeadline();
                m_link.disarm();
                PgFailure refused = PgFailure::of(Phase::Startup, PgFailure::Kind::ServerError);
                refused.unreadMessageBytes = answer.announcedLength();
                throw refusedAtLogin(refused);
            }
        }
        polling = connectPoll(pg, answerUnread);
        if (input.overCap(pg)) {
            m_link.stopDeadline();
            throw flooded();
        }
        const Phase before = progress.phase;
        progress.advance(pg);
        if (progress.phase != before)
            m_link.startDeadline(limit); // each step has its own time limit
    }
    m_link.stopDeadline();
    m_link.disarm();
}

} // namespace quarrow
