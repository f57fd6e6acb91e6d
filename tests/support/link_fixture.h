#pragma once

// The link fixture (tests/fixtures/link.sh): a test that uses it runs on the link's client side
// and silences a group of the link's ports ("pg", "ssh", ...) by dropping their packets.

#include "test_support.h"

#include <QProcess>
#include <QStringList>

namespace linkfixture {

inline QString env(const char *name) { return testsupport::env(name); }
inline QString skipReason() { return env("QUARROW_TEST_LINK_SKIP"); }
inline bool available() { return !env("QUARROW_TEST_LINK_HOST").isEmpty(); }
inline QString host() { return env("QUARROW_TEST_LINK_HOST"); }
inline int pgPort() { return env("QUARROW_TEST_LINK_PG_PORT").toInt(); }
inline int sshPort() { return env("QUARROW_TEST_LINK_SSH_PORT").toInt(); }
inline int pgCutPort() { return env("QUARROW_TEST_LINK_PG_CUT_PORT").toInt(); }

// Fixture actions, run to their end (never the code under test).
inline bool run(const QString &command, const QStringList &groups)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(env("QUARROW_TEST_LINK_SCRIPT"), QStringList{command, env("QUARROW_TEST_LINK_STATE")} + groups);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}
inline bool drop(const QStringList &groups) { return run(QStringLiteral("drop"), groups); }
inline bool pass(const QStringList &groups) { return run(QStringLiteral("pass"), groups); }
// Each connection of the groups goes silent once the server side has sent more than `bytes` on it.
inline bool dropAfter(qint64 bytes, const QStringList &groups)
{
    return run(QStringLiteral("drop-after"), QStringList{QString::number(bytes)} + groups);
}

// Lets the groups pass again when the test ends, whatever it ended with.
class Silence {
public:
    explicit Silence(QStringList groups) : m_groups(std::move(groups)) { m_ok = drop(m_groups); }
    ~Silence() { end(); }
    Silence(const Silence &) = delete;
    Silence &operator=(const Silence &) = delete;
    bool ok() const { return m_ok; }
    bool end()
    {
        if (!m_ok)
            return true;
        m_ok = false;
        return pass(m_groups);
    }

private:
    QStringList m_groups;
    bool m_ok = false;
};

} // namespace linkfixture
