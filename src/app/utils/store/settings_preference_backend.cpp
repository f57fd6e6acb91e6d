#include "settings_preference_backend.h"

#include "utils/store/preference_merge.h"
#include "utils/store/settings_file_reader.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

namespace quarrow {

Q_LOGGING_CATEGORY(lcSettingsPreferenceBackend, "SettingsPreferenceBackend")

namespace {

QString damagedCopyBase(const QString &path)
{
    return path + QStringLiteral(".damaged-")
           + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
}

// An earlier run may already have kept these very bytes: one copy of them is enough.
QString existingCopyOf(const QString &path, const QByteArray &original)
{
    const QFileInfo file(path);
    const QFileInfoList copies = file.dir().entryInfoList({file.fileName() + QStringLiteral(".damaged-*")}, QDir::Files);
    for (const QFileInfo &copy : copies) {
        if (copy.size() != original.size())
            continue;
        QFile candidate(copy.filePath());
        if (candidate.open(QIODevice::ReadOnly) && candidate.readAll() == original)
            return copy.filePath();
    }
    return {};
}

// The whole file, a slice per read: one read of a large file is a long stretch in the kernel,
// which on a kernel without preemption keeps the window's thread from its core meanwhile.
QByteArray readInSlices(QFile &file)
{
    constexpr qint64 slice = 1 << 20;
    QByteArray bytes;
    bytes.reserve(file.size());
    for (;;) {
        const qsizetype had = bytes.size();
        bytes.resize(had + slice);
        const qint64 got = file.read(bytes.data() + had, slice);
        bytes.resize(had + std::max<qint64>(got, 0));
        if (got < slice)
            return bytes;
    }
}

} // namespace

SettingsPreferenceBackend::SettingsPreferenceBackend(const QString &iniPath)
    : m_path(iniPath.isEmpty() ? defaultPath() : iniPath)
{
}

SettingsPreferenceBackend::~SettingsPreferenceBackend() = default;

QString SettingsPreferenceBackend::defaultPath()
{
    // QSettings' own rule on this platform, which test mode redirects as well.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/Quarrow/Quarrow.ini");
}

SettingsPreferenceBackend::Stamp SettingsPreferenceBackend::stampOf(const QString &path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return {};
#ifdef Q_OS_MACOS
    const timespec modified = status.st_mtimespec, changed = status.st_ctimespec;
#else
    const timespec modified = status.st_mtim, changed = status.st_ctim;
#endif
    return {true, qint64(status.st_size), qint64(modified.tv_sec) * 1000000000 + modified.tv_nsec,
            qint64(changed.tv_sec) * 1000000000 + changed.tv_nsec, quint64(status.st_ino)};
}

bool SettingsPreferenceBackend::isLarge() const
{
    const QFileInfo info(m_path);
    return info.isFile() && info.size() >= largeFileBytes;
}

QVariantMap SettingsPreferenceBackend::readAll(const QString &prefix)
{
    if (!m_loaded)
        load();
    QVariantMap all;
    for (auto it = m_known.cbegin(); it != m_known.cend(); ++it) {
        if (it.key().startsWith(prefix))
            all.insert(it.key(), it.value());
    }
    return all;
}

void SettingsPreferenceBackend::load()
{
    m_loaded = true;
    const QFileInfo info(m_path);
    m_stamp = stampOf(m_path);
    if (!info.exists())
        return; // the first run: nothing saved yet
    QFile file(m_path);
    if (info.isDir() || !file.open(QIODevice::ReadOnly)) {
        const QString why = info.isDir() ? QStringLiteral("it is a directory") : file.errorString();
        qCWarning(lcSettingsPreferenceBackend).noquote()
            << "The preference file" << m_path << "cannot be read (" + why + "); nothing is written to it";
        m_blocked = true;
        m_blockedWhy = QStringLiteral("the file cannot be read (%1)").arg(why);
        m_damage = PreferenceDamage{PreferenceDamage::Kind::Unreadable, m_path, {}, {why}};
        return;
    }
    takeContent(readInSlices(file));
}

void SettingsPreferenceBackend::takeContent(const QByteArray &bytes)
{
    SettingsFileContent content = SettingsFileReader::read(bytes);
    m_known = std::move(content.values);
    if (!content.complete())
        noteDamage(bytes, content.problems);
}

void SettingsPreferenceBackend::noteDamage(const QByteArray &original, const QStringList &problems)
{
    const QString copy = keepCopy(original);
    if (copy.isEmpty()) {
        m_blocked = true;
        m_blockedWhy = QStringLiteral("the file is damaged and no copy of it could be kept");
    }
    m_damage = PreferenceDamage{PreferenceDamage::Kind::Damaged, m_path, copy, problems};
    qCWarning(lcSettingsPreferenceBackend).noquote()
        << "The preference file" << m_path << "is damaged (" + problems.join(QStringLiteral("; ")) + ");"
        << (copy.isEmpty() ? QStringLiteral("no copy could be kept, so it is left as it is")
                           : QStringLiteral("its original bytes are kept in ") + copy);
}

QString SettingsPreferenceBackend::keepCopy(const QByteArray &original) const
{
    if (const QString existing = existingCopyOf(m_path, original); !existing.isEmpty())
        return existing;
    const QString base = damagedCopyBase(m_path);
    QString name = base;
    for (int n = 2; QFileInfo::exists(name); ++n)
        name = base + QLatin1Char('-') + QString::number(n);
    QSaveFile copy(name);
    if (!copy.open(QIODevice::WriteOnly) || copy.write(original) != original.size() || !copy.commit()) {
        qCWarning(lcSettingsPreferenceBackend).noquote() << "Could not keep a copy in" << name << ":"
                                                         << copy.errorString();
        return {};
    }
    return name;
}

bool SettingsPreferenceBackend::setValue(const QString &fullKey, const QVariant &value)
{
    if (!m_loaded)
        load();
    return write(fullKey, m_known.value(fullKey), value, {}).ok;
}

bool SettingsPreferenceBackend::removeAll(const QString &prefix) { return clear(prefix).ok; }

PreferenceWrite SettingsPreferenceBackend::write(const QString &fullKey, const QVariant &base, const QVariant &value,
                                                 const QString &prefix)
{
    return locked(prefix, [&](QVariantMap &known) -> std::optional<QVariant> {
        QVariant merged = PreferenceMerge::values(base, value, known.value(fullKey));
        known.insert(fullKey, merged);
        if (merged == value)
            return std::nullopt;
        return merged;
    });
}

PreferenceWrite SettingsPreferenceBackend::clear(const QString &prefix)
{
    return locked(prefix, [&](QVariantMap &known) -> std::optional<QVariant> {
        known.removeIf([&](const auto &entry) { return entry.key().startsWith(prefix); });
        return std::nullopt;
    });
}

PreferenceWrite SettingsPreferenceBackend::reloadIfChanged(const QString &prefix)
{
    PreferenceWrite outcome;
    outcome.ok = true;
    if (!m_loaded)
        load();
    if (!m_blocked)
        recheck(prefix, outcome);
    return outcome;
}

void SettingsPreferenceBackend::recheck(const QString &prefix, PreferenceWrite &outcome)
{
    const Stamp now = stampOf(m_path);
    if (now == m_stamp)
        return;
    m_stamp = now;
    QFile file(m_path);
    if (!now.exists || !file.open(QIODevice::ReadOnly))
        return; // gone: what this run knows is written afresh
    const QVariantMap before = m_known;
    takeContent(readInSlices(file));
    for (auto it = m_known.cbegin(); it != m_known.cend(); ++it) {
        if (!it.key().startsWith(prefix))
            continue;
        const auto had = before.constFind(it.key());
        if (had == before.cend() || *had != it.value())
            outcome.changedElsewhere.insert(it.key(), it.value());
    }
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (it.key().startsWith(prefix) && !m_known.contains(it.key()))
            outcome.removedElsewhere.append(it.key());
    }
}

