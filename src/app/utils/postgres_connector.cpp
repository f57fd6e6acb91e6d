#include "postgres_connector.h"

namespace quarrow {

PostgresConnector::PostgresConnector(QObject *parent) : QObject(parent) {}
PostgresConnector::~PostgresConnector() = default;

} // namespace quarrow
