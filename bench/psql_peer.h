// The peer that a user would hold Quarrow against: `psql -Atc <statement>` run as a process of
// its own, its output thrown away, timed from start to exit, with its peak memory as the kernel
// counts it for the reaped child (ru_maxrss, what /usr/bin/time prints). bench/peak_exec does
// the starting and the counting; the benchmark needs QUARROW_PEAK_EXEC_PATH (bench/peer.cmake).
#pragma once

#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <algorithm>

namespace psqlpeer {

struct Run {
    double ms = -1;   // whole-process wall time; negative when psql failed
    long peakKiB = 0; // psql's ru_maxrss
};

// Where psql connects: a libpq conninfo without the password, which goes in PGPASSWORD.
struct Target {
    QString conninfo;
    QString password;
};

inline Run run(const Target &target, const QString &sql)
{
    QProcess process;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("PGPASSWORD"), target.password);
    process.setProcessEnvironment(e);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral(QUARROW_PEAK_EXEC_PATH),
                  {qEnvironmentVariable("QUARROW_TEST_PG_PSQL", QStringLiteral("psql")), QStringLiteral("-X"),
                   QStringLiteral("-Atc"), sql, target.conninfo});
    if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    Run out;
    for (const QByteArray &pair : process.readAllStandardOutput().trimmed().split(' ')) {
        if (pair.startsWith("ms="))
            out.ms = pair.mid(3).toDouble();
        else if (pair.startsWith("peakKiB="))
            out.peakKiB = pair.mid(8).toLong();
    }
    return out;
}

// The medians of `rounds` runs; a negative time when any run failed.
inline Run median(const Target &target, const QString &sql, int rounds)
{
    QList<double> times, peaks;
    for (int i = 0; i < rounds; ++i) {
        const Run r = run(target, sql);
        if (r.ms < 0)
            return {};
        times.append(r.ms);
        peaks.append(double(r.peakKiB));
    }
    if (times.isEmpty())
        return {};
    std::sort(times.begin(), times.end());
    std::sort(peaks.begin(), peaks.end());
    return {times[times.size() / 2], long(peaks[peaks.size() / 2])};
}

} // namespace psqlpeer
