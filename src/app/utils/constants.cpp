#include "constants.h"

#include "build_config.h"
#include "utils/functions.h"

namespace quarrow {

const ConnectionData &Constants::demoConnectionData()
{
    static const ConnectionData demo = [] {
        ConnectionData record;
        record.key = QString::fromLatin1(demoKey);
        record.name = QStringLiteral("Demo Connection");
        record.host = QStringLiteral(QUARROW_DEMO_HOST);
        record.port = QUARROW_DEMO_PORT;
        record.database = QStringLiteral("postgres");
        record.username = QStringLiteral(QUARROW_DEMO_USER);
        record.password = Utils::xorEncrypt(QStringLiteral(QUARROW_DEMO_PASSWORD));
        record.useSSL = true;
        record.savePassword = true;
        record.createdDate = 1763593024988;
        return record;
    }();
    return demo;
}

bool Constants::demoDatabaseIncluded() { return !QUARROW_PACKAGE_BUILD; }

} // namespace quarrow
