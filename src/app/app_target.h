#pragma once

#include "quarrow_export.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace quarrow {

class PostgresConnector;

// The state of browsing: selected connection, its connector, the row limit. Memory only.
// Every setter stores and then notifies, without comparing with the old value.
class QUARROW_EXPORT AppTarget : public QObject {
    Q_OBJECT
public:
    explicit AppTarget(QObject *parent = nullptr);
    ~AppTarget() override;

    const std::shared_ptr<PostgresConnector> &connector() const { return m_connector; }
    const std::optional<QString> &selected() const { return m_selected; }
    qint64 maxRows() const { return m_maxRows; }

    void setConnector(std::shared_ptr<PostgresConnector> connector);
    void setSelected(std::optional<QString> selected);
    void setMaxRows(qint64 maxRows);

    // The state of the registry above the widget, created on first lookup (nullptr outside one).
    static AppTarget *of(const QWidget *widget);

Q_SIGNALS:
    void changed();

private:
    std::shared_ptr<PostgresConnector> m_connector;
    std::optional<QString> m_selected;
    qint64 m_maxRows = 100;
};

} // namespace quarrow
