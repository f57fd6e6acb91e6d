// Opening a 100 MB preference file (what start-up does before the first frame) and its first
// write, against a small file, in the same run; QSettings' own reading of the same file is
// printed beside it. Figures are printed, never asserted.

#include "utils/functions.h"
#include "utils/store/platform_services.h"
#include "utils/store/preference_store.h"
#include "utils/store/records.h"
#include "utils/store/settings_file_reader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>

using namespace quarrow;

namespace {

const QString prefix = QStringLiteral("quarrowv1_");

// A file of `count` saved connections, written by QSettings itself.
QString makeFile(const QString &path, int count)
{
    QStringList texts;
    texts.reserve(count);
    for (int i = 0; i < count; ++i) {
        ConnectionData r;
        r.key = Utils::newKey();
        r.name = QStringLiteral("Connection number %1, \"quoted\"; with a long name").arg(i);
        r.host = QStringLiteral("db-%1.example.internal").arg(i);
        r.database = QStringLiteral("app");
        r.username = QStringLiteral("viewer");
        r.createdDate = 1700000000000 + i;
        if (i % 3 == 0) {
            r.sshTunnel = SSHTunnelData{};
            r.sshTunnel->key = Utils::newKey();
            r.sshTunnel->sshHost = QStringLiteral("jump.example");
        }
        texts.append(r.toJson());
    }
    QSettings settings(path, QSettings::IniFormat);
    settings.setValue(prefix + QStringLiteral("connection"), texts);
    settings.setValue(prefix + QStringLiteral("appearanceDark"), true);
    settings.sync();
    return path;
}

double ms(const QElapsedTimer &timer) { return timer.nsecsElapsed() / 1e6; }

void measure(const char *label, const QString &path)
{
    const qint64 size = QFileInfo(path).size();
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    const QByteArray bytes = file.readAll();

    QElapsedTimer timer;
    timer.start();
    const SettingsFileContent content = SettingsFileReader::read(bytes);
    const double reader = ms(timer);

    timer.restart();
    SettingsPreferenceBackend backend(path);
    PreferenceStore store(backend, prefix);
    const double open = ms(timer);
    timer.restart();
    const int connections = Utils::readConnections(store).size();
    const double records = ms(timer);
    timer.restart();
    bool written = false;
    Utils::addFavourite(store, QStringLiteral("public.t"), QStringLiteral("k")).then([&](bool ok) { written = ok; });
    const double firstWrite = ms(timer);

    // A copy: QSettings would otherwise answer from what it cached when it wrote the file.
    const QString copy = path + QStringLiteral(".copy");
    QFile::copy(path, copy);
    timer.restart();
    QSettings qsettings(copy, QSettings::IniFormat);
    const int keys = qsettings.allKeys().size();
    const double qt = ms(timer);

    std::printf("%-6s %8.1f MB  %7d connections  reader %8.1f ms  open %8.1f ms  records %8.1f ms  "
                "first write %8.1f ms (%s)  | QSettings alone %8.1f ms (%d keys, complete: %s)\n",
                label, size / 1e6, connections, reader, open, records, firstWrite, written ? "ok" : "FAILED", qt,
                keys, content.complete() ? "yes" : "no");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    measure("small", makeFile(dir.filePath(QStringLiteral("small.ini")), 300));
    measure("100MB", makeFile(dir.filePath(QStringLiteral("large.ini")), 210000));
    return 0;
}
