/*
 * Resolves a host name on a detached thread while the awaiting coroutine leaves the event loop
 * free. lookupHost() answers literals and unusable names itself; for other names the thread runs
 * resolve() and posts its Answer through a Rendezvous to the timer's thread, where it fires the
 * same OneShot as the time limit. Whichever fires first decides the outcome. When the coroutine's
 * frame ends, Leaving withdraws the receiver, so a late answer is dropped.
 */
#include "host_lookup.h"

#include "utils/async/one_shot.h"

#include <QTimer>
#include <QUrl>

#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

namespace quarrow {

namespace {

socklen_t lengthOf(int family) { return family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in); }

struct Answer {
    QList<HostAddress> addresses;
    QString error;
};

// The resolver's answer, with the reasons QtNetwork's resolver gave, so that messages read
// as they did.
Answer resolve(const QByteArray &name)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a fixed socket type getaddrinfo() lists the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo *found = nullptr;
    int failed = getaddrinfo(name.constData(), nullptr, &hints, &found);
    // A resolver that rejects AI_ADDRCONFIG is asked again without flags.
    if (failed == EAI_BADFLAGS) {
        hints.ai_flags = 0;
        failed = getaddrinfo(name.constData(), nullptr, &hints, &found);
    }
    // The list belongs to the caller only after success; a null owner never calls freeaddrinfo().
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(failed == 0 ? found : nullptr, &freeaddrinfo);
    Answer answer;
    if (failed == EAI_NONAME || failed == EAI_FAIL || failed == EAI_NODATA) {
        answer.error = QStringLiteral("Host not found");
        return answer;
    }
    if (failed != 0) {
        answer.error = QString::fromLocal8Bit(gai_strerror(failed));
        return answer;
    }
    for (const addrinfo *node = found; node; node = node->ai_next) {
        const std::optional<HostAddress> address = HostAddress::fromSocketAddress(node->ai_addr);
        if (address && !answer.addresses.contains(*address))
            answer.addresses << *address;
    }
    // The lookup succeeded, but no entry was IPv4 or IPv6.
    if (answer.addresses.isEmpty())
        answer.error = QStringLiteral("Unknown address type");
    return answer;
}

// Between the frame that waits and the thread that resolves. The frame leaves when it ends
// (answered, out of time, or its task dropped); an answer that comes after that finds nobody.
// The receiver lives as long as the frame, so holding the lock keeps it alive while posting.
class Rendezvous {
public:
    explicit Rendezvous(QObject *receiver) : m_receiver(receiver) {}

    // Waits for a post() in progress, so once this returns the receiver may be destroyed.
    void leave()
    {
        const std::lock_guard lock(m_mutex);
        m_receiver = nullptr;
    }

    template<typename F>
    void post(F &&call)
    {
        // The call is queued on the receiver's thread. If the receiver is destroyed before it
        // runs, Qt discards it.
        const std::lock_guard lock(m_mutex);
        if (m_receiver)
            QMetaObject::invokeMethod(m_receiver, std::forward<F>(call), Qt::QueuedConnection);
    }

private:
    std::mutex m_mutex;
    QObject *m_receiver;
};

struct Leaving {
    std::shared_ptr<Rendezvous> rendezvous;
    ~Leaving() { rendezvous->leave(); }
};

} // namespace

std::optional<HostAddress> HostAddress::fromLiteral(const QString &text)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo *found = nullptr;
    if (text.isEmpty() || getaddrinfo(text.toUtf8().constData(), nullptr, &hints, &found) != 0)
        return std::nullopt;
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, &freeaddrinfo);
    return fromSocketAddress(found->ai_addr);
}

// The caller must supply as many readable bytes as the family's structure has, since that many are
// copied.
std::optional<HostAddress> HostAddress::fromSocketAddress(const sockaddr *address)
{
    if (!address || (address->sa_family != AF_INET && address->sa_family != AF_INET6))
        return std::nullopt;
    HostAddress result;
    std::memcpy(&result.m_address, address, lengthOf(address->sa_family));
    // Only the address counts, not the port that came with it.
    if (address->sa_family == AF_INET6)
        reinterpret_cast<sockaddr_in6 *>(&result.m_address)->sin6_port = 0;
    else
        reinterpret_cast<sockaddr_in *>(&result.m_address)->sin_port = 0;
    return result;
}

