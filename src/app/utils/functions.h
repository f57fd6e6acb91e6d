#pragma once

#include "quarrow_export.h"
#include "utils/connector_failure.h"
#include "utils/store/records.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

class QWidget;

namespace quarrow {

class PreferenceStore;

// Password fields whose saved secret the keychain could not give (locked, unavailable).
// An empty value in such a field means "unknown", never "no password".
struct UnreadSecrets {
    bool password = false;
    bool sshPassword = false;
    bool any() const { return password || sshPassword; }
};

class QUARROW_EXPORT Utils {
public:
    // Preference keys (the store adds its prefix).
    static constexpr auto connectionKey = "connection";
    static constexpr auto favouritesKey = "favourites";
    static constexpr auto appearanceDarkKey = "appearanceDark";
    // From this many entries the operations that look at every entry of a list do so on a
    // worker: parsing 210 000 connection records takes about a second.
    static constexpr qsizetype longList = 512;

    // Scrambled form in which passwords travel between screens.
    static QString xorEncrypt(const QString &text);
    static QString xorDecrypt(const QString &text);

    struct RestoreOutcome {
        ConnectionData record; // every password field scrambled; an unread one is empty
        UnreadSecrets unread;
        QString error; // why, for the log
        bool ok() const { return !unread.any(); }
    };
    // A stored record with its empty password fields filled (scrambled) from the keychain.
    static QCoro::Task<RestoreOutcome> restorePasswords(ConnectionData record);

    struct StoreOutcome {
        bool stored = false;           // the record reached the preference store
        bool credentialsSaved = false; // every password write/removal reached the keychain
        QString error;                 // why not, for the log and the message bar
        bool ok() const { return stored && credentialsSaved; }
    };
    // Stores a record given in memory form (passwords go to the keychain, never to the file).
    // A field named in `unread` that is still empty keeps the entry the keychain holds. When
    // the list cannot be written, nothing changes: the keychain entries written for it and
    // the list in memory are put back as they were.
    static QCoro::Task<StoreOutcome> storeConnection(PreferenceStore &preferences, ConnectionData record,
                                                     UnreadSecrets unread = {});

    struct DeleteOutcome {
        bool deleted = false;            // the record has left the stored list, in memory and on disk
        bool credentialsRemoved = false; // its keychain entries are gone (else the keychain retries)
        QString error;
    };
    // When the list cannot be written the record stays, in memory too, and the keychain is
    // not touched.
    static QCoro::Task<DeleteOutcome> deleteItem(PreferenceStore &preferences, QString key);
    // Drops the recorded host key of the tunnel's SSH server unless a saved connection still uses it.
    static QCoro::Task<void> forgetUnusedHostKey(PreferenceStore &preferences, SSHTunnelData tunnel);
    static QCoro::Task<bool> deleteFravorite(PreferenceStore &preferences, QString key, QString connectionKey);
    static QCoro::Task<bool> addFavourite(PreferenceStore &preferences, QString key, QString connectionKey);
    // Empties the preference store and removes every keychain entry the system put.
    static QCoro::Task<bool> clearAll(PreferenceStore &preferences);

    // Readers skip entries that the system never writes; the store keeps them untouched.
    static QList<ConnectionData> readConnections(const PreferenceStore &preferences);
    static QList<FavouriteData> readFavourites(const PreferenceStore &preferences, const QString &connectionKey);
    static bool isFavourite(const PreferenceStore &preferences, const QString &key, const QString &connectionKey);

    static QString newKey();           // random version 4 UUID, lower case with hyphens
    static qint64 nowMilliseconds();   // since the Unix epoch, rounded down

    // Visual helpers (functions_view.cpp).
    static QWidget *backgroundWallpaper(QWidget *parent = nullptr);
    static bool isDark(const QWidget *context);
    static QCoro::Task<bool> confirmDelete(QWidget *context, PreferenceStore &preferences, std::optional<QString> key);
    // Shows the server and both fingerprints of a changed SSH host key; "Cancel" is the
    // default. Only "Trust New Key" replaces the recorded key; true once that is stored.
    static QCoro::Task<bool> confirmTrustHostKey(QWidget *context, PreferenceStore &preferences,
                                                 ConnectorFailure::HostKeyChange change);
    static QCoro::Task<bool> launchUrl(const QUrl &url);
    // "{version} ({buildNumber})" from the package information; nothing when it cannot be read.
    static QCoro::Task<std::optional<QString>> getAppVersion();

    Utils() = delete;
};

} // namespace quarrow
