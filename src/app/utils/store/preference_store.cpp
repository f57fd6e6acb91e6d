#include "preference_store.h"

#include "utils/store/platform_services.h"
#include "utils/async/detached.h"
#include "utils/store/serial_worker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QPointer>
#include <QHash>
#include <QMutex>
#include <QThread>

#include <QLoggingCategory>

#include <atomic>
#include <utility>

namespace quarrow {

Q_LOGGING_CATEGORY(lcPreferenceStore, "PreferenceStore")

namespace {
QString &currentPrefix()
{
    // The application fixes it before opening; this default only guards a forgotten call.
    static QString prefix = QStringLiteral("quarrowv1_");
    return prefix;
}
bool &opened()
{
    static bool value = false;
    return value;
}
// Shared by every store, so that a revision names one store's value.
quint64 nextRevision()
{
    static std::atomic<quint64> last{0};
    return ++last;
}
} // namespace

struct PreferenceStore::Latest {
    QMutex mutex;
    QHash<QString, quint64> serials; // the latest write given of each key (guarded)
    quint64 next = 0;
    // The value the first write still waiting of each key started from: a write that takes the
    // place of earlier ones carries their changes too (guarded).
    QHash<QString, QVariant> bases;
    // The writes of each key that were never made, told by the next one that is (UI thread only).
    QHash<QString, QList<OneShot<PreferenceWrite>>> waiting;

    void tell(const QString &fullKey, const PreferenceWrite &outcome)
    {
        for (const OneShot<PreferenceWrite> &skipped : waiting.take(fullKey))
            skipped.fire(outcome);
    }
};

bool PreferenceStore::setPrefix(const QString &prefix)
{
    if (opened())
        return false;
    currentPrefix() = prefix;
    return true;
}

QString PreferenceStore::prefix() { return currentPrefix(); }

QCoro::Task<PreferenceStore *> PreferenceStore::getInstance()
{
    static PreferenceStore *instance = nullptr;
    // A caller that comes while a large file is still being read waits for the same store.
    static std::optional<OneShot<PreferenceStore *>> opening;
    if (instance)
        co_return instance;
    if (opening)
        co_return co_await *opening;
    opening.emplace();
    opened() = true;
    std::unique_ptr<PreferenceStore> store = co_await open(Services::preferenceBackend(), currentPrefix());
    instance = store.release();
    opening->fire(instance);
    co_return instance;
}

QCoro::Task<std::unique_ptr<PreferenceStore>> PreferenceStore::open(PreferenceBackend &backend, QString prefix)
{
    if (!backend.isLarge())
        co_return std::make_unique<PreferenceStore>(backend, prefix);
    std::unique_ptr<PreferenceStore> store(new PreferenceStore(backend, prefix, Deferred{}));
    struct Loaded {
        QVariantMap all;
        std::optional<PreferenceDamage> damage;
    };
    PreferenceBackend *source = &backend;
    // Named before it is awaited: README.md, "Coroutine notes".
    auto reading = store->m_worker->run<Loaded>([source, prefix] {
        QVariantMap all = source->readAll(prefix);
        return Loaded{std::move(all), source->damage()};
    });
    Loaded loaded = co_await std::move(reading);
    store->take(loaded.all, loaded.damage);
    co_return store;
}

PreferenceStore::PreferenceStore(PreferenceBackend &backend, const QString &prefix, Deferred)
    : m_backend(backend), m_prefix(prefix), m_clearRevision(nextRevision())
{
    m_worker = std::make_unique<SerialWorker>(QStringLiteral("PreferenceStore"));
    m_latest = std::make_shared<Latest>();
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                     [this] { finishPendingWrites(exitWaitMs); });
    watch();
}

namespace {

// Made on the store's thread: adding a watch is a call into the kernel that may wait (88 ms,
// measured, when another watch of the process had just ended), which the window must not.
bool watchFile(QObject *owner, QTimer *settle, const QString &path)
{
    if (QThread::currentThread() != owner->thread())
        return false; // the thread has already ended
    auto *watcher = new QFileSystemWatcher(owner);
    // The file is replaced by a rename on every write: its folder tells of the new one.
    const QString folder = QFileInfo(path).absolutePath();
    QDir().mkpath(folder);
    if (!QFileInfo(folder).isDir() || !watcher->addPath(folder)) {
        delete watcher;
        return false;
    }
    if (QFileInfo(path).isFile())
        watcher->addPath(path);
    // Queued to the window's thread, where the timer lives.
    QObject::connect(watcher, &QFileSystemWatcher::directoryChanged, settle, qOverload<>(&QTimer::start));
    QObject::connect(watcher, &QFileSystemWatcher::fileChanged, settle, qOverload<>(&QTimer::start));
    return true;
}

// After a rename the watch of the old file has gone with it: the new one is watched again.
void watchFileAgain(QObject *owner, const QString &path)
{
    auto *watcher = owner->findChild<QFileSystemWatcher *>(QString(), Qt::FindDirectChildrenOnly);
    if (watcher && QThread::currentThread() == owner->thread() && watcher->files().isEmpty()
        && QFileInfo(path).isFile())
        watcher->addPath(path);
}

} // namespace

