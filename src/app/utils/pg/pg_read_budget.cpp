#include "pg_read_budget.h"

#include <algorithm>
#include <cerrno>

#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quarrow {

namespace {
// Each thread's own: the SSH tunnel's thread, Qt's and D-Bus's readers never meet a budget.
thread_local PgReadBudget *t_budget = nullptr;
} // namespace

PgReadBudget::PgReadBudget(int socket, qint64 bytes, qint64 *tally)
    : m_socket(socket), m_left(bytes), m_tally(tally), m_outer(t_budget)
{
    t_budget = this;
}

PgReadBudget::~PgReadBudget() { t_budget = m_outer; }

ssize_t PgReadBudget::receive(int socket, void *buffer, std::size_t length, int flags)
{
    PgReadBudget *budget = t_budget;
    while (budget && budget->m_socket != socket)
        budget = budget->m_outer;
    // A peek takes nothing; an empty read asks nothing.
    if (!budget || (flags & MSG_PEEK) || length == 0)
        return ::recvfrom(socket, buffer, length, flags, nullptr, nullptr);
    if (budget->m_left <= 0) {
        errno = EAGAIN;
        return -1;
    }
    const std::size_t allowed = std::min<std::size_t>(length, std::size_t(budget->m_left));
    const ssize_t got = ::recvfrom(socket, buffer, allowed, flags, nullptr, nullptr);
    if (got > 0) {
        budget->m_left -= got;
        budget->m_taken += got;
        if (budget->m_tally)
            *budget->m_tally += got;
    }
    return got;
}

bool PgReadBudget::seesReads()
{
    static const bool sees = [] {
        using Receive = ssize_t (*)(int, void *, size_t, int);
        // The recv() that libpq's own lookup finds (under a sanitizer, its interceptor first).
        const auto found = reinterpret_cast<Receive>(::dlsym(RTLD_DEFAULT, "recv"));
        int pair[2];
        if (!found || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0)
            return false;
        const char sent = 'x';
        bool refused = false;
        if (::send(pair[1], &sent, 1, MSG_NOSIGNAL) == 1) {
            // A byte is waiting: only a budget that sees the read keeps it from being taken.
            const PgReadBudget nothing(pair[0], 0);
            char got = 0;
            refused = found(pair[0], &got, 1, 0) < 0 && errno == EAGAIN;
        }
        ::close(pair[0]);
        ::close(pair[1]);
        return refused;
    }();
    return sees;
}

} // namespace quarrow

#ifdef __ELF__
// Every recv() of the process comes here (the header says why): one look at a thread-local
// pointer, then the C library's recvfrom(), which is what its recv() is.
extern "C" QUARROW_EXPORT ssize_t recv(int socket, void *buffer, size_t length, int flags)
{
    return quarrow::PgReadBudget::receive(socket, buffer, length, flags);
}
#endif
