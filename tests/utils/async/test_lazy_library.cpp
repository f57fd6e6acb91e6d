// The libraries that only connecting, mailing and the keychain need are no part of the
// library's start-up: it does not link them, the window's first frame opens none of them, the
// idle window then opens the connectors' (libpq, libssh), and has OpenSSL do its first-time work,
// but opens not the mailer's, and the first keychain request opens the keychain module (and with
// it QtKeychain).

#include "entry/main.h"
#include "pg_fixture.h"
#include "test_support.h"
#include "utils/async/lazy_library.h"
#include "utils/store/keychain_credential_store.h"
#include "utils/store/platform_services.h"
#include "utils/store/preference_store.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <openssl/core_dispatch.h>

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

// The kinds of algorithm that OpenSSL has asked the watching provider for
// (openssl_watch_provider.cpp), one bit per operation id; none before OpenSSL has loaded it.
unsigned long openSslAskedKinds()
{
    void *provider = dlopen(QUARROW_OPENSSL_WATCH_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (!provider)
        return 0;
    using Asked = unsigned long (*)();
    const auto asked = reinterpret_cast<Asked>(dlsym(provider, "quarrowOpenSslAskedKinds"));
    const unsigned long kinds = asked ? asked() : 0;
    dlclose(provider);
    return kinds;
}

// What SCRAM, TLS and SSH look up.
constexpr std::pair<const char *, int> connectingKinds[] = {
    {"digests", OSSL_OP_DIGEST},
    {"ciphers", OSSL_OP_CIPHER},
    {"MACs", OSSL_OP_MAC},
    {"key derivations", OSSL_OP_KDF},
    {"random generators", OSSL_OP_RAND},
    {"key management", OSSL_OP_KEYMGMT},
    {"key exchanges", OSSL_OP_KEYEXCH},
    {"signatures", OSSL_OP_SIGNATURE},
    {"asymmetric ciphers", OSSL_OP_ASYM_CIPHER},
    {"decoders", OSSL_OP_DECODER},
};

} // namespace

class TestLazyLibrary : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(pgfixture::available(), "postgres fixture did not publish its address");
        pgfixture::trustFixtureCa();
        // This process's OpenSSL configuration adds the watching provider to the default one.
        QVERIFY(m_home.isValid());
        const QString config = m_home.filePath(QStringLiteral("openssl.cnf"));
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("openssl_conf = quarrow_init\n"
                   "[quarrow_init]\nproviders = quarrow_providers\n"
                   "[quarrow_providers]\ndefault = quarrow_default\nwatch = quarrow_watch\n"
                   "[quarrow_default]\nactivate = 1\n"
                   "[quarrow_watch]\nmodule = " QUARROW_OPENSSL_WATCH_PATH "\nactivate = 1\n");
        file.close();
        qputenv("OPENSSL_CONF", QFile::encodeName(config));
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
        QVERIFY(openSslAskedKinds() == 0);
        QTRY_VERIFY(pgLibraryLoaded() && sshLibraryLoaded());
        QVERIFY(!curlLibraryLoaded());
        QVERIFY(!keychainLibraryLoaded());
        // And it has OpenSSL build the tables in which connecting looks its algorithms up
        // (OpenSSL asks each provider for a kind when it builds that kind's table), so that the
        // first connect does not.
        for (const auto &[kind, operation] : connectingKinds)
            QTRY_VERIFY2(openSslAskedKinds() & (1UL << operation), kind);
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

private:
    QTemporaryDir m_home;
};

QTEST_MAIN(TestLazyLibrary)
#include "test_lazy_library.moc"
