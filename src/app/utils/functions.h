#pragma once

#include "quarrow_export.h"
#include "utils/connector_failure.h"
#include "utils/store/records.h"

#include "utils/store/session_secrets.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace quarrow {

class PreferenceStore;

// Password fields whose saved secret the keychain could not give (locked, unavailable).
// An empty value in such a field means "unknown", never "no password".
struct UnreadSecrets {
    bool password = false;
    bool sshPassword = false;
    bool keyPassphrase = false;
    bool any() const { return password || sshPassword || keyPassphrase; }
    bool &of(SecretField field)
    {
        return field == SecretField::Password ? password : field == SecretField::SshPassword ? sshPassword : keyPassphrase;
    }
    bool of(SecretField field) const { return const_cast<UnreadSecrets *>(this)->of(field); }
};

// Stores of a connection still running. A keychain prompt can hold one for minutes, and the
// record is written only after its passwords: quitting waits until the count is back to 0.
class QUARROW_EXPORT PendingStores : public QObject {
    Q_OBJECT
public:
    static PendingStores &instance();
    int count() const { return m_count; }
    void begin() { ++m_count; }
    void end();

Q_SIGNALS:
    void allFinished();

private:
    int m_count = 0;
};

// Shared operations on saved data. The visual helpers of the same holder are declared in
// utils/view/functions_view.h, a layer above the widgets.
namespace Utils {

// Preference keys (the store adds its prefix).
inline constexpr auto connectionKey = "connection";
inline constexpr auto favouritesKey = "favourites";
inline constexpr auto appearanceDarkKey = "appearanceDark";
// From this many entries the operations that look at every entry of a list do so on a
// worker: parsing 210 000 connection records takes about a second.
inline constexpr qsizetype longList = 512;

// Scrambled form in which passwords travel between screens.
QUARROW_EXPORT QString xorEncrypt(const QString &text);
QUARROW_EXPORT QString xorDecrypt(const QString &text);

struct RestoreOutcome {
    ConnectionData record; // every password field scrambled; an unread one is empty
    UnreadSecrets unread;
    QString error; // why, for the log
    bool ok() const { return !unread.any(); }
};
// A stored record with its empty password fields filled (scrambled) from the keychain, or
// from what the user typed earlier in this run when the keychain could not give them
// (SessionSecrets). A record that saves no password asks the keychain nothing for it. The
// first refusal of the keychain ends the reading: each further request would prompt again.
QUARROW_EXPORT QCoro::Task<RestoreOutcome> restorePasswords(ConnectionData record);

// "Connection could not be saved" + ": no space left on device", the cause as the system gave it
// with its first letter made small; the message alone when there is no cause.
QUARROW_EXPORT QString causeAppended(const QString &message, const QString &cause);
struct StoreOutcome {
    bool stored = false;           // the record reached the preference store
    bool credentialsSaved = false; // every password write/removal reached the keychain
    QString error;                 // why not, for the log and the message bar
    QString writeCause;            // why the list could not be written, in the system's words
    bool ok() const { return stored && credentialsSaved; }
};
// Stores a record given in memory form (passwords go to the keychain, never to the file).
// A field named in `unread` that is still empty keeps the entry the keychain holds. When
// the list cannot be written, nothing changes: the keychain entries written for it and
// the list in memory are put back as they were.
QUARROW_EXPORT QCoro::Task<StoreOutcome> storeConnection(PreferenceStore &preferences, ConnectionData record,
                                              UnreadSecrets unread = {});

struct DeleteOutcome {
    bool deleted = false;            // the record has left the stored list, in memory and on disk
    bool credentialsRemoved = false; // its keychain entries are gone (else the keychain retries)
    QString error;
    QString writeCause; // why the list could not be written, in the system's words
};
// When the list cannot be written the record stays, in memory too, and the keychain is
// not touched.
QUARROW_EXPORT QCoro::Task<DeleteOutcome> deleteItem(PreferenceStore &preferences, QString key);
// Drops the recorded host key of the tunnel's SSH server unless a saved connection still uses it.
QUARROW_EXPORT QCoro::Task<void> forgetUnusedHostKey(PreferenceStore &preferences, SSHTunnelData tunnel);
QUARROW_EXPORT QCoro::Task<bool> deleteFravorite(PreferenceStore &preferences, QString key, QString connectionKey);
QUARROW_EXPORT QCoro::Task<bool> addFavourite(PreferenceStore &preferences, QString key, QString connectionKey);
struct ClearOutcome {
    bool preferencesCleared = false; // the settings file was emptied (and then memory)
    bool credentialsRemoved = false; // every keychain entry the system put is gone
    bool ok() const { return preferencesCleared && credentialsRemoved; }
    explicit operator bool() const { return ok(); }
};
// Empties the preference store and then removes every keychain entry the system put. When
// the settings file cannot be written nothing is emptied: not memory, not the keychain, so the
// saved connections stay usable and keep their passwords.
QUARROW_EXPORT QCoro::Task<ClearOutcome> clearAll(PreferenceStore &preferences);

// Readers skip entries that the system never writes; the store keeps them untouched.
QUARROW_EXPORT QList<ConnectionData> readConnections(const PreferenceStore &preferences);
// Where each readable record of the stored `texts` goes: newest first, equal dates in the
// stored order.
QUARROW_EXPORT QList<qsizetype> connectionOrder(const QStringList &texts);
QUARROW_EXPORT QList<FavouriteData> readFavourites(const PreferenceStore &preferences, const QString &connectionKey);
QUARROW_EXPORT bool isFavourite(const PreferenceStore &preferences, const QString &key, const QString &connectionKey);

QUARROW_EXPORT QString newKey();           // random version 4 UUID, lower case with hyphens
QUARROW_EXPORT qint64 nowMilliseconds();   // since the Unix epoch, rounded down

} // namespace Utils

} // namespace quarrow
