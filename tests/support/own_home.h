// main() of a test that starts the host (start-up reads the user's settings file, which no
// other run may share) or that looks through the home for what the program left there (where
// other programs, a compiler's cache among them, write meanwhile): the run gets a home of its own.
#pragma once

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace testsupport {

template<typename Test, typename Application = QApplication>
int runInOwnHome(int argc, char **argv)
{
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    qputenv("HOME", QFile::encodeName(home.path()));
    Application app(argc, argv);
    Test test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace testsupport
