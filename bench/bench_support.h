#pragma once

// What the benchmarks share: the process's memory figures, and cases run in a child process
// of their own (the benchmark runs itself again with `--case <name>`), so that every case has
// its own peak and none inherits the heap that an earlier one left behind.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <cstdio>

namespace benchsupport {

// A field of /proc/self/status in KiB ("VmHWM" is the peak resident size, "VmRSS" the current).
inline long statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

inline long peakResidentKiB() { return statusKiB("VmHWM"); }

// The case that this process was started for, or empty when it is the parent.
inline QString requestedCase(int argc, char **argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], "--case") == 0)
            return QString::fromLocal8Bit(argv[i + 1]);
    }
    return {};
}

// The child's answer: one line "result key=value ...".
inline void printResult(const QMap<QString, double> &values)
{
    QByteArray line("result");
    for (auto it = values.begin(); it != values.end(); ++it)
        line += ' ' + it.key().toUtf8() + '=' + QByteArray::number(it.value(), 'f', 3);
    std::printf("%s\n", line.constData());
    std::fflush(stdout);
}

// Runs this program again for one case; empty when the child failed.
inline QMap<QString, double> runCase(const QString &name, int timeoutMs = 600000)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--case"), name});
    if (!child.waitForFinished(timeoutMs) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        std::fprintf(stderr, "case %s failed\n", qPrintable(name));
        child.kill();
        child.waitForFinished();
        return {};
    }
    QMap<QString, double> values;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        if (!line.startsWith("result "))
            continue;
        for (const QByteArray &pair : line.mid(7).split(' ')) {
            const qsizetype eq = pair.indexOf('=');
            if (eq > 0)
                values.insert(QString::fromUtf8(pair.left(eq)), pair.mid(eq + 1).toDouble());
        }
    }
    return values;
}

inline double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

// Runs two cases `rounds` times each, alternating, and gives the median of each key.
struct Paired {
    QMap<QString, double> ours;
    QMap<QString, double> floor;
};

inline Paired runPaired(const QString &ours, const QString &floor, int rounds)
{
    QMap<QString, QList<double>> a, b;
    for (int i = 0; i < rounds; ++i) {
        for (auto [name, into] : {std::pair{ours, &a}, std::pair{floor, &b}}) {
            const QMap<QString, double> values = runCase(name);
            for (auto it = values.begin(); it != values.end(); ++it)
                (*into)[it.key()].append(it.value());
        }
    }
    Paired out;
    for (auto it = a.begin(); it != a.end(); ++it)
        out.ours.insert(it.key(), median(it.value()));
    for (auto it = b.begin(); it != b.end(); ++it)
        out.floor.insert(it.key(), median(it.value()));
    return out;
}

inline double ratio(double ours, double floor) { return floor > 0 ? ours / floor : 0.0; }

// Runs the event loop for `ms`, as the time a user takes before the next step.
inline void runLoopFor(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace benchsupport
