#include "connector_failure.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringList>

namespace quarrow {

namespace {

QString tr(const char *text) { return QCoreApplication::translate("ConnectorFailure", text); }

ConnectorFailure make(ConnectorFailure::Kind kind, const QString &cause) { return ConnectorFailure::of(kind, cause); }

// libpq names the server before each attempt's error; the server's own messages carry their
// severity. Neither means anything to the user.
QString withoutPrefixes(QString line)
{
    static const QRegularExpression server(QStringLiteral("^connection to server at .*?, port \\d+ failed: "));
    static const QRegularExpression severity(QStringLiteral("^(ERROR|FATAL|PANIC):\\s+"));
    line.remove(server);
    line.remove(QRegularExpression(QStringLiteral("^connection is closed: ")));
    line.remove(severity);
    return line.trimmed();
}

// The first line of a message without its prefixes: the server's primary message, or libpq's.
QString firstLine(const QString &text)
{
    const QString trimmed = text.trimmed();
    return withoutPrefixes(trimmed.left(trimmed.indexOf(QLatin1Char('\n'))));
}

// A system message such as "Connection refused", as it reads after a colon.
QString lowerFirst(QString text)
{
    if (text.size() > 1 && text.at(0).isUpper() && text.at(1).isLower())
        text[0] = text.at(0).toLower();
    return text;
}

// How far one libpq connect attempt got: a later step says more about what went wrong.
int progress(ConnectorFailure::Kind kind)
{
    switch (kind) {
    case ConnectorFailure::Kind::DatabaseLoginRefused:
        return 3;
    case ConnectorFailure::Kind::TlsFailed:
        return 2;
    case ConnectorFailure::Kind::TimedOut:
        return 1;
    default:
        return 0;
    }
}

// One attempt's line of libpq's connect error (it gives one line per address it tried).
ConnectorFailure classifyAttempt(const QString &line, std::chrono::milliseconds limit)
{
    using Kind = ConnectorFailure::Kind;
    const QString detail = withoutPrefixes(line);
    const QString after = ConnectorFailure::seconds(limit);
    if (line.contains(QLatin1String("timeout expired: the TCP connect")))
        return make(Kind::TimedOut, tr("Connecting to the database server timed out after %1").arg(after));
    if (line.contains(QLatin1String("timeout expired: the TLS handshake")))
        return make(Kind::TimedOut, tr("TLS handshake timed out after %1").arg(after));
    if (line.contains(QLatin1String("timeout expired: start-up and authentication")))
        return make(Kind::TimedOut, tr("Database login timed out after %1").arg(after));
    if (line.startsWith(QLatin1String("could not translate host name"))) {
        if (line.endsWith(QLatin1String("timeout expired")))
            return make(Kind::TimedOut, tr("Looking up the database server timed out after %1").arg(after));
        return make(Kind::DatabaseUnreachable, tr("Database server unreachable: host name not found"));
    }
    if (line.contains(QLatin1String("FATAL:")) || line.contains(QLatin1String("fe_sendauth:"))) {
        QString message = detail;
        message.remove(QRegularExpression(QStringLiteral("^fe_sendauth: ")));
        return make(Kind::DatabaseLoginRefused, tr("Database login refused: %1").arg(message));
    }
    if (line.contains(QLatin1String("server does not support SSL")))
        return make(Kind::TlsFailed, tr("TLS failed: not offered by the server"));
    if (line.contains(QLatin1String("certificate verify failed")))
        return make(Kind::TlsFailed, tr("TLS failed: untrusted certificate"));
    if (line.contains(QLatin1String("does not match host name")))
        return make(Kind::TlsFailed, tr("TLS failed: certificate name mismatch"));
    if (line.contains(QLatin1String("SSL")))
        return make(Kind::TlsFailed, tr("TLS failed: %1").arg(detail));
    if (line.contains(QLatin1String("server closed the connection unexpectedly")))
        return make(Kind::DatabaseUnreachable, tr("Database server unreachable: the server closed the connection"));
    return make(Kind::DatabaseUnreachable, tr("Database server unreachable: %1").arg(lowerFirst(detail)));
}

} // namespace

QString ConnectorFailure::seconds(std::chrono::milliseconds limit)
{
    return tr("%1 s").arg(QString::number(double(limit.count()) / 1000.0, 'g', 6));
}

ConnectorFailure ConnectorFailure::databaseOpen(const QString &error, std::chrono::milliseconds connectLimit)
{
    // One line per address that libpq tried; its indented hints say nothing more.
    QStringList attempts;
    for (const QString &line : error.trimmed().split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1Char('\t')) && !line.startsWith(QLatin1Char(' ')))
            attempts.append(line.trimmed());
    }
    std::optional<ConnectorFailure> best;
    for (const QString &attempt : std::as_const(attempts)) {
        if (attempt.isEmpty())
            continue;
        ConnectorFailure failure = classifyAttempt(attempt, connectLimit);
        if (!best || progress(failure.kind) > progress(best->kind))
            best = std::move(failure);
    }
    return best ? *best : make(Kind::DatabaseUnreachable, tr("Database server unreachable"));
}

