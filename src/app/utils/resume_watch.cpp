#include "resume_watch.h"

#include <ctime>

namespace quarrow {

quint64 ResumeWatch::s_epoch = 0;

namespace {

std::chrono::nanoseconds read(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

} // namespace

ResumeWatch::Clocks ResumeWatch::Clocks::system()
{
#ifdef CLOCK_BOOTTIME
    return {[] { return read(CLOCK_BOOTTIME); }, [] { return read(CLOCK_MONOTONIC); }};
#else
    // Without a clock that counts sleep there is nothing to compare: no resume is seen.
    return {[] { return read(CLOCK_MONOTONIC); }, [] { return read(CLOCK_MONOTONIC); }};
#endif
}

ResumeWatch::ResumeWatch(Clocks clocks, std::chrono::milliseconds period, std::chrono::milliseconds threshold,
                         QObject *parent)
    : QObject(parent), m_clocks(std::move(clocks)), m_threshold(threshold),
      m_lead(m_clocks.boottime() - m_clocks.monotonic())
{
    m_timer.setInterval(period);
    QObject::connect(&m_timer, &QTimer::timeout, this, &ResumeWatch::check);
    m_timer.start();
}

ResumeWatch &ResumeWatch::instance()
{
    static ResumeWatch *watch = new ResumeWatch();
    return *watch;
}

quint64 ResumeWatch::epoch()
{
    instance();
    return s_epoch;
}

void ResumeWatch::check()
{
    const std::chrono::nanoseconds lead = m_clocks.boottime() - m_clocks.monotonic();
    const std::chrono::nanoseconds grown = lead - m_lead;
    m_lead = lead;
    if (grown > m_threshold) {
        ++s_epoch;
        Q_EMIT resumed();
    }
}

} // namespace quarrow
