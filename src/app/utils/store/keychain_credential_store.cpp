/*
 * Keeps secrets in the system keychain together with an index entry that lists the names written,
 * so that all of them can be removed later. Each operation takes a turn, then loads the index,
 * which first proves with a probe write that the keychain accepts changes, and only then touches
 * its own entry. Removals that were refused wait in m_unremoved and are tried again by the next
 * read, write or remove. Every request ends in run(), which calls the separately loaded module and
 * turns its reply, or its silence, into a CredentialResult.
 */
#include "keychain_credential_store.h"

#include "utils/async/lazy_library.h"
#include "utils/async/one_shot.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QTimer>

#include <dlfcn.h>

#include <optional>
#include <string>

namespace quarrow {

Q_LOGGING_CATEGORY(lcKeychainCredentialStore, "KeychainCredentialStore")

namespace {

using Status = CredentialResult::Status;
using keychain::Error;
using keychain::Operation;

// The module lies beside this library, in the build tree as in the package.
std::string besideThisLibrary(const char *file)
{
    Dl_info info{};
    // The address of a function in this library tells dladdr which shared object holds the code.
    // With that object at /opt/app/lib/libx.so and file m.so the result is /opt/app/lib/m.so; a
    // path without a slash gives file alone.
    if (!dladdr(reinterpret_cast<const void *>(&keychainLibraryLoaded), &info) || !info.dli_fname)
        return file;
    std::string path = info.dli_fname;
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? std::string(file) : path.substr(0, slash + 1) + file;
}

LazyLibrary &keychainModule()
{
    // Declared before the library, so it is destroyed after it and the c_str() pointer stays valid
    // for the library's whole life.
    static const std::string path = besideThisLibrary(QUARROW_KEYCHAIN_MODULE);
    static LazyLibrary library(path.c_str());
    return library;
}

keychain::StartFunction startFunction()
{
    static const auto start = reinterpret_cast<keychain::StartFunction>(keychainModule().resolve(keychain::startFunctionName));
    return start;
}

CredentialResult okResult(QString secret = {}) { return {Status::Ok, std::move(secret), {}}; }
CredentialResult failedResult(QString error) { return {Status::Failed, {}, std::move(error)}; }

QString errorName(Error error)
{
    switch (error) {
    case Error::NoError: return QStringLiteral("no error");
    case Error::EntryNotFound: return QStringLiteral("entry not found");
    case Error::CouldNotDeleteEntry: return QStringLiteral("could not delete entry");
    case Error::AccessDeniedByUser: return QStringLiteral("access denied by user");
    case Error::AccessDenied: return QStringLiteral("access denied");
    case Error::NoBackendAvailable: return QStringLiteral("no keychain backend available");
    case Error::NotImplemented: return QStringLiteral("not implemented");
    case Error::OtherError: return QStringLiteral("keychain error");
    }
    return QStringLiteral("keychain error");
}

QString indexText(const QStringList &names)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(names)).toJson(QJsonDocument::Compact));
}

// Duplicates and values that are not strings are dropped: ["a","b","a",3] gives a and b. Text that
// is not a JSON array gives an empty list.
QStringList namesOf(const QString &text)
{
    QStringList names;
    const QJsonArray array = QJsonDocument::fromJson(text.toUtf8()).array();
    for (const QJsonValue &value : array) {
        if (value.isString() && !names.contains(value.toString()))
            names.append(value.toString());
    }
    return names;
}

} // namespace

// The limit bounds each single request, not a whole operation: a read with no removals pending
// makes four, namely probe write, probe delete, index read and entry read.
KeychainCredentialStore::KeychainCredentialStore(QString service, std::chrono::milliseconds jobLimit)
    : m_service(std::move(service)), m_jobLimit(jobLimit)
{
}

KeychainCredentialStore::~KeychainCredentialStore() = default;