ConnectorFailure ConnectorFailure::statement(const QString &error, const QString &sqlState,
                                             std::chrono::milliseconds statementLimit)
{
    if (sqlState == QLatin1String("57014") && error.contains(QLatin1String("statement timeout")))
        return make(Kind::TimedOut, tr("Statement timed out after %1").arg(seconds(statementLimit)));
    QString message = firstLine(error);
    if (message.isEmpty() || message == QLatin1String("connection is closed"))
        message = tr("the connection was lost");
    else if (message.startsWith(QLatin1String("server closed the connection unexpectedly")))
        message = tr("the server closed the connection");
    return make(Kind::StatementFailed, tr("Statement failed: %1").arg(message));
}

ConnectorFailure ConnectorFailure::sshOpen(const SshOpenResult &result, const QString &sshHost, qint64 sshPort,
                                           const std::optional<SshHostKey> &recorded,
                                           std::chrono::milliseconds sshLimit, const QString &keyFile)
{
    const QString after = seconds(sshLimit);
    const QString server = QStringLiteral("%1:%2").arg(sshHost).arg(sshPort);
    switch (result.failure) {
    case SshOpenFailure::Unreachable:
        return make(Kind::SshUnreachable,
                    result.reason.isEmpty() ? tr("SSH server unreachable")
                                            : tr("SSH server unreachable: %1").arg(lowerFirst(result.reason)));
    case SshOpenFailure::ConnectTimedOut:
        return make(Kind::TimedOut, tr("Connecting to the SSH server timed out after %1").arg(after));
    case SshOpenFailure::HandshakeTimedOut:
        return make(Kind::TimedOut, tr("SSH login timed out after %1").arg(after));
    case SshOpenFailure::LoginRefused:
        return make(Kind::SshLoginRefused, tr("SSH login refused: wrong user name or password"));
    case SshOpenFailure::HostKeyChanged: {
        ConnectorFailure failure =
            make(Kind::HostKeyChanged, tr("SSH host key changed: %1 presented a key that differs from the recorded one")
                                           .arg(server));
        failure.hostKeyChange = HostKeyChange{.host = sshHost,
                                              .port = sshPort,
                                              .recorded = result.listedKey.value_or(recorded.value_or(SshHostKey{})),
                                              .presented = result.hostKey};
        return failure;
    }
    case SshOpenFailure::KeyFileNotFound:
        return make(Kind::SshKeyUnusable, tr("SSH key file not found: %1").arg(keyFile));
    case SshOpenFailure::KeyFileUnreadable:
        return make(Kind::SshKeyUnusable, tr("SSH key file unreadable: %1").arg(keyFile));
    case SshOpenFailure::KeyFormat:
        return make(Kind::SshKeyUnusable, tr("SSH key format not understood: %1").arg(keyFile));
    case SshOpenFailure::KeyPassphraseNeeded: {
        ConnectorFailure failure = make(Kind::SshKeyUnusable, tr("SSH key passphrase is needed: %1").arg(keyFile));
        failure.passphraseNeededFor = keyFile;
        return failure;
    }
    case SshOpenFailure::KeyPassphraseWrong:
        return make(Kind::SshKeyUnusable, tr("SSH key passphrase is wrong"));
    case SshOpenFailure::AgentUnusable:
        return make(Kind::SshKeyUnusable,
                    result.reason.isEmpty() ? tr("SSH agent unusable and no key file chosen")
                                            : tr("SSH agent unusable: %1").arg(result.reason));
    case SshOpenFailure::KeyRefused:
        return make(Kind::SshLoginRefused, tr("SSH login refused: the server did not accept the key"));
    case SshOpenFailure::None:
    case SshOpenFailure::Handshake:
        break;
    }
    return make(Kind::SshUnreachable,
                result.reason.isEmpty() ? tr("SSH handshake failed") : tr("SSH handshake failed: %1").arg(result.reason));
}

ConnectorFailure ConnectorFailure::portForwardRefused(const QString &host, qint64 port)
{
    return make(Kind::PortForwardRefused,
                tr("Port forward refused: the SSH server could not reach %1:%2").arg(host).arg(port));
}

ConnectorFailure ConnectorFailure::notConnected()
{
    return make(Kind::DatabaseUnreachable, tr("Database server unreachable: not connected"));
}

} // namespace quarrow
