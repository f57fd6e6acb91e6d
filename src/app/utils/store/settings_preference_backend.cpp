#include "settings_preference_backend.h"

#include "utils/store/settings_file_reader.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

#include <cstdio>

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
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    return {true, info.size(), info.lastModified().toMSecsSinceEpoch()};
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
    m_rewrite = true;
    m_settings.reset();
    const QString copy = keepCopy(original);
    if (copy.isEmpty())
        m_blocked = true;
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
    return write([&](QVariantMap &known) { known.insert(fullKey, value); },
                 [&](QSettings &settings) { settings.setValue(fullKey, value); });
}

bool SettingsPreferenceBackend::removeAll(const QString &prefix)
{
    return write([&](QVariantMap &known) { known.removeIf([&](const auto &entry) { return entry.key().startsWith(prefix); }); },
                 [&](QSettings &settings) {
                     const QStringList keys = settings.allKeys();
                     for (const QString &key : keys) {
                         if (key.startsWith(prefix))
                             settings.remove(key);
                     }
                 });
}

void SettingsPreferenceBackend::recheck()
{
    // Someone else changed the file since: QSettings would read it again on this write.
    const Stamp now = stampOf(m_path);
    if (now == m_stamp)
        return;
    QFile file(m_path);
    if (now.exists && file.open(QIODevice::ReadOnly))
        takeContent(readInSlices(file));
    else
        m_rewrite = true; // gone: what this run knows is written afresh, not just the change
    m_stamp = now;
}

bool SettingsPreferenceBackend::write(const std::function<void(QVariantMap &)> &known,
                                      const std::function<void(QSettings &)> &change)
{
    if (!m_loaded)
        load();
    if (!m_blocked)
        recheck();
    known(m_known);
    if (m_blocked)
        return false;
    if (m_rewrite || (!m_settings && !openSettings()))
        return replaceFile();

    change(*m_settings);
    m_settings->sync();
    const bool ok = m_settings->status() == QSettings::NoError;
    if (!ok) {
        // QSettings never clears its status: a later write needs a fresh object to tell.
        m_settings.reset();
    }
    m_stamp = stampOf(m_path);
    return ok;
}

bool SettingsPreferenceBackend::openSettings()
{
    m_settings = std::make_unique<QSettings>(m_path, QSettings::IniFormat);
    m_settings->allKeys(); // parses every section, so that its status covers the whole file
    if (m_settings->status() != QSettings::FormatError)
        return true;
    QFile file(m_path);
    noteDamage(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray(),
               {QStringLiteral("QSettings could not read it")});
    return false;
}

bool SettingsPreferenceBackend::replaceFile()
{
    if (m_blocked)
        return false;
    // QSettings writes the entries to a file of its own beside this one, which then takes
    // this one's place in one rename.
    const QString replacement = m_path + QStringLiteral(".repair");
    QFile::remove(replacement);
    {
        QSettings settings(replacement, QSettings::IniFormat);
        for (auto it = m_known.cbegin(); it != m_known.cend(); ++it)
            settings.setValue(it.key(), it.value());
        settings.sync();
        if (settings.status() != QSettings::NoError) {
            QFile::remove(replacement);
            qCWarning(lcSettingsPreferenceBackend).noquote() << "Could not write" << replacement;
            return false;
        }
    }
    QFile::setPermissions(replacement, QFile::permissions(m_path));
    if (std::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(m_path).constData()) != 0) {
        QFile::remove(replacement);
        qCWarning(lcSettingsPreferenceBackend).noquote() << "Could not replace" << m_path;
        return false;
    }
    qCInfo(lcSettingsPreferenceBackend).noquote() << "Wrote" << m_path << "afresh with every entry known";
    m_rewrite = false;
    m_settings.reset(); // its cached view of the file is out of date
    m_stamp = stampOf(m_path);
    return true;
}

} // namespace quarrow
