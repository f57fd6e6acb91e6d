#pragma once

#include "quarrow_export.h"
#include "utils/pg/pg_error.h"
#include "utils/ssh/ssh_tunnel.h"

#include <QString>

#include <chrono>
#include <optional>

namespace quarrow {

// Why a connector operation gave its empty result: the step that failed, in the user's terms,
// and a short cause to show. The causes are made here, from the failures' types (PgFailure,
// SshOpenResult); no text of another layer is read back. They never hold a password: they are
// built from the server's and the system's messages, which do not carry one, and from the
// record's names.
struct QUARROW_EXPORT ConnectorFailure {
    enum class Kind {
        SshUnreachable,       // no SSH session: refused, no route, no such host, not an SSH server
        SshLoginRefused,      // the SSH server refused the user name and password, or the key
        SshKeyUnusable,       // the key file or the agent gave no key to offer; nothing was sent
        HostKeyChanged,       // the SSH server presented another key than the recorded one
        PortForwardRefused,   // the SSH server could not open the channel to the database
        DatabaseUnreachable,  // no connection to the database server
        TlsFailed,            // TLS not offered, certificate not trusted or not naming the host
        DatabaseLoginRefused, // the server refused the login (its own message)
        TimedOut,             // a step took longer than its limit
        StatementFailed,      // the server rejected a statement, or the connection went during it
        StoppedAnswering,     // the link went silent: the connection was given up
    };

    // Which server went silent.
    enum class Silent { DatabaseServer, SshServer };

    // The SSH server and both keys, for the user to compare before trusting the new one.
    struct HostKeyChange {
        QString host;
        qint64 port = 0;
        SshHostKey recorded;
        SshHostKey presented;
    };

    Kind kind = Kind::DatabaseUnreachable;
    QString cause;
    std::optional<HostKeyChange> hostKeyChange; // Kind::HostKeyChanged only
    // Kind::SshKeyUnusable for an encrypted key without a passphrase: the key file, as chosen.
    std::optional<QString> passphraseNeededFor = std::nullopt;
    // Kind::StatementFailed by the server's own error: its SQLSTATE and its words (the first
    // line, cut as every server text is), for a screen that names them.
    QString sqlState{};
    QString serverText{};

    static ConnectorFailure of(Kind kind, QString cause)
    {
        return {.kind = kind, .cause = std::move(cause), .hostKeyChange = std::nullopt, .passphraseNeededFor = std::nullopt};
    }
    // From the failure of opening the database connection.
    static ConnectorFailure databaseOpen(const PgFailure &failure);
    // From the failure of a statement, or of the connection under it.
    static ConnectorFailure statement(const PgFailure &failure);
    // From a session that did not open; `recorded` is the key known for the server, if any.
    // `keyFile` is the key file as the record names it.
    static ConnectorFailure sshOpen(const SshOpenResult &result, const QString &sshHost, qint64 sshPort,
                                    const std::optional<SshHostKey> &recorded,
                                    std::chrono::milliseconds sshLimit, const QString &keyFile = {});
    static ConnectorFailure portForwardRefused(const QString &host, qint64 port);
    // A database port that no TCP connection can have.
    static ConnectorFailure invalidPort(qint64 port);
    // A connect that a disconnect overtook.
    static ConnectorFailure disconnectedWhileConnecting();
    // The link went silent and the connection was given up.
    static ConnectorFailure stoppedAnswering(Silent server);
    // A connector that gave no connection and no reason (overtaken by a disconnect).
    static ConnectorFailure notConnected();

    // "15 s", "0.5 s": a limit as the causes give it.
    static QString seconds(std::chrono::milliseconds limit);
};

// A connector operation's result as its callers have always had it (absent, empty, 0), and the
// failure behind an empty result, when there was one.
template<typename T>
struct ConnectorOutcome {
    T result{};
    std::optional<ConnectorFailure> failure;

    bool failed() const { return failure.has_value(); }
};

} // namespace quarrow
