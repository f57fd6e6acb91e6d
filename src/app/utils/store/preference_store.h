#pragma once

#include "quarrow_export.h"

#include "utils/store/preference_backend.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QTimer>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace quarrow {

class SerialWorker;

// The one handle on the preference store: every entry under the prefix lives in memory,
// reads are immediate, a write changes memory at once and then persists. Every write is
// persisted on a thread of the store's own, one job after another, so that the window never
// waits for the disk; a large file (PreferenceBackend::isLarge) is read there too. From then
// on the backend is only used there. Writes still pending when the application quits are
// finished first.
//
// Other processes may write the same file: the backend merges each write with theirs, and the
// store watches the file, so that memory follows what they wrote (changedElsewhere).
class QUARROW_EXPORT PreferenceStore : public QObject {
    Q_OBJECT
public:
    // Must be called before the first open; refused (false) afterwards.
    static bool setPrefix(const QString &prefix);
    static QString prefix();
    // Opens the store through the registered backend and loads every prefixed entry. Completes
    // at once unless the file is large.
    static QCoro::Task<PreferenceStore *> getInstance();
    // A store over a given backend (not owned, outlives the store), loaded on the store's
    // thread when the file is large, here otherwise.
    static QCoro::Task<std::unique_ptr<PreferenceStore>> open(PreferenceBackend &backend, QString prefix);

    // Loads here, whatever the size; writes to a large file still go to the store's thread.
    PreferenceStore(PreferenceBackend &backend, const QString &prefix, QObject *parent = nullptr);
    ~PreferenceStore() override; // waits for the writes in flight

    // Lets the writes given so far reach the backend (what quitting does); false when they
    // did not within the time. Later writes are made at once, on the caller's thread.
    bool finishPendingWrites(int timeoutMs);
    // How long quitting waits for pending writes.
    static constexpr int exitWaitMs = 60000;
    // Completes once the store's thread has run every job given so far: its watch of the file
    // (and the descriptors it holds) is then in place.
    QCoro::Task<void> settled();
    // A burst of changes to the file (a write of another process: its lock, its new file, the
    // rename) is read once, this long after the last; without a watch the file is looked at
    // this often.
    static constexpr int settleMs = 40;
    static constexpr int pollMs = 1000;

    std::optional<QStringList> getStringList(const QString &key) const;
    std::optional<bool> getBool(const QString &key) const;
    bool containsKey(const QString &key) const;
    // Moves on with every change of the key's value in memory (a set of it, a clear), so that
    // work done on a copy of a value can tell whether it still applies. Never repeats, not
    // even across stores: equal revisions mean the same store and the same value.
    quint64 revision(const QString &key) const;

    // Complete when persisted; false when persisting failed (the memory copy keeps the value).
    QCoro::Task<bool> setStringList(const QString &key, const QStringList &value);
    QCoro::Task<bool> setBool(const QString &key, bool value);
    // Removes every entry under the prefix.
    QCoro::Task<bool> clear();

    // Why the last write of the key failed, in the system's words ("no space left on device");
    // empty when it succeeded.
    QString writeError(const QString &key) const { return m_writeErrors.value(key); }

    // What was wrong with the file when it was opened, if anything.
    std::optional<PreferenceDamage> damage() const { return m_damage; }
    // The damage once, for the screen that tells the user; nothing on later calls.
    std::optional<PreferenceDamage> takeUntoldDamage();

signals:
    // Another process changed these keys in the file; memory holds their new values already.
    void changedElsewhere(const QStringList &keys);

private:
    struct Deferred {};
    PreferenceStore(PreferenceBackend &backend, const QString &prefix, Deferred);
    void take(const QVariantMap &all, std::optional<PreferenceDamage> damage);
    // Runs a change of the backend here, or on the store's thread after those given before.
    QCoro::Task<PreferenceWrite> persist(std::function<PreferenceWrite(PreferenceBackend &)> change);
    // On the store's thread, a value still waiting when a later one of the same key is given
    // is never written (a write of a large file takes seconds): its outcome is the later one's.
    // Memory at once, then the file; the key and value are copies, kept while the write waits.
    QCoro::Task<bool> setValue(QString key, QVariant value);
    QCoro::Task<PreferenceWrite> persistValue(const QString &fullKey, const QVariant &base, const QVariant &value);
    // Takes what another process wrote, for the keys this one is not writing.
    void takeElsewhere(const PreferenceWrite &outcome, QStringList &changed);
    void takeValue(const QString &key, const QVariant &value, QStringList &changed);
    void watch();
    QCoro::Task<void> startWatching(QString path);
    QCoro::Task<void> reload();
    struct Latest;

    PreferenceBackend &m_backend;
    std::unique_ptr<SerialWorker> m_worker; // null: the backend is used on this thread
    std::shared_ptr<Latest> m_latest;       // shared with the jobs on the store's thread
    QString m_prefix;
    QVariantMap m_values; // keys without the prefix
    QHash<QString, quint64> m_revisions; // the last change of each key set since the last clear
    quint64 m_clearRevision = 0;         // the store's opening or its last clear
    QHash<QString, int> m_pending;       // writes of each key given and not yet persisted
    QHash<QString, QString> m_writeErrors;
    QTimer *m_poll = nullptr;            // looks at the file now and then when it cannot be watched
    QTimer *m_settle = nullptr;          // one reload for a burst of changes
    bool m_closing = false;
    bool m_reloading = false;
    bool m_reloadAgain = false;
    std::optional<PreferenceDamage> m_damage;
    bool m_damageTold = false;
};

} // namespace quarrow