void PreferenceStore::watch()
{
    const QString path = m_backend.sharedPath();
    if (path.isEmpty())
        return;
    m_settle = new QTimer(this);
    m_settle->setSingleShot(true);
    m_settle->setInterval(settleMs);
    connect(m_settle, &QTimer::timeout, this, [this] { startDetached(reload()); });
    startDetached(startWatching(path));
}

QCoro::Task<void> PreferenceStore::startWatching(QString path)
{
    const QPointer<PreferenceStore> self(this);
    QObject *owner = m_worker->threadObjects();
    QTimer *settle = m_settle; // outlives the job: the store's end waits for its thread first
    // Named before it is awaited: README.md, "Coroutine notes".
    auto watching = m_worker->run<bool>([owner, settle, path] { return watchFile(owner, settle, path); });
    const bool watched = co_await std::move(watching);
    if (!self || m_closing || watched)
        co_return;
    // No watch left on this system (the user's inotify instances are spent): look now and then.
    m_poll = new QTimer(this);
    m_poll->setInterval(pollMs);
    connect(m_poll, &QTimer::timeout, m_settle, qOverload<>(&QTimer::start));
    m_poll->start();
}

QCoro::Task<void> PreferenceStore::reload()
{
    if (m_reloading) {
        m_reloadAgain = true;
        co_return;
    }
    if (!m_worker->isRunning())
        co_return; // quitting
    m_reloading = true;
    const QPointer<PreferenceStore> self(this);
    PreferenceBackend *backend = &m_backend;
    const QString prefix = m_prefix;
    // Named before it is awaited: README.md, "Coroutine notes".
    QObject *owner = m_worker->threadObjects();
    const QString path = m_backend.sharedPath();
    auto reading = m_worker->run<PreferenceWrite>([backend, prefix, owner, path] {
        PreferenceWrite outcome = backend->reloadIfChanged(prefix);
        watchFileAgain(owner, path);
        return outcome;
    });
    const PreferenceWrite outcome = co_await std::move(reading);
    if (!self || m_closing)
        co_return;
    m_reloading = false;
    QStringList changed;
    takeElsewhere(outcome, changed);
    if (!changed.isEmpty())
        emit changedElsewhere(changed);
    if (std::exchange(m_reloadAgain, false))
        m_settle->start();
}

void PreferenceStore::takeValue(const QString &key, const QVariant &value, QStringList &changed)
{
    m_values.insert(key, value);
    m_revisions.insert(key, nextRevision());
    if (!changed.contains(key))
        changed.append(key);
}

void PreferenceStore::takeElsewhere(const PreferenceWrite &outcome, QStringList &changed)
{
    for (auto it = outcome.changedElsewhere.cbegin(); it != outcome.changedElsewhere.cend(); ++it) {
        const QString key = it.key().mid(m_prefix.size());
        if (!m_pending.contains(key))
            takeValue(key, it.value(), changed);
    }
    for (const QString &fullKey : outcome.removedElsewhere) {
        const QString key = fullKey.mid(m_prefix.size());
        if (m_pending.contains(key) || !m_values.contains(key))
            continue;
        m_values.remove(key);
        m_revisions.insert(key, nextRevision());
        changed.append(key);
    }
}

PreferenceStore::PreferenceStore(PreferenceBackend &backend, const QString &prefix, QObject *parent)
    : PreferenceStore(backend, prefix, Deferred{})
{
    setParent(parent);
    const QVariantMap all = m_backend.readAll(m_prefix);
    take(all, m_backend.damage());
}

PreferenceStore::~PreferenceStore()
{
    m_closing = true;
    m_worker->finish(-1);
    m_worker->deliverFinished();
}

void PreferenceStore::take(const QVariantMap &all, std::optional<PreferenceDamage> damage)
{
    for (auto it = all.cbegin(); it != all.cend(); ++it)
        m_values.insert(it.key().mid(m_prefix.size()), it.value());
    m_damage = std::move(damage);
}

bool PreferenceStore::finishPendingWrites(int timeoutMs)
{
    if (m_settle)
        m_settle->stop();
    const bool finished = m_worker->finish(timeoutMs);
    if (!finished)
        qCWarning(lcPreferenceStore) << "Preferences were still being written after" << timeoutMs << "ms";
    return finished;
}

QCoro::Task<void> PreferenceStore::settled()
{
    // Named before it is awaited: README.md, "Coroutine notes".
    auto queued = m_worker->run<bool>([] { return true; });
    co_await std::move(queued);
}

std::optional<PreferenceDamage> PreferenceStore::takeUntoldDamage()
{
    if (m_damageTold || !m_damage)
        return std::nullopt;
    m_damageTold = true;
    return m_damage;
}

std::optional<QStringList> PreferenceStore::getStringList(const QString &key) const
{
    const auto it = m_values.constFind(key);
    if (it == m_values.cend())
        return std::nullopt;
    // QSettings gives a one-element list back as a plain string.
    if (it->typeId() == QMetaType::QString)
        return QStringList{it->toString()};
    if (!it->canConvert<QStringList>())
        return std::nullopt;
    return it->toStringList();
}

