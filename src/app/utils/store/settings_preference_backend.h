#pragma once

#include "quarrow_export.h"
#include "utils/store/preference_backend.h"

#include <functional>
#include <memory>

namespace quarrow {

// The preference file: QSettings' INI format, by default the user's Quarrow/Quarrow.ini.
//
// The file is read with SettingsFileReader, never by QSettings first: QSettings hides every
// key after a malformed line and deserialises typed values, and on its next write it would
// rewrite the file with what it understood. So a file that is not understood completely is
// first copied, byte for byte, to "<file>.damaged-<time>" beside it; the first write of the
// run then replaces it with the entries that could be read. Without a copy the file is never
// written.
//
// Other Quarrow processes of the same user share the file. Every write holds the lock file
// "<file>.lock" (the one QSettings itself takes), reads the file again when another process
// changed it since, lays the change over theirs (PreferenceMerge) and replaces the file in one
// rename, so a write never drops what another process wrote.
class QUARROW_EXPORT SettingsPreferenceBackend final : public PreferenceBackend {
public:
    explicit SettingsPreferenceBackend(const QString &iniPath = {});
    ~SettingsPreferenceBackend() override;

    // Where QSettings keeps the user-scope INI file of organisation and application "Quarrow".
    static QString defaultPath();
    QString path() const { return m_path; }
    // From this size on, reading the file takes milliseconds and writing it tens of them.
    static constexpr qint64 largeFileBytes = 256 * 1024;

    QVariantMap readAll(const QString &prefix) override;
    bool setValue(const QString &fullKey, const QVariant &value) override;
    bool removeAll(const QString &prefix) override;
    PreferenceWrite write(const QString &fullKey, const QVariant &base, const QVariant &value,
                          const QString &prefix) override;
    PreferenceWrite clear(const QString &prefix) override;
    PreferenceWrite reloadIfChanged(const QString &prefix) override;
    QString sharedPath() const override { return m_path; }
    // How long a write waits for another process's, and when a lock of a process that left it
    // behind on another machine (a shared home) counts as abandoned; one of a process that is
    // gone from this machine is taken over at once.
    static constexpr int lockWaitMs = 20000;
    static constexpr int staleLockMs = 120000;
    bool isLarge() const override;
    std::optional<PreferenceDamage> damage() const override { return m_damage; }

private:
    struct Stamp {
        bool exists = false;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        qint64 changedNs = 0;
        quint64 inode = 0; // every write renames a new file over the old one
        bool operator==(const Stamp &) const = default;
    };
    static Stamp stampOf(const QString &path);

    void load();
    void takeContent(const QByteArray &bytes);
    void noteDamage(const QByteArray &original, const QStringList &problems);
    QString keepCopy(const QByteArray &original) const;
    // Reads the file again when another process changed it, and notes what it changed.
    void recheck(const QString &prefix, PreferenceWrite &outcome);
    PreferenceWrite locked(const QString &prefix, const std::function<std::optional<QVariant>(QVariantMap &)> &change);
    bool replaceFile(QString &error);

    QString m_path;
    bool m_loaded = false;
    bool m_blocked = false;       // nothing is written to the file in this run
    QString m_blockedWhy;
    QVariantMap m_known;          // every entry understood, as the next write writes it
    Stamp m_stamp;                // the file as last read or written here
    std::optional<PreferenceDamage> m_damage;
};

} // namespace quarrow