PreferenceWrite SettingsPreferenceBackend::locked(const QString &prefix,
                                                  const std::function<std::optional<QVariant>(QVariantMap &)> &change)
{
    if (!m_loaded)
        load();
    PreferenceWrite outcome;
    if (m_blocked) {
        change(m_known);
        outcome.error = m_blockedWhy;
        return outcome;
    }
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QLockFile lock(m_path + QStringLiteral(".lock"));
    lock.setStaleLockTime(staleLockMs);
    if (!lock.tryLock(lockWaitMs)) {
        change(m_known);
        if (lock.error() == QLockFile::LockFailedError) {
            outcome.error = QStringLiteral("another Quarrow window kept it locked");
        } else {
            // QLockFile keeps the system's reason to itself: a file made in its place tells it.
            QFile probe(lock.fileName() + QStringLiteral(".probe"));
            outcome.error = probe.open(QIODevice::WriteOnly) ? QStringLiteral("its lock file could not be made")
                                                             : probe.errorString();
            probe.remove();
        }
        qCWarning(lcSettingsPreferenceBackend).noquote() << "Could not lock" << m_path << ":" << outcome.error;
        return outcome;
    }
    recheck(prefix, outcome);
    outcome.merged = change(m_known);
    outcome.ok = replaceFile(outcome.error);
    return outcome;
}