// The public methods only forward. The coroutines behind them take their strings by value, because
// they go on after the caller's statement may have ended, when a reference parameter could dangle.
QCoro::Task<CredentialResult> KeychainCredentialStore::read(const QString &name) { return doRead(name); }

QCoro::Task<CredentialResult> KeychainCredentialStore::write(const QString &name, const QString &secret)
{
    return doWrite(name, secret);
}

QCoro::Task<CredentialResult> KeychainCredentialStore::remove(const QString &name) { return doRemove(name); }

QCoro::Task<CredentialResult> KeychainCredentialStore::removeAll() { return doRemoveAll(); }

void KeychainCredentialStore::removeLater(const QString &name)
{
    if (!m_unremoved.contains(name))
        m_unremoved.append(name);
}

QCoro::Task<CredentialResult> KeychainCredentialStore::doRead(QString name)
{
    const TurnQueue::Turn turn = co_await m_turns.take();
    // The names are not used here. Loading the index matters for its probe, without which a locked
    // keychain's "not found" would pass for an absent entry, and for the pending removals.
    const Index index = co_await loadIndexRetrying();
    if (!index.ok)
        co_return failedResult(index.error);
    co_return co_await runRead(name);
}

QCoro::Task<CredentialResult> KeychainCredentialStore::doWrite(QString name, QString secret)
{
    // The turn is held until the coroutine ends. If writes of b and c overlapped on an index of
    // [a], one would save [a,b], the other [a,c], and b would be lost from the index.
    const TurnQueue::Turn turn = co_await m_turns.take();
    const Index index = co_await loadIndexRetrying();
    if (!index.ok)
        co_return failedResult(index.error);
    // A new value cancels a removal still pending for the name; otherwise the next operation would
    // delete what is written here.
    m_unremoved.removeAll(name);
    // The name goes into the index first: an index naming an entry that was never written
    // costs nothing, an entry missing from the index would survive "remove all".
    if (!index.names.contains(name)) {
        QStringList names = index.names;
        names.append(name);
        const CredentialResult saved = co_await saveIndex(names);
        if (!saved.ok())
            co_return saved;
    }
    co_return co_await runWrite(name, secret);
}

QCoro::Task<CredentialResult> KeychainCredentialStore::doRemove(QString name)
{
    const TurnQueue::Turn turn = co_await m_turns.take();
    const Index index = co_await loadIndexRetrying();
    CredentialResult deleted = failedResult(index.error);
    if (index.ok)
        deleted = co_await deleteAndCheck(name);
    // Any failure queues the name for a later attempt, even one where the index could not be
    // loaded and no delete was sent. The caller still gets the error.
    if (!deleted.ok()) {
        if (!m_unremoved.contains(name))
            m_unremoved.append(name);
        co_return deleted;
    }
    m_unremoved.removeAll(name);
    if (index.names.contains(name)) {
        QStringList names = index.names;
        names.removeAll(name);
        // A stale name in the index is harmless, so a failure here does not fail the removal.
        const CredentialResult saved = co_await saveIndex(names);
        if (!saved.ok())
            qCWarning(lcKeychainCredentialStore).noquote() << "Could not update the index:" << saved.error;
    }
    co_return okResult();
}

// A delete that answers success may have kept the entry (a locked collection): only a read
// that finds nothing afterwards counts.
QCoro::Task<CredentialResult> KeychainCredentialStore::deleteAndCheck(QString name)
{
    const CredentialResult deleted = co_await runDelete(name);
    // NotFound passes on to the read below, since an entry that is already gone is the wanted
    // outcome.
    if (deleted.status == Status::Failed)
        co_return deleted;
    const CredentialResult check = co_await runRead(name);
    if (check.status == Status::Failed)
        co_return check;
    if (check.ok())
        co_return failedResult(QStringLiteral("the keychain kept the entry after deleting it"));
    co_return okResult();
}

