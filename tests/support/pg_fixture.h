#pragma once

// Access to the PostgreSQL fixture (tests/fixtures/postgres.sh) for tests and benchmarks.

#include "utils/pg/pg_client.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <libintl.h>
#include <libpq-fe.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <memory>
#include <optional>

namespace pgfixture {

inline QString env(const char *name) { return testsupport::env(name); }
inline QString host() { return env("QUARROW_TEST_PG_HOST"); }
inline int port() { return env("QUARROW_TEST_PG_PORT").toInt(); }
inline int noSslPort() { return env("QUARROW_TEST_PG_NOSSL_PORT").toInt(); }
inline QString database() { return env("QUARROW_TEST_PG_DATABASE"); }

struct Role {
    QString user;
    QString password;
};
inline Role scram() { return {env("QUARROW_TEST_PG_SCRAM_USER"), env("QUARROW_TEST_PG_SCRAM_PASSWORD")}; }
inline Role md5() { return {env("QUARROW_TEST_PG_MD5_USER"), env("QUARROW_TEST_PG_MD5_PASSWORD")}; }
inline Role clear() { return {env("QUARROW_TEST_PG_CLEAR_USER"), env("QUARROW_TEST_PG_CLEAR_PASSWORD")}; }
inline Role tlsOnly() { return {env("QUARROW_TEST_PG_TLS_USER"), env("QUARROW_TEST_PG_TLS_PASSWORD")}; }
inline Role admin() { return {env("QUARROW_TEST_PG_ADMIN_USER"), env("QUARROW_TEST_PG_ADMIN_PASSWORD")}; }

// The application trusts what OpenSSL trusts; the fixture's CA stands in for the system store.
inline void trustFixtureCa() { qputenv("SSL_CERT_FILE", env("QUARROW_TEST_PG_CA_FILE").toLocal8Bit()); }

inline bool available() { return port() > 0 && !env("QUARROW_TEST_PG_PSQL").isEmpty(); }

// What keeps a run in another language (QUARROW_TEST_LOCALE, quarrow_add_locale_run) from proving
// anything, or empty: the process must be in that locale, and both the system's words and libpq's
// catalogue must answer in it. Call before the first connect, which makes libpq's words English.
inline QString localeRunProblem()
{
    const QByteArray locale = qgetenv("QUARROW_TEST_LOCALE");
    if (locale.isEmpty())
        return {};
    if (QByteArray(std::setlocale(LC_MESSAGES, nullptr)) != locale)
        return QStringLiteral("the process is not in %1").arg(QString::fromLatin1(locale));
    if (QByteArray(std::strerror(ECONNREFUSED)) == "Connection refused")
        return QStringLiteral("the system has no messages in %1").arg(QString::fromLatin1(locale));
    const QByteArray domain = "libpq5-" + QByteArray::number(PQlibVersion() / 10000);
    const char *english = "server does not support SSL, but SSL was required\n";
    if (qstrcmp(dgettext(domain.constData(), english), english) == 0)
        return QStringLiteral("libpq has no catalogue (%1) for %2").arg(QString::fromLatin1(domain), QString::fromLatin1(locale));
    return {};
}

inline quarrow::PgConnectParams params(const Role &role = scram(), bool useSSL = true)
{
    quarrow::PgConnectParams p;
    p.host = host();
    p.port = port();
    p.database = database();
    p.user = role.user;
    p.password = role.password;
    p.useSSL = useSSL;
    p.certHost = env("QUARROW_TEST_PG_CERT_HOST");
    p.connectTimeout = std::chrono::seconds(10);
    return p;
}

// Opens a connection with `params` and closes it: the open's failure text, empty when it opened.
inline QCoro::Task<QString> openError(quarrow::PgConnectParams params)
{
    try {
        auto connection = co_await quarrow::PgConnection::open(params);
        co_await connection->close();
    } catch (const quarrow::PgError &e) {
        co_return e.message();
    }
    co_return QString();
}

inline QProcess *startPsql(const Role &role, const QString &sql, const QString &db = database(), QObject *parent = nullptr)
{
    auto *process = new QProcess(parent);
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("PGPASSWORD"), role.password);
    e.insert(QStringLiteral("PGTZ"), QStringLiteral("UTC"));
    e.insert(QStringLiteral("PGCLIENTENCODING"), QStringLiteral("UTF8"));
    e.insert(QStringLiteral("PGSSLMODE"), QStringLiteral("disable"));
    e.insert(QStringLiteral("PGAPPNAME"), QStringLiteral("fixture-psql"));
    process->setProcessEnvironment(e);
    process->start(env("QUARROW_TEST_PG_PSQL"),
                   {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"), QStringLiteral("-t"),
                    QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-F"), QStringLiteral("\x1f"),
                    QStringLiteral("-R"), QStringLiteral("\x1e"), QStringLiteral("-P"), QStringLiteral("null=\x01"),
                    QStringLiteral("-h"), host(), QStringLiteral("-p"), QString::number(port()), QStringLiteral("-U"),
                    role.user, QStringLiteral("-d"), db, QStringLiteral("-c"), sql});
    return process;
}

