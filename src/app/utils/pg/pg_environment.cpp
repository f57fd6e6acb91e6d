/*
 * Clears libpq's variables in two passes, then pins PGTZ; a constructor function runs this at
 * load.
 */
#include "pg_environment.h"

#include <QByteArray>
#include <QList>
#include <QtGlobal>

#include <cstdlib>
#include <unistd.h>

namespace quarrow {

void isolateLibpqEnvironment()
{
    // Names are collected first: unsetenv may shift the entries of environ, so removing during the
    // walk could skip some.
    QList<QByteArray> names;
    for (char **entry = environ; entry && *entry; ++entry) {
        const QByteArray variable(*entry);
        if (variable.startsWith("PG"))
            names.append(variable.left(variable.indexOf('=')));
    }
    for (const QByteArray &name : names)
        unsetenv(name.constData());
    setenv("PGTZ", "UTC", 1);
}

} // namespace quarrow

namespace {
void isolateAtLoad() { quarrow::isolateLibpqEnvironment(); }
} // namespace
Q_CONSTRUCTOR_FUNCTION(isolateAtLoad)
