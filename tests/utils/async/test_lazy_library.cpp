// The libraries that only connecting, mailing and the keychain need are no part of the
// library's start-up: it does not link them, the window's first frame opens none of them, the
// idle window then opens the connectors' (libpq, libssh) but not the mailer's, and the first
// keychain request opens the keychain module (and with it QtKeychain).

#include "entry/main.h"
#include "pg_fixture.h"
#include "test_support.h"
#include "utils/async/lazy_library.h"
#include "utils/store/keychain_credential_store.h"
#include "utils/store/platform_services.h"
#include "utils/store/preference_store.h"

#include <QTest>

#include <array>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <memory>

using namespace quarrow;

namespace {

// Whether a shared object whose file name starts with `prefix` is in the process.
bool processHas(const char *prefix)
{
    struct Search {
        const char *prefix;
        bool found = false;
    } search{prefix};
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            auto *s = static_cast<Search *>(data);
            const char *name = info->dlpi_name ? info->dlpi_name : "";
            const char *slash = std::strrchr(name, '/');
            const char *file = slash ? slash + 1 : name;
            s->found = s->found || std::strncmp(file, s->prefix, std::strlen(s->prefix)) == 0;
            return 0;
        },
        &search);
    return search.found;
}

// The DT_NEEDED entries of the shared object that holds `address`.
QStringList neededBy(const void *address)
{
    Dl_info info{};
    if (!dladdr(address, &info))
        return {};
    void *handle = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    link_map *map = nullptr;
    if (!handle || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map)
        return {};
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
    dlclose(handle);
    return names;
}

} // namespace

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
        QVERIFY2(needed.contains(QStringLiteral("libQt6Widgets.so.6")), qPrintable(needed.join(' ')));
        for (const QString &name : needed) {
            for (const char *lazy : {"libpq.", "libssh.", "libcurl.", "libcrypto.", "libssl.", "libQt6Network.",
                                     "libqt6keychain.", "libquarrow_keychain."})
                QVERIFY2(!name.startsWith(QLatin1String(lazy)), qPrintable(name));
        }
    }

    void theFirstFrameOpensNoneAndTheIdleWindowOpensTheConnectors()
    {
        // As the program registers it before its window.
        Services::registerCredentialStore(makeSystemCredentialStore(QStringLiteral("QuarrowLazyLibrary")));
        SettingsPreferenceBackend backend(testsupport::temporaryIniPath());
        PreferenceStore prefs(backend, QStringLiteral("quarrowv1_"));
        auto *root = new MyApp(prefs);
        std::unique_ptr<ProviderScope> scope(buildProvider(prefs, root));
        // What was loaded when the window's first frame was painted (on its first update request).
        struct FirstFrame : QObject {
            std::optional<std::array<bool, 4>> loaded;
            bool eventFilter(QObject *, QEvent *event) override
            {
                if (event->type() == QEvent::UpdateRequest && !loaded)
                    loaded = {pgLibraryLoaded(), sshLibraryLoaded(), curlLibraryLoaded(), keychainLibraryLoaded()};
                return false;
            }
        } firstFrame;
        scope->installEventFilter(&firstFrame);
        scope->resize(1000, 720);
        scope->show();
        QVERIFY(QTest::qWaitForWindowExposed(scope.get()));
        QTRY_VERIFY(firstFrame.loaded.has_value());
        QCOMPARE(*firstFrame.loaded, (std::array<bool, 4>{false, false, false, false}));
        // Nor did anything else bring them in (a plugin, a library of Qt's). This test links
        // QtNetwork for its servers; test_package checks the program itself.
        for (const char *lazy : {"libqt6keychain.", "libquarrow_keychain."})
            QVERIFY2(!processHas(lazy), lazy);

        // Then, with nothing asked of it, the window opens what connecting needs, and only that.
        QTRY_VERIFY(pgLibraryLoaded() && sshLibraryLoaded());
        QVERIFY(!curlLibraryLoaded());
        QVERIFY(!keychainLibraryLoaded());
        auto connection = testsupport::runTask(PgConnection::open(pgfixture::params()));
        QVERIFY2(connection && *connection, "the fixture refused the connection");
        QVERIFY(!curlLibraryLoaded());
        QVERIFY(testsupport::runVoidTask((*connection)->close()));
        scope.reset();
    }

    void aKeychainRequestOpensTheKeychainModule()
    {
        QVERIFY(!keychainLibraryLoaded());
        KeychainCredentialStore store(QStringLiteral("QuarrowLazyLibrary"));
        const auto read = testsupport::runTask(store.read(QStringLiteral("absent/password")));
        QVERIFY2(read, "the keychain never answered");
        QCOMPARE(read->status, CredentialResult::Status::NotFound);
        QVERIFY(keychainLibraryLoaded());
        QVERIFY(processHas("libqt6keychain."));
    }
};

QTEST_MAIN(TestLazyLibrary)
#include "test_lazy_library.moc"
