#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>

#include <optional>

namespace quarrow {
struct PackageInfoData;
}

// The few options the program answers by itself, before any window or display exists.
// Everything else on the command line (Qt's own -platform, -style, ...) is left to Qt.
class CommandLine {
public:
    enum class Request { Start, ShowVersion, ShowHelp };

    CommandLine();

    // `arguments` begins with the program name, as QCoreApplication::arguments() does.
    Request parse(const QStringList &arguments);
    QString helpText() const { return m_parser.helpText(); }

    static QString versionText(const quarrow::PackageInfoData &package);

    // Prints the version or the help when asked to and gives the exit code; nothing when the
    // program should start. Needs no display.
    static std::optional<int> answer(int argc, char *argv[]);

private:
    QCommandLineParser m_parser;
    QCommandLineOption m_help;
    QCommandLineOption m_version;
};
