#pragma once

#include "utils/ssh/ssh_handles.h"
#include "utils/ssh/ssh_tunnel.h"

#include <QString>

namespace quarrow {

// The private key of a key file, read for public-key authentication. Runs on the tunnel's I/O
// thread: decrypting a key (bcrypt's rounds) takes a noticeable moment.
class SshUserKey {
public:
    // No private key is as large as this; a bigger file was chosen by mistake and is not read.
    static constexpr qint64 largestKeyFile = 1 << 20;

    struct Loaded {
        SshKeyPtr key;                                  // null when it failed
        SshOpenFailure failure = SshOpenFailure::None;  // why, when it failed
        QString error;                                  // for the log line
        bool readableByOthers = false;                  // group or others may read the file
    };

    // `file` is the path to open ("~" already expanded), `shown` the path as the user chose it,
    // which the texts name. An empty passphrase is "none given".
    static Loaded load(const QString &file, const QString &shown, const QString &passphrase);

    SshUserKey() = delete;
};

} // namespace quarrow
