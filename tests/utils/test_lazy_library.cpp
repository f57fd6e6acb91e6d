// The libraries that only connecting and mailing need are no part of the library's start-up:
// it does not link them, building and showing the whole window opens none of them, and the
// first connection opens libpq (and only libpq) by itself.

#include "main.h"
#include "pg_fixture.h"
#include "test_support.h"
#include "utils/async/lazy_library.h"
#include "utils/store/platform_services.h"
#include "utils/store/preference_store.h"

#include <QTest>

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <memory>

using namespace quarrow;

namespace {

// The DT_NEEDED entries of the shared object that holds `address`.
QStringList neededBy(const void *address)
{
    Dl_info info{};
    if (!dladdr(address, &info))
        return {};
    // RTLD_NOLOAD returns a handle only for an object that is already loaded, so the inspection
    // cannot itself bring in a library.
    void *handle = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    link_map *map = nullptr;
    if (!handle || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map)
        return {};
    // Names are stored as offsets into the string table, and the table's own entry may come after
    // them, hence a first pass for the table and a second for the names.
    const char *strings = nullptr;
    for (const ElfW(Dyn) *entry = map->l_ld; entry->d_tag != DT_NULL; ++entry) {
        if (entry->d_tag == DT_STRTAB)
            strings = reinterpret_cast<const char *>(entry->d_un.d_ptr);
    }
    QStringList names;
    for (const ElfW(Dyn) *entry = map->l_ld; strings && entry->d_tag != DT_NULL; ++entry) {
        if (entry->d_tag == DT_NEEDED)
            names.append(QString::fromLatin1(strings + entry->d_un.d_val));
    }
    // Gives back the reference that dlopen took; the names are already copied into QStrings.
    dlclose(handle);
    return names;
}

} // namespace

// Nothing in this process may open a connection before the second test has made its first checks,
// since a loaded libpq would make them fail.
class TestLazyLibrary : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(pgfixture::available(), "postgres fixture did not publish its address");
        pgfixture::trustFixtureCa();
    }

    void theLibraryLinksNoneOfThem()
    {
        const QStringList needed = neededBy(reinterpret_cast<const void *>(&pgLibraryLoaded));
        // Guards against an empty result: neededBy returns no names when a lookup fails, and the
        // loop below would then pass without checking anything.
        QVERIFY2(needed.contains(QStringLiteral("libQt6Widgets.so.6")), qPrintable(needed.join(' ')));
        for (const QString &name : needed) {
            // The trailing dot ends the library's name: "libpq." matches libpq.so.5 but not
            // libpqxx.so. Only direct dependencies are listed here.
            for (const char *lazy : {"libpq.", "libssh.", "libcurl.", "libcrypto.", "libssl."})
                QVERIFY2(!name.startsWith(QLatin1String(lazy)), qPrintable(name));
        }
    }

    void theWindowOpensNoneAndAConnectionOpensLibpq()
    {
        SettingsPreferenceBackend backend(testsupport::temporaryIniPath());
        PreferenceStore prefs(backend, QStringLiteral("quarrowv1_"));
        auto *root = new MyApp(prefs);
        std::unique_ptr<ProviderScope> scope(buildProvider(prefs, root));
        scope->resize(1000, 720);
        scope->show();
        QVERIFY(QTest::qWaitForWindowExposed(scope.get()));
        // Turns the event loop a little longer, so that work queued while showing the window runs
        // before the checks.
        QTest::qWait(100);
        QVERIFY(!pgLibraryLoaded());
        QVERIFY(!sshLibraryLoaded());
        QVERIFY(!curlLibraryLoaded());

        auto connection = testsupport::runTask(PgConnection::open(pgfixture::params()));
        // The outer value says that the open ended in time, the inner one that it gave a
        // connection.
        QVERIFY2(connection && *connection, "the fixture refused the connection");
        QVERIFY(pgLibraryLoaded());
        QVERIFY(!sshLibraryLoaded());
        QVERIFY(!curlLibraryLoaded());
        QVERIFY(testsupport::runVoidTask((*connection)->close()));
        // The window goes while the preferences it was built on still exist.
        scope.reset();
    }
};

QTEST_MAIN(TestLazyLibrary)
#include "test_lazy_library.moc"
