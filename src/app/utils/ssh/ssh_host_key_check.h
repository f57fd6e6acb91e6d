#pragma once

#include "utils/ssh/ssh_tunnel.h"

#include <QStringList>

#include <libssh/libssh.h>

#include <optional>

namespace quarrow {

// Reads the host key that a session's server presented and holds it against the key recorded
// for that server and against OpenSSH's known_hosts files. It runs once the key exchange has
// verified the server's signature with that key, and before any secret is sent.
class SshHostKeyCheck {
public:
    // No known_hosts file is this large; a bigger one is passed over with a log line rather
    // than read on the I/O thread while the handshake's limit runs.
    static constexpr qint64 largestKnownHostsFile = 8 << 20;

    struct Outcome {
        SshHostKey presented; // as far as it could be read
        QString error;        // empty: accepted
        bool changed = false; // refused because it differs from the recorded or the listed key
        // When refused by known_hosts: the key listed there, which the user compares.
        std::optional<SshHostKey> listed;
        QStringList notes; // log lines: files passed over
        bool accepted() const { return error.isEmpty(); }
    };

    // `serverName` ("host:port") is what the error texts name; `host` and `port` are looked up
    // in `knownHostsFiles` as OpenSSH writes them ("host", or "[host]:port" off port 22).
    static Outcome run(ssh_session session, const std::optional<SshHostKey> &recorded, const QString &serverName,
                       const QString &host, quint16 port, const QStringList &knownHostsFiles);

    SshHostKeyCheck() = delete;

private:
    // "SHA256:…", as ssh-keygen -l -E sha256 prints it; absent when the key cannot be hashed.
    static std::optional<QString> sha256Fingerprint(ssh_key key);
};

} // namespace quarrow
