#pragma once

#include "quarrow_export.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace quarrow {

// Tunnel settings nested in a connection record. Field order is the stored order.
struct QUARROW_EXPORT SSHTunnelData {
    QString key;
    QString sshHost;
    qint64 sshPort = 22;
    QString sshUsername;
    QString sshPassword; // scrambled in memory, empty when stored by the system
    QString authMethod = QStringLiteral("Password");
    QString privateKeyPath;
    // Not a stored field: the key file's passphrase, scrambled, while the record is in memory.
    // It lives in the keychain beside sshPassword and is never written into the record's text.
    QString keyPassphrase = {};

    // nullopt when the object holds a field of the wrong type, or an sshPassword that is
    // neither empty nor Base64 (no scrambled form looks like that).
    static std::optional<SSHTunnelData> fromJson(const QJsonObject &object);
    // Indented at the given nesting level (one space per level).
    QString toJson(int level = 1) const;
    bool operator==(const SSHTunnelData &) const = default;
};

// Where a connection record comes from: the store, or the built-in demo connection (never
// stored, its passwords are build settings rather than keychain entries).
enum class ConnectionKind { Saved, Demo };

// One saved connection. Field order is the stored order.
struct QUARROW_EXPORT ConnectionData {
    QString key;
    QString name;
    QString host;
    qint64 port = 5432;
    QString database;
    QString username;
    QString password; // scrambled in memory, empty when stored by the system
    bool useSSL = true;
    bool savePassword = true;
    std::optional<SSHTunnelData> sshTunnel;
    qint64 createdDate = 0;

    // nullopt for text that is not a JSON object of the right shape, that lacks key, name,
    // port, useSSL or createdDate, or whose password is neither empty nor Base64.
    // sshTunnel absent or null both mean a direct connection.
    static std::optional<ConnectionData> fromJson(const QString &text);
    static std::optional<ConnectionData> fromJsonObject(const QJsonObject &object);
    // The indented stored text, byte for byte.
    QString toJson() const;
    bool operator==(const ConnectionData &) const = default;
};

// One favourite table of one connection.
struct QUARROW_EXPORT FavouriteData {
    QString connectionKey;
    QString key; // qualified table name "schema.table"

    static std::optional<FavouriteData> fromJson(const QString &text);
    // The compact stored text.
    QString toJson() const;
    bool operator==(const FavouriteData &) const = default;
};

} // namespace quarrow
