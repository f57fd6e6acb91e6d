/*
 * Judges the key an SSH server presents against the key recorded for it and the entries of
 * known_hosts files. run() reduces the presented key to type and fingerprint, tries the recorded
 * key first, then has readListing() add each file's findings to one Listing and decides from the
 * sum. A failure or a differing key leaves an error text in the Outcome; only a differing key also
 * sets changed.
 */
#include "ssh_host_key_check.h"

#include "utils/ssh/ssh_handles.h"

#include <QFile>
#include <QFileInfo>

namespace quarrow {

namespace {

struct KnownHostsEntryFree {
    void operator()(ssh_knownhosts_entry *entry) const { ssh_knownhosts_entry_free(entry); }
};
using KnownHostsEntryPtr = std::unique_ptr<ssh_knownhosts_entry, KnownHostsEntryFree>;

// What OpenSSH's files say of one server's key.
struct Listing {
    // Each line that counts either sets matches or puts its key in others, so listed without
    // matches means firstOther has a value.
    bool listed = false;  // some line names the server
    bool matches = false; // one of them holds the presented key
    std::optional<ssh_key> firstOther; // a listed key that is not the presented one (owned by `others`)
    std::vector<KnownHostsEntryPtr> others;
};

// Adds to listing and never resets it, so that run() can judge all files together. A missing path,
// or one that is not a regular file, is skipped silently; a file too large or unreadable leaves a
// note.
void readListing(const QString &file, const QByteArray &pattern, ssh_key presented, Listing &listing,
                 QStringList &notes)
{
    QFile in(file);
    if (!in.exists())
        return;
    const QFileInfo info(file);
    if (!info.isFile())
        return;
    if (info.size() > SshHostKeyCheck::largestKnownHostsFile) {
        notes << QStringLiteral("Known hosts file %1 passed over: %2 bytes is more than a known hosts file holds")
                     .arg(file)
                     .arg(info.size());
        return;
    }
    if (!in.open(QIODevice::ReadOnly)) {
        notes << QStringLiteral("Known hosts file %1 passed over: %2").arg(file, in.errorString());
        return;
    }
    // Capped as well as checked above, since the file may grow between the two.
    const QByteArray content = in.read(SshHostKeyCheck::largestKnownHostsFile);
    for (QByteArray line : content.split('\n')) {
        // Trimming also removes the carriage return of a CRLF file. A NUL byte rules a line out
        // because the parser takes a C string and would see only what precedes it.
        line = line.trimmed();
        // Markers (@cert-authority, @revoked) and comments say nothing of a plain host key.
        if (line.isEmpty() || line.startsWith('#') || line.startsWith('@') || line.contains('\0'))
            continue;
        ssh_knownhosts_entry *parsed = nullptr;
        // SSH_AGAIN: the line names another host; an error: a line libssh cannot read.
        if (ssh_known_hosts_parse_line(pattern.constData(), line.constData(), &parsed) != SSH_OK || !parsed)
            continue;
        KnownHostsEntryPtr entry(parsed);
        if (!entry->publickey)
            continue;
        listing.listed = true;
        if (ssh_key_cmp(entry->publickey, presented, SSH_KEY_CMP_PUBLIC) == 0) {
            listing.matches = true;
            continue;
        }
        // Must be read before the move below empties entry. The key stays valid as others grows:
        // the pointers move, not the entries.
        if (!listing.firstOther)
            listing.firstOther = entry->publickey;
        listing.others.push_back(std::move(entry));
    }
}

} // namespace

SshHostKeyCheck::Outcome SshHostKeyCheck::run(ssh_session session, const std::optional<SshHostKey> &recorded,
                                              const QString &serverName, const QString &host, quint16 port,
                                              const QStringList &knownHostsFiles)
{
    Outcome outcome;
    ssh_key presented = nullptr;
    const int rc = ssh_get_server_publickey(session, &presented);
    // Takes ownership before rc is checked, so that every return frees the key.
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
    // The user's own answer (the first contact, or trusting a changed key) stands first.
    if (recorded && *recorded == outcome.presented)
        return outcome;

    Listing listing;
    // On port 2222, example.org is looked up as [example.org]:2222; on port 22 by its bare name.
    const QByteArray pattern = (port == 22 ? host : QStringLiteral("[%1]:%2").arg(host).arg(port)).toUtf8();
    // A name with blanks or a comma could never be a known_hosts host; nothing to look up.
    const bool lookable = !host.isEmpty() && !host.contains(QLatin1Char(' ')) && !host.contains(QLatin1Char(','));
    for (const QString &file : knownHostsFiles) {
        if (lookable)
            readListing(file, pattern, key.get(), listing, outcome.notes);
    }
    // One match in any file outweighs other listed keys and a differing recorded one: with A
    // recorded, B presented and B listed, no error is set.
    if (listing.matches)
        return outcome;
    // Tested before the recorded key, so when both differ the error quotes the listed one.
    if (listing.listed) {
        SshHostKey listed;
        if (listing.firstOther) {
            listed.type = QString::fromUtf8(ssh_key_type_to_char(ssh_key_type(*listing.firstOther)));
            listed.fingerprint = sha256Fingerprint(*listing.firstOther).value_or(QString());
        }
        outcome.changed = true;
        outcome.listed = listed;
        outcome.error = QStringLiteral("The host key of SSH server %1 differs from the one known_hosts lists "
                                       "(listed %2 %3, presented %4 %5); the connection was closed")
                            .arg(serverName, listed.type, listed.fingerprint, outcome.presented.type,
                                 outcome.presented.fingerprint);
        return outcome;
    }
    // Reached only when no file lists the server. With nothing recorded either, the outcome
    // carries the presented key and any notes, but no error.
    if (recorded) {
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
    // Has to outlive the formatting below, which reads the raw bytes.
    const SshHashPtr hash(bytes);
    if (rc != SSH_OK)
        return std::nullopt;
    const SshTextPtr text(ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash.get(), length));
    return QString::fromUtf8(text.get());
}

} // namespace quarrow
