#include "preference_store.h"

#include "utils/store/platform_services.h"

#include <QLoggingCategory>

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
} // namespace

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
    if (!instance) {
        opened() = true;
        instance = new PreferenceStore(Services::preferenceBackend(), currentPrefix());
    }
    co_return instance;
}

PreferenceStore::PreferenceStore(PreferenceBackend &backend, const QString &prefix, QObject *parent)
    : QObject(parent), m_backend(backend), m_prefix(prefix)
{
    const QVariantMap all = m_backend.readAll(m_prefix);
    for (auto it = all.cbegin(); it != all.cend(); ++it)
        m_values.insert(it.key().mid(m_prefix.size()), it.value());
    m_damage = m_backend.damage();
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

bool PreferenceStore::persist(const QString &key, const QVariant &value)
{
    if (m_backend.setValue(m_prefix + key, value))
        return true;
    qCWarning(lcPreferenceStore) << "Could not persist" << key << "- the value holds for this run only";
    return false;
}

QCoro::Task<bool> PreferenceStore::setStringList(const QString &key, const QStringList &value)
{
    m_values.insert(key, value);
    co_return persist(key, QVariant(value));
}

QCoro::Task<bool> PreferenceStore::setBool(const QString &key, bool value)
{
    m_values.insert(key, value);
    co_return persist(key, QVariant(value));
}

QCoro::Task<bool> PreferenceStore::clear()
{
    m_values.clear();
    if (m_backend.removeAll(m_prefix))
        co_return true;
    qCWarning(lcPreferenceStore) << "Could not clear the stored preferences";
    co_return false;
}

} // namespace quarrow
