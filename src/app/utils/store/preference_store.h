#pragma once

#include "quarrow_export.h"

#include "utils/store/preference_backend.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace quarrow {

// The one handle on the preference store: every entry under the prefix lives in memory,
// reads are immediate, a write changes memory at once and then persists.
class QUARROW_EXPORT PreferenceStore : public QObject {
    Q_OBJECT
public:
    // Must be called before the first open; refused (false) afterwards.
    static bool setPrefix(const QString &prefix);
    static QString prefix();
    // Opens the store through the registered backend and loads every prefixed entry.
    static QCoro::Task<PreferenceStore *> getInstance();

    // For tests and for getInstance(): a store over a given backend (not owned).
    PreferenceStore(PreferenceBackend &backend, const QString &prefix, QObject *parent = nullptr);

    std::optional<QStringList> getStringList(const QString &key) const;
    std::optional<bool> getBool(const QString &key) const;
    bool containsKey(const QString &key) const;

    // Complete when persisted; false when persisting failed (the memory copy keeps the value).
    QCoro::Task<bool> setStringList(const QString &key, const QStringList &value);
    QCoro::Task<bool> setBool(const QString &key, bool value);
    // Removes every entry under the prefix.
    QCoro::Task<bool> clear();

    // What was wrong with the file when it was opened, if anything.
    std::optional<PreferenceDamage> damage() const { return m_damage; }
    // The damage once, for the screen that tells the user; nothing on later calls.
    std::optional<PreferenceDamage> takeUntoldDamage();

private:
    bool persist(const QString &key, const QVariant &value);

    PreferenceBackend &m_backend;
    QString m_prefix;
    QVariantMap m_values; // keys without the prefix
    std::optional<PreferenceDamage> m_damage;
    bool m_damageTold = false;
};

} // namespace quarrow
