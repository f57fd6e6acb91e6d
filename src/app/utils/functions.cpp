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
#include <QScopeGuard>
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

// The keychain requests of one operation. Once the keychain refused one of them (locked, its
// prompt dismissed, no service), the rest are not sent: each would prompt the user again.
class KeychainOperation {
public:
    QCoro::Task<CredentialResult> read(QString name)
    {
        if (refused())
            co_return refusal();
        co_return noted(co_await Services::credentialStore().read(name));
    }
    QCoro::Task<CredentialResult> write(QString name, QString secret)
    {
        if (refused())
            co_return refusal();
        co_return noted(co_await Services::credentialStore().write(name, secret));
    }
    QCoro::Task<CredentialResult> remove(QString name)
    {
        if (refused()) {
            Services::credentialStore().removeLater(name);
            co_return refusal();
        }
        co_return noted(co_await Services::credentialStore().remove(name));
    }
    bool refused() const { return !m_refusal.isEmpty(); }

private:
    CredentialResult refusal() const { return {CredentialResult::Status::Failed, {}, m_refusal}; }
    CredentialResult noted(CredentialResult result)
    {
        if (result.status == CredentialResult::Status::Failed)
            m_refusal = result.error.isEmpty() ? QStringLiteral("the keychain refused the request") : result.error;
        return result;
    }

    QString m_refusal;
};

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
QCoro::Task<QString> saveSecret(KeychainOperation *keychain, QString name, QString clear, std::vector<PriorEntry> *changed)
{
    const CredentialResult before = co_await keychain->read(name);
    // Not a conditional expression: README.md, "Coroutine notes".
    CredentialResult result;
    if (clear.isEmpty())
        result = co_await keychain->remove(name);
    else
        result = co_await keychain->write(name, clear);
    changed->push_back({name, before});
    if (result.ok())
        co_return QString();
    co_return result.error.isEmpty() ? QStringLiteral("the keychain refused the request") : result.error;
}

// The record's clear secrets into their entries; one line per secret the keychain refused. A
// secret that could not be read before and was not typed anew is left as the keychain holds it.
QCoro::Task<QStringList> saveSecrets(ConnectionData record, UnreadSecrets unread, std::vector<PriorEntry> *changed)
{
    QStringList failures;
    KeychainOperation keychain;
    const QString clear = Utils::xorDecrypt(record.password);
    if (!(unread.password && clear.isEmpty())) {
        const QString error = co_await saveSecret(&keychain, entryName(record.key, "password"), clear, changed);
        if (!error.isEmpty())
            failures.append(QStringLiteral("password: ") + error);
    }
    const QString sshClear = record.sshTunnel ? Utils::xorDecrypt(record.sshTunnel->sshPassword) : QString();
    if (!(unread.sshPassword && record.sshTunnel && sshClear.isEmpty())) {
        const QString error = co_await saveSecret(&keychain, entryName(record.key, "sshPassword"), sshClear, changed);
        if (!error.isEmpty())
            failures.append(QStringLiteral("SSH password: ") + error);
    }
    const QString passphrase = record.sshTunnel ? Utils::xorDecrypt(record.sshTunnel->keyPassphrase) : QString();
    if (!(unread.keyPassphrase && record.sshTunnel && passphrase.isEmpty())) {
        const QString error = co_await saveSecret(&keychain, entryName(record.key, "sshPassphrase"), passphrase, changed);
        if (!error.isEmpty())
            failures.append(QStringLiteral("SSH key passphrase: ") + error);
    }
    co_return failures;
}