QCoro::Task<KeychainCredentialStore::Index> KeychainCredentialStore::loadIndexRetrying()
{
    Index index = co_await loadIndex();
    if (!index.ok || m_unremoved.isEmpty())
        co_return index;
    // A copy, because the loop removes names from m_unremoved and removeLater() may add to it
    // while a request is awaited.
    const QStringList pending = m_unremoved;
    for (const QString &name : pending) {
        const CredentialResult deleted = co_await deleteAndCheck(name);
        if (!deleted.ok())
            continue;
        m_unremoved.removeAll(name);
        index.names.removeAll(name);
        qCInfo(lcKeychainCredentialStore).noquote() << "Removed" << name << "on a later attempt";
    }
    if (m_unremoved.size() < pending.size()) {
        const CredentialResult saved = co_await saveIndex(index.names);
        if (!saved.ok())
            qCWarning(lcKeychainCredentialStore).noquote() << "Could not update the index:" << saved.error;
    }
    co_return index;
}

QCoro::Task<CredentialResult> KeychainCredentialStore::doRemoveAll()
{
    const TurnQueue::Turn turn = co_await m_turns.take();
    const Index index = co_await loadIndex();
    if (!index.ok)
        co_return failedResult(index.error);

    QStringList kept;
    QString lastError;
    // One refused entry does not stop the rest. With three names and one refusal, the index
    // shrinks to that one name and the error reads "1 of 3 entries could not be removed".
    for (const QString &name : index.names) {
        const CredentialResult result = co_await deleteAndCheck(name);
        if (!result.ok()) {
            kept.append(name);
            lastError = result.error;
        }
    }
    m_unremoved.removeIf([&](const QString &name) { return !kept.contains(name); });
    if (!kept.isEmpty()) {
        // Remember what is still there, so that the next attempt finds it.
        const CredentialResult saved = co_await saveIndex(kept);
        if (!saved.ok())
            qCWarning(lcKeychainCredentialStore).noquote() << "Could not update the index:" << saved.error;
        co_return failedResult(QStringLiteral("%1 of %2 entries could not be removed: %3")
                                   .arg(kept.size())
                                   .arg(index.names.size())
                                   .arg(lastError));
    }
    // The index goes last, once every entry it names is confirmed gone, so a run cut short still
    // leaves the names on record. NotFound is fine here: there may have been no index.
    const CredentialResult dropped = co_await runDelete(QString::fromLatin1(indexEntry));
    if (dropped.status == Status::Failed)
        co_return dropped;
    co_return okResult();
}

QCoro::Task<KeychainCredentialStore::Index> KeychainCredentialStore::loadIndex()
{
    // The probe comes first: a locked collection refuses a write, so the one unlock prompt
    // of this operation is the probe's, and a dismissed prompt ends the operation there. A
    // read first would prompt, answer "not found" when dismissed, and the probe would then
    // prompt a second time.
    const QString probeName = QString::fromLatin1(probeEntry);
    const CredentialResult probe = co_await runWrite(probeName, QStringLiteral("probe"));
    if (!probe.ok()) {
        co_return Index{false, {}, QStringLiteral("the keychain is locked or refuses access (%1)").arg(probe.error)};
    }
    const CredentialResult dropped = co_await runDelete(probeName);
    if (dropped.status == Status::Failed)
        qCWarning(lcKeychainCredentialStore).noquote() << "Could not remove the probe entry:" << dropped.error;
    const CredentialResult read = co_await runRead(QString::fromLatin1(indexEntry));
    if (read.ok())
        co_return Index{true, namesOf(read.secret), {}};
    if (read.status == Status::Failed)
        co_return Index{false, {}, read.error};
    // NotFound means an empty index only because the probe write has just succeeded. Without that
    // proof, a locked keychain would look empty and the next write would replace the real index
    // with a single name.
    co_return Index{true, {}, {}};
}

