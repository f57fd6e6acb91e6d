#include "quit_signals.h"

#include "utils/functions.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#if QT_CONFIG(sessionmanager)
#include <QSessionManager>
#endif

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcQuitSignals, "QuitSignals")

namespace {

constexpr std::array quitSignals{SIGTERM, SIGINT, SIGHUP};

// Shared with the handlers, which may touch nothing else.
int signalPipe[2] = {-1, -1};
volatile sig_atomic_t quitsReceived = 0;
volatile sig_atomic_t firstQuit = 0;
unsigned int hardLimitSeconds = 0;

// Ends the process as the signal's default action does: the parent sees it end by that signal.
// Raised inside the handler of the same signal, it is delivered once the handler returns.
void endBy(int signal)
{
    struct sigaction standard = {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(signal, &standard, nullptr);
    raise(signal);
}

void onQuitSignal(int signal)
{
    const int savedErrno = errno;
    const sig_atomic_t before = quitsReceived;
    quitsReceived = before + 1;
    if (before > 0) {
        endBy(signal);
        return;
    }
    firstQuit = signal;
    alarm(hardLimitSeconds);
    const unsigned char number = static_cast<unsigned char>(signal);
    // Nothing to do when the pipe is full: the loop has one to read already.
    [[maybe_unused]] const ssize_t written = write(signalPipe[1], &number, 1);
    errno = savedErrno;
}

void onHardLimit(int) { endBy(firstQuit != 0 ? int(firstQuit) : SIGTERM); }

void setHandler(int signal, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
}

QString signalName(int signal)
{
    switch (signal) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QStringLiteral("signal %1").arg(signal);
    }
}

} // namespace

QuitSignals::QuitSignals(std::chrono::seconds hardLimit, QObject *parent) : QObject(parent), m_hardLimit(hardLimit)
{
    if (signalPipe[0] >= 0 || pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qCWarning(lcQuitSignals) << "No pipe for quit signals: they end Quarrow at once";
        return;
    }
    hardLimitSeconds = unsigned(std::max<qint64>(1, hardLimit.count()));
    m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::readSignals);
    setHandler(SIGALRM, onHardLimit);
    for (const int signal : quitSignals)
        setHandler(signal, onQuitSignal);
}

QuitSignals::~QuitSignals()
{
    if (!m_notifier)
        return;
    for (const int signal : quitSignals)
        setHandler(signal, SIG_DFL);
    // A hard limit armed by a quit still applies after this; none is armed otherwise.
    if (quitsReceived == 0)
        setHandler(SIGALRM, SIG_DFL);
}

void QuitSignals::routeTo(QWidget *window)
{
    m_window = window;
    connect(this, &QuitSignals::quitRequested, window, [this] {
        // Closing a window that was never shown quits nothing: the loop is asked to end instead.
        if (m_window && m_window->isVisible())
            m_window->close();
        else
            QCoreApplication::quit();
    });
#if QT_CONFIG(sessionmanager)
    // The session manager waits for the answer to its request to save: the pending stores end
    // first, so that the session's end cannot take a connection with it.
    auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!gui)
        return;
    connect(gui, &QGuiApplication::commitDataRequest, this, [this](QSessionManager &) { finishStoresForSessionEnd(); });
    connect(gui, &QGuiApplication::saveStateRequest, this, [this](QSessionManager &) { finishStoresForSessionEnd(); });
#endif
}

bool QuitSignals::finishStoresForSessionEnd()
{
    quarrow::PendingStores &pending = quarrow::PendingStores::instance();
    if (pending.count() == 0)
        return true;
    qCWarning(lcQuitSignals).noquote() << "The session ends while" << pending.count()
                                       << "connection(s) are being stored: waiting for them";
    QEventLoop loop;
    connect(&pending, &quarrow::PendingStores::allFinished, &loop, &QEventLoop::quit);
    QTimer::singleShot(m_hardLimit, &loop, &QEventLoop::quit);
    loop.exec();
    return pending.count() == 0;
}

void QuitSignals::readSignals()
{
    unsigned char numbers[16];
    const ssize_t got = read(signalPipe[0], numbers, sizeof numbers);
    if (got <= 0)
        return;
    const int signal = numbers[0];
    const int pending = quarrow::PendingStores::instance().count();
    if (pending > 0)
        qCWarning(lcQuitSignals).noquote() << signalName(signal) << ": Quarrow quits once" << pending
                                           << "connection(s) being stored are stored; a second signal ends it at once";
    else
        qCInfo(lcQuitSignals).noquote() << signalName(signal) << ": quitting";
    Q_EMIT quitRequested(signal);
}
