#include "tables_screen.h"

#include "app_target.h"
#include "screen/table_details_screen.h"
#include "styles.h"
#include "utils/async/detached.h"
#include "utils/constants.h"
#include "utils/view/functions_view.h"
#include "utils/view/no_data.h"
#include "utils/postgres_connector.h"
#include "utils/store/preference_store.h"
#include "widgets/failure_view.h"
#include "widgets/message_bar.h"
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
#include <QTimer>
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
    // The empty-state and failure views are made when first shown (pageFor): both hold the
    // picture, and the tab shows the loading state first whenever a connection is selected.
    m_stack = new QStackedWidget;
    m_spinnerPage = new QWidget(m_stack);
    auto *spinnerLayout = new QVBoxLayout(m_spinnerPage);
    spinnerLayout->addWidget(new ProgressSpinner(m_spinnerPage), 0, Qt::AlignCenter);
    m_stack->addWidget(m_spinnerPage);

    m_model = new TableListModel(this);
    auto *delegate = new TableCardDelegate("favorite_border", TableCardDelegate::LeadingButton,
                                           TableListModel::FavouriteRole, QColor(Styles::attention));
    m_list = new CardListView(delegate, m_stack);
    m_list->setObjectName(QStringLiteral("tableList"));
    m_list->setAccessibleName(tr("Tables"));
    m_list->setModel(m_model);
    QObject::connect(delegate, &TableCardDelegate::leadingClicked, this, [this](const QModelIndex &index) {
        startDetached([this, row = index.row()] { toggleFavourite(row); });
    });
    QObject::connect(delegate, &TableCardDelegate::cardClicked, this, [this](const QModelIndex &index) {
        startDetached([this, row = index.row()] { showTableDetails(row); });
    });
    m_stack->addWidget(m_list);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_page = new PillPage(tr("Tables"), m_stack, this);
    layout->addWidget(m_page);
    // Another Quarrow window marked or unmarked a table: the hearts show what is stored. Only
    // the marks are redrawn, so the list keeps its place.
    QObject::connect(&m_preferences, &PreferenceStore::changedElsewhere, this, [this](const QStringList &keys) {
        if (m_opened && keys.contains(QLatin1String(Utils::favouritesKey)))
            setFavourites(storedFavourites());
    });
}

TablesScreen::~TablesScreen() = default;

bool TablesScreen::event(QEvent *event)
{
    // The shared state is reachable once the home screen has placed this tab.
    if (!m_opened && (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)) {
        open();
        // Out of reach of the shared state, the screen shows what it shows without a connection.
        if (!m_opened && event->type() == QEvent::Show)
            m_stack->setCurrentWidget(pageFor(m_view));
    }
    return QWidget::event(event);
}

QWidget *TablesScreen::pageFor(View view)
{
    switch (view) {
    case View::NoConnector:
        if (!m_noData) {
            m_noData = new NoData(m_stack);
            m_stack->addWidget(m_noData);
        }
        return m_noData;
    case View::Loading:
        return m_spinnerPage;
    case View::List:
        return m_list;
    case View::Failed:
        if (!m_failure) {
            m_failure = new FailureView(tr("Could not load tables"), tr("Retry"), FailureView::WithPicture, m_stack);
            QObject::connect(m_failure, &FailureView::actionTriggered, this,
                             [this] { startDetached([this] { requestTables(); }); });
            m_stack->addWidget(m_failure);
        }
        return m_failure;
    }
    return m_spinnerPage;
}

void TablesScreen::open()
{
    AppTarget *target = AppTarget::of(this);
    if (!target)
        return;
    m_opened = true;
    if (std::shared_ptr<PostgresConnector> connector = target->connector())
        startRequestAfterPaint(connector);
    setFavourites(storedFavourites());
    updateFavouriteMarks();
    buildContent();
}

QStringList TablesScreen::storedFavourites() const
{
    AppTarget *target = AppTarget::of(this);
    const std::optional<QString> selected = target ? target->selected() : std::nullopt;
    QStringList kept;
    for (const QString &entry : m_preferences.getStringList(QString::fromLatin1(Utils::favouritesKey)).value_or(QStringList())) {
        const auto decoded = decodeFavourite(entry);
        if (decoded && selected && decoded->first == *selected)
            kept.append(entry);
    }
    return kept;
}

void TablesScreen::requestTables()
{
    AppTarget *target = AppTarget::of(this);
    const std::shared_ptr<PostgresConnector> connector = target ? target->connector() : nullptr;
    if (!connector)
        return;
    startRequestAfterPaint(connector);
    buildContent();
}

