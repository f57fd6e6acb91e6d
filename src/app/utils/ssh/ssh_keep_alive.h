#pragma once

#include "utils/ssh/ssh_tunnel.h"

#include <libssh/libssh.h>

#include <chrono>
#include <cstdint>
#include <optional>

namespace quarrow {

// Whether the SSH server still answers. A silent server is noticed by what comes back, not by
// what the kernel acknowledges: every packet from the server clears the misses; a keep-alive
// left unanswered is one. Runs on the tunnel's I/O thread, on the session that the worker owns.
class SshKeepAlive {
public:
    using Clock = std::chrono::steady_clock;

    // `settings` must outlive this.
    explicit SshKeepAlive(const SshTunnelSettings &settings);
    SshKeepAlive(const SshKeepAlive &) = delete;
    SshKeepAlive &operator=(const SshKeepAlive &) = delete;

    // Counts the packets of `session` from here on; the session is freed before this is.
    void count(ssh_session session);
    // The session is authenticated: what it has exchanged so far counts as heard.
    void start(Clock::time_point now);
    // Sends a keep-alive when one is due; false once the server counts as gone.
    bool check(ssh_session session, Clock::time_point now);
    // When check has something to look at again.
    Clock::time_point nextCheck() const;

private:
    void send(ssh_session session, Clock::time_point now);

    const SshTunnelSettings &m_settings;
    ssh_counter_struct m_counter{};
    Clock::time_point m_nextKeepAlive;
    // What the server was last heard with, and the keep-alive that waits for its answer.
    uint64_t m_heardPackets = 0;
    uint64_t m_sentWhenHeard = 0;
    Clock::time_point m_lastHeard;
    std::optional<Clock::time_point> m_probeSent;
    int m_misses = 0;
};

} // namespace quarrow
