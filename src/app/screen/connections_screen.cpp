/*
 * Shows the saved connections as tiles behind one fixed demo tile, and runs what the user does
 * with them as detached coroutines. buildContent() reads the stored texts, has them ordered at
 * once or on a worker thread, and passes them to showTiles(), while AppTarget's changed signal
 * drives the highlight. Paths that change the selected connector first take a turn from m_turns,
 * so they do not interleave at their awaits. Work that changes the store ends in buildContent(),
 * which reads the list anew. The screen can be destroyed during an await, so the coroutines hold a
 * QPointer to it and test that before they use the screen again.
 */
#include "connections_screen.h"

#include "app_target.h"
#include "screen/postgres_connection_page.h"
#include "styles.h"
#include "utils/async/detached.h"
#include "utils/connector_factory.h"
#include "utils/constants.h"
#include "utils/view/decorator.h"
#include "utils/view/functions_view.h"
#include "utils/postgres_connector.h"
#include "utils/store/preference_store.h"
#include "widgets/alert_dialog.h"
#include "widgets/connection_tile.h"
#include "widgets/decorated_box.h"
#include "widgets/icons.h"
#include "widgets/message_bar.h"
#include "widgets/navigator.h"
#include "widgets/tile_grid.h"
#include "utils/async/turn_queue.h"
#include "widgets/title_bar.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