// Runs one psql command to its end (blocking: fixture actions only, never the code under test).
// Records are separated by \x1e, fields by \x1f, NULL shows as \x01. Absent on failure.
inline std::optional<QString> psql(const QString &sql, const Role &role = admin(), const QString &db = database())
{
    std::unique_ptr<QProcess> process(startPsql(role, sql, db));
    if (!process->waitForFinished(60000) || process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0) {
        qWarning().noquote() << "psql failed:" << process->readAllStandardError();
        return std::nullopt;
    }
    return QString::fromUtf8(process->readAllStandardOutput());
}

// Runs a SQL script fed on standard input, so each statement commits on its own (CREATE DATABASE
// cannot run inside the one transaction of -c). For seeding; true when every statement succeeded.
inline bool psqlScript(const QString &sql, const QString &db, const Role &role = admin(), int timeoutMs = 600000)
{
    QProcess process;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("PGPASSWORD"), role.password);
    e.insert(QStringLiteral("PGSSLMODE"), QStringLiteral("disable"));
    process.setProcessEnvironment(e);
    process.start(env("QUARROW_TEST_PG_PSQL"),
                  {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                   QStringLiteral("-h"), host(), QStringLiteral("-p"), QString::number(port()), QStringLiteral("-U"),
                   role.user, QStringLiteral("-d"), db});
    process.write(sql.toUtf8());
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning().noquote() << "psql failed:" << process.readAllStandardError();
        return false;
    }
    return true;
}

inline QList<QStringList> records(const QString &output)
{
    QList<QStringList> rows;
    QString text = output;
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    if (text.isEmpty())
        return rows;
    for (const QString &record : text.split(QChar(0x1e)))
        rows.append(record.split(QChar(0x1f)));
    return rows;
}

inline QString scalar(const QString &sql, const QString &db = database())
{
    const auto out = psql(sql, admin(), db);
    return out ? out->trimmed() : QStringLiteral("<psql failed>");
}

