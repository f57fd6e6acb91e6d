#pragma once

#include "quarrow_export.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace quarrow {

// What was wrong with the preference file when it was opened, for the screen that tells the
// user (the store itself shows nothing).
struct PreferenceDamage {
    enum class Kind {
        Damaged,   // some lines could not be read; the readable entries were kept
        Unreadable // nothing could be read (a directory, no access); nothing is written to it
    };
    Kind kind = Kind::Damaged;
    QString path;
    // Damaged: the original bytes, kept beside the file; empty when no copy could be made,
    // in which case the file is never written in this run.
    QString copyPath;
    QStringList problems; // for the log
};

// What one persisted change came to.
struct PreferenceWrite {
    bool ok = false;
    QString error; // why not, for the user ("no space left on device"); empty when ok
    // The value the file now holds for the key written, when merging it with another
    // process's changes made it differ from the value given.
    std::optional<QVariant> merged;
    // Entries another process changed in the file since this one last read or wrote it
    // (full keys under the prefix), and those it removed.
    QVariantMap changedElsewhere;
    QStringList removedElsewhere;
};

// Backend of the preference store: persistent storage of prefixed keys.
class QUARROW_EXPORT PreferenceBackend {
public:
    virtual ~PreferenceBackend() = default;
    virtual QVariantMap readAll(const QString &prefix) = 0;
    // Each returns false when the value could not be persisted; the caller keeps its memory copy.
    virtual bool setValue(const QString &fullKey, const QVariant &value) = 0;
    virtual bool removeAll(const QString &prefix) = 0;
    // Persists `value`, which this process made from `base`, laid over what another process
    // wrote meanwhile (PreferenceMerge). A backend that only this process uses writes it as is.
    virtual PreferenceWrite write(const QString &fullKey, const QVariant &base, const QVariant &value,
                                  const QString &prefix)
    {
        Q_UNUSED(base)
        Q_UNUSED(prefix)
        PreferenceWrite outcome;
        outcome.ok = setValue(fullKey, value);
        return outcome;
    }
    virtual PreferenceWrite clear(const QString &prefix)
    {
        PreferenceWrite outcome;
        outcome.ok = removeAll(prefix);
        return outcome;
    }
    // What another process changed in the file since this one last read or wrote it.
    virtual PreferenceWrite reloadIfChanged(const QString &prefix)
    {
        Q_UNUSED(prefix)
        return {true, {}, {}, {}, {}};
    }
    // The file that other processes may write too, to be watched; empty when there is none.
    virtual QString sharedPath() const { return {}; }
    // Reading or writing it would hold the window up: the store then uses the backend from a
    // thread of its own only. Asked once, before readAll().
    virtual bool isLarge() const { return false; }
    // Known once readAll() has run.
    virtual std::optional<PreferenceDamage> damage() const { return std::nullopt; }
};

} // namespace quarrow
