#include "functions.h"

#include "build_config.h"
#include "utils/constants.h"
#include "utils/ssh_postgres_connector.h"
#include "utils/store/credential_store.h"
#include "utils/store/platform_services.h"
#include "utils/store/preference_store.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QStringDecoder>
#include <QUuid>

namespace quarrow {

Q_LOGGING_CATEGORY(lcUtils, "Utils")

namespace {

constexpr char xorKey = static_cast<char>(QUARROW_XOR_KEY);

QByteArray xorBytes(QByteArray bytes)
{
    for (char &byte : bytes)
        byte = static_cast<char>(byte ^ xorKey);
    return bytes;
}

QString entryName(const QString &key, const char *field) { return key + QLatin1Char('/') + QLatin1String(field); }

// The raw JSON object of a list entry, whatever else it holds; nullopt for anything else
// (not JSON, an array, the literal null).
std::optional<QJsonObject> rawObject(const QString &text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

QStringList storedList(const PreferenceStore &preferences, const char *key)
{
    return preferences.getStringList(QLatin1String(key)).value_or(QStringList{});
}

// Puts the clear password into its entry, or removes the entry when there is none.
// Gives the reason when the keychain refused.
QCoro::Task<QString> saveSecret(QString name, QString clear)
{
    CredentialStore &credentials = Services::credentialStore();
    // Not a conditional expression: g++ 12 mishandles co_await inside one.
    CredentialResult result;
    if (clear.isEmpty())
        result = co_await credentials.remove(name);
    else
        result = co_await credentials.write(name, clear);
    if (result.ok())
        co_return QString();
    co_return result.error.isEmpty() ? QStringLiteral("the keychain refused the request") : result.error;
}

QCoro::Task<QString> restoredSecret(QString key, const char *field)
{
    const QString name = entryName(key, field);
    const CredentialResult result = co_await Services::credentialStore().read(name);
    if (result.ok())
        co_return Utils::xorEncrypt(result.secret);
    if (result.status == CredentialResult::Status::Failed)
        qCWarning(lcUtils).noquote() << "Could not read the saved" << field << "of" << key << "from the keychain:"
                                     << result.error;
    co_return QString();
}

} // namespace

QString Utils::xorEncrypt(const QString &text)
{
    if (text.isEmpty())
        return {};
    return QString::fromLatin1(xorBytes(text.toUtf8()).toBase64());
}

QString Utils::xorDecrypt(const QString &text)
{
    if (text.isEmpty())
        return {};
    auto decoded = QByteArray::fromBase64Encoding(text.toUtf8(), QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok) {
        // Nothing this system wrote; handing the text on as a password would send garbage.
        qCWarning(lcUtils) << "A scrambled password is not valid Base64; it is treated as empty";
        return {};
    }
    const QByteArray bytes = xorBytes(std::move(*decoded));
    // ConvertInitialBom keeps a leading U+FEFF as part of the text instead of dropping it.
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    const QString result = decoder(bytes);
    if (decoder.hasError())
        return QString::fromLatin1(bytes);
    return result;
}

QCoro::Task<ConnectionData> Utils::restorePasswords(ConnectionData record)
{
    if (record.password.isEmpty())
        record.password = co_await restoredSecret(record.key, "password");
    if (record.sshTunnel && record.sshTunnel->sshPassword.isEmpty())
        record.sshTunnel->sshPassword = co_await restoredSecret(record.key, "sshPassword");
    co_return record;
}

QCoro::Task<Utils::StoreOutcome> Utils::storeConnection(PreferenceStore &preferences, ConnectionData record)
{
    StoreOutcome outcome;
    if (record.key == QLatin1String(Constants::demoKey)) {
        outcome.error = QStringLiteral("Demo Connection Data cannot be saved");
        qCWarning(lcUtils).noquote() << "Refused to store the demo connection";
        co_return outcome;
    }

    QStringList failures;
    const QString passwordError = co_await saveSecret(entryName(record.key, "password"), xorDecrypt(record.password));
    if (!passwordError.isEmpty())
        failures.append(QStringLiteral("password: ") + passwordError);
    const QString sshClear = record.sshTunnel ? xorDecrypt(record.sshTunnel->sshPassword) : QString();
    const QString sshError = co_await saveSecret(entryName(record.key, "sshPassword"), sshClear);
    if (!sshError.isEmpty())
        failures.append(QStringLiteral("SSH password: ") + sshError);
    outcome.credentialsSaved = failures.isEmpty();
    if (!outcome.credentialsSaved) {
        // Never fall back to keeping the password in the preference file: the record is
        // stored without it and the caller tells the user.
        outcome.error = failures.join(QStringLiteral("; "));
        qCWarning(lcUtils).noquote() << "The passwords of connection" << record.key
                                     << "were not saved in the keychain:" << outcome.error;
    }

    record.password.clear();
    if (record.sshTunnel)
        record.sshTunnel->sshPassword.clear();
    const QString text = record.toJson();

    QStringList list = storedList(preferences, connectionKey);
    const QJsonValue wanted(record.key);
    list.removeIf([&](const QString &entry) {
        const auto object = rawObject(entry);
        return object && object->value(QLatin1String("key")) == wanted;
    });
    list.append(text);
    outcome.stored = co_await preferences.setStringList(QLatin1String(connectionKey), list);
    if (!outcome.stored) {
        const QString why = QStringLiteral("the connection list could not be written to disk");
        outcome.error = outcome.error.isEmpty() ? why : outcome.error + QStringLiteral("; ") + why;
        qCWarning(lcUtils).noquote() << "Connection" << record.key << "is kept for this run only:" << why;
    }
    co_return outcome;
}

QCoro::Task<bool> Utils::deleteItem(PreferenceStore &preferences, QString key)
{
    QStringList list = storedList(preferences, connectionKey);
    const QJsonValue wanted(key);
    std::optional<SSHTunnelData> tunnel;
    list.removeIf([&](const QString &entry) {
        const auto object = rawObject(entry);
        const bool match = object && object->value(QLatin1String("key")) == wanted;
        if (match) {
            if (const auto record = ConnectionData::fromJson(entry); record && record->sshTunnel)
                tunnel = record->sshTunnel;
        }
        return match;
    });
    const bool written = co_await preferences.setStringList(QLatin1String(connectionKey), list);
    if (written && tunnel) {
        auto forgetting = forgetUnusedHostKey(preferences, *tunnel);
        co_await std::move(forgetting);
    }

    bool removed = true;
    for (const char *field : {"password", "sshPassword"}) {
        const CredentialResult result = co_await Services::credentialStore().remove(entryName(key, field));
        if (!result.ok()) {
            removed = false;
            qCWarning(lcUtils).noquote() << "Could not remove the saved" << field << "of" << key
                                         << "from the keychain:" << result.error;
        }
    }
    co_return written && removed;
}

// The recorded host key of a deleted connection's SSH server goes with the last saved
// connection that uses the server, so a server set up anew can be reached again.
QCoro::Task<void> Utils::forgetUnusedHostKey(PreferenceStore &preferences, SSHTunnelData tunnel)
{
    for (const ConnectionData &record : readConnections(preferences)) {
        if (record.sshTunnel && record.sshTunnel->sshPort == tunnel.sshPort
            && record.sshTunnel->sshHost.compare(tunnel.sshHost, Qt::CaseInsensitive) == 0)
            co_return;
    }
    auto forgetting = SSHPostgresConnector::forgetHostKey(preferences, tunnel.sshHost, tunnel.sshPort);
    if (!co_await std::move(forgetting))
        qCWarning(lcUtils).noquote() << "Could not remove the recorded host key of" << tunnel.sshHost;
}

QCoro::Task<bool> Utils::deleteFravorite(PreferenceStore &preferences, QString key, QString connectionKey)
{
    QStringList list = storedList(preferences, favouritesKey);
    const QJsonValue wantedKey(key);
    const QJsonValue wantedConnection(connectionKey);
    list.removeIf([&](const QString &entry) {
        const auto object = rawObject(entry);
        return object && object->value(QLatin1String("key")) == wantedKey
               && object->value(QLatin1String("connectionKey")) == wantedConnection;
    });
    co_return co_await preferences.setStringList(QLatin1String(favouritesKey), list);
}

QCoro::Task<bool> Utils::addFavourite(PreferenceStore &preferences, QString key, QString connectionKey)
{
    QStringList list = storedList(preferences, favouritesKey);
    list.append(FavouriteData{connectionKey, key}.toJson());
    co_return co_await preferences.setStringList(QLatin1String(favouritesKey), list);
}

QCoro::Task<bool> Utils::clearAll(PreferenceStore &preferences)
{
    const bool cleared = co_await preferences.clear();
    const CredentialResult result = co_await Services::credentialStore().removeAll();
    if (!result.ok())
        qCWarning(lcUtils).noquote() << "Could not remove every saved password from the keychain:" << result.error;
    co_return cleared && result.ok();
}

QList<ConnectionData> Utils::readConnections(const PreferenceStore &preferences)
{
    QList<ConnectionData> records;
    for (const QString &entry : storedList(preferences, connectionKey)) {
        if (auto record = ConnectionData::fromJson(entry))
            records.append(std::move(*record));
    }
    return records;
}

QList<FavouriteData> Utils::readFavourites(const PreferenceStore &preferences, const QString &connectionKey)
{
    QList<FavouriteData> favourites;
    for (const QString &entry : storedList(preferences, favouritesKey)) {
        auto favourite = FavouriteData::fromJson(entry);
        if (favourite && favourite->connectionKey == connectionKey)
            favourites.append(std::move(*favourite));
    }
    return favourites;
}

bool Utils::isFavourite(const PreferenceStore &preferences, const QString &key, const QString &connectionKey)
{
    const QList<FavouriteData> favourites = readFavourites(preferences, connectionKey);
    return std::any_of(favourites.cbegin(), favourites.cend(),
                       [&](const FavouriteData &favourite) { return favourite.key == key; });
}

QString Utils::newKey() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(); }

qint64 Utils::nowMilliseconds() { return QDateTime::currentMSecsSinceEpoch(); }

} // namespace quarrow
