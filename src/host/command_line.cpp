#include "command_line.h"

#include "utils/store/platform_services.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>

#include <cstdio>

CommandLine::CommandLine()
    : m_help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Displays help on commandline options.")),
      m_version({QStringLiteral("v"), QStringLiteral("version")}, QStringLiteral("Displays version information."))
{
    m_parser.setApplicationDescription(
        QStringLiteral("A desktop viewer for PostgreSQL databases.\n"
                       "Qt's own options (-platform, -style, -reverse, ...) are accepted too."));
    // Read as compacted short options, Qt's -stylesheet would contain -h and -reverse -v.
    m_parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    m_parser.addOption(m_help);
    m_parser.addOption(m_version);
}

CommandLine::Request CommandLine::parse(const QStringList &arguments)
{
    // Unknown options are not errors here: Qt takes its own from the same list later.
    m_parser.parse(arguments);
    if (m_parser.isSet(m_help))
        return Request::ShowHelp;
    if (m_parser.isSet(m_version))
        return Request::ShowVersion;
    return Request::Start;
}

QString CommandLine::versionText(const quarrow::PackageInfoData &package)
{
    return QStringLiteral("%1 %2 (%3)").arg(package.appName, package.version, package.buildNumber);
}

std::optional<int> CommandLine::answer(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    CommandLine commandLine;
    const Request request = commandLine.parse(arguments);
    if (request == Request::Start)
        return std::nullopt;

    // A core application only: the answer needs the program name and an event loop, no display.
    QCoreApplication app(argc, argv);
    QString text;
    if (request == Request::ShowHelp) {
        text = commandLine.helpText();
    } else {
        const quarrow::BuildPackageInfo packageInfo;
        text = versionText(QCoro::waitFor(packageInfo.fromPlatform())) + QLatin1Char('\n');
    }
    std::fputs(text.toLocal8Bit().constData(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
