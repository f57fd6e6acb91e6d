#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <functional>
#include <memory>

// One Quarrow window per user: a later launch asks the running one to come forward and ends,
// so that two processes never edit the same saved connections side by side by accident. A
// Unix socket of its own, not QLocalServer: the window's start loads no QtNetwork.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Claim { First, AnsweredByRunning };

    // `socketPath`: where the running instance listens, private to the user.
    explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject *parent = nullptr);
    ~SingleInstance() override;

    // In the user's runtime folder (0700), else in the temporary folder under the user's id.
    static QString defaultSocketPath();

    // Asks a running instance to come forward; if none answers, listens for later launches,
    // which then call `raise`. A lock beside the socket makes two launches at once agree.
    Claim claim(std::function<void()> raise);

    static constexpr int answerWaitMs = 2000;

private:
    bool askRunning();
    bool listen();
    void answer();

    QString m_socketPath;
    int m_listening = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::function<void()> m_raise;
};
