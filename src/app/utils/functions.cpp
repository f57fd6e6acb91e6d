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
#include <QSet>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <functional>
#include <vector>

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

// An entry as it was before a store changed it, to put it back when the list cannot be written.
struct PriorEntry {
    QString name;
    CredentialResult before;
};

// Puts the clear password into its entry, or removes the entry when there is none, and notes
// what was there first. Gives the reason when the keychain refused.
QCoro::Task<QString> saveSecret(QString name, QString clear, std::vector<PriorEntry> *changed)
{
    CredentialStore &credentials = Services::credentialStore();
    const CredentialResult before = co_await credentials.read(name);
    // Not a conditional expression: g++ 12 mishandles co_await inside one.
    CredentialResult result;
    if (clear.isEmpty())
        result = co_await credentials.remove(name);
    else
        result = co_await credentials.write(name, clear);
    changed->push_back({name, before});
    if (result.ok())
        co_return QString();
    co_return result.error.isEmpty() ? QStringLiteral("the keychain refused the request") : result.error;
}

QCoro::Task<void> putBack(std::vector<PriorEntry> changed)
{
    CredentialStore &credentials = Services::credentialStore();
    for (auto it = changed.rbegin(); it != changed.rend(); ++it) {
        CredentialResult result;
        if (it->before.ok())
            result = co_await credentials.write(it->name, it->before.secret);
        else if (it->before.status == CredentialResult::Status::NotFound)
            result = co_await credentials.remove(it->name);
        else
            result.error = QStringLiteral("what it held before could not be read");
        if (!result.ok())
            qCWarning(lcUtils).noquote() << "Could not put back the keychain entry" << it->name << ":" << result.error;
    }
}

// The secret of an entry, scrambled; nothing when there is none. Failed when the keychain
// could not tell, which is not the same as "none".
QCoro::Task<CredentialResult> restoredSecret(QString key, const char *field)
{
    const QString name = entryName(key, field);
    CredentialResult result = co_await Services::credentialStore().read(name);
    if (result.ok())
        result.secret = Utils::xorEncrypt(result.secret);
    else if (result.status == CredentialResult::Status::Failed)
        qCWarning(lcUtils).noquote() << "Could not read the saved" << field << "of" << key << "from the keychain:"
                                     << result.error;
    co_return result;
}

bool holdsKey(const QString &entry, const QJsonValue &wanted)
{
    const auto object = rawObject(entry);
    return object && object->value(QLatin1String("key")) == wanted;
}

// Runs `scan` over the stored list of `key` as it is now. A long list is scanned on a worker,
// over a copy, and scanned again when it changed meanwhile; the caller applies the result
// before it next suspends, so that no change made during the scan is lost.
template <typename Result>
QCoro::Task<Result> scanList(PreferenceStore &preferences, const char *key,
                             std::function<Result(const QStringList &)> scan)
{
    const QString name = QLatin1String(key);
    for (;;) {
        const QStringList texts = storedList(preferences, key);
        if (texts.size() < Utils::longList)
            co_return scan(texts);
        const quint64 revision = preferences.revision(name);
        qCDebug(lcUtils).noquote() << "The list" << name << "of" << texts.size() << "entries is scanned on a worker";
        // Not a temporary in the co_await: g++ 12 destroys those captures twice.
        QFuture<Result> scanning = QtConcurrent::run([texts, scan] { return scan(texts); });
        Result result = co_await scanning;
        if (preferences.revision(name) == revision)
            co_return result;
        qCDebug(lcUtils).noquote() << "The list" << name << "changed while it was scanned; scanning it again";
    }
}

struct WithoutKey {
    QStringList list;
    std::optional<SSHTunnelData> tunnel; // of a removed record
};

WithoutKey withoutKey(const QStringList &texts, const QString &key)
{
    WithoutKey result{texts, std::nullopt};
    const QJsonValue wanted(key);
    result.list.removeIf([&](const QString &entry) {
        const bool match = holdsKey(entry, wanted);
        if (match) {
            if (const auto record = ConnectionData::fromJson(entry); record && record->sshTunnel)
                result.tunnel = record->sshTunnel;
        }
        return match;
    });
    return result;
}

bool usesServer(const QStringList &texts, const SSHTunnelData &tunnel)
{
    return std::any_of(texts.cbegin(), texts.cend(), [&](const QString &entry) {
        const std::optional<ConnectionData> record = ConnectionData::fromJson(entry);
        return record && record->sshTunnel && record->sshTunnel->sshPort == tunnel.sshPort
               && record->sshTunnel->sshHost.compare(tunnel.sshHost, Qt::CaseInsensitive) == 0;
    });
}

// The readable favourites, by connection in stored order, and every (connection, table) pair.
struct FavouriteIndex {
    QHash<QString, QList<FavouriteData>> byConnection;
    QSet<std::pair<QString, QString>> pairs;
};

