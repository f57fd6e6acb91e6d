#pragma once

// The misbehaving PostgreSQL server of tests/fixtures/hostile_pg_server.py (its scenarios are
// database names), started for one test or benchmark and ended with it.

#include "utils/connector_settings.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStringList>

class HostilePgServer {
public:
    // Without a certificate the server refuses TLS; with one (and its key) it takes TLS.
    explicit HostilePgServer(const QString &certificate = {}, const QString &key = {})
    {
        QStringList arguments{QStringLiteral("-u"), QStringLiteral(QUARROW_HOSTILE_PG_SERVER)};
        if (!certificate.isEmpty())
            arguments << QStringLiteral("--tls") << certificate << key;
        m_process.setProgram(QStringLiteral("/usr/bin/python3"));
        m_process.setArguments(arguments);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        const QDeadlineTimer limit(10000);
        while (m_port == 0 && !limit.hasExpired() && m_process.state() != QProcess::NotRunning) {
            m_process.waitForReadyRead(100);
            readEvents();
        }
    }
    ~HostilePgServer()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    HostilePgServer(const HostilePgServer &) = delete;
    HostilePgServer &operator=(const HostilePgServer &) = delete;

    // 0 when the server did not start.
    int port() const { return m_port; }
    // Where a connector meets `scenario`, without TLS.
    quarrow::PgEndpoint endpoint(const QString &scenario) const
    {
        return {.host = QStringLiteral("127.0.0.1"),
                .port = m_port,
                .database = scenario,
                .username = QStringLiteral("someone"),
                .password = QString(),
                .useSSL = false};
    }

    // What it printed so far: "SESSION <pid> <scenario>", "COUNT <pid>", "CANCEL <pid>",
    // "CLOSED <pid>".
    QStringList events()
    {
        readEvents();
        return m_events;
    }
    bool saw(const QString &event) { return events().contains(event); }

private:
    void readEvents()
    {
        m_pending += m_process.readAllStandardOutput();
        for (qsizetype end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n')) {
            const QString line = QString::fromUtf8(m_pending.left(end));
            m_pending.remove(0, end + 1);
            if (line.startsWith(QLatin1String("PORT ")))
                m_port = line.mid(5).toInt();
            else
                m_events << line;
        }
    }

    QProcess m_process;
    QByteArray m_pending;
    QStringList m_events;
    int m_port = 0;
};
