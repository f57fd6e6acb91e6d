/*
 * Loads a private key file for public-key authentication and turns each way it can fail into a
 * failure code with a text for the log. readKeyFile() opens, checks and reads the file.
 * SshUserKey::load() then rejects content that cannot be a private key and hands the rest to
 * libssh, first without a passphrase and, if libssh asked for one, again with the caller's. The
 * buffers holding the private key text and the passphrase are overwritten with zeros once libssh
 * is done with them.
 */
#include "ssh_user_key.h"

#include "utils/ssh/unique_fd.h"

#include <QByteArray>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quarrow {

namespace {

// libssh asks for a passphrase only when the key is encrypted; with none given the answer is
// "no", and the question tells an encrypted key apart from one it cannot read.
struct PassphraseAsked {
    bool asked = false;
};

// libssh calls this through the userdata pointer given to the import, so that pointer must be a
// PassphraseAsked. Returning SSH_ERROR makes the import fail, and the flag then tells load() why.
int refusePassphrase(const char *, char *, size_t, int, int, void *userdata)
{
    static_cast<PassphraseAsked *>(userdata)->asked = true;
    return SSH_ERROR;
}

// What ssh-keygen writes to the ".pub" file, or a PEM public key: the half that cannot sign.
bool looksLikePublicKey(const QByteArray &text)
{
    // The longest marker below has 31 characters, so 64 are enough to compare. A private key's
    // "-----BEGIN ... PRIVATE KEY-----" matches none of them.
    const QByteArray start = text.trimmed().left(64);
    return start.startsWith("ssh-") || start.startsWith("ecdsa-sha2-") || start.startsWith("sk-")
        || start.startsWith("-----BEGIN PUBLIC KEY-----") || start.startsWith("-----BEGIN RSA PUBLIC KEY-----")
        || start.startsWith("---- BEGIN SSH2 PUBLIC KEY ----");
}

// The length stays as it was. data() detaches a shared QByteArray, so other copies of the same
// bytes would keep their content.
void wipe(QByteArray &bytes)
{
    if (!bytes.isEmpty())
        std::memset(bytes.data(), 0, size_t(bytes.size()));
}

// The bytes of a key file, or why they cannot be had.
struct KeyFile {
    QByteArray text;
    bool readableByOthers = false; // group or others may read it
    SshOpenFailure failure = SshOpenFailure::None;
    QString error;
};

KeyFile readKeyFile(const QString &file, const QString &shown)
{
    KeyFile result;
    auto fail = [&result](SshOpenFailure failure, QString error) {
        result.failure = failure;
        result.error = std::move(error);
        return std::move(result);
    };
    const QByteArray path = QFile::encodeName(file);
    // Opened without following the open into a FIFO or a device that never ends.
    UniqueFd fd(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) {
        // Saved at once, because building the message may change errno.
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return fail(SshOpenFailure::KeyFileNotFound, QStringLiteral("SSH key file not found: %1").arg(shown));
        return fail(SshOpenFailure::KeyFileUnreadable,
                    QStringLiteral("SSH key file unreadable: %1: %2").arg(shown, errnoText(error)));
    }
    // Asks the open descriptor rather than the path, so the type, size and mode belong to the very
    // file that is read below.
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return fail(SshOpenFailure::KeyFileUnreadable,
                    QStringLiteral("SSH key file unreadable: %1: not a regular file").arg(shown));
    }
    // A file of exactly 1048576 bytes still passes; one byte more is refused before any buffer is
    // allocated.
    if (info.st_size > SshUserKey::largestKeyFile) {
        return fail(SshOpenFailure::KeyFormat,
                    QStringLiteral("SSH key format not understood: %1 is %2 bytes, no private key is that large")
                        .arg(shown)
                        .arg(qint64(info.st_size)));
    }
    // Any permission bit for group or others counts: 0600 gives false, 0640 and 0620 give true.
    result.readableByOthers = (info.st_mode & (S_IRWXG | S_IRWXO)) != 0;

    QByteArray &text = result.text;
    text = QByteArray(qsizetype(info.st_size), Qt::Uninitialized);
    qsizetype got = 0;
    // read() may deliver less than asked or be interrupted by a signal, so it repeats until the
    // buffer is full or the file ends.
    while (got < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + got, size_t(text.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            wipe(text);
            return fail(SshOpenFailure::KeyFileUnreadable,
                        QStringLiteral("SSH key file unreadable: %1: %2").arg(shown, errnoText(error)));
        }
        if (n == 0)
            break;
        got += n;
    }
    // If the file shrank after fstat(), say from 3000 bytes to 2900, this cuts off the 100 bytes
    // that were never initialised.
    text.truncate(got);
    return result;
}

} // namespace

SshUserKey::Loaded SshUserKey::load(const QString &file, const QString &shown, const QString &passphrase)
{
    Loaded result;
    auto fail = [&result](SshOpenFailure failure, QString error) {
        result.failure = failure;
        result.error = std::move(error);
        return std::move(result);
    };
    KeyFile read = readKeyFile(file, shown);
    // Copied before the failure check, so the caller learns of loose permissions even when a later
    // step fails.
    result.readableByOthers = read.readableByOthers;
    if (read.failure != SshOpenFailure::None)
        return fail(read.failure, read.error);
    QByteArray &text = read.text;
    // The import takes a C string and would stop at the first null byte, so such content is
    // refused as a whole.
    if (text.contains('\0')) {
        wipe(text);
        return fail(SshOpenFailure::KeyFormat, QStringLiteral("SSH key format not understood: %1").arg(shown));
    }
    if (looksLikePublicKey(text)) {
        return fail(SshOpenFailure::KeyFormat,
                    QStringLiteral("SSH key format not understood: %1 holds a public key, choose its private key")
                        .arg(shown));
    }

    PassphraseAsked asked;
    ssh_key key = nullptr;
    // An unencrypted key is imported here without the callback being called.
    int rc = ssh_pki_import_privkey_base64(text.constData(), nullptr, refusePassphrase, &asked, &key);
    result.key.reset(key);
    if (rc != SSH_OK && asked.asked) {
        if (passphrase.isEmpty()) {
            wipe(text);
            return fail(SshOpenFailure::KeyPassphraseNeeded,
                        QStringLiteral("SSH key passphrase is needed: %1 is encrypted").arg(shown));
        }
        QByteArray secret = passphrase.toUtf8();
        key = nullptr;
        rc = ssh_pki_import_privkey_base64(text.constData(), secret.constData(), nullptr, nullptr, &key);
        wipe(secret);
        result.key.reset(key);
        // The first try showed that the key is encrypted, so a failure now is put down to the
        // passphrase.
        if (rc != SSH_OK) {
            wipe(text);
            return fail(SshOpenFailure::KeyPassphraseWrong, QStringLiteral("SSH key passphrase is wrong"));
        }
    }
    wipe(text);
    if (rc != SSH_OK || !result.key)
        return fail(SshOpenFailure::KeyFormat, QStringLiteral("SSH key format not understood: %1").arg(shown));
    return result;
}

} // namespace quarrow
