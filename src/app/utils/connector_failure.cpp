/*
 * Turns what went wrong while opening a database, running a statement or opening an SSH tunnel
 * into a ConnectorFailure: a kind for the program and a translated text for the user, mostly "what
 * failed: why". The public functions pick the kind and text from the lower layer's failure, and
 * small helpers supply the shared beginnings. Some cases also fill extra fields, such as the
 * SQLSTATE, the two host keys or the key file that needs a passphrase.
 */
#include "connector_failure.h"

#include "utils/async/system_error.h"

#include <QCoreApplication>

namespace quarrow {

namespace {

using Phase = PgFailure::Phase;
using PgKind = PgFailure::Kind;

// The context name is the key under which translations are found, so changing it loses them. A
// text without a translation comes back as it is written here.
QString tr(const char *text) { return QCoreApplication::translate("ConnectorFailure", text); }

ConnectorFailure make(ConnectorFailure::Kind kind, const QString &cause) { return ConnectorFailure::of(kind, cause); }

// A system message such as "Connection refused", as it reads after a colon.
QString lowerFirst(QString text)
{
    // The second letter must be lower case, so that abbreviations keep their capitals: "Connection
    // refused" becomes "connection refused", while "TLS error" stays as it is.
    if (text.size() > 1 && text.at(0).isUpper() && text.at(1).isLower())
        text[0] = text.at(0).toLower();
    return text;
}

QString firstLine(const QString &text)
{
    // Trimming comes first, or a leading line break would give an empty result. Without a line
    // break indexOf() gives -1, and left(-1) returns the whole text.
    const QString trimmed = text.trimmed();
    return trimmed.left(trimmed.indexOf(QLatin1Char('\n')));
}

// An empty reason gives the bare sentence, so no text ends in a dangling colon.
ConnectorFailure unreachable(const QString &why)
{
    return make(ConnectorFailure::Kind::DatabaseUnreachable,
                why.isEmpty() ? tr("Database server unreachable") : tr("Database server unreachable: %1").arg(why));
}

ConnectorFailure openTimedOut(const PgFailure &failure)
{
    using Kind = ConnectorFailure::Kind;
    // The limit that was set, not the time that actually passed.
    const QString after = ConnectorFailure::seconds(failure.timeLimit);
    switch (failure.phase) {
    case Phase::HostLookup:
        return make(Kind::TimedOut, tr("Looking up the database server timed out after %1").arg(after));
    case Phase::TcpConnect:
        return make(Kind::TimedOut, tr("Connecting to the database server timed out after %1").arg(after));
    case Phase::Tls:
        return make(Kind::TimedOut, tr("TLS handshake timed out after %1").arg(after));
    // Any phase other than the three above is reported as the login.
    default:
        return make(Kind::TimedOut, tr("Database login timed out after %1").arg(after));
    }
}

ConnectorFailure tlsFailed(const QString &why) { return make(ConnectorFailure::Kind::TlsFailed, tr("TLS failed: %1").arg(why)); }

ConnectorFailure loginRefused(const QString &why)
{
    return make(ConnectorFailure::Kind::DatabaseLoginRefused, tr("Database login refused: %1").arg(why));
}

// What stopped a statement, as it reads after "Statement failed: ".
QString statementCause(const PgFailure &failure)
{
    // The texts carry the limit that was exceeded: bytes for a result or row that is too large,
    // milliseconds for a cancel that took too long.
    switch (failure.kind) {
    case PgKind::ServerError:
        return firstLine(failure.serverMessage);
    case PgKind::ServerClosed:
        return tr("the server closed the connection");
    case PgKind::Cancelled:
        return tr("canceling statement because the connection is closing");
    case PgKind::ResultTooLarge:
        return tr("the result is larger than %1").arg(byteSizeText(failure.byteLimit));
    case PgKind::RowTooLarge:
        return tr("a row is larger than %1").arg(byteSizeText(failure.byteLimit));
    case PgKind::CancelIgnored:
        return tr("a cancelled statement did not end within %1 ms").arg(failure.timeLimit.count());
    case PgKind::CancelFlooded:
        return tr("a cancelled statement sent more than %1 after the cancel").arg(byteSizeText(failure.byteLimit));
    case PgKind::CancelUnanswered:
        return tr("a cancel request was not answered within %1 ms").arg(failure.timeLimit.count());
    case PgKind::NulInStatement:
        return tr("the statement contains a NUL character");
    case PgKind::CopyUnsupported:
        return tr("COPY is not supported");
    // Empty on purpose: statement() then puts its general words for a lost connection. An empty
    // detail in the default case ends the same way.
    case PgKind::ConnectionLost:
        return {};
    default:
        return firstLine(failure.detail);
    }
}

} // namespace

// Six significant digits without trailing zeros: 15000 ms reads "15 s", 1500 ms "1.5 s" and 250 ms
// "0.25 s".
QString ConnectorFailure::seconds(std::chrono::milliseconds limit)
{
    return tr("%1 s").arg(QString::number(double(limit.count()) / 1000.0, 'g', 6));
}

// Sorts a failed open by how far it got: the server was not reached, TLS did not come about, or
// the login was refused. Timeouts have a kind of their own and name the phase instead.
ConnectorFailure ConnectorFailure::databaseOpen(const PgFailure &failure)
{
    switch (failure.kind) {
    case PgKind::TimedOut:
        return openTimedOut(failure);
    case PgKind::NoHost:
        return unreachable(tr("no host given"));
    case PgKind::HostNotFound:
        return unreachable(tr("host name not found"));
    case PgKind::SystemError:
        // systemErrorText() gives English whatever the locale, so the text after the colon stays
        // English even where the sentence before it is translated.
        return unreachable(lowerFirst(systemErrorText(failure.systemError)));
    case PgKind::ServerClosed:
        return unreachable(tr("the server closed the connection"));
    case PgKind::NoTlsOnServer:
        return tlsFailed(tr("not offered by the server"));
    case PgKind::UntrustedCertificate:
        return tlsFailed(tr("untrusted certificate"));
    case PgKind::CertificateNameMismatch:
        return tlsFailed(tr("certificate name mismatch"));
    case PgKind::TlsError:
        return tlsFailed(failure.detail);
    case PgKind::PasswordMissing:
        return loginRefused(tr("no password supplied"));
    case PgKind::LoginFailed:
        return loginRefused(failure.detail);
    // While a connection is being opened, an error sent by the server counts as a refused login,
    // whatever its SQLSTATE.
    case PgKind::ServerError:
        // An error too long for libpq that could not be read past it either: its size is all
        // that is known, and that the server refused.
        if (failure.serverMessage.isEmpty() && failure.unreadMessageBytes > 0)
            return loginRefused(tr("the server sent an error of %1 bytes, too long to read").arg(failure.unreadMessageBytes));
        return loginRefused(firstLine(failure.serverMessage));
    // Kinds without a case here still give a usable failure; if the detail is empty too, only
    // "Database server unreachable" remains.
    default:
        return unreachable(lowerFirst(failure.detail));
    }
}

ConnectorFailure ConnectorFailure::statement(const PgFailure &failure)
{
    // A timeout and a silent server have kinds of their own, so they are taken out before the rest
    // becomes StatementFailed.
    if (failure.kind == PgKind::TimedOut)
        return make(Kind::TimedOut, tr("Statement timed out after %1").arg(seconds(failure.timeLimit)));
    if (failure.kind == PgKind::StoppedAnswering)
        return stoppedAnswering(Silent::DatabaseServer);
    QString cause = statementCause(failure);
    if (cause.isEmpty())
        cause = tr("the connection was lost");
    ConnectorFailure failed = make(Kind::StatementFailed, tr("Statement failed: %1").arg(cause));
    // Only an error reported by the server has an SQLSTATE. serverText holds its first line
    // without the translated beginning, so a caller need not cut it out of the message.
    if (failure.kind == PgKind::ServerError) {
        failed.sqlState = failure.sqlState;
        failed.serverText = firstLine(failure.serverMessage);
    }
    return failed;
}

// Both texts speak of a statement, so this suits a connection that was already open, not one being
// opened.
ConnectorFailure ConnectorFailure::stoppedAnswering(Silent server)
{
    return make(Kind::StoppedAnswering, server == Silent::SshServer
                                            ? tr("Statement failed: the SSH server stopped answering")
                                            : tr("Statement failed: the database server stopped answering"));
}

// Which arguments matter depends on result.failure: the limit appears in the two timeouts, the key
// file in most key failures, and the recorded key in a changed host key.
ConnectorFailure ConnectorFailure::sshOpen(const SshOpenResult &result, const QString &sshHost, qint64 sshPort,
                                           const std::optional<SshHostKey> &recorded,
                                           std::chrono::milliseconds sshLimit, const QString &keyFile)
{
    const QString after = seconds(sshLimit);
    const QString server = QStringLiteral("%1:%2").arg(sshHost).arg(sshPort);
    // libssh's words may carry the SSH server's own text.
    const QString reason =
        result.systemError ? systemErrorText(result.systemError) : excerpt(result.reason, serverTextLength);
    // For the reason, a nonzero system error number wins over libssh's words. An unreachable
    // server and a failed handshake use it; most other cases have fixed words.
    switch (result.failure) {
    case SshOpenFailure::Unreachable:
        return make(Kind::SshUnreachable, reason.isEmpty() ? tr("SSH server unreachable")
                                                           : tr("SSH server unreachable: %1").arg(lowerFirst(reason)));
    case SshOpenFailure::HostNotFound:
        return make(Kind::SshUnreachable, tr("SSH server unreachable: host name not found"));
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
        // The key to compare with is result.listedKey if there is one, otherwise the recorded key
        // passed in. With neither, it is a default SshHostKey, and the presented key is still
        // reported.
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
        // Needed and wrong passphrases share the kind SshKeyUnusable; this field tells them apart
        // and names the file to ask for.
        failure.passphraseNeededFor = keyFile;
        return failure;
    }
    case SshOpenFailure::KeyPassphraseWrong:
        return make(Kind::SshKeyUnusable, tr("SSH key passphrase is wrong"));
    case SshOpenFailure::AgentUnusable:
        return make(Kind::SshKeyUnusable,
                    result.reason.isEmpty() ? tr("SSH agent unusable and no key file chosen")
                                            : tr("SSH agent unusable: %1").arg(excerpt(result.reason, serverTextLength)));
    // A refused login rather than an unusable key: the key itself could be used, but the server
    // turned it down.
    case SshOpenFailure::KeyRefused:
        return make(Kind::SshLoginRefused, tr("SSH login refused: the server did not accept the key"));
    // None is not expected from a failed open, but it still gets a text. With no default case, a
    // compiler that checks switches over enums can point out a new value that is not handled.
    case SshOpenFailure::None:
    case SshOpenFailure::Handshake:
        break;
    }
    return make(Kind::SshUnreachable,
                reason.isEmpty() ? tr("SSH handshake failed") : tr("SSH handshake failed: %1").arg(reason));
}

// Host and port are the target behind the SSH server, not the SSH server's own address.
ConnectorFailure ConnectorFailure::portForwardRefused(const QString &host, qint64 port)
{
    return make(Kind::PortForwardRefused,
                tr("Port forward refused: the SSH server could not reach %1:%2").arg(host).arg(port));
}

// The port is 64 bits wide, so a value outside the valid range is shown as it was given: 70000
// reads "invalid port number: "70000"".
ConnectorFailure ConnectorFailure::invalidPort(qint64 port)
{
    return unreachable(tr("invalid port number: \"%1\"").arg(port));
}

ConnectorFailure ConnectorFailure::disconnectedWhileConnecting()
{
    return unreachable(tr("disconnected while connecting"));
}

// One whole translatable sentence, unlike those put together by unreachable(), but with the same
// kind.
ConnectorFailure ConnectorFailure::notConnected()
{
    return make(Kind::DatabaseUnreachable, tr("Database server unreachable: not connected"));
}

} // namespace quarrow
