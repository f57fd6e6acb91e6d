#pragma once

#include <QString>

#include <libssh/libssh.h>

#include <memory>

namespace quarrow {

// Owners of libssh's handles. A channel must be freed before its session: freeing the
// session frees its channels too.
struct SshSessionFree {
    void operator()(ssh_session session) const { ssh_free(session); }
};
using SshSessionPtr = std::unique_ptr<ssh_session_struct, SshSessionFree>;

struct SshChannelFree {
    void operator()(ssh_channel channel) const { ssh_channel_free(channel); }
};
using SshChannelPtr = std::unique_ptr<ssh_channel_struct, SshChannelFree>;

struct SshEventFree {
    void operator()(ssh_event event) const { ssh_event_free(event); }
};
using SshEventPtr = std::unique_ptr<ssh_event_struct, SshEventFree>;

struct SshKeyFree {
    void operator()(ssh_key key) const { ssh_key_free(key); }
};
using SshKeyPtr = std::unique_ptr<ssh_key_struct, SshKeyFree>;

struct SshHashFree {
    void operator()(unsigned char *hash) const { ssh_clean_pubkey_hash(&hash); }
};
using SshHashPtr = std::unique_ptr<unsigned char, SshHashFree>;

struct SshTextFree {
    void operator()(char *text) const { ssh_string_free_char(text); }
};
using SshTextPtr = std::unique_ptr<char, SshTextFree>;

// The session's last error, or `fallback` when there is no session or it recorded none.
inline QString sshErrorText(ssh_session session, const QString &fallback)
{
    const char *error = session ? ssh_get_error(session) : nullptr;
    return error && *error ? QString::fromUtf8(error) : fallback;
}

} // namespace quarrow