// Made once per value of the list, not per question: a list may be asked about for each row drawn.
const FavouriteIndex &favouriteIndex(const PreferenceStore &preferences)
{
    thread_local quint64 cachedRevision = 0; // revisions start at 1
    thread_local FavouriteIndex cached;
    const quint64 revision = preferences.revision(QLatin1String(Utils::favouritesKey));
    if (revision == cachedRevision)
        return cached;
    cached = {};
    for (const QString &entry : storedList(preferences, Utils::favouritesKey)) {
        if (auto favourite = FavouriteData::fromJson(entry)) {
            cached.pairs.insert({favourite->connectionKey, favourite->key});
            cached.byConnection[favourite->connectionKey].append(std::move(*favourite));
        }
    }
    cachedRevision = revision;
    return cached;
}

} // namespace

QString Utils::causeAppended(const QString &message, const QString &cause)
{
    if (cause.isEmpty())
        return message;
    QString said = cause;
    // "No space left on device" as strerror gives it; an acronym ("SSL ...") keeps its case.
    if (said.size() > 1 && said.at(0).isUpper() && said.at(1).isLower())
        said[0] = said.at(0).toLower();
    return message + QStringLiteral(": ") + said;
}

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

QCoro::Task<Utils::RestoreOutcome> Utils::restorePasswords(ConnectionData record)
{
    RestoreOutcome outcome{std::move(record), {}, {}};
    ConnectionData &restored = outcome.record;
    // A record that does not save its password has no entry: nothing to ask the keychain.
    if (restored.password.isEmpty() && restored.savePassword) {
        auto reading = restoredSecret(restored.key, "password");
        const CredentialResult result = co_await std::move(reading);
        restored.password = result.secret;
        outcome.unread.password = result.status == CredentialResult::Status::Failed;
        outcome.error = result.error;
    }
    if (restored.sshTunnel && restored.sshTunnel->sshPassword.isEmpty()) {
        auto reading = restoredSecret(restored.key, "sshPassword");
        const CredentialResult result = co_await std::move(reading);
        restored.sshTunnel->sshPassword = result.secret;
        outcome.unread.sshPassword = result.status == CredentialResult::Status::Failed;
        if (outcome.error.isEmpty())
            outcome.error = result.error;
    }
    co_return outcome;
}

QCoro::Task<Utils::StoreOutcome> Utils::storeConnection(PreferenceStore &preferences, ConnectionData record,
                                                        UnreadSecrets unread)
{
    StoreOutcome outcome;
    if (record.key == QLatin1String(Constants::demoKey)) {
        outcome.error = QStringLiteral("Demo Connection Data cannot be saved");
        qCWarning(lcUtils).noquote() << "Refused to store the demo connection";
        co_return outcome;
    }

    QStringList failures;
    std::vector<PriorEntry> changed;
    const QString clear = xorDecrypt(record.password);
    if (!(unread.password && clear.isEmpty())) {
        auto saving = saveSecret(entryName(record.key, "password"), clear, &changed);
        const QString error = co_await std::move(saving);
        if (!error.isEmpty())
            failures.append(QStringLiteral("password: ") + error);
    }
    const QString sshClear = record.sshTunnel ? xorDecrypt(record.sshTunnel->sshPassword) : QString();
    if (!(unread.sshPassword && record.sshTunnel && sshClear.isEmpty())) {
        auto saving = saveSecret(entryName(record.key, "sshPassword"), sshClear, &changed);
        const QString error = co_await std::move(saving);
        if (!error.isEmpty())
            failures.append(QStringLiteral("SSH password: ") + error);
    }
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
    auto scanning = scanList<QStringList>(preferences, connectionKey, [key = record.key, text](const QStringList &texts) {
        QStringList list = withoutKey(texts, key).list;
        list.append(text);
        return list;
    });
    const QStringList list = co_await std::move(scanning);
    const QStringList before = storedList(preferences, connectionKey);
    const QString listKey = QLatin1String(connectionKey);
    auto writing = preferences.setStringList(listKey, list);
    outcome.stored = co_await std::move(writing);
    if (!outcome.stored) {
        outcome.writeCause = preferences.writeError(listKey);
        // The file still holds the old list: memory and keychain go back to it as well, so
        // that no record is left whose password is gone or is not the one it was.
        auto restoring = preferences.setStringList(listKey, before);
        co_await std::move(restoring);
        auto puttingBack = putBack(std::move(changed));
        co_await std::move(puttingBack);
        const QString why = causeAppended(QStringLiteral("the connection list could not be written to disk"), outcome.writeCause);
        outcome.error = outcome.error.isEmpty() ? why : outcome.error + QStringLiteral("; ") + why;
        qCWarning(lcUtils).noquote() << "Connection" << record.key << "was not stored:" << why;
    }
    co_return outcome;
}

