#include "app_delegate.h"
#include "command_line.h"
#include "main_window.h"
#include "quit_signals.h"
#include "single_instance.h"
#include "utils/async/detached.h"
#include "widgets/quarrow_style.h"

#include <QApplication>
#include <QCoro/QCoroTask>

#include <fontconfig/fontconfig.h>

#include <thread>

int main(int argc, char *argv[])
{
    if (const std::optional<int> answered = CommandLine::answer(argc, argv))
        return *answered;

    // fontconfig reads its configuration (hundreds of files) when the program first asks for a
    // font, which the window's first layout does. Connecting to the display needs no font, so the
    // configuration is read on a thread of its own meanwhile; fontconfig keeps one, whichever
    // thread set it up, and the thread is done long before the program ends.
    const std::jthread fontConfiguration([] { FcInit(); });
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quarrow"));
    QApplication::setApplicationName(QStringLiteral("Quarrow"));
    QApplication::setDesktopFileName(QStringLiteral("app.quarrow.Quarrow"));
    // The style before the window: the window's menu bar takes its icons from it.
    QApplication::setStyle(new quarrow::QuarrowStyle);
    MainWindow *shown = nullptr;
    SingleInstance instance;
    if (instance.claim([&shown] {
            if (!shown || !shown->isVisible())
                return; // still starting: it comes forward when it shows
            shown->setWindowState((shown->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
            shown->show();
            shown->raise();
            shown->activateWindow();
        })
        == SingleInstance::Claim::AnsweredByRunning)
        return 0;
    AppDelegate delegate;
    MainWindow window;
    shown = &window;
    QuitSignals quitSignals; // SIGTERM, SIGINT, SIGHUP and the session's end: the window's own Quit
    quitSignals.routeTo(&window);
    // Shown only after the library has applied the saved appearance: no light first frame.
    quarrow::startDetached([](MainWindow &w) -> QCoro::Task<void> {
        co_await w.awakeFromNib();
        w.show();
    }(window));
    return QApplication::exec();
}