QString HostAddress::toString() const
{
    char text[NI_MAXHOST] = {};
    if (getnameinfo(reinterpret_cast<const sockaddr *>(&m_address), lengthOf(family()), text, sizeof text, nullptr, 0,
                    NI_NUMERICHOST)
        != 0)
        return {};
    return QString::fromLatin1(text);
}

// Takes the port in host byte order and sets it in a copy. The stored address keeps port 0, which
// operator== relies on.
sockaddr_storage HostAddress::socketAddress(quint16 port) const
{
    sockaddr_storage address = m_address;
    if (family() == AF_INET6)
        reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port = htons(port);
    else
        reinterpret_cast<sockaddr_in *>(&address)->sin_port = htons(port);
    return address;
}

// Compares the whole socket address, so one link-local address with two different scopes counts as
// two. The families are compared first, so that both sides have the same length.
bool operator==(const HostAddress &a, const HostAddress &b)
{
    return a.family() == b.family() && std::memcmp(&a.m_address, &b.m_address, lengthOf(a.family())) == 0;
}

// The host is taken by value because the frame must own it across the suspension. The error is set
// whenever no address is found, on a timeout too.
QCoro::Task<HostLookup> lookupHost(QString host, std::chrono::milliseconds limit)
{
    HostLookup outcome;
    if (const std::optional<HostAddress> literal = HostAddress::fromLiteral(host)) {
        outcome.addresses << *literal;
        co_return outcome;
    }
    // The resolver gets the ASCII form of an international name; toAce() returns an empty result
    // for a name it cannot convert.
    const QByteArray name = QUrl::toAce(host);
    if (name.isEmpty()) {
        outcome.error = host.isEmpty() ? QStringLiteral("No host name given") : QStringLiteral("Invalid hostname");
        co_return outcome;
    }

    // getaddrinfo() blocks and cannot be stopped: it runs on a thread of its own, which keeps
    // only the rendezvous, and the frame stops listening when it ends.
    const OneShot<std::optional<Answer>> answer;
    QTimer limitTimer;
    limitTimer.setSingleShot(true);
    limitTimer.setTimerType(Qt::PreciseTimer);
    // An empty optional stands for the timeout, which keeps it apart from an Answer without
    // addresses.
    QObject::connect(&limitTimer, &QTimer::timeout, [answer] { answer.fire(std::nullopt); });
    // Declared after the timer and so destroyed before it: the rendezvous lets go of the receiver
    // while that still exists.
    const Leaving leaving{std::make_shared<Rendezvous>(&limitTimer)};
    try {
        std::thread([rendezvous = leaving.rendezvous, name, answer] {
            Answer found = resolve(name);
            // OneShot has no lock. The resolver thread only carries a copy of it; fire() runs on
            // the timer's thread, as the timeout does.
            rendezvous->post([answer, found = std::move(found)] { answer.fire(found); });
        }).detach();
    } catch (const std::system_error &error) {
        outcome.error = QStringLiteral("the resolver could not be started: %1").arg(QString::fromLocal8Bit(error.what()));
        co_return outcome;
    }
    // A zero or negative limit never starts the timer, so only the resolver can end the wait.
    if (limit > std::chrono::milliseconds::zero())
        limitTimer.start(limit);

    const std::optional<Answer> found = co_await answer;
    if (!found) {
        outcome.timedOut = true;
        outcome.error = QStringLiteral("timeout expired");
        co_return outcome;
    }
    outcome.addresses = found->addresses;
    if (outcome.addresses.isEmpty())
        outcome.error = found->error.isEmpty() ? QStringLiteral("no address found") : found->error;
    co_return outcome;
}

} // namespace quarrow
