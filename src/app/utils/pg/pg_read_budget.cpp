#include "pg_read_budget.h"

#include <algorithm>
#include <cerrno>

#include <sys/socket.h>

namespace quarrow {

namespace {
// Each thread's own: the SSH tunnel's thread, Qt's and D-Bus's readers never meet a budget.
thread_local PgReadBudget *t_budget = nullptr;
} // namespace

PgReadBudget::PgReadBudget(int socket, qint64 bytes) : m_socket(socket), m_left(bytes), m_outer(t_budget)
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
    }
    return got;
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
