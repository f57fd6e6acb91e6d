#include "keychain_support.h"

#include <QProcess>

namespace testsupport {

QString runSecretTool(const QStringList &arguments, int *exitCode)
{
    QProcess process;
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

} // namespace testsupport
