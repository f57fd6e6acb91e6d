#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>

class QSocketNotifier;
class QWidget;

// Quits that bypass the window: SIGTERM, SIGINT and SIGHUP, and the end of the desktop session.
// They take the path of the window's own Quit, which waits for a connection still being stored
// (its record is written after its passwords, and the keychain may be waiting on its unlock
// prompt), instead of ending the process with the record unwritten.
//
// A signal handler may do almost nothing: it writes the signal's number into a pipe, whose
// other end the event loop watches (QSocketNotifier). A second quit signal, or the hard limit
// after the first, ends the process at once as the signal itself would have, from the handler,
// so that even a loop that no longer runs (quitting waits for the settings file) cannot hold it.
// One per process.
class QuitSignals : public QObject {
    Q_OBJECT
public:
    // Longer than the keychain takes to give a job up (KeychainCredentialStore, 2 minutes), after
    // which a store writes its record all the same: the limit ends only what cannot end.
    static constexpr std::chrono::seconds defaultHardLimit{180};

    explicit QuitSignals(std::chrono::seconds hardLimit = defaultHardLimit, QObject *parent = nullptr);
    ~QuitSignals() override; // gives the signals their default dispositions back

    // A quit signal closes the window as its Quit does (it stays while a store is pending), or
    // quits when no window is shown yet; the session's end waits for the pending stores.
    void routeTo(QWidget *window);

    // The session ends (its manager asks the application to save): runs the loop until no
    // connection is being stored, or the hard limit has passed; false when one still is.
    bool finishStoresForSessionEnd();

Q_SIGNALS:
    void quitRequested(int signal);

private:
    void readSignals();

    std::chrono::seconds m_hardLimit;
    QSocketNotifier *m_notifier = nullptr;
    QPointer<QWidget> m_window;
};
