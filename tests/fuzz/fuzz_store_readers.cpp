// Fuzz target: the readers of everything the system keeps in the preference store. One input
// is read three ways: as a settings file (SettingsFileReader, and where it claims to have
// understood every line, QSettings must read the same), as the store those entries make
// (Utils::readConnections, readFavourites), and as one record's JSON text. A record that is
// read must come back unchanged from the text its writer makes.

#include "utils/functions.h"
#include "utils/store/preference_backend.h"
#include "utils/store/preference_store.h"
#include "utils/store/records.h"
#include "utils/store/settings_file_reader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace quarrow;

namespace {

const QString prefix = QStringLiteral("quarrowv1_");

[[noreturn]] void fail(const char *what, const QString &detail = {})
{
    std::fprintf(stderr, "fuzz_store_readers: %s %s\n", what, qPrintable(detail.left(500)));
    std::abort();
}

// The entries a file gave, as the store's backend: reading needs nothing else.
class EntriesBackend final : public PreferenceBackend {
public:
    explicit EntriesBackend(QVariantMap entries) : m_entries(std::move(entries)) {}
    QVariantMap readAll(const QString &) override { return m_entries; }
    bool setValue(const QString &, const QVariant &) override { return false; }
    bool removeAll(const QString &) override { return false; }

private:
    QVariantMap m_entries;
};

// Keys QSettings::value() can look up unchanged.
bool isNormalKey(const QString &key)
{
    return !key.isEmpty() && !key.startsWith(u'/') && !key.endsWith(u'/') && !key.contains(QLatin1String("//"));
}

void compareWithQSettings(QByteArrayView bytes, const SettingsFileContent &content)
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/fuzz-settings-XXXXXX"));
    static quint64 counter = 0;
    // A new name each time: QSettings caches what it read per file name.
    const QString path = dir.filePath(QString::number(++counter) + QStringLiteral(".ini"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes.data(), bytes.size()) != bytes.size())
            fail("cannot write", path);
    }
    {
        QSettings settings(path, QSettings::IniFormat);
        const QStringList keys = settings.allKeys();
        if (settings.status() != QSettings::NoError)
            fail("QSettings found an error in a file read as complete");
        for (auto it = content.values.cbegin(); it != content.values.cend(); ++it) {
            if (isNormalKey(it.key()) && settings.value(it.key()) != it.value())
                fail("QSettings reads another value for", it.key());
        }
        if (keys.size() != content.values.size())
            fail("QSettings reads another number of keys");
    }
    QFile::remove(path);
}

void readRecords(const QByteArrayView bytes)
{
    const QString text = QString::fromUtf8(bytes);
    if (const auto record = ConnectionData::fromJson(text)) {
        if (ConnectionData::fromJson(record->toJson()) != record)
            fail("a connection does not read back from its own text", record->toJson());
    }
    if (const auto favourite = FavouriteData::fromJson(text)) {
        if (FavouriteData::fromJson(favourite->toJson()) != favourite)
            fail("a favourite does not read back from its own text", favourite->toJson());
    }
    const QJsonObject object = QJsonDocument::fromJson(bytes.toByteArray()).object();
    if (const auto tunnel = SSHTunnelData::fromJson(object)) {
        const QJsonObject again = QJsonDocument::fromJson(tunnel->toJson(0).toUtf8()).object();
        if (SSHTunnelData::fromJson(again) != tunnel)
            fail("a tunnel does not read back from its own text", tunnel->toJson(0));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    const SettingsFileContent content = SettingsFileReader::read(bytes);
    if (content.complete())
        compareWithQSettings(bytes, content);

    QVariantMap entries;
    for (auto it = content.values.cbegin(); it != content.values.cend(); ++it) {
        if (it.key().startsWith(prefix))
            entries.insert(it.key(), it.value());
    }
    EntriesBackend backend(std::move(entries));
    const PreferenceStore store(backend, prefix);
    for (const ConnectionData &record : Utils::readConnections(store)) {
        Utils::readFavourites(store, record.key);
        Utils::isFavourite(store, record.name, record.key);
    }

    readRecords(bytes);
    return 0;
}
