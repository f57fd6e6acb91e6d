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

// Backend of the preference store: persistent storage of prefixed keys.
class QUARROW_EXPORT PreferenceBackend {
public:
    virtual ~PreferenceBackend() = default;
    virtual QVariantMap readAll(const QString &prefix) = 0;
    // Each returns false when the value could not be persisted; the caller keeps its memory copy.
    virtual bool setValue(const QString &fullKey, const QVariant &value) = 0;
    virtual bool removeAll(const QString &prefix) = 0;
    // Reading or writing it would hold the window up: the store then uses the backend from a
    // thread of its own only. Asked once, before readAll().
    virtual bool isLarge() const { return false; }
    // Known once readAll() has run.
    virtual std::optional<PreferenceDamage> damage() const { return std::nullopt; }
};

} // namespace quarrow
