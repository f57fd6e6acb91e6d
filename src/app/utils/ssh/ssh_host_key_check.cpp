#include "ssh_host_key_check.h"

#include "utils/ssh/ssh_handles.h"

namespace quarrow {

SshHostKeyCheck::Outcome SshHostKeyCheck::run(ssh_session session, const std::optional<SshHostKey> &recorded,
                                              const QString &serverName)
{
    Outcome outcome;
    ssh_key presented = nullptr;
    const int rc = ssh_get_server_publickey(session, &presented);
    const SshKeyPtr key(presented);
    if (rc != SSH_OK || !key) {
        outcome.error = QStringLiteral("SSH server %1 presented no host key").arg(serverName);
        return outcome;
    }
    outcome.presented.type = QString::fromUtf8(ssh_key_type_to_char(ssh_key_type(key.get())));
    const std::optional<QString> fingerprint = sha256Fingerprint(key.get());
    if (!fingerprint) {
        outcome.error = QStringLiteral("Could not hash the host key of SSH server %1").arg(serverName);
        return outcome;
    }
    outcome.presented.fingerprint = *fingerprint;
    if (recorded && *recorded != outcome.presented) {
        outcome.changed = true;
        outcome.error = QStringLiteral("The host key of SSH server %1 differs from the recorded one "
                                       "(recorded %2 %3, presented %4 %5); the connection was closed")
                            .arg(serverName, recorded->type, recorded->fingerprint, outcome.presented.type,
                                 outcome.presented.fingerprint);
    }
    return outcome;
}

std::optional<QString> SshHostKeyCheck::sha256Fingerprint(ssh_key key)
{
    unsigned char *bytes = nullptr;
    size_t length = 0;
    const int rc = ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &bytes, &length);
    const SshHashPtr hash(bytes);
    if (rc != SSH_OK)
        return std::nullopt;
    const SshTextPtr text(ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash.get(), length));
    return QString::fromUtf8(text.get());
}

} // namespace quarrow
