// Drives bench/pg_floor, the libpq floor in a process of its own (QUARROW_PG_FLOOR_PATH): one
// process that stays connected and runs a statement whenever asked, so that its rounds can
// alternate with Quarrow's, or one fresh process for one connect and statement.
#pragma once

#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <cstdio>

namespace pgfloor {

// One answer: ms, cpuMs, rows, peakKiB, addedKiB (and wholeMs, wholeCpuMs of a fresh process);
// empty when the floor failed.
using Figures = QMap<QString, double>;

inline Figures parse(const QByteArray &line)
{
    Figures figures;
    for (const QByteArray &pair : line.trimmed().split(' ')) {
        const qsizetype eq = pair.indexOf('=');
        if (eq > 0)
            figures.insert(QString::fromLatin1(pair.left(eq)), pair.mid(eq + 1).toDouble());
    }
    if (figures.value(QStringLiteral("ms"), -1) < 0)
        return {};
    return figures;
}

inline QProcessEnvironment environment(const QString &password)
{
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("PGPASSWORD"), password);
    return e;
}

class Session {
public:
    Session(const QString &conninfo, const QString &password)
    {
        m_process.setProcessEnvironment(environment(password));
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(QUARROW_PG_FLOOR_PATH), {conninfo});
        if (!m_process.waitForStarted(10000))
            std::fprintf(stderr, "pg_floor did not start\n");
    }
    ~Session()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished();
    }
    Figures exec(const QString &sql) { return ask("exec ", sql); }
    Figures single(const QString &sql) { return ask("single ", sql); }

private:
    Figures ask(const char *command, const QString &sql)
    {
        // One command a line: a statement's line breaks are spaces to SQL.
        m_process.write(command + QString(sql).replace(QLatin1Char('\n'), QLatin1Char(' ')).toUtf8() + '\n');
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(600000))
                return {};
        }
        return parse(m_process.readLine());
    }
    QProcess m_process;
};

inline Figures once(const QString &conninfo, const QString &password, const QString &sql)
{
    QProcess process;
    process.setProcessEnvironment(environment(password));
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral(QUARROW_PG_FLOOR_PATH), {QStringLiteral("--once"), conninfo, sql});
    if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    return parse(process.readAllStandardOutput());
}

} // namespace pgfloor
