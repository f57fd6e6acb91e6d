#pragma once

#include "quarrow_export.h"
#include "utils/postgres_connector.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

class QStackedWidget;

namespace quarrow {

class CardListView;
class FailureView;
class PillPage;
class PostgresConnector;
class PreferenceStore;
class TableListModel;

// The base tables of the selected connection's database, each with its favourite heart.
class QUARROW_EXPORT TablesScreen : public QWidget {
    Q_OBJECT
public:
    enum class View {
        NoConnector, // the empty-state view
        Loading,     // the table list is being fetched
        List,        // one card per table (possibly none)
        Failed,      // the list could not be fetched: why, and a way to try again
    };
    Q_ENUM(View)

    explicit TablesScreen(PreferenceStore &preferences, QWidget *parent = nullptr);
    ~TablesScreen() override;

    View view() const { return m_view; }
    // Stored favourite entries (JSON texts) as last read.
    QStringList favourites() const { return m_favourites; }
    CardListView *list() const { return m_list; }
    TableListModel *tableModel() const { return m_model; }
    PillPage *page() const { return m_page; }
    // nullptr until the list could not be fetched once.
    FailureView *failureView() const { return m_failure; }
    // Why the list is not shown, while the view is Failed.
    std::optional<ConnectorFailure> failure() const { return m_lastFailure; }

Q_SIGNALS:
    void viewChanged(TablesScreen::View view);
    void favouritesChanged(const QStringList &favourites);

protected:
    bool event(QEvent *event) override;

private:
    void open();
    void buildContent();
    QWidget *pageFor(View view);
    void setView(View view);
    QString failureNote() const;
    // The stored entries of the selected connection, in stored order.
    QStringList storedFavourites() const;
    void setFavourites(const QStringList &favourites);
    void updateFavouriteMarks();
    void toggleFavourite(int row);
    void showTableDetails(int row);
    void requestTables();
    void startRequestAfterPaint(const std::shared_ptr<PostgresConnector> &connector);
    void startRequest(const std::shared_ptr<PostgresConnector> &connector);
    void finishTables(ConnectorOutcome<CatalogueListing> outcome);

    static QCoro::Task<void> tablesTask(QPointer<TablesScreen> self, std::shared_ptr<PostgresConnector> connector);
    static QCoro::Task<void> askPassphraseTask(QPointer<TablesScreen> self, QString privateKeyPath);
    static QCoro::Task<void> trustHostKeyTask(QPointer<TablesScreen> self, PreferenceStore *preferences,
                                              ConnectorFailure::HostKeyChange change);
    static QCoro::Task<void> toggleTask(QPointer<TablesScreen> self, PreferenceStore *preferences, QString table,
                                        QString connectionKey, bool wasFavourite);

    PreferenceStore &m_preferences;
    bool m_opened = false;
    bool m_requestRunning = false;
    QStringList m_favourites;
    CatalogueListing m_tables; // as listed, in the list's order
    std::optional<ConnectorFailure> m_lastFailure;
    View m_view = View::NoConnector;

    PillPage *m_page = nullptr;
    QStackedWidget *m_stack = nullptr;
    QWidget *m_noData = nullptr; // made when first shown, as is m_failure
    QWidget *m_spinnerPage = nullptr;
    CardListView *m_list = nullptr;
    FailureView *m_failure = nullptr;
    TableListModel *m_model = nullptr;
};

} // namespace quarrow
