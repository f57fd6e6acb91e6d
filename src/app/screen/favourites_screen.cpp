#include "favourites_screen.h"

#include "app_target.h"
#include "screen/table_details_screen.h"
#include "utils/async/detached.h"
#include "utils/functions.h"
#include "utils/view/no_data.h"
#include "utils/store/preference_store.h"
#include "widgets/navigator.h"
#include "screen/pill_page.h"
#include "widgets/table_card_delegate.h"
#include "widgets/table_list_model.h"

#include <QEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace quarrow {

FavouritesScreen::FavouritesScreen(PreferenceStore &preferences, QWidget *parent)
    : QWidget(parent), m_preferences(preferences)
{
    setObjectName(QStringLiteral("FavouritesScreen"));
    // The empty-state view is made when first shown (noDataPage): it holds the picture.
    m_stack = new QStackedWidget;

    m_model = new TableListModel(this);
    auto *delegate = new TableCardDelegate("table_chart", TableCardDelegate::LeadingIcon);
    m_list = new CardListView(delegate, m_stack);
    m_list->setObjectName(QStringLiteral("favouriteList"));
    m_list->setAccessibleName(tr("Favourites"));
    m_list->setModel(m_model);
    QObject::connect(delegate, &TableCardDelegate::cardClicked, this, [this](const QModelIndex &index) {
        startDetached([this, index] { showTableDetails(m_model->name(index.row())); });
    });
    m_stack->addWidget(m_list);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_page = new PillPage(tr("Favourites"), m_stack, this);
    layout->addWidget(m_page);
    QObject::connect(&m_preferences, &PreferenceStore::changedElsewhere, this, [this](const QStringList &keys) {
        if (m_opened && keys.contains(QLatin1String(Utils::favouritesKey)))
            followStoredFavourites();
    });
}

FavouritesScreen::~FavouritesScreen() = default;

bool FavouritesScreen::event(QEvent *event)
{
    if (!m_opened && (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)) {
        open();
        // Out of reach of the shared state, the screen shows what it shows without a connection.
        if (!m_opened && event->type() == QEvent::Show)
            m_stack->setCurrentWidget(noDataPage());
    }
    return QWidget::event(event);
}

QWidget *FavouritesScreen::noDataPage()
{
    if (!m_noData) {
        m_noData = new NoData(m_stack);
        m_stack->addWidget(m_noData);
    }
    return m_noData;
}

void FavouritesScreen::open()
{
    AppTarget *target = AppTarget::of(this);
    if (!target)
        return;
    m_opened = true;
    readFavourites();
    buildContent();
}

// Another Quarrow window marked or unmarked a table of the selected connection: the list shows
// what is stored. The view is kept, and with it the place the user had scrolled to.
void FavouritesScreen::followStoredFavourites()
{
    const QStringList before = m_favourites;
    readFavourites();
    if (m_favourites != before)
        buildContent();
}

void FavouritesScreen::readFavourites()
{
    AppTarget *target = AppTarget::of(this);
    const std::optional<QString> selected = target ? target->selected() : std::nullopt;
    QStringList kept, names;
    for (const QString &entry : m_preferences.getStringList(QString::fromLatin1(Utils::favouritesKey)).value_or(QStringList())) {
        const QJsonDocument document = QJsonDocument::fromJson(entry.toUtf8());
        if (!document.isObject() || !selected)
            continue;
        const QJsonObject object = document.object();
        if (object.value(QStringLiteral("connectionKey")).toString() != *selected
            || !object.value(QStringLiteral("connectionKey")).isString())
            continue;
        kept.append(entry);
        names.append(object.value(QStringLiteral("key")).toString());
    }
    m_favourites = kept;
    if (names != m_model->names())
        m_model->setNames(names);
}

void FavouritesScreen::buildContent()
{
    AppTarget *target = AppTarget::of(this);
    const bool list = target && target->connector() && !m_favourites.isEmpty();
    m_stack->setCurrentWidget(list ? static_cast<QWidget *>(m_list) : noDataPage());
    m_view = list ? View::List : View::NoData;
}

void FavouritesScreen::showTableDetails(const QString &table)
{
    if (Navigator *navigator = Navigator::of(this))
        startDetached(navigator->push(new TableDetailsScreen(table)));
}

} // namespace quarrow
