#include "ssh_tunnel.h"

#include "utils/async/host_lookup.h"
#include "utils/ssh/ssh_handles.h"
#include "utils/ssh/ssh_tunnel_worker.h"

#include <QCoro/QCoroSignal>
#include <QPointer>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <cstring>
#include <span>

namespace quarrow {

namespace {

// The algorithms offered to the server, most preferred first. libssh 0.10.6 implements all
// of them but hmac-sha2-256-96, hmac-sha2-512-96 and hmac-md5; algorithms() keeps what the
// libssh in use implements.
constexpr std::array<const char *, 10> offeredKeyExchanges = {
    "curve25519-sha256", "curve25519-sha256@libssh.org", "ecdh-sha2-nistp521", "ecdh-sha2-nistp384",
    "ecdh-sha2-nistp256", "diffie-hellman-group-exchange-sha256", "diffie-hellman-group14-sha256",
    "diffie-hellman-group14-sha1", "diffie-hellman-group-exchange-sha1", "diffie-hellman-group1-sha1"};
constexpr std::array<const char *, 7> offeredHostKeys = {"ssh-ed25519",         "rsa-sha2-512",        "rsa-sha2-256",
                                                         "ssh-rsa",             "ecdsa-sha2-nistp521", "ecdsa-sha2-nistp384",
                                                         "ecdsa-sha2-nistp256"};
constexpr std::array<const char *, 4> offeredCiphers = {"aes128-ctr", "aes128-cbc", "aes256-ctr", "aes256-cbc"};
constexpr std::array<const char *, 8> offeredMacs = {
    "hmac-sha2-256-96", "hmac-sha2-512-96", "hmac-sha2-256-etm@openssh.com", "hmac-sha2-512-etm@openssh.com",
    "hmac-sha1",        "hmac-sha2-256",    "hmac-sha2-512",                 "hmac-md5"};

// The names of one list that this libssh accepts, in the order given, joined for its option.
// One name at a time: a list with unknown names in it loses them without a word.
QString supported(ssh_session scratch, ssh_options_e option, std::span<const char *const> names, QStringList &leftOut)
{
    QStringList kept;
    for (const char *name : names) {
        if (ssh_options_set(scratch, option, name) == SSH_OK)
            kept << QString::fromLatin1(name);
        else
            leftOut << QString::fromLatin1(name);
    }
    return kept.join(u',');
}

std::vector<sockaddr_storage> socketAddresses(const QList<HostAddress> &addresses, quint16 port)
{
    std::vector<sockaddr_storage> found;
    for (const HostAddress &a : addresses)
        found.push_back(a.socketAddress(port));
    return found;
}

} // namespace

const SshTunnel::Algorithms &SshTunnel::algorithms()
{
    static const Algorithms lists = [] {
        Algorithms a;
        const SshSessionPtr scratch(ssh_new());
        a.kex = supported(scratch.get(), SSH_OPTIONS_KEY_EXCHANGE, offeredKeyExchanges, a.leftOut);
        a.hostKeys = supported(scratch.get(), SSH_OPTIONS_HOSTKEYS, offeredHostKeys, a.leftOut);
        a.ciphers = supported(scratch.get(), SSH_OPTIONS_CIPHERS_C_S, offeredCiphers, a.leftOut);
        a.macs = supported(scratch.get(), SSH_OPTIONS_HMAC_C_S, offeredMacs, a.leftOut);
        return a;
    }();
    return lists;
}

SshTunnel::SshTunnel(SshTunnelSettings settings, QObject *parent)
    : QObject(parent), m_settings(std::move(settings))
{
    m_worker = std::make_unique<Worker>(this, m_settings);
    m_worker->start();
}

SshTunnel::~SshTunnel()
{
    m_worker.reset(); // closes what is open and joins the I/O thread
}

void SshTunnel::deliverLogLines()
{
    for (;;) {
        std::pair<LogLevel, QString> line;
        {
            std::lock_guard lock(m_logMutex);
            if (m_pendingLog.isEmpty())
                return;
            line = m_pendingLog.takeFirst();
        }
        Q_EMIT logLine(line.first, line.second);
    }
}

void SshTunnel::deliver(quint64 id, Reply reply)
{
    m_replies.insert(id, std::move(reply));
    Q_EMIT replied(id);
}

QCoro::Task<SshTunnel::Reply> SshTunnel::request(Command command)
{
    const quint64 id = m_nextId++;
    if (m_closed) {
        const bool closing = command == Command::Close || command == Command::CloseListener;
        co_return closing ? Reply{.ok = true} : Reply::failure(QStringLiteral("SSH session is closed"));
    }
    std::vector<sockaddr_storage> addresses;
    if (command == Command::Open) {
        // libssh would resolve a name synchronously on the I/O thread, where requests wait.
        QPointer<SshTunnel> self(this);
        const HostLookup lookup = co_await lookupHost(m_settings.sshHost, m_settings.connectTimeout);
        if (!self || m_closed)
            co_return Reply::failure(QStringLiteral("SSH session is closed"));
        if (!lookup.found()) {
            Reply failed = Reply::failure(QStringLiteral("Could not resolve SSH server %1: %2")
                                              .arg(m_settings.sshHost, lookup.timedOut ? QStringLiteral("timeout expired")
                                                                                       : lookup.error));
            failed.openFailure = lookup.timedOut ? SshOpenFailure::ConnectTimedOut : SshOpenFailure::HostNotFound;
            co_return failed;
        }
        addresses = socketAddresses(lookup.addresses, m_settings.sshPort);
    }
    if (command == Command::Close)
        m_closed = true;
    m_worker->post(command, id, std::move(addresses));
    while (!m_replies.contains(id))
        co_await qCoro(this, &SshTunnel::replied);
    Reply reply = m_replies.take(id);
    if (command == Command::Close)
        m_worker->join();
    co_return reply;
}

QCoro::Task<SshOpenResult> SshTunnel::open()
{
    const Reply r = co_await request(Command::Open);
    SshOpenFailure failure = r.openFailure;
    if (!r.ok && failure == SshOpenFailure::None)
        failure = SshOpenFailure::Handshake;
    co_return SshOpenResult{.ok = r.ok,
                            .error = r.error,
                            .hostKey = r.hostKey,
                            .failure = failure,
                            .systemError = r.systemError,
                            .reason = r.reason,
                            .listedKey = r.listedKey};
}

std::optional<QString> SshTunnel::forwardFailure() const
{
    std::lock_guard lock(m_forwardMutex);
    return m_forwardFailure;
}

QCoro::Task<SshListenResult> SshTunnel::listen()
{
    const Reply r = co_await request(Command::Listen);
    co_return SshListenResult{.port = r.ok ? r.port : quint16(0), .error = r.error};
}

QCoro::Task<QString> SshTunnel::closeListener()
{
    const Reply r = co_await request(Command::CloseListener);
    co_return r.ok ? QString() : r.error;
}

QCoro::Task<QString> SshTunnel::close()
{
    const Reply r = co_await request(Command::Close);
    co_return r.ok ? QString() : r.error;
}

} // namespace quarrow