// The loading state is drawn first: opening the connection may take the loop a while (the
// first one of the process loads the client library), and one that fails at once (a closed
// port) would otherwise answer a tap on "Retry" with no sign that it was asked again. A zero
// timer, not a queued call: those run before the window's paint, which is posted at a lower
// priority.
void TablesScreen::startRequestAfterPaint(const std::shared_ptr<PostgresConnector> &connector)
{
    m_requestRunning = true;
    auto *later = new QTimer(this);
    later->setSingleShot(true);
    QObject::connect(later, &QTimer::timeout, this, [this, later, connector] {
        later->deleteLater();
        startRequest(connector);
    });
    later->start(0);
}

void TablesScreen::startRequest(const std::shared_ptr<PostgresConnector> &connector)
{
    m_requestRunning = true;
    m_lastFailure.reset();
    // The spinner first: a request that fails at once (a refused connect) ends within the call.
    buildContent();
    startDetached(tablesTask(this, connector));
}

void TablesScreen::buildContent()
{
    AppTarget *target = AppTarget::of(this);
    if (!target || !target->connector())
        setView(View::NoConnector);
    else if (m_requestRunning)
        setView(View::Loading);
    else if (m_lastFailure)
        setView(View::Failed);
    else
        setView(View::List);
}

void TablesScreen::setView(View view)
{
    QWidget *page = pageFor(view);
    if (view == View::Failed) {
        m_failure->setCause(m_lastFailure ? m_lastFailure->cause : QString());
        m_failure->setNote(failureNote());
    }
    m_stack->setCurrentWidget(page);
    m_view = view;
    Q_EMIT viewChanged(view);
}

// The package's demo connection reaches for a database that only the source brings along.
QString TablesScreen::failureNote() const
{
    AppTarget *target = AppTarget::of(this);
    const bool demo = target && target->selected() == QString::fromLatin1(Constants::demoKey);
    return demo && !Constants::demoDatabaseIncluded() ? tr("The demo database comes with Quarrow's source: make run")
                                                      : QString();
}

void TablesScreen::finishTables(ConnectorOutcome<CatalogueListing> outcome)
{
    m_requestRunning = false;
    m_lastFailure = outcome.failure;
    m_tables = std::move(outcome.result);
    m_model->setTables(m_tables);
    buildContent();
    if (m_lastFailure && m_lastFailure->hostKeyChange)
        startDetached(trustHostKeyTask(this, &m_preferences, *m_lastFailure->hostKeyChange));
    else if (m_lastFailure && m_lastFailure->passphraseNeededFor)
        startDetached(askPassphraseTask(this, *m_lastFailure->passphraseNeededFor));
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
    startDetached(toggleTask(this, &m_preferences, m_model->name(row), *target->selected(), m_model->isFavourite(row)));
}

void TablesScreen::showTableDetails(int row)
{
    if (row < 0 || row >= m_tables.size())
        return;
    // The listed pair goes along: the qualified name alone may split more than one way.
    if (Navigator *navigator = Navigator::of(this))
        startDetached(navigator->push(new TableDetailsScreen(m_tables.at(row))));
}

QCoro::Task<void> TablesScreen::tablesTask(QPointer<TablesScreen> self, std::shared_ptr<PostgresConnector> connector)
{
    ConnectorOutcome<CatalogueListing> outcome = co_await connector->fetchTablesOutcome();
    if (!self)
        co_return;
    self->finishTables(std::move(outcome));
}

// A changed host key is explained at once; trusting the new key loads the list again.
QCoro::Task<void> TablesScreen::trustHostKeyTask(QPointer<TablesScreen> self, PreferenceStore *preferences,
                                                 ConnectorFailure::HostKeyChange change)
{
    const bool trusted = co_await Utils::confirmTrustHostKey(self, *preferences, change);
    if (trusted && self)
        self->requestTables();
}

// An encrypted key without a saved passphrase: asked for at once; given, the list loads again.
QCoro::Task<void> TablesScreen::askPassphraseTask(QPointer<TablesScreen> self, QString privateKeyPath)
{
    const bool given = co_await Utils::askKeyPassphrase(self, privateKeyPath);
    if (given && self)
        self->requestTables();
}

QCoro::Task<void> TablesScreen::toggleTask(QPointer<TablesScreen> self, PreferenceStore *preferences, QString table,
                                           QString connectionKey, bool wasFavourite)
{
    const QString key = QString::fromLatin1(Utils::favouritesKey);
    const QStringList before = preferences->getStringList(key).value_or(QStringList());
    bool stored = false;
    if (wasFavourite)
        stored = co_await Utils::deleteFravorite(*preferences, table, connectionKey);
    else
        stored = co_await Utils::addFavourite(*preferences, table, connectionKey);
    if (!stored) {
        // The memory copy holds a change that the file does not: back to what is stored.
        co_await preferences->setStringList(key, before);
        if (self)
            MessageBar::show(self, tr("Favourite could not be saved"), MessageBar::Kind::Warning);
    }
    if (!self)
        co_return;
    // The store's memory copy holds the list as stored.
    self->setFavourites(preferences->getStringList(key).value_or(QStringList()));
}

} // namespace quarrow
