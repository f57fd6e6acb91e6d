#pragma once

#include "utils/ssh/ssh_tunnel.h"

#include <libssh/libssh.h>

#include <optional>

namespace quarrow {

// Reads the host key that a session's server presented and holds it against the key recorded
// for that server. It runs once the key exchange has verified the server's signature with that
// key, and before any password is sent.
class SshHostKeyCheck {
public:
    struct Outcome {
        SshHostKey presented; // as far as it could be read
        QString error;        // empty: accepted
        bool changed = false; // refused because it differs from the recorded key
        bool accepted() const { return error.isEmpty(); }
    };

    // `serverName` ("host:port") is what the error texts name.
    static Outcome run(ssh_session session, const std::optional<SshHostKey> &recorded, const QString &serverName);

    SshHostKeyCheck() = delete;

private:
    // "SHA256:…", as ssh-keygen -l -E sha256 prints it; absent when the key cannot be hashed.
    static std::optional<QString> sha256Fingerprint(ssh_key key);
};

} // namespace quarrow
