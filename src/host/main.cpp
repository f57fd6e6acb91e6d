#include "app_delegate.h"
#include "command_line.h"
#include "main_window.h"
#include "widgets/quarrow_style.h"

#include <QApplication>
#include <QCoro/QCoroTask>

int main(int argc, char *argv[])
{
    if (const std::optional<int> answered = CommandLine::answer(argc, argv))
        return *answered;

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quarrow"));
    QApplication::setApplicationName(QStringLiteral("Quarrow"));
    QApplication::setDesktopFileName(QStringLiteral("app.quarrow.Quarrow"));
    // The style before the window: the window's menu bar takes its icons from it.
    QApplication::setStyle(new quarrow::QuarrowStyle);
    AppDelegate delegate;
    MainWindow window;
    // Shown only after the library has applied the saved appearance: no light first frame.
    [](MainWindow &w) -> QCoro::Task<void> {
        co_await w.awakeFromNib();
        w.show();
    }(window);
    return QApplication::exec();
}
