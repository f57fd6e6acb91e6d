/*
 * Holds the browsing state and announces every change through one signal without arguments, so a
 * listener has to read the getters again to learn what moved.
 */
#include "app_target.h"

#include "provider_scope.h"
#include "utils/postgres_connector.h"

namespace quarrow {

AppTarget::AppTarget(QObject *parent) : QObject(parent) {}

AppTarget::~AppTarget() = default;

void AppTarget::setConnector(std::shared_ptr<PostgresConnector> connector)
{
    m_connector = std::move(connector);
    Q_EMIT changed();
}

// An empty optional clears the selection; the connector stays as it was.
void AppTarget::setSelected(std::optional<QString> selected)
{
    m_selected = std::move(selected);
    Q_EMIT changed();
}

void AppTarget::setMaxRows(qint64 maxRows)
{
    m_maxRows = maxRows;
    Q_EMIT changed();
}

AppTarget *AppTarget::of(const QWidget *widget)
{
    ProviderScope *scope = ProviderScope::of(widget);
    return scope ? &scope->appTarget() : nullptr;
}

} // namespace quarrow
