#include "single_instance.h"

#include <QDir>
#include <QLocalSocket>
#include <QLockFile>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <unistd.h>

Q_LOGGING_CATEGORY(lcSingleInstance, "SingleInstance")

namespace {
const QByteArray raiseRequest = QByteArrayLiteral("raise\n");
}

SingleInstance::SingleInstance(QString socketPath, QObject *parent) : QObject(parent), m_socketPath(std::move(socketPath)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultSocketPath()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty())
        return runtime + QStringLiteral("/quarrow.socket");
    return QDir::tempPath() + QStringLiteral("/quarrow-%1.socket").arg(::getuid());
}

bool SingleInstance::askRunning()
{
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(answerWaitMs))
        return false;
    socket.write(raiseRequest);
    if (!socket.waitForBytesWritten(answerWaitMs))
        return false;
    // The running instance closes once it has read the request: then it has come forward.
    socket.waitForDisconnected(answerWaitMs);
    return true;
}

SingleInstance::Claim SingleInstance::claim(std::function<void()> raise)
{
    m_raise = std::move(raise);
    QLockFile starting(m_socketPath + QStringLiteral(".lock"));
    starting.setStaleLockTime(0); // only a lock of a process that is gone counts as stale
    const bool locked = starting.tryLock(answerWaitMs * 2);
    if (askRunning())
        return Claim::AnsweredByRunning;
    if (!locked)
        qCWarning(lcSingleInstance).noquote() << "Could not take" << starting.fileName() << "; listening anyway";
    // Nobody answers on it: a socket left by a process that ended without closing it.
    QLocalServer::removeServer(m_socketPath);
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_socketPath)) {
        qCWarning(lcSingleInstance).noquote() << "Later launches cannot reach this window:" << m_server->errorString();
        m_server.reset();
        return Claim::First;
    }
    connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *peer = m_server->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                if (!peer->canReadLine()) {
                    if (peer->bytesAvailable() > raiseRequest.size())
                        peer->abort(); // not ours
                    return;
                }
                const bool asked = peer->readLine(raiseRequest.size() + 1) == raiseRequest;
                peer->disconnectFromServer();
                if (asked && m_raise)
                    m_raise();
            });
        }
    });
    return Claim::First;
}
