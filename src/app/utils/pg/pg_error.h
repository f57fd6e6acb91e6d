#pragma once

#include "quarrow_export.h"

#include <QString>

#include <stdexcept>

namespace quarrow {

// Raised by PgConnection::open/execute; connectors catch it and log what().
class QUARROW_EXPORT PgError : public std::runtime_error {
public:
    explicit PgError(const QString &message, const QString &sqlState = {});
    QString message() const;
    QString sqlState() const { return m_sqlState; }

private:
    QString m_sqlState;
};

} // namespace quarrow
