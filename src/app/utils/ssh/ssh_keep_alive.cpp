#include "ssh_keep_alive.h"

#include <libssh/server.h> // ssh_send_keepalive, which works on a client session too

#include <algorithm>

namespace quarrow {

SshKeepAlive::SshKeepAlive(const SshTunnelSettings &settings)
    : m_settings(settings)
{
}

void SshKeepAlive::count(ssh_session session)
{
    m_counter = {};
    // The packet counter: the socket counter counts bytes only, its packet fields stay 0.
    ssh_set_counters(session, nullptr, &m_counter);
}

void SshKeepAlive::start(Clock::time_point now)
{
    m_nextKeepAlive = now + m_settings.keepAliveInterval;
    m_heardPackets = m_counter.in_packets;
    m_sentWhenHeard = m_counter.out_packets;
    m_lastHeard = now;
}

bool SshKeepAlive::check(ssh_session session, Clock::time_point now)
{
    if (m_counter.in_packets != m_heardPackets) {
        m_heardPackets = m_counter.in_packets;
        m_sentWhenHeard = m_counter.out_packets;
        m_lastHeard = now;
        m_probeSent.reset();
        m_misses = 0;
    }
    if (m_probeSent) {
        if (now - *m_probeSent < m_settings.keepAliveWait)
            return true;
        if (++m_misses >= m_settings.keepAliveMisses)
            return false;
        send(session, now);
        return true;
    }
    const bool unanswered = m_counter.out_packets != m_sentWhenHeard && now - m_lastHeard >= m_settings.keepAliveWait;
    if (now >= m_nextKeepAlive || unanswered)
        send(session, now);
    return true;
}

SshKeepAlive::Clock::time_point SshKeepAlive::nextCheck() const
{
    Clock::time_point next = m_nextKeepAlive;
    // An unanswered keep-alive, or data that nothing has answered yet, is looked at again
    // when its wait is over.
    if (m_probeSent)
        next = std::min(next, *m_probeSent + m_settings.keepAliveWait);
    else if (m_counter.out_packets != m_sentWhenHeard)
        next = std::min(next, m_lastHeard + m_settings.keepAliveWait);
    return next;
}

void SshKeepAlive::send(ssh_session session, Clock::time_point now)
{
    m_nextKeepAlive = now + m_settings.keepAliveInterval;
    m_probeSent = now;
    // In non-blocking mode a call whose previous request has been answered only
    // collects that answer; a second call then sends the new request.
    const uint64_t before = m_counter.out_packets;
    ssh_send_keepalive(session);
    if (m_counter.out_packets == before)
        ssh_send_keepalive(session);
}

} // namespace quarrow
