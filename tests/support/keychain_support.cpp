/*
 * Reads the Secret Service through the secret-tool program and gives a test function a credential
 * store under a random service name. The lookups share one blocking process runner, while open()
 * and close() work through the globally registered store, so close() must follow open().
 */
#include "keychain_support.h"

#include "test_support.h"
#include "utils/store/credential_store.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUuid>

namespace testsupport {

QString runSecretTool(const QStringList &arguments, int *exitCode)
{
    QProcess process;
    // Error text joins the output, so a caller that needs only the secret must check the exit code
    // first.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("secret-tool"), arguments);
    if (!process.waitForFinished(10000))
        qWarning("secret-tool did not finish");
    if (exitCode)
        *exitCode = process.exitCode();
    return QString::fromUtf8(process.readAll());
}

std::optional<QString> keychainSecret(const QString &service, const QString &name)
{
    int exitCode = 0;
    const QString out = runSecretTool({QStringLiteral("lookup"), QStringLiteral("server"), service,
                                       QStringLiteral("user"), name},
                                      &exitCode);
    if (exitCode != 0)
        return std::nullopt;
    return out;
}

qint64 lockableKeyringDaemon()
{
    const QString address = env("QUARROW_TEST_KEYRING_LOCKABLE_BUS");
    // For example, "unix:path=/run/x/bus,guid=1f" gives "/run/x/bus,guid=1f" after the first cut
    // and "/run/x/bus" after the second.
    const QString socket = address.section(QLatin1Char('='), 1).section(QLatin1Char(','), 0, 0);
    QFile file(QFileInfo(socket).absolutePath() + QStringLiteral("/lockable-keyring.pid"));
    if (socket.isEmpty() || !file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().trimmed().toLongLong();
}

bool OwnKeychainService::fixtureRan() { return env("QUARROW_TEST_KEYRING") == QLatin1String("1"); }

QString OwnKeychainService::open()
{
    m_name = QStringLiteral("QuarrowTest-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    quarrow::Services::registerCredentialStore(quarrow::makeSystemCredentialStore(m_name));
    return m_name;
}

QString OwnKeychainService::close()
{
    // Removal goes through the registered store, so it has to come before unregistering; an empty
    // result means the task did not finish.
    const auto removed = runTask(quarrow::Services::credentialStore().removeAll());
    quarrow::Services::registerCredentialStore(nullptr);
    if (!removed)
        return QStringLiteral("removing the test's keychain entries did not finish");
    return removed->ok() ? QString() : removed->error;
}

} // namespace testsupport
