#pragma once

#include "quarrow_export.h"
#include "utils/store/preference_backend.h"

#include <functional>
#include <memory>

class QSettings;

namespace quarrow {

// The preference file: QSettings' INI format, by default the user's Quarrow/Quarrow.ini.
//
// The file is read with SettingsFileReader, never by QSettings first: QSettings hides every
// key after a malformed line and deserialises typed values, and on its next write it would
// rewrite the file with what it understood. So a file that is not understood completely is
// first copied, byte for byte, to "<file>.damaged-<time>" beside it; the first write of the
// run then replaces it atomically with the entries that could be read. Without a copy the
// file is never written. Only a file understood completely is handed to QSettings, which
// writes it atomically (a temporary file renamed over it).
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
    bool isLarge() const override;
    std::optional<PreferenceDamage> damage() const override { return m_damage; }

private:
    struct Stamp {
        bool exists = false;
        qint64 size = 0;
        qint64 modified = 0;
        bool operator==(const Stamp &) const = default;
    };
    static Stamp stampOf(const QString &path);

    void load();
    void takeContent(const QByteArray &bytes);
    void noteDamage(const QByteArray &original, const QStringList &problems);
    QString keepCopy(const QByteArray &original) const;
    void recheck();
    bool write(const std::function<void(QVariantMap &)> &known, const std::function<void(QSettings &)> &change);
    bool openSettings();
    bool replaceFile();

    QString m_path;
    bool m_loaded = false;
    bool m_blocked = false;       // nothing is written to the file in this run
    bool m_rewrite = false;       // the next write replaces the whole file (it holds what was not understood)
    QVariantMap m_known;          // every entry understood, as the next rewrite would write it
    Stamp m_stamp;                // the file as last read or written here
    std::unique_ptr<QSettings> m_settings;
    std::optional<PreferenceDamage> m_damage;
};

} // namespace quarrow
