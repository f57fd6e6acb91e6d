// Helpers for tests that look at the Secret Service directly, past the credential store.
#pragma once

#include "utils/store/platform_services.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QStringList>
#include <QTest>

#include <cstdio>
#include <optional>

namespace testsupport {

// Runs secret-tool with the arguments; gives its output (and, when asked, its exit code).
QString runSecretTool(const QStringList &arguments, int *exitCode = nullptr);

// The secret the Secret Service holds for an entry of a service, or nullopt.
std::optional<QString> keychainSecret(const QString &service, const QString &name);

// The process id of the lockable keyring's daemon, found beside its bus socket (keyring.sh);
// 0 when the fixture did not publish it. Stopping it (SIGSTOP) holds every keychain request
// on that bus unanswered, as an unlock prompt that nobody answers does.
qint64 lockableKeyringDaemon();

// The keychain service of one test function, registered as the credential store: each function
// starts with an empty keychain of its own and leaves nothing behind in the shared one.
class OwnKeychainService {
public:
    // Whether the keyring fixture published its Secret Service; check it in initTestCase().
    static bool fixtureRan();
    // A new service, registered as the credential store (call in init()).
    QString open();
    // Removes every entry the service holds and unregisters it (call in cleanup()); the error, if any.
    QString close();

private:
    QString m_name;
};

// main() of a test that must meet the keychain on another session bus than the default:
// libsecret binds to the session bus once per process, so the bus is chosen before anything
// else runs. busVariable names the address the keyring fixture published.
template<typename Test>
int runOnSessionBus(const char *busVariable, int argc, char **argv)
{
    const QByteArray bus = qgetenv(busVariable);
    if (bus.isEmpty()) {
        std::fprintf(stderr, "%s is not set: the keyring fixture did not run\n", busVariable);
        return 1;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
    QCoreApplication app(argc, argv);
    Test test;
    const int result = QTest::qExec(&test, argc, argv);
    quarrow::Services::registerCredentialStore(nullptr);
    return result;
}

} // namespace testsupport