QCoro::Task<CredentialResult> KeychainCredentialStore::saveIndex(QStringList names)
{
    // An empty list is stored as no entry at all. Deleting an index that is not there answers
    // NotFound, which is turned into Ok because callers test ok().
    if (names.isEmpty()) {
        const CredentialResult result = co_await runDelete(QString::fromLatin1(indexEntry));
        co_return result.status == Status::Failed ? result : okResult();
    }
    co_return co_await runWrite(QString::fromLatin1(indexEntry), indexText(names));
}

QCoro::Task<CredentialResult> KeychainCredentialStore::runRead(QString name)
{
    // Named before it is awaited: README.md, "Coroutine notes".
    auto running = run({Operation::Read, m_service, std::move(name), {}});
    co_return co_await std::move(running);
}

QCoro::Task<CredentialResult> KeychainCredentialStore::runWrite(QString name, QString secret)
{
    // Named before it is awaited: README.md, "Coroutine notes".
    auto running = run({Operation::Write, m_service, std::move(name), std::move(secret)});
    co_return co_await std::move(running);
}

QCoro::Task<CredentialResult> KeychainCredentialStore::runDelete(QString name)
{
    // Named before it is awaited: README.md, "Coroutine notes".
    auto running = run({Operation::Delete, m_service, std::move(name), {}});
    co_return co_await std::move(running);
}

QCoro::Task<CredentialResult> KeychainCredentialStore::run(keychain::Request request)
{
    // The timer is the context of the answer: one that comes after the limit finds nobody,
    // and the job, still running, deletes itself whenever it ends.
    const OneShot<std::optional<keychain::Reply>> answer;
    // Past a reply's usual time the keychain is most likely prompting: the screens say so.
    QTimer slow;
    slow.setSingleShot(true);
    bool waiting = false;
    QObject::connect(&slow, &QTimer::timeout, [&waiting] {
        waiting = true;
        CredentialActivity::instance().beginWaiting();
    });
    // Runs however the coroutine ends, also when its frame is destroyed while suspended. A begin
    // without its end would keep the shared count above zero and the screens waiting.
    const auto waited = qScopeGuard([&waiting] {
        if (waiting)
            CredentialActivity::instance().endWaiting();
    });
    // A reply after 100 ms never reports waiting; one after 900 ms reports it from 400 ms until
    // this coroutine ends.
    slow.start(CredentialActivity::waitingAfterMs);
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [answer] { answer.fire(std::nullopt); });
    startFunction()(request, &limit, [answer](const keychain::Reply &reply) { answer.fire(reply); });
    // Started after the request, so the time the first call spends loading the module does not
    // count against the limit.
    limit.start(m_jobLimit);
    const std::optional<keychain::Reply> reply = co_await answer;
    slow.stop();
    const QString &name = request.key;
    if (!reply) {
        qCWarning(lcKeychainCredentialStore).noquote() << "The keychain did not answer for" << name;
        co_return failedResult(QStringLiteral("the keychain did not answer in time"));
    }

    // Absence gets a status of its own, without error text or a warning, as callers treat it as an
    // ordinary answer. Every other error becomes Failed.
    switch (reply->error) {
    case Error::NoError:
        co_return okResult(reply->secret);
    case Error::EntryNotFound:
        co_return CredentialResult{Status::NotFound, {}, {}};
    default:
        break;
    }
    const QString message = reply->errorString.isEmpty() ? errorName(reply->error)
                                                         : errorName(reply->error) + QStringLiteral(": ") + reply->errorString;
    qCWarning(lcKeychainCredentialStore).noquote() << "Keychain request for" << name << "failed:" << message;
    co_return failedResult(message);
}

bool keychainLibraryLoaded() { return keychainModule().isLoaded(); }

// Creating the store sends no request; the module is first needed when run() sends one.
std::unique_ptr<CredentialStore> makeSystemCredentialStore(const QString &service)
{
    return std::make_unique<KeychainCredentialStore>(service);
}

} // namespace quarrow
