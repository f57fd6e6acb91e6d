#pragma once

#include "utils/async/system_error.h"

#include <QString>

#include <utility>

#include <unistd.h>

namespace quarrow {

// Owns one file descriptor (a socket, the worker's wake-up eventfd) and closes it once.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        reset(std::exchange(other.m_fd, -1));
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    // Gives close()'s result for the descriptor it let go.
    int reset(int fd = -1)
    {
        const int rc = m_fd >= 0 ? ::close(m_fd) : 0;
        m_fd = fd;
        return rc;
    }

    // Lets the descriptor go without closing it, for an owner that closes it itself.
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd = -1;
};

// For the log, which reads the same on every desktop.
inline QString errnoText(int error) { return systemErrorText(error); }

} // namespace quarrow
