#include "pg_error.h"

namespace quarrow {

PgError::PgError(const QString &message, const QString &sqlState)
    : std::runtime_error(message.toStdString()), m_sqlState(sqlState)
{
}

QString PgError::message() const { return QString::fromStdString(what()); }

} // namespace quarrow