std::optional<bool> PreferenceStore::getBool(const QString &key) const
{
    const auto it = m_values.constFind(key);
    if (it == m_values.cend())
        return std::nullopt;
    if (it->typeId() == QMetaType::Bool)
        return it->toBool();
    // INI files hold text: only the two forms we write count as booleans.
    const QString text = it->toString();
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    return std::nullopt;
}

bool PreferenceStore::containsKey(const QString &key) const { return m_values.contains(key); }

quint64 PreferenceStore::revision(const QString &key) const { return m_revisions.value(key, m_clearRevision); }

QCoro::Task<PreferenceWrite> PreferenceStore::persist(std::function<PreferenceWrite(PreferenceBackend &)> change)
{
    PreferenceBackend *backend = &m_backend;
    // Named before it is awaited: README.md, "Coroutine notes".
    auto writing = m_worker->run<PreferenceWrite>([backend, change = std::move(change)] { return change(*backend); });
    co_return co_await std::move(writing);
}

QCoro::Task<PreferenceWrite> PreferenceStore::persistValue(const QString &fullKey, const QVariant &base,
                                                           const QVariant &value)
{
    std::shared_ptr<Latest> latest = m_latest;
    quint64 serial = 0;
    {
        const QMutexLocker lock(&latest->mutex);
        serial = ++latest->next;
        latest->serials.insert(fullKey, serial);
        if (!latest->bases.contains(fullKey))
            latest->bases.insert(fullKey, base);
    }
    PreferenceBackend *backend = &m_backend;
    const QString prefix = m_prefix;
    // Named before it is awaited: README.md, "Coroutine notes".
    auto writing = m_worker->run<std::optional<PreferenceWrite>>(
        [backend, latest, fullKey, value, serial, prefix]() -> std::optional<PreferenceWrite> {
            QVariant from;
            {
                const QMutexLocker lock(&latest->mutex);
                if (latest->serials.value(fullKey) != serial)
                    return std::nullopt;
                from = latest->bases.take(fullKey);
            }
            return backend->write(fullKey, from, value, prefix);
        });
    std::optional<PreferenceWrite> written;
    try {
        written = co_await std::move(writing);
    } catch (...) {
        latest->tell(fullKey, PreferenceWrite{});
        throw;
    }
    if (written) {
        latest->tell(fullKey, *written);
        co_return *written;
    }
    // Results come back in the order of the jobs: the write that took this one's place (or a
    // still later one) has not told yet.
    const OneShot<PreferenceWrite> outcome;
    latest->waiting[fullKey].append(outcome);
    co_return co_await outcome;
}

QCoro::Task<bool> PreferenceStore::setStringList(const QString &key, const QStringList &value)
{
    return setValue(key, QVariant(value));
}

QCoro::Task<bool> PreferenceStore::setBool(const QString &key, bool value) { return setValue(key, QVariant(value)); }

QCoro::Task<bool> PreferenceStore::setValue(QString key, QVariant value)
{
    const QVariant base = m_values.value(key);
    m_revisions.insert(key, nextRevision());
    m_values.insert(key, value);
    ++m_pending[key];
    const QPointer<PreferenceStore> self(this);
    const QString fullKey = m_prefix + key; // the write keeps a reference to it while it waits
    const PreferenceWrite outcome = co_await persistValue(fullKey, base, value);
    if (!self || m_closing)
        co_return outcome.ok;
    if (--m_pending[key] == 0)
        m_pending.remove(key);
    QStringList changed;
    // Merged with another process's change: memory takes what the file holds, unless a later
    // write of this key is on its way (it carries this one's changes and merges again).
    if (outcome.merged && !m_pending.contains(key))
        takeValue(key, *outcome.merged, changed);
    takeElsewhere(outcome, changed);
    if (outcome.ok)
        m_writeErrors.remove(key);
    else
        m_writeErrors.insert(key, outcome.error);
    if (!changed.isEmpty())
        emit changedElsewhere(changed);
    if (outcome.ok)
        co_return true;
    qCWarning(lcPreferenceStore).noquote() << "Could not persist" << key << "(" + outcome.error + ")"
                                           << "- the value holds for this run only";
    co_return false;
}

QCoro::Task<bool> PreferenceStore::clear()
{
    // Memory keeps the entries until the file has lost them: else they would vanish for this
    // run only and come back at the next start.
    const QString prefix = m_prefix;
    // Named before it is awaited: README.md, "Coroutine notes".
    auto clearing = persist([prefix](PreferenceBackend &backend) { return backend.clear(prefix); });
    const PreferenceWrite outcome = co_await std::move(clearing);
    if (!outcome.ok) {
        qCWarning(lcPreferenceStore).noquote() << "Could not clear the stored preferences (" + outcome.error + ")";
        co_return false;
    }
    m_values.clear();
    m_revisions.clear();
    m_clearRevision = nextRevision();
    co_return true;
}

} // namespace quarrow