namespace quarrow {

Q_LOGGING_CATEGORY(lcConnectionsScreen, "ConnectionsScreen")

namespace {

constexpr int kSpacing = 8;

// Tells the tests that a user's sequence is over, however the coroutine holding it ends.
auto announcesEnd(QPointer<ConnectionsScreen> self)
{
    // The guard holds its own QPointer, so an end that comes after the screen was destroyed emits
    // nothing. Declare it ahead of a turn: locals are destroyed in reverse, so the turn is gone
    // before the signal is sent.
    return qScopeGuard([self] {
        if (self)
            Q_EMIT self->sequenceFinished();
    });
}

// Disconnects the connector in use, if any. Gives the target as it is afterwards; null when
// the screen has gone meanwhile or stands under no target.
QCoro::Task<AppTarget *> disconnectCurrent(QPointer<ConnectionsScreen> screen)
{
    AppTarget *target = screen ? AppTarget::of(screen) : nullptr;
    if (!target)
        co_return nullptr;
    // This shared_ptr keeps the connector alive through its own disconnect, whatever happens to
    // the target's reference meanwhile.
    if (std::shared_ptr<PostgresConnector> old = target->connector()) {
        co_await old->disconnect();
        if (!screen)
            co_return nullptr;
        // The target is looked up again because the one found before the await may be gone.
        // Callers must likewise go on with the returned pointer and not with one they held
        // earlier.
        target = AppTarget::of(screen);
    }
    co_return target;
}

// Disconnects the connector in use and leaves nothing selected.
QCoro::Task<void> deselect(QPointer<ConnectionsScreen> screen)
{
    // Both callers hold a turn from m_turns at this point. Without one, a selection still in
    // progress could set its connector between the disconnect and the two resets below.
    AppTarget *target = co_await disconnectCurrent(screen);
    if (!target)
        co_return;
    target->setSelected(std::nullopt);
    target->setConnector(nullptr);
}

// The secrets that the keychain could not give, asked for one by one and kept for the run; an
// unread key passphrase is asked for when the tunnel opens the key. Nothing when one was not
// given, or the screen or its target went meanwhile.
QCoro::Task<std::optional<ConnectionData>> askUnreadSecrets(QPointer<ConnectionsScreen> screen,
                                                             Utils::RestoreOutcome restored)
{
    ConnectionData ready = restored.record;
    for (const SecretField field : secretFields) {
        // With the password and the key passphrase both unread, only the password is asked for,
        // and the record comes back with the passphrase still missing.
        if (!restored.unread.of(field) || field == SecretField::KeyPassphrase)
            continue;
        const std::optional<QString> typed = co_await Utils::askSecret(screen, field, ready.name);
        // Giving up on a later field drops the whole record, but answers typed before it are
        // already in SessionSecrets and stay there.
        if (!screen || !AppTarget::of(screen) || !typed)
            co_return std::nullopt;
        SessionSecrets::put(ready.key, field, *typed);
        // The record carries its secrets in xorEncrypt form, so the typed text is converted first.
        // Whatever field is not Password ends in sshPassword, so a new entry in secretFields needs
        // a branch of its own here.
        if (field == SecretField::Password)
            ready.password = Utils::xorEncrypt(*typed);
        else if (ready.sshTunnel)
            ready.sshTunnel->sshPassword = Utils::xorEncrypt(*typed);
    }
    co_return ready;
}

// Meant for an outcome that is not ok. If the record itself was stored, only the keychain part
// failed; otherwise nothing was saved and the cause of the write error is added to the text.
void showStoreWarning(QWidget *window, const Utils::StoreOutcome &outcome)
{
    MessageBar::show(window,
                     outcome.stored ? ConnectionsScreen::tr("Password could not be saved to the system keychain")
                                    : Utils::causeAppended(ConnectionsScreen::tr("Connection could not be saved"),
                                                           outcome.writeCause),
                     MessageBar::Kind::Warning);
}

void showPasswordUnread(QWidget *window)
{
    MessageBar::show(window, ConnectionsScreen::tr("Password could not be read from the system keychain"),
                     MessageBar::Kind::Warning);
}

// Three cases, tested in this order: the file could not be read, it was read but no copy of it
// could be made, or a copy exists. The first two texts tell the user that saving is off, the last
// one names the copy.
QString damageText(const PreferenceDamage &damage)
{
    if (damage.kind == PreferenceDamage::Kind::Unreadable)
        return ConnectionsScreen::tr("The settings file %1 could not be read, so nothing can be saved in it")
            .arg(QDir::toNativeSeparators(damage.path));
    if (damage.copyPath.isEmpty())
        return ConnectionsScreen::tr("The settings file was damaged and could not be copied: the readable connections "
                                     "were kept, but nothing can be saved in it");
    return ConnectionsScreen::tr("The settings file was damaged: the readable connections were kept, and the original "
                                 "was saved as %1")
        .arg(QDir::toNativeSeparators(damage.copyPath));
}

} // namespace


ConnectionsScreen::ConnectionsScreen(PreferenceStore &preferences, QWidget *parent)
    : QWidget(parent), m_preferences(preferences), m_demoConnectionData(Constants::demoConnectionData()),
      m_turns(std::make_shared<TurnQueue>())
{
    setObjectName(QStringLiteral("ConnectionsScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildTitleBar());
    QWidget *wallpaper = Utils::backgroundWallpaper(this);
    layout->addWidget(wallpaper, 1);
    // buildColumn() also sets m_column, the parent of the hint box, the loading label and the
    // grid, so it has to run before any of them is made.
    auto *columnLayout = buildColumn(wallpaper);
    columnLayout->addWidget(buildHintBox());
    // Still, not animated: each frame of an animation would repaint the wallpaper under it.
    m_loading = new QLabel(tr("Loading saved connections"), m_column);
    m_loading->setObjectName(QStringLiteral("loadingIndicator"));
    m_loading->setAccessibleName(tr("Loading saved connections"));
    m_loading->setAlignment(Qt::AlignCenter);
    Styles::applyBody(m_loading);
    m_loading->hide();
    columnLayout->addWidget(m_loading);
    m_grid = new TileGrid(QSize(ConnectionTile::tileWidth, ConnectionTile::tileHeight), kSpacing, m_column);
    m_grid->setObjectName(QStringLiteral("tilesHost"));
    columnLayout->addWidget(m_grid);
    columnLayout->addStretch(1);
    // Another Quarrow window stored or deleted a connection: the list shows what is saved.
    QObject::connect(&m_preferences, &PreferenceStore::changedElsewhere, this, [this](const QStringList &keys) {
        // Changes to other settings are ignored, since a rebuild replaces all tiles.
        if (keys.contains(QLatin1String(Utils::connectionKey)))
            buildContent();
    });
    // The scroll area is found by the object name that buildColumn() gives it. If the two names
    // differ, the connection is silently left out and scrolling no longer asks the grid to make
    // the tiles that come into view.
    if (auto *scroll = wallpaper->findChild<QScrollArea *>(QStringLiteral("connectionsScroll")))
        QObject::connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, m_grid, &TileGrid::makeShown);

    // Draws the add button's first icon, so buildTitleBar() must have set m_addButton by now.
    changeEvent(nullptr);
    // Comes last because it uses the loading label, the grid and the add button.
    buildContent();
}

TitleBar *ConnectionsScreen::buildTitleBar()
{
    m_titleBar = new TitleBar(tr("DB Connections"), TitleBar::WithoutBack, this);
    auto *cleanAll = new QToolButton;
    cleanAll->setText(tr("Clean All"));
    cleanAll->setAccessibleName(tr("Clean All"));
    cleanAll->setObjectName(QStringLiteral("cleanAllButton"));
    cleanAll->setAutoRaise(true);
    cleanAll->setFocusPolicy(Qt::StrongFocus);
    m_titleBar->addAction(cleanAll);
    auto *add = new QToolButton;
    add->setObjectName(QStringLiteral("addButton"));
    add->setAccessibleName(tr("Add Connection"));
    add->setToolTip(tr("Add Connection"));
    add->setAutoRaise(true);
    add->setIconSize(QSize(24, 24));
    add->setFocusPolicy(Qt::StrongFocus);
    // Kept as a member because changeEvent() redraws its icon and showTiles() hands it to the
    // grid.
    m_addButton = add;
    m_titleBar->addAction(add);
    QObject::connect(cleanAll, &QToolButton::clicked, this, [this] { startDetached(confirmCleanAll()); });
    // No record means that the editor opens for a new connection; the edit button of a tile passes
    // its record to the same coroutine.
    QObject::connect(add, &QToolButton::clicked, this, [this] { startDetached(showAddEditConnection(std::nullopt)); });
    return m_titleBar;
}

QVBoxLayout *ConnectionsScreen::buildColumn(QWidget *wallpaper)
{
    auto *wallpaperLayout = new QVBoxLayout(wallpaper);
    wallpaperLayout->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(wallpaper);
    scroll->setObjectName(QStringLiteral("connectionsScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Not a Tab stop of its own: it scrolls to whichever tile takes the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->viewport()->setAutoFillBackground(false);
    wallpaperLayout->addWidget(scroll);

    auto *page = new QWidget;
    auto *pageLayout = new QHBoxLayout(page);
    pageLayout->setContentsMargins(kSpacing, kSpacing, kSpacing, kSpacing);
    m_column = new QWidget(page);
    m_column->setMaximumWidth(Styles::contentMaxWidth);
    // Stretch, not alignment: an aligned widget would only get its size hint's width.
    pageLayout->addStretch(0);
    pageLayout->addWidget(m_column, 1);
    pageLayout->addStretch(0);
    auto *columnLayout = new QVBoxLayout(m_column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(kSpacing * 2);
    scroll->setWidget(page);
    // setWidget() turns the fill on; the patterned background must show through.
    page->setAutoFillBackground(false);
    return columnLayout;
}

QWidget *ConnectionsScreen::buildHintBox()
{
    auto *hint = new DecoratedBox({}, m_column);
    hint->setObjectName(QStringLiteral("hintBox"));
    // A function and not a fixed decoration, so that the surface colour is worked out from the
    // box's dark or light state at the time it is asked for.
    hint->setDecorationSource(
        [hint] { return Decorator::growBorder(Styles::attention, Styles::surface(Utils::isDark(hint))); });
    hint->setPadding(QMargins(12, 12, 12, 12));
    auto *hintLayout = new QVBoxLayout(hint);
    auto *hintText = new QLabel(tr("Create Connection Data and then Select One of the Connection Data."), hint);
    hintText->setObjectName(QStringLiteral("hintText"));
    hintText->setWordWrap(true);
    Styles::applyBody(hintText);
    hintLayout->addWidget(hintText);
    return hint;
}

ConnectionsScreen::~ConnectionsScreen() = default;

// A null event is the constructor's own call: the icon is drawn, and the base class, which needs a
// real event, is passed over.
void ConnectionsScreen::changeEvent(QEvent *event)
{
    // The first screen is made before the theme is applied: its glyph follows the palette.
    if (!event || event->type() == QEvent::PaletteChange)
        m_addButton->setIcon(Icons::icon("add", palette().color(QPalette::WindowText)));
    if (event)
        QWidget::changeEvent(event);
}

// Searches only the tiles that the grid has had made since the last showTiles(), so null can also
// mean that the record exists but its tile has not been made yet.
ConnectionTile *ConnectionsScreen::tile(const QString &key) const
{
    for (ConnectionTile *t : m_tiles) {
        if (t->record().key == key)
            return t;
    }
    return nullptr;
}

void ConnectionsScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Told once per run, over the first screen the user sees.
    if (const std::optional<PreferenceDamage> damage = m_preferences.takeUntoldDamage()) {
        qCWarning(lcConnectionsScreen).noquote() << "told the user:" << damage->problems.join(QStringLiteral("; "));
        const QString text = damageText(*damage);
        // Posted to the event loop so that the bar is shown after this show event has been
        // handled. The text is copied because the damage record is gone by then, and with the
        // screen as context the timer does nothing once the screen is destroyed.
        QTimer::singleShot(0, this, [this, text] {
            MessageBar::show(this, text, MessageBar::Kind::Warning, damageMessageMs);
        });
    }
}

bool ConnectionsScreen::event(QEvent *event)
{
    // The home screen makes the screen before placing it under the registry: AppTarget can
    // only be found once the screen has a parent.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Polish
        || event->type() == QEvent::Show)
        observeTarget();
    // Qt sends ParentChange only to the widget that is moved itself. If an ancestor is placed
    // under the registry instead, Polish or Show gives the next chance to find the target.
    return QWidget::event(event);
}

void ConnectionsScreen::observeTarget()
{
    // Called from several events and from each rebuild, so the flag keeps the signal from being
    // connected twice. It is set only when a target was found, which leaves a failed lookup free
    // to be tried again.
    if (m_observing)
        return;
    if (AppTarget *target = AppTarget::of(this)) {
        QObject::connect(target, &AppTarget::changed, this, &ConnectionsScreen::updateSelection);
        m_observing = true;
        // Catches up with a selection made before the signal was connected.
        updateSelection();
    }
}

void ConnectionsScreen::buildContent()
{
    observeTarget();
    QStringList texts = m_preferences.getStringList(QLatin1String(Utils::connectionKey)).value_or(QStringList());
    // Counted on both paths, so a short list built at once also outdates an ordering still running
    // for a longer one. If run 4 is on the worker when a change starts run 5, run 4 finds 4 != 5
    // on its return and drops its result.
    const quint64 generation = ++m_generation;
    if (texts.size() > inlineRecords) {
        // A grid that already has tiles keeps them, together with the texts and order they are
        // made from, until the new order is ready.
        if (m_grid->count() == 0)
            showTiles({}, {}); // the demo connection meanwhile
        m_loading->show();
        startDetached(buildInBackground(std::move(texts), generation));
        return;
    }
    // An outdated background run returns without hiding the label, so the run that replaced it has
    // to.
    m_loading->hide();
    QList<qsizetype> order = Utils::connectionOrder(texts);
    showTiles(std::move(texts), std::move(order));
    Q_EMIT contentBuilt();
}

QCoro::Task<void> ConnectionsScreen::buildInBackground(QStringList texts, quint64 generation)
{
    QPointer<ConnectionsScreen> self(this);
    // Named before it is awaited: README.md, "Coroutine notes".
    QFuture<QList<qsizetype>> ordering = QtConcurrent::run([texts] { return Utils::connectionOrder(texts); });
    // The worker has its own copy of the list and touches no widget; the coroutine keeps the other
    // copy to move into showTiles() afterwards.
    QList<qsizetype> order = co_await ordering;
    if (!self || generation != self->m_generation)
        co_return;
    self->m_loading->hide();
    self->showTiles(std::move(texts), std::move(order));
    Q_EMIT self->contentBuilt();
}

void ConnectionsScreen::showTiles(QStringList texts, QList<qsizetype> order)
{
    // Cleared before the grid is refilled: the function given to setTiles() appends to this list,
    // and updateSelection() must not reach tiles of the former list.
    m_tiles.clear();
    // m_texts and m_order belong together, as the order holds indexes into the texts. Both are
    // replaced before setTiles(), whose function reads them whenever a tile is made, so neither
    // may change alone.
    QStringList previous = std::exchange(m_texts, std::move(texts));
    if (previous.size() > inlineRecords) {
        // The store may no longer share it: freeing every text would hold the window up.
        (void)QtConcurrent::run([doomed = std::move(previous)]() mutable { doomed.clear(); });
    }
    m_order = std::move(order);
    // The old tiles go later, not now: a rebuild may run inside a handler of one of their buttons.
    m_grid->setTiles(
        int(m_order.size() + 1),
        [this](int index, QWidget *parent) {
            // Tile 0 is the demo, which shifts the saved records by one. With an order of {2, 0,
            // 1} there are four tiles, and tile 1 reads m_order.at(0), which is 2, and so shows
            // m_texts.at(2). A text that cannot be parsed still gets a tile, with a default
            // record, so that the count stays right.
            const ConnectionData record = index == 0 ? m_demoConnectionData
                                                     : ConnectionData::fromJson(m_texts.at(m_order.at(index - 1)))
                                                           .value_or(ConnectionData{});
            ConnectionTile *tile = buildBox(record, index == 0 ? ConnectionKind::Demo : ConnectionKind::Saved, parent);
            const AppTarget *target = AppTarget::of(this);
            const std::optional<QString> selected = target ? target->selected() : std::nullopt;
            // Set here as well as in updateSelection(), because a tile made later, while
            // scrolling, was not in m_tiles when the selection last changed.
            tile->setSelected(selected && *selected == tile->record().key);
            m_tiles.append(tile);
            return tile;
        },
        m_addButton);
    updateSelection();
}

ConnectionTile *ConnectionsScreen::buildBox(const ConnectionData &record, ConnectionKind kind, QWidget *parent)
{
    auto *tile = new ConnectionTile(record, kind, parent);
    const QString key = record.key;
    // The handlers capture copies of the record or key, not the tile: a rebuild can remove the
    // tile while the coroutine it started is still waiting.
    QObject::connect(tile, &ConnectionTile::tapped, this,
                     [this, record, kind] { startDetached(selectConnection(record, kind)); });
    QObject::connect(tile, &ConnectionTile::editRequested, this,
                     [this, record] { startDetached(showAddEditConnection(record)); });
    QObject::connect(tile, &ConnectionTile::duplicateRequested, this,
                     [this, record] { startDetached(showDuplicateConnection(record)); });
    QObject::connect(tile, &ConnectionTile::deleteRequested, this, [this, key] { startDetached(deleteConnection(key)); });
    return tile;
}

void ConnectionsScreen::updateSelection()
{
    // Without a target nothing counts as selected, and every tile is cleared.
    const AppTarget *target = AppTarget::of(this);
    const std::optional<QString> selected = target ? target->selected() : std::nullopt;
    for (ConnectionTile *t : std::as_const(m_tiles))
        t->setSelected(selected && *selected == t->record().key);
}

// Works as a toggle: tapping the selected tile releases it, tapping another one switches over.
// Either way the connector in use is disconnected first.
QCoro::Task<void> ConnectionsScreen::selectConnection(ConnectionData record, ConnectionKind kind)
{
    QPointer<ConnectionsScreen> self(this);
    auto finished = announcesEnd(self);
    // A reference of its own keeps the queue alive until the turn is given back, even if the
    // screen is destroyed while this waits.
    std::shared_ptr<TurnQueue> turns = m_turns;
    const TurnQueue::Turn turn = co_await turns->take();
    if (!self)
        co_return;
    AppTarget *target = AppTarget::of(this);
    if (!target)
        co_return;

    // Read inside the turn and before the disconnect, so it is the selection that the earlier
    // sequences left. On two quick taps on an unselected tile, the second waits until the first
    // has selected it, then finds its key here and releases it again.
    const std::optional<QString> noted = target->selected();
    target = co_await disconnectCurrent(self);
    if (!target)
        co_return;

    if (noted && *noted == record.key) {
        target->setSelected(std::nullopt);
        target->setConnector(nullptr);
        co_return;
    }

    ConnectionData ready = record;
    // The demo record is used as it stands; only saved records have their passwords restored
    // first.
    if (kind == ConnectionKind::Saved) {
        const Utils::RestoreOutcome restored = co_await Utils::restorePasswords(record);
        if (!self)
            co_return;
        target = AppTarget::of(this);
        if (!target)
            co_return;
        ready = restored.record;
        if (!restored.ok()) {
            // Never tried with an empty password: the user types what the keychain could not
            // give, and it is kept for the run.
            qCWarning(lcConnectionsScreen).noquote() << "the password of" << record.key
                                                     << "could not be read, asking for it:" << restored.error;
            const std::optional<ConnectionData> typed = co_await askUnreadSecrets(self, restored);
            // An empty answer stands for a user who gave up as well as for a screen that has gone,
            // so the screen is tested first and only the former resets the target below.
            if (!self)
                co_return;
            target = AppTarget::of(this);
            if (!target)
                co_return;
            if (!typed) {
                // The old selection is already released.
                target->setSelected(std::nullopt);
                target->setConnector(nullptr);
                co_return;
            }
            ready = *typed;
        }
    }
    // No await follows, so the target from the last lookup still holds for both writes. The
    // selection takes the key of the tapped record, which is what the tiles compare with.
    std::shared_ptr<PostgresConnector> connector = ConnectorFactory::create(ready, m_preferences);
    target->setSelected(record.key);
    target->setConnector(std::move(connector));
}

QCoro::Task<void> ConnectionsScreen::showAddEditConnection(std::optional<ConnectionData> record)
{
    QPointer<ConnectionsScreen> self(this);
    auto finished = announcesEnd(self);
    // Taken as a reference to the store itself, since it is used after the editor closes, when the
    // screen and its members may be gone. The store must therefore outlive this coroutine.
    PreferenceStore &preferences = m_preferences;
    std::optional<ConnectionData> opened = record;
    UnreadSecrets unread;
    if (opened && opened->key != QLatin1String(Constants::demoKey)) {
        const Utils::RestoreOutcome restored = co_await Utils::restorePasswords(*opened);
        if (!self)
            co_return;
        opened = restored.record;
        unread = restored.unread;
        // An unread password does not stop the edit, unlike a duplicate: the user is warned and
        // the editor opens with what could be restored.
        if (!restored.ok()) {
            qCWarning(lcConnectionsScreen).noquote() << "editing" << opened->key
                                                     << "without its saved password:" << restored.error;
            showPasswordUnread(window());
        }
    }
    Navigator *navigator = Navigator::of(this);
    if (!navigator)
        co_return;
    // The message after saving goes to this window, which may outlive the screen, so it is fetched
    // before the wait and watched on its own.
    QPointer<QWidget> window = navigator->window();
    const PageResult result = co_await navigator->push(new PostgresConnectionPage(preferences, opened));

    // Tested ahead of the conversion, as a deletion brings no record to store. If the editor was
    // opened without a record there is no key to deselect, and the list is just rebuilt.
    if (PostgresConnectionPage::isDeletedResult(result)) {
        if (!self)
            co_return;
        std::optional<QString> openedKey;
        if (opened)
            openedKey = opened->key;
        co_await clearAndRebuild(openedKey);
        co_return;
    }
    // An editor closed without a record to save leaves the store, the selection and the list as
    // they are.
    if (!result || !result->canConvert<ConnectionData>())
        co_return;
    const ConnectionData saved = result->value<ConnectionData>();
    if (saved.key.isEmpty())
        co_return;
    // A password that could not be read and was not typed anew stays as the keychain holds it.
    if (!opened || opened->key != saved.key)
        unread = {};
    // The unread flags were learned for the key that was opened. They are passed on if "k1" was
    // opened and comes back as "k1", but are empty for a new connection or another key.
    co_await storeEditorResult(self, preferences, window, saved, unread);
}

QCoro::Task<void> ConnectionsScreen::storeEditorResult(QPointer<ConnectionsScreen> self, PreferenceStore &preferences,
                                                       QPointer<QWidget> window, ConnectionData saved,
                                                       UnreadSecrets unread)
{
    qCInfo(lcConnectionsScreen).noquote() << QStringLiteral("saved connection: %1").arg(saved.key);
    // The editor's result is stored even when this screen has gone meanwhile.
    const Utils::StoreOutcome outcome = co_await Utils::storeConnection(preferences, saved, unread);
    // Window and screen are tested separately: the user still hears of the outcome when only the
    // screen has gone.
    if (window) {
        if (outcome.ok()) {
            MessageBar::show(window, tr("Connection saved successfully"));
        } else {
            qCWarning(lcConnectionsScreen).noquote()
                << (outcome.stored ? "password not saved:" : "connection not saved:") << outcome.error;
            showStoreWarning(window, outcome);
        }
    }
    if (!self)
        co_return;
    // If the saved connection is the selected one, its connector was made from the old data. It is
    // disconnected and deselected, and the next tap makes one from the new values.
    co_await self->clearAndRebuild(saved.key);
}

QCoro::Task<void> ConnectionsScreen::clearAndRebuild(std::optional<QString> key)
{
    QPointer<ConnectionsScreen> self(this);
    // The selection is released before the tiles are rebuilt. Without a key this step does nothing
    // and only the rebuild remains.
    co_await clearSelectionIfMatches(key);
    if (self)
        buildContent();
}

QCoro::Task<void> ConnectionsScreen::showDuplicateConnection(ConnectionData record)
{
    QPointer<ConnectionsScreen> self(this);
    auto finished = announcesEnd(self);
    PreferenceStore &preferences = m_preferences;
    // Taken before the first await, because the copy is stored and its warnings are shown even if
    // the screen goes meanwhile.
    QPointer<QWidget> window = self ? self->window() : nullptr;
    const Utils::RestoreOutcome restored = co_await Utils::restorePasswords(record);
    if (!restored.ok()) {
        // A copy would start without the passwords: none is made.
        qCWarning(lcConnectionsScreen).noquote() << "not duplicated, the password of" << record.key
                                                 << "could not be read:" << restored.error;
        if (window)
            showPasswordUnread(window);
        co_return;
    }
    ConnectionData copy = restored.record;
    // The new key sets the copy apart from its source, so storing it leaves the original record
    // and its secrets alone.
    copy.key = Utils::newKey();
    copy.createdDate = Utils::nowMilliseconds();
    const Utils::StoreOutcome outcome = co_await Utils::storeConnection(preferences, copy);
    if (!outcome.ok()) {
        qCWarning(lcConnectionsScreen).noquote() << "duplicate not fully saved:" << outcome.error;
        if (window)
            showStoreWarning(window, outcome);
    }
    // Rebuilt after a failed store too, since the record may have been written with only its
    // password missing.
    if (self)
        buildContent();
}

QCoro::Task<void> ConnectionsScreen::deleteConnection(QString key)
{
    QPointer<ConnectionsScreen> self(this);
    auto finished = announcesEnd(self);
    const bool deleted = co_await Utils::confirmDelete(this, m_preferences, key);
    if (!self)
        co_return;
    // Stays empty when nothing was deleted, so a refusal keeps the selection and merely rebuilds
    // the list.
    std::optional<QString> deletedKey;
    if (deleted)
        deletedKey = key;
    co_await clearAndRebuild(deletedKey);
}

QCoro::Task<void> ConnectionsScreen::clearSelectionIfMatches(std::optional<QString> key)
{
    QPointer<ConnectionsScreen> self(this);
    // Returns before asking for a turn, so a plain rebuild does not wait for a selection in
    // progress.
    if (!key)
        co_return;
    std::shared_ptr<TurnQueue> turns = m_turns;
    const TurnQueue::Turn turn = co_await turns->take();
    if (!self)
        co_return;
    const AppTarget *current = AppTarget::of(this);
    // Compared only once the turn is held, as a sequence ahead in the queue may have changed the
    // selection. An empty selection never equals the key, so nothing is released then.
    if (!current || current->selected() != key)
        co_return;
    co_await deselect(self);
}

QCoro::Task<void> ConnectionsScreen::confirmCleanAll()
{
    QPointer<ConnectionsScreen> self(this);
    auto finished = announcesEnd(self);
    const QList<AlertDialog::Action> actions{AlertDialog::Action{tr("Cancel"), AlertDialog::Role::Normal},
                                             AlertDialog::Action{tr("Delete All"), AlertDialog::Role::Destructive}};
    const int answer = co_await AlertDialog::show(
        this, tr("Clean All"),
        tr("This deletes all saved connections, favourites and settings. This action cannot be undone."), actions);
    // The answer is an index into the actions above: 0 is Cancel and 1 is Delete All. Whoever
    // reorders the list must change this number too.
    if (answer != 1 || !self)
        co_return;

    // The turn is taken after the dialog, so an open question does not hold up other sequences. It
    // is then kept to the end, so no connection can be selected while the store is being emptied.
    std::shared_ptr<TurnQueue> turns = m_turns;
    const TurnQueue::Turn turn = co_await turns->take();
    if (!self)
        co_return;
    // The connector in use is released before its record is deleted. A screen without a target
    // skips this and still clears the store.
    if (AppTarget::of(this)) {
        co_await deselect(self);
        if (!self)
            co_return;
    }
    const Utils::ClearOutcome cleared = co_await Utils::clearAll(m_preferences);
    if (!self)
        co_return;
    // Only one warning is shown: if the settings file could not be written, that is reported, and
    // a keychain failure on top of it is not.
    if (!cleared.preferencesCleared) {
        qCWarning(lcConnectionsScreen) << "clean all: the settings file could not be written";
        MessageBar::show(this, tr("Saved connections could not be removed"), MessageBar::Kind::Warning);
    } else if (!cleared.credentialsRemoved) {
        qCWarning(lcConnectionsScreen) << "clean all: not every saved password could be removed";
        MessageBar::show(this, tr("Saved passwords could not be removed from the system keychain"),
                         MessageBar::Kind::Warning);
    }
    // Runs after a failure as well, so the tiles show what the store still holds.
    buildContent();
}

} // namespace quarrow
