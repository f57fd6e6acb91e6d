#pragma once

#include "quarrow_export.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

namespace quarrow {

// Notices that the system slept: the boot-time clock counts the time asleep, the monotonic
// clock does not, so after a wake the first has run ahead of the second. Looked at every
// `period`; a lead grown by more than `threshold` since the last look is a resume. Each resume
// advances epoch(): whatever was opened in an earlier epoch may sit on a dead socket.
class QUARROW_EXPORT ResumeWatch : public QObject {
    Q_OBJECT
public:
    struct Clocks {
        std::function<std::chrono::nanoseconds()> boottime;
        std::function<std::chrono::nanoseconds()> monotonic;
        static Clocks system();
    };

    static constexpr std::chrono::seconds defaultPeriod{2};
    static constexpr std::chrono::seconds defaultThreshold{4};

    explicit ResumeWatch(Clocks clocks = Clocks::system(), std::chrono::milliseconds period = defaultPeriod,
                         std::chrono::milliseconds threshold = defaultThreshold, QObject *parent = nullptr);

    // The watch of the process, started on first use on the calling (the GUI) thread.
    static ResumeWatch &instance();
    // Resumes seen so far by any watch of the process (0 until the first); asking starts the
    // process's own watch.
    static quint64 epoch();

    // Compares the clocks now (the timer does it every period); a resume advances epoch().
    void check();

Q_SIGNALS:
    void resumed();

private:
    Clocks m_clocks;
    std::chrono::milliseconds m_threshold;
    std::chrono::nanoseconds m_lead; // boottime - monotonic at the last look
    QTimer m_timer;
    static quint64 s_epoch;
};

} // namespace quarrow
