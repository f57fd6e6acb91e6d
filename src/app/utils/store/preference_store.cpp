#include "preference_store.h"

#include "utils/store/platform_services.h"
#include "utils/store/serial_worker.h"

#include <QCoreApplication>
#include <QHash>
#include <QMutex>

#include <QLoggingCategory>

#include <atomic>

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
    // The writes of each key that were never made, told by the next one that is (UI thread only).
    QHash<QString, QList<OneShot<bool>>> waiting;

    void tell(const QString &fullKey, bool ok)
    {
        for (const OneShot<bool> &skipped : waiting.take(fullKey))
            skipped.fire(ok);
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
    if (backend.isLarge()) {
        m_worker = std::make_unique<SerialWorker>(QStringLiteral("PreferenceStore"));
        m_latest = std::make_shared<Latest>();
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                         [this] { finishPendingWrites(exitWaitMs); });
    }
}

PreferenceStore::PreferenceStore(PreferenceBackend &backend, const QString &prefix, QObject *parent)
    : PreferenceStore(backend, prefix, Deferred{})
{
    setParent(parent);
    const QVariantMap all = m_backend.readAll(m_prefix);
    take(all, m_backend.damage());
}

PreferenceStore::~PreferenceStore() = default;

void PreferenceStore::take(const QVariantMap &all, std::optional<PreferenceDamage> damage)
{
    for (auto it = all.cbegin(); it != all.cend(); ++it)
        m_values.insert(it.key().mid(m_prefix.size()), it.value());
    m_damage = std::move(damage);
}

bool PreferenceStore::finishPendingWrites(int timeoutMs)
{
    if (!m_worker)
        return true;
    const bool finished = m_worker->finish(timeoutMs);
    if (!finished)
        qCWarning(lcPreferenceStore) << "Preferences were still being written after" << timeoutMs << "ms";
    return finished;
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

QCoro::Task<bool> PreferenceStore::persist(std::function<bool(PreferenceBackend &)> change)
{
    if (!m_worker)
        co_return change(m_backend);
    PreferenceBackend *backend = &m_backend;
    // Named before it is awaited: README.md, "Coroutine notes".
    auto writing = m_worker->run<bool>([backend, change = std::move(change)] { return change(*backend); });
    co_return co_await std::move(writing);
}

QCoro::Task<bool> PreferenceStore::persistValue(const QString &fullKey, const QVariant &value)
{
    if (!m_worker)
        co_return m_backend.setValue(fullKey, value);
    std::shared_ptr<Latest> latest = m_latest;
    quint64 serial = 0;
    {
        const QMutexLocker lock(&latest->mutex);
        serial = ++latest->next;
        latest->serials.insert(fullKey, serial);
    }
    PreferenceBackend *backend = &m_backend;
    // Named before it is awaited: README.md, "Coroutine notes".
    auto writing = m_worker->run<std::optional<bool>>([backend, latest, fullKey, value, serial]() -> std::optional<bool> {
        {
            const QMutexLocker lock(&latest->mutex);
            if (latest->serials.value(fullKey) != serial)
                return std::nullopt;
        }
        return backend->setValue(fullKey, value);
    });
    std::optional<bool> written;
    try {
        written = co_await std::move(writing);
    } catch (...) {
        latest->tell(fullKey, false);
        throw;
    }
    if (written) {
        latest->tell(fullKey, *written);
        co_return *written;
    }
    // Results come back in the order of the jobs: the write that took this one's place (or a
    // still later one) has not told yet.
    const OneShot<bool> outcome;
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
    m_revisions.insert(key, nextRevision());
    m_values.insert(key, value);
    const QString fullKey = m_prefix + key; // the write keeps a reference to it while it waits
    if (co_await persistValue(fullKey, value))
        co_return true;
    qCWarning(lcPreferenceStore) << "Could not persist" << key << "- the value holds for this run only";
    co_return false;
}

QCoro::Task<bool> PreferenceStore::clear()
{
    m_values.clear();
    m_revisions.clear();
    m_clearRevision = nextRevision();
    const QString prefix = m_prefix;
    // Named before it is awaited: README.md, "Coroutine notes".
    auto clearing = persist([prefix](PreferenceBackend &backend) { return backend.removeAll(prefix); });
    if (co_await std::move(clearing))
        co_return true;
    qCWarning(lcPreferenceStore) << "Could not clear the stored preferences";
    co_return false;
}

} // namespace quarrow