QCoro::Task<Utils::DeleteOutcome> Utils::deleteItem(PreferenceStore &preferences, QString key)
{
    DeleteOutcome outcome;
    auto scanning = scanList<WithoutKey>(preferences, connectionKey,
                                         [key](const QStringList &texts) { return withoutKey(texts, key); });
    const WithoutKey kept = co_await std::move(scanning);
    const std::optional<SSHTunnelData> &tunnel = kept.tunnel;
    const QStringList before = storedList(preferences, connectionKey);
    const QString listKey = QLatin1String(connectionKey);
    auto writing = preferences.setStringList(listKey, kept.list);
    if (!co_await std::move(writing)) {
        outcome.writeCause = preferences.writeError(listKey);
        auto restoring = preferences.setStringList(listKey, before);
        co_await std::move(restoring);
        outcome.error = causeAppended(QStringLiteral("the connection list could not be written to disk"), outcome.writeCause);
        qCWarning(lcUtils).noquote() << "Connection" << key << "was not deleted:" << outcome.error;
        co_return outcome;
    }
    outcome.deleted = true;
    if (tunnel) {
        auto forgetting = forgetUnusedHostKey(preferences, *tunnel);
        co_await std::move(forgetting);
    }

    outcome.credentialsRemoved = true;
    for (const char *field : {"password", "sshPassword"}) {
        const CredentialResult result = co_await Services::credentialStore().remove(entryName(key, field));
        if (!result.ok()) {
            outcome.credentialsRemoved = false;
            outcome.error = result.error;
            qCWarning(lcUtils).noquote() << "Could not remove the saved" << field << "of" << key
                                         << "from the keychain:" << result.error;
        }
    }
    co_return outcome;
}

// The recorded host key of a deleted connection's SSH server goes with the last saved
// connection that uses the server, so a server set up anew can be reached again.
QCoro::Task<void> Utils::forgetUnusedHostKey(PreferenceStore &preferences, SSHTunnelData tunnel)
{
    auto scanning = scanList<bool>(preferences, connectionKey,
                                   [tunnel](const QStringList &texts) { return usesServer(texts, tunnel); });
    if (co_await std::move(scanning))
        co_return;
    auto forgetting = SSHPostgresConnector::forgetHostKey(preferences, tunnel.sshHost, tunnel.sshPort);
    if (!co_await std::move(forgetting))
        qCWarning(lcUtils).noquote() << "Could not remove the recorded host key of" << tunnel.sshHost;
}

QCoro::Task<bool> Utils::deleteFravorite(PreferenceStore &preferences, QString key, QString connectionKey)
{
    auto scanning = scanList<QStringList>(preferences, favouritesKey, [key, connectionKey](QStringList list) {
        const QJsonValue wantedKey(key);
        const QJsonValue wantedConnection(connectionKey);
        list.removeIf([&](const QString &entry) {
            const auto object = rawObject(entry);
            return object && object->value(QLatin1String("key")) == wantedKey
                   && object->value(QLatin1String("connectionKey")) == wantedConnection;
        });
        return list;
    });
    const QStringList list = co_await std::move(scanning);
    co_return co_await preferences.setStringList(QLatin1String(favouritesKey), list);
}

QCoro::Task<bool> Utils::addFavourite(PreferenceStore &preferences, QString key, QString connectionKey)
{
    QStringList list = storedList(preferences, favouritesKey);
    list.append(FavouriteData{connectionKey, key}.toJson());
    co_return co_await preferences.setStringList(QLatin1String(favouritesKey), list);
}

QCoro::Task<Utils::ClearOutcome> Utils::clearAll(PreferenceStore &preferences)
{
    ClearOutcome outcome;
    outcome.preferencesCleared = co_await preferences.clear();
    if (!outcome.preferencesCleared) {
        qCWarning(lcUtils) << "Could not clear the saved data: the settings file cannot be written";
        co_return outcome;
    }
    const CredentialResult result = co_await Services::credentialStore().removeAll();
    outcome.credentialsRemoved = result.ok();
    if (!result.ok())
        qCWarning(lcUtils).noquote() << "Could not remove every saved password from the keychain:" << result.error;
    co_return outcome;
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
    return favouriteIndex(preferences).byConnection.value(connectionKey);
}

bool Utils::isFavourite(const PreferenceStore &preferences, const QString &key, const QString &connectionKey)
{
    return favouriteIndex(preferences).pairs.contains({connectionKey, key});
}

QString Utils::newKey() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(); }

qint64 Utils::nowMilliseconds() { return QDateTime::currentMSecsSinceEpoch(); }

} // namespace quarrow
