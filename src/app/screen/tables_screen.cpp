#include "tables_screen.h"

#include "app_target.h"
#include "screen/table_details_screen.h"
#include "styles.h"
#include "utils/functions.h"
#include "utils/no_data.h"
#include "utils/postgres_connector.h"
#include "utils/store/preference_store.h"
#include "widgets/navigator.h"
#include "screen/pill_page.h"
#include "widgets/progress_spinner.h"
#include "widgets/table_card_delegate.h"
#include "widgets/table_list_model.h"

#include <QEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace quarrow {

namespace {

// Entries of the stored list that decode to an object, as (connectionKey, key).
std::optional<std::pair<QString, QString>> decodeFavourite(const QString &text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    return std::pair{object.value(QStringLiteral("connectionKey")).toString(),
                     object.value(QStringLiteral("key")).toString()};
}

} // namespace

TablesScreen::TablesScreen(PreferenceStore &preferences, QWidget *parent) : QWidget(parent), m_preferences(preferences)
{
    setObjectName(QStringLiteral("TablesScreen"));
    m_stack = new QStackedWidget;
    m_noData = new NoData(m_stack);
    m_stack->addWidget(m_noData);

    m_spinnerPage = new QWidget(m_stack);
    auto *spinnerLayout = new QVBoxLayout(m_spinnerPage);
    spinnerLayout->addWidget(new ProgressSpinner(m_spinnerPage), 0, Qt::AlignCenter);
    m_stack->addWidget(m_spinnerPage);

    m_model = new TableListModel(this);
    auto *delegate = new TableCardDelegate("favorite_border", true, TableListModel::FavouriteRole,
                                           QColor(Styles::attention));
    m_list = new CardListView(delegate, m_stack);
    m_list->setObjectName(QStringLiteral("tableList"));
    m_list->setAccessibleName(tr("Tables"));
    m_list->setModel(m_model);
    QObject::connect(delegate, &TableCardDelegate::leadingClicked, this,
                     [this](const QModelIndex &index) { toggleFavourite(index.row()); });
    QObject::connect(delegate, &TableCardDelegate::cardClicked, this,
                     [this](const QModelIndex &index) { showTableDetails(m_model->name(index.row())); });
    m_stack->addWidget(m_list);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_page = new PillPage(tr("Tables"), m_stack, this);
    layout->addWidget(m_page);
}

TablesScreen::~TablesScreen() = default;

bool TablesScreen::event(QEvent *event)
{
    // The shared state is reachable once the home screen has placed this tab.
    if (!m_opened && (event->type() == QEvent::ParentChange || event->type() == QEvent::Show))
        open();
    return QWidget::event(event);
}

void TablesScreen::open()
{
    AppTarget *target = AppTarget::of(this);
    if (!target)
        return;
    m_opened = true;
    if (const std::shared_ptr<PostgresConnector> connector = target->connector()) {
        m_hasRequest = true;
        m_requestRunning = true;
        tablesTask(this, connector);
    }
    const std::optional<QString> selected = target->selected();
    QStringList kept;
    for (const QString &entry : m_preferences.getStringList(QString::fromLatin1(Utils::favouritesKey)).value_or(QStringList())) {
        const auto decoded = decodeFavourite(entry);
        if (decoded && selected && decoded->first == *selected)
            kept.append(entry);
    }
    setFavourites(kept);
    updateFavouriteMarks();
    buildContent();
}

void TablesScreen::buildContent()
{
    AppTarget *target = AppTarget::of(this);
    if (!target || !target->connector())
        setView(View::NoConnector);
    else if (m_requestRunning)
        setView(View::Loading);
    else
        setView(View::List);
}

void TablesScreen::setView(View view)
{
    switch (view) {
    case View::NoConnector:
        m_stack->setCurrentWidget(m_noData);
        break;
    case View::Loading:
        m_stack->setCurrentWidget(m_spinnerPage);
        break;
    case View::List:
        m_stack->setCurrentWidget(m_list);
        break;
    }
    m_view = view;
    Q_EMIT viewChanged(view);
}

void TablesScreen::finishTables(QStringList tables)
{
    m_requestRunning = false;
    m_model->setNames(std::move(tables));
    buildContent();
}

void TablesScreen::setFavourites(const QStringList &favourites)
{
    if (favourites == m_favourites)
        return;
    m_favourites = favourites;
    updateFavouriteMarks();
    Q_EMIT favouritesChanged(m_favourites);
}

void TablesScreen::updateFavouriteMarks()
{
    AppTarget *target = AppTarget::of(this);
    const std::optional<QString> selected = target ? target->selected() : std::nullopt;
    QSet<QString> marked;
    if (selected) {
        for (const QString &entry : std::as_const(m_favourites)) {
            const auto decoded = decodeFavourite(entry);
            if (decoded && decoded->first == *selected)
                marked.insert(decoded->second);
        }
    }
    m_model->setFavourites(std::move(marked));
}

void TablesScreen::toggleFavourite(int row)
{
    AppTarget *target = AppTarget::of(this);
    if (!target || !target->selected() || row < 0 || row >= m_model->rowCount())
        return;
    // The card's drawn state decides, so a second press before the redraw repeats the first.
    toggleTask(this, &m_preferences, m_model->name(row), *target->selected(), m_model->isFavourite(row));
}

void TablesScreen::showTableDetails(const QString &table)
{
    if (Navigator *navigator = Navigator::of(this))
        navigator->push(new TableDetailsScreen(table));
}

QCoro::Task<void> TablesScreen::tablesTask(QPointer<TablesScreen> self, std::shared_ptr<PostgresConnector> connector)
{
    QStringList tables = co_await connector->fetchTables();
    if (!self)
        co_return;
    self->finishTables(std::move(tables));
}

QCoro::Task<void> TablesScreen::toggleTask(QPointer<TablesScreen> self, PreferenceStore *preferences, QString table,
                                           QString connectionKey, bool wasFavourite)
{
    const QString key = QString::fromLatin1(Utils::favouritesKey);
    if (wasFavourite)
        co_await Utils::deleteFravorite(*preferences, table, connectionKey);
    else
        co_await Utils::addFavourite(*preferences, table, connectionKey);
    if (!self)
        co_return;
    // The store's memory copy already holds the change.
    self->setFavourites(preferences->getStringList(key).value_or(QStringList()));
}

} // namespace quarrow
