#pragma once

#include "quarrow_export.h"
#include "utils/pg/pg_client.h"
#include "utils/postgres_connector.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <array>
#include <chrono>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QStackedWidget;
class QTableView;

namespace quarrow {

class ChoiceChip;
class FailureView;
class InputDecoration;
class NoData;
class PostgresConnector;
class RowsGrid;
class RowsModel;
class TitleBar;

// The rows of one table in a grid, with a local search, the row-limit choices and the count.
class QUARROW_EXPORT TableDetailsScreen : public QWidget {
    Q_OBJECT
public:
    // What the content area shows.
    enum class View {
        Nothing,   // no connector
        Loading,   // the row request runs
        Failed,    // the row request failed: the message and its cause
        Searching, // a submitted search waits for its application
        Rows,      // info bar and grid
        NoRows,    // info bar and the empty-state view
    };
    Q_ENUM(View)

    static constexpr int cellMaxWidth = 250;
    static constexpr std::array<qint64, 5> maxRowsChoices{100, 200, 300, 400, 500};

    // A table known by its qualified name only (a favourite): the connector resolves it.
    explicit TableDetailsScreen(const QString &tableName, QWidget *parent = nullptr,
                                std::chrono::milliseconds searchDelay = std::chrono::milliseconds(700));
    // A table as the catalogue listed it; titled with its qualified name.
    explicit TableDetailsScreen(const CatalogueTable &table, QWidget *parent = nullptr,
                                std::chrono::milliseconds searchDelay = std::chrono::milliseconds(700));
    ~TableDetailsScreen() override;

    QString tableName() const { return m_tableName; }
    View view() const { return m_view; }
    qint64 rowCount() const { return m_rowCount; }
    // Why the count is unknown, once the count request has failed.
    std::optional<ConnectorFailure> countFailure() const { return m_countFailure; }
    // Why the rows are not shown, while the view is Failed.
    std::optional<ConnectorFailure> rowsFailure() const;
    qint64 selectedMaximum() const { return m_selectedMaximum; }
    QString appliedQuery() const { return m_appliedQuery; }
    QString sortColumn() const { return m_sortColumn; }
    bool descending() const { return m_descending; }

    TitleBar *titleBar() const { return m_titleBar; }
    QLineEdit *searchField() const { return m_searchField; }
    InputDecoration *searchDecoration() const { return m_searchDecoration; }
    ChoiceChip *maxRowsButton(qint64 value) const;
    QLabel *countLabel() const { return m_countLabel; }
    QTableView *grid() const;
    RowsModel *rowsModel() const { return m_model; }
    FailureView *failureView() const { return m_failedPage; }

Q_SIGNALS:
    // The content area changed what it shows (after the grid was filled, for View::Rows).
    void viewChanged(TableDetailsScreen::View view);
    void rowCountChanged(qint64 count);
    void appliedQueryChanged(const QString &query);

protected:
    bool event(QEvent *event) override;

private:
    struct RowRequest {
        quint64 generation = 0;
        bool running = true;
        std::shared_ptr<const QList<PgRow>> rows; // null: the fetch failed
        std::optional<ConnectorFailure> failure;  // also when the connection could not be opened
    };

    TableDetailsScreen(const QString &tableName, std::optional<CatalogueTable> listed, QWidget *parent,
                       std::chrono::milliseconds searchDelay);
    void open();
    void buildPage();
    void initialize();
    void build();
    void requestRows();
    void buildResultView();
    void showContent();
    void setView(View view);
    void startRowRequest(std::shared_ptr<PostgresConnector> connector, qint64 limit);
    void finishRowRequest(quint64 generation, ConnectorOutcome<std::optional<QList<PgRow>>> outcome);
    // `took`: how long the count ran, which a time-out names.
    void finishCount(ConnectorOutcome<qint64> outcome, std::chrono::milliseconds took = {});
    QString countUnknownText() const;
    QWidget *showInfo();
    QWidget *buildSearch();
    ChoiceChip *buildMaxRowsButton(qint64 value);
    void fillGrid();
    void sortBy(int section);
    void submitSearch();
    void clearSearch();
    void showMoreDialog(const QString &text);

    void setRowCount(qint64 count);
    void setSelectedMaximum(qint64 value);
    void setAppliedQuery(const QString &query);

    static QCoro::Task<void> countTask(QPointer<TableDetailsScreen> self, std::shared_ptr<PostgresConnector> connector,
                                       QString table, std::optional<CatalogueTable> listed);
    static QCoro::Task<void> rowsTask(QPointer<TableDetailsScreen> self, quint64 generation,
                                      std::shared_ptr<PostgresConnector> connector, QString table,
                                      std::optional<CatalogueTable> listed, bool descending, qint64 limit,
                                      QString orderBy);
    static QCoro::Task<void> moreDialogTask(QPointer<QWidget> context, QString text);

    const QString m_tableName;
    const std::optional<CatalogueTable> m_listed;
    const std::chrono::milliseconds m_searchDelay;
    bool m_opened = false;
    bool m_countPending = false;
    std::weak_ptr<PostgresConnector> m_asked; // the connector of the latest requests

    qint64 m_rowCount = 0;
    std::optional<ConnectorFailure> m_countFailure;
    std::chrono::milliseconds m_countTook{};
    qint64 m_selectedMaximum = 100;
    QString m_appliedQuery;
    QString m_sortColumn;
    bool m_descending = false;
    std::optional<RowRequest> m_request;
    qint64 m_requestLimit = 0;
    quint64 m_generation = 0;
    // Submitted searches whose delayed application has not run yet, and the era they belong
    // to: clearing the field or submitting it empty ends that era.
    int m_pendingSearches = 0;
    quint64 m_searchEra = 0;
    // What the grid holds, so that rebuilds that change nothing keep it (and its scroll).
    quint64 m_gridGeneration = 0;
    QString m_gridSearch;
    bool m_gridFilled = false;
    View m_view = View::Nothing;
    bool m_searchFocusPending = false;

    TitleBar *m_titleBar = nullptr;
    QStackedWidget *m_content = nullptr;
    QWidget *m_nothingPage = nullptr;
    QWidget *m_spinnerPage = nullptr;
    FailureView *m_failedPage = nullptr;
    QWidget *m_resultPage = nullptr;
    QStackedWidget *m_resultStack = nullptr;
    QLineEdit *m_searchField = nullptr;
    InputDecoration *m_searchDecoration = nullptr;
    QList<ChoiceChip *> m_maxRowsButtons;
    QLabel *m_countLabel = nullptr;
    RowsGrid *m_grid = nullptr;
    QWidget *m_noData = nullptr;
    RowsModel *m_model = nullptr;
};

} // namespace quarrow