QCoro::Task<void> putBack(std::vector<PriorEntry> changed)
{
    KeychainOperation credentials;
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
QCoro::Task<CredentialResult> restoredSecret(KeychainOperation *keychain, QString key, SecretField secretField)
{
    if (const std::optional<QString> typed = SessionSecrets::get(key, secretField))
        co_return CredentialResult{CredentialResult::Status::Ok, Utils::xorEncrypt(*typed), {}};
    const QString field = fieldName(secretField);
    const QString name = key + QLatin1Char('/') + field;
    CredentialResult result = co_await keychain->read(name);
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
        // Named before it is awaited: README.md, "Coroutine notes".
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

PendingStores &PendingStores::instance()
{
    static PendingStores stores;
    return stores;
}

void PendingStores::end()
{
    if (m_count > 0 && --m_count == 0)
        Q_EMIT allFinished();
}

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
    KeychainOperation keychain;
    for (const SecretField field : secretFields) {
        QString *value = nullptr;
        // A record that does not save its password has no entry: nothing to ask the keychain.
        if (field == SecretField::Password && restored.savePassword)
            value = &restored.password;
        else if (field == SecretField::SshPassword && restored.sshTunnel
                 && restored.sshTunnel->authMethod == QLatin1String("Password"))
            value = &restored.sshTunnel->sshPassword;
        // Only a key method has a passphrase to look for.
        else if (field == SecretField::KeyPassphrase && restored.sshTunnel
                 && restored.sshTunnel->authMethod != QLatin1String("Password"))
            value = &restored.sshTunnel->keyPassphrase;
        if (!value || !value->isEmpty())
            continue;
        if (keychain.refused()) {
            outcome.unread.of(field) = true;
            continue;
        }
        const CredentialResult result = co_await restoredSecret(&keychain, restored.key, field);
        *value = result.secret;
        outcome.unread.of(field) = result.status == CredentialResult::Status::Failed;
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

    PendingStores::instance().begin();
    const auto finished = qScopeGuard([] { PendingStores::instance().end(); });
    std::vector<PriorEntry> changed;
    const QStringList failures = co_await saveSecrets(record, unread, &changed);
    outcome.credentialsSaved = failures.isEmpty();
    if (!outcome.credentialsSaved) {
        // Never fall back to keeping the password in the preference file: the record is
        // stored without it and the caller tells the user.
        outcome.error = failures.join(QStringLiteral("; "));
        qCWarning(lcUtils).noquote() << "The passwords of connection" << record.key
                                     << "were not saved in the keychain:" << outcome.error;
    }

    record.password.clear();
    if (record.sshTunnel) {
        record.sshTunnel->sshPassword.clear();
        record.sshTunnel->keyPassphrase.clear();
    }
    const QString text = record.toJson();
    // Named before it is awaited: README.md, "Coroutine notes".
    auto scanning = scanList<QStringList>(preferences, connectionKey, [key = record.key, text](const QStringList &texts) {
        QStringList list = withoutKey(texts, key).list;
        list.append(text);
        return list;
    });
    const QStringList list = co_await std::move(scanning);
    const QStringList before = storedList(preferences, connectionKey);
    const QString listKey = QLatin1String(connectionKey);
    outcome.stored = co_await preferences.setStringList(listKey, list);
    if (outcome.stored) {
        // What the user typed for an unreadable password is now the record's own business.
        SessionSecrets::forget(record.key);
    } else {
        outcome.writeCause = preferences.writeError(listKey);
        // The file still holds the old list: memory and keychain go back to it as well, so
        // that no record is left whose password is gone or is not the one it was.
        co_await preferences.setStringList(listKey, before);
        co_await putBack(std::move(changed));
        const QString why = causeAppended(QStringLiteral("the connection list could not be written to disk"), outcome.writeCause);
        outcome.error = outcome.error.isEmpty() ? why : outcome.error + QStringLiteral("; ") + why;
        qCWarning(lcUtils).noquote() << "Connection" << record.key << "was not stored:" << why;
    }
    co_return outcome;
}

QCoro::Task<Utils::DeleteOutcome> Utils::deleteItem(PreferenceStore &preferences, QString key)
{
    DeleteOutcome outcome;
    // Named before it is awaited: README.md, "Coroutine notes".
    auto scanning = scanList<WithoutKey>(preferences, connectionKey,
                                         [key](const QStringList &texts) { return withoutKey(texts, key); });
    const WithoutKey kept = co_await std::move(scanning);
    const std::optional<SSHTunnelData> &tunnel = kept.tunnel;
    const QStringList before = storedList(preferences, connectionKey);
    const QString listKey = QLatin1String(connectionKey);
    if (!co_await preferences.setStringList(listKey, kept.list)) {
        outcome.writeCause = preferences.writeError(listKey);
        co_await preferences.setStringList(listKey, before);
        outcome.error = causeAppended(QStringLiteral("the connection list could not be written to disk"), outcome.writeCause);
        qCWarning(lcUtils).noquote() << "Connection" << key << "was not deleted:" << outcome.error;
        co_return outcome;
    }
    outcome.deleted = true;
    SessionSecrets::forget(key);
    if (tunnel) {
        co_await forgetUnusedHostKey(preferences, *tunnel);
    }

    outcome.credentialsRemoved = true;
    KeychainOperation keychain;
    for (const char *field : {"password", "sshPassword", "sshPassphrase"}) {
        const CredentialResult result = co_await keychain.remove(entryName(key, field));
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
    // Named before it is awaited: README.md, "Coroutine notes".
    auto scanning = scanList<bool>(preferences, connectionKey,
                                   [tunnel](const QStringList &texts) { return usesServer(texts, tunnel); });
    if (co_await std::move(scanning))
        co_return;
    if (!co_await SSHPostgresConnector::forgetHostKey(preferences, tunnel.sshHost, tunnel.sshPort))
        qCWarning(lcUtils).noquote() << "Could not remove the recorded host key of" << tunnel.sshHost;
}

QCoro::Task<bool> Utils::deleteFravorite(PreferenceStore &preferences, QString key, QString connectionKey)
{
    // Named before it is awaited: README.md, "Coroutine notes".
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
    SessionSecrets::forgetAll();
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

QList<qsizetype> Utils::connectionOrder(const QStringList &texts)
{
    struct Entry {
        qint64 created;
        qsizetype index;
    };
    std::vector<Entry> entries;
    entries.reserve(size_t(texts.size()));
    for (qsizetype i = 0; i < texts.size(); ++i) {
        if (const std::optional<ConnectionData> record = ConnectionData::fromJson(texts.at(i)))
            entries.push_back({record->createdDate, i});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.created > b.created; });
    QList<qsizetype> order;
    order.reserve(qsizetype(entries.size()));
    for (const Entry &entry : entries)
        order.append(entry.index);
    return order;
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