// A login role of its own, so that a test can pick out its own statements and backends.
inline Role makeRole(const QString &prefix)
{
    static int counter = 0;
    const QString name = QStringLiteral("%1_%2_%3").arg(prefix).arg(QCoreApplication::applicationPid()).arg(++counter);
    const QString password = QStringLiteral("pw-%1").arg(name);
    psql(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2'").arg(name, password));
    return {name, password};
}

inline int backendsOf(const QString &user)
{
    return scalar(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE usename = '%1'").arg(user)).toInt();
}

// Statements that the server logged for one role, in order (log_statement = all).
inline QStringList loggedStatements(const QString &user)
{
    QFile file(env("QUARROW_TEST_PG_LOG"));
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("<cannot read the server log>")};
    static const QRegularExpression entryStart(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d"));
    const QString marker = QStringLiteral(" user=%1 ").arg(user);
    const QString statement = QStringLiteral("LOG:  statement: ");
    QStringList statements;
    bool inOurs = false;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (entryStart.match(line).hasMatch()) {
            inOurs = false;
            const qsizetype at = line.indexOf(statement);
            if (line.contains(marker) && at >= 0) {
                statements.append(line.mid(at + statement.size()));
                inOurs = true;
            }
        } else if (inOurs) {
            statements.last() += QLatin1Char('\n') + (line.startsWith(QLatin1Char('\t')) ? line.mid(1) : line);
        }
    }
    return statements;
}

// Lines of the server log that mention one backend.
inline QStringList logLinesOf(int pid)
{
    QFile file(env("QUARROW_TEST_PG_LOG"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString marker = QStringLiteral(" [%1] ").arg(pid);
    QStringList lines;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n')))
        if (line.contains(marker))
            lines.append(line);
    return lines;
}

// Another session (psql) holds an existing table locked (ACCESS EXCLUSIVE) until this goes or is
// released: statements on the table wait for the lock in the server.
class TableLock {
public:
    // `table` as SQL names it (schema.table, quoted where it must be).
    explicit TableLock(const QString &table) : m_table(table)
    {
        m_locker.reset(startPsql(admin(), QStringLiteral("BEGIN; LOCK TABLE %1 IN ACCESS EXCLUSIVE MODE; "
                                                         "SELECT pg_sleep(600);")
                                              .arg(table)));
    }
    ~TableLock() { release(); }
    TableLock(const TableLock &) = delete;
    TableLock &operator=(const TableLock &) = delete;

    bool held() const
    {
        return scalar(QStringLiteral("SELECT count(*) FROM pg_locks WHERE relation = '%1'::regclass "
                                     "AND mode = 'AccessExclusiveLock' AND granted")
                          .arg(m_table))
            == QLatin1String("1");
    }
    // Waits a while for the lock to be granted.
    bool awaitHeld(int timeoutMs = 20000) const
    {
        return QTest::qWaitFor([this] { return held(); }, timeoutMs);
    }
    void release()
    {
        if (!m_locker)
            return;
        m_locker->kill();
        m_locker->waitForFinished();
        m_locker.reset();
        psql(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE pid <> pg_backend_pid() "
                            "AND query LIKE '%LOCK TABLE %1 %'")
                 .arg(m_table));
    }

private:
    QString m_table;
    std::unique_ptr<QProcess> m_locker;
};

// A table of its own that another session (psql) holds locked (ACCESS EXCLUSIVE) until this
// goes: statements on it wait for the lock.
class HeldLock {
public:
    explicit HeldLock(const QString &prefix)
        : m_name(QStringLiteral("%1_%2_%3").arg(prefix).arg(QCoreApplication::applicationPid()).arg(++counter()))
    {
        psql(QStringLiteral("CREATE TABLE public.%1 (id integer); INSERT INTO public.%1 VALUES (1), (2); "
                            "GRANT SELECT ON public.%1 TO PUBLIC")
                 .arg(m_name));
        m_lock = std::make_unique<TableLock>(table());
    }
    ~HeldLock()
    {
        release();
        psql(QStringLiteral("DROP TABLE IF EXISTS public.%1").arg(m_name));
    }
    HeldLock(const HeldLock &) = delete;
    HeldLock &operator=(const HeldLock &) = delete;

    // The qualified name as the connectors take it.
    QString table() const { return QStringLiteral("public.") + m_name; }
    bool held() const { return m_lock->held(); }
    void release() { m_lock->release(); }

private:
    static int &counter()
    {
        static int n = 0;
        return n;
    }
    QString m_name;
    std::unique_ptr<TableLock> m_lock;
};

// Whether a backend waits for a lock now.
inline bool waitsOnLock(int pid)
{
    return scalar(QStringLiteral("SELECT wait_event_type FROM pg_stat_activity WHERE pid = %1").arg(pid))
        == QLatin1String("Lock");
}

// A loopback port that accepts TCP connections and never says a word.
class SilentListener {
public:
    SilentListener() { m_server.listen(QHostAddress::LocalHost, 0); }
    int port() const { return m_server.serverPort(); }

private:
    QTcpServer m_server;
};

// A loopback port in front of the fixture's server that passes nothing on until released:
// a connection made through it waits in its start-up (or any later step) for as long as the
// test holds it. It forwards on the test's event loop, so nothing gets through while the test
// code runs, and after release() everything flows both ways, what was held first.
class HeldRelay {
public:
    explicit HeldRelay(int targetPort = pgfixture::port()) : m_targetPort(targetPort)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *client = m_server.nextPendingConnection()) {
                m_held.append(client);
                if (m_released)
                    pass(client);
            }
        });
    }
    HeldRelay(const HeldRelay &) = delete;
    HeldRelay &operator=(const HeldRelay &) = delete;

    int port() const { return m_server.serverPort(); }
    // Connections accepted so far, released or not.
    int accepted() const { return int(m_held.size()); }
    void release()
    {
        if (m_released)
            return;
        m_released = true;
        for (const QPointer<QTcpSocket> &client : std::as_const(m_held)) {
            if (client)
                pass(client);
        }
    }

private:
    void pass(QTcpSocket *client)
    {
        auto *server = new QTcpSocket(client);
        auto pipe = [](QTcpSocket *from, QTcpSocket *to) {
            QObject::connect(from, &QTcpSocket::readyRead, to, [from, to] { to->write(from->readAll()); });
            QObject::connect(from, &QTcpSocket::disconnected, to, [from, to] {
                to->write(from->readAll());
                to->disconnectFromHost();
            });
        };
        QObject::connect(server, &QTcpSocket::connected, client, [client, server, pipe] {
            pipe(client, server);
            pipe(server, client);
            server->write(client->readAll());
            if (client->state() != QAbstractSocket::ConnectedState)
                server->disconnectFromHost();
        });
        server->connectToHost(QHostAddress::LocalHost, quint16(m_targetPort));
    }

    QTcpServer m_server;
    int m_targetPort;
    bool m_released = false;
    QList<QPointer<QTcpSocket>> m_held;
};

// A loopback port that nothing listens on.
inline int closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

} // namespace pgfixture
