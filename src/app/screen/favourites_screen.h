#pragma once

#include "quarrow_export.h"

#include <QStringList>
#include <QWidget>

class QStackedWidget;

namespace quarrow {

class CardListView;
class PillPage;
class PreferenceStore;
class TableListModel;

// The favourite tables of the selected connection, in the order they were marked.
class QUARROW_EXPORT FavouritesScreen : public QWidget {
    Q_OBJECT
public:
    enum class View {
        NoData, // no connector, or no favourites
        List,
    };
    Q_ENUM(View)

    explicit FavouritesScreen(PreferenceStore &preferences, QWidget *parent = nullptr);
    ~FavouritesScreen() override;

    View view() const { return m_view; }
    QStringList favourites() const { return m_favourites; }
    CardListView *list() const { return m_list; }
    TableListModel *tableModel() const { return m_model; }
    PillPage *page() const { return m_page; }

protected:
    bool event(QEvent *event) override;

private:
    void open();
    void readFavourites();
    void followStoredFavourites();
    void buildContent();
    QWidget *noDataPage();
    void showTableDetails(const QString &table);

    PreferenceStore &m_preferences;
    bool m_opened = false;
    QStringList m_favourites;
    View m_view = View::NoData;

    PillPage *m_page = nullptr;
    QStackedWidget *m_stack = nullptr;
    QWidget *m_noData = nullptr; // made when first shown
    CardListView *m_list = nullptr;
    TableListModel *m_model = nullptr;
};

} // namespace quarrow