namespace {

// QSettings says only that it could not write: the same bytes written by hand tell why.
QString writeFailure(const QString &path, qint64 bytes)
{
    QFile probe(path);
    QString why;
    if (!probe.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return probe.errorString();
    const QByteArray block(64 * 1024, ' ');
    for (qint64 left = std::max<qint64>(bytes, 1); left > 0 && why.isEmpty(); left -= block.size()) {
        if (probe.write(block.constData(), std::min<qint64>(left, block.size())) < 0 || !probe.flush())
            why = probe.errorString();
    }
    probe.close();
    probe.remove();
    return why.isEmpty() ? QStringLiteral("the file could not be written") : why;
}

qint64 approximateBytes(const QVariantMap &known)
{
    qint64 bytes = 0;
    for (auto it = known.cbegin(); it != known.cend(); ++it) {
        bytes += it.key().size() + 4;
        if (it.value().typeId() == QMetaType::QStringList) {
            for (const QString &text : it.value().toStringList())
                bytes += text.size() + 4;
        } else {
            bytes += it.value().toString().size();
        }
    }
    return bytes;
}

} // namespace

bool SettingsPreferenceBackend::replaceFile(QString &error)
{
    // QSettings writes the entries to a file of its own beside this one, which then takes
    // this one's place in one rename: a reader never sees half a file.
    const QString replacement = m_path + QStringLiteral(".new");
    QFile::remove(replacement);
    {
        QSettings settings(replacement, QSettings::IniFormat);
        for (auto it = m_known.cbegin(); it != m_known.cend(); ++it)
            settings.setValue(it.key(), it.value());
        settings.sync();
        if (settings.status() != QSettings::NoError) {
            QFile::remove(replacement);
            error = writeFailure(replacement, approximateBytes(m_known));
            QFile::remove(replacement);
            qCWarning(lcSettingsPreferenceBackend).noquote() << "Could not write" << replacement << ":" << error;
            return false;
        }
    }
    if (!QFileInfo::exists(replacement)) {
        // QSettings makes no file for no entries.
        QFile empty(replacement);
        if (!empty.open(QIODevice::WriteOnly)) {
            error = empty.errorString();
            return false;
        }
    }
    if (QFileInfo::exists(m_path))
        QFile::setPermissions(replacement, QFile::permissions(m_path));
    if (std::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(m_path).constData()) != 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(replacement);
        qCWarning(lcSettingsPreferenceBackend).noquote() << "Could not replace" << m_path << ":" << error;
        return false;
    }
    m_stamp = stampOf(m_path);
    return true;
}

} // namespace quarrow
