#pragma once

#include "quarrow_export.h"
#include "utils/store/records.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QAbstractButton;
class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace quarrow {

class ConnectionTile;
class PreferenceStore;
class TileGrid;
class TitleBar;
class TurnQueue;
struct UnreadSecrets;

// The first tab: the demo connection and every saved connection as tiles. A tap selects a
// connection (or clears the selection); the actions add, edit, duplicate and delete them
// and wipe all saved data. The only writer of AppTarget's selection and connector.
class QUARROW_EXPORT ConnectionsScreen : public QWidget {
    Q_OBJECT
public:
    explicit ConnectionsScreen(PreferenceStore &preferences, QWidget *parent = nullptr);
    ~ConnectionsScreen() override;

    // The tiles made so far in display order (the demo tile first; a tile is made when it first
    // comes into view, TileGrid); for tests and accessibility tools.
    QList<ConnectionTile *> tiles() const { return m_tiles; }
    ConnectionTile *tile(const QString &key) const;
    TitleBar *titleBar() const { return m_titleBar; }
    // How long the message about a damaged settings file stays: it names a file.
    static constexpr int damageMessageMs = 12000;
    // Up to this many saved connections are put in order at once; more are on a worker while
    // the tiles shown so far stay (reading one takes some microseconds).
    static constexpr int inlineRecords = 500;

    // The selection sequence of a tap on the tile of `record`; completes when AppTarget holds
    // its final state for this tap (taps are run one after another, in order).
    QCoro::Task<void> selectConnection(ConnectionData record, ConnectionKind kind);

Q_SIGNALS:
    // A sequence started by the user finished (for tests: nothing is awaited by the buttons).
    void sequenceFinished();
    // The tiles show the saved connections as the store holds them now (after each build).
    void contentBuilt();

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    TitleBar *buildTitleBar();
    // The centred column over the background, scrolling; gives its layout.
    QVBoxLayout *buildColumn(QWidget *wallpaper);
    QWidget *buildHintBox();
    void observeTarget();
    void buildContent();
    QCoro::Task<void> buildInBackground(QStringList texts, quint64 generation);
    void showTiles(QStringList texts, QList<qsizetype> order);
    ConnectionTile *buildBox(const ConnectionData &record, ConnectionKind kind, QWidget *parent);
    void updateSelection();

    QCoro::Task<void> showAddEditConnection(std::optional<ConnectionData> record);
    // Stores what the editor gave back, tells the user, then refreshes the screen if it is
    // still there.
    static QCoro::Task<void> storeEditorResult(QPointer<ConnectionsScreen> self, PreferenceStore &preferences,
                                               QPointer<QWidget> window, ConnectionData saved, UnreadSecrets unread);
    QCoro::Task<void> showDuplicateConnection(ConnectionData record);
    QCoro::Task<void> deleteConnection(QString key);
    QCoro::Task<void> clearSelectionIfMatches(std::optional<QString> key);
    // Clears the selection when it is `key`, then rebuilds the tiles.
    QCoro::Task<void> clearAndRebuild(std::optional<QString> key);
    QCoro::Task<void> confirmCleanAll();

    PreferenceStore &m_preferences;
    const ConnectionData m_demoConnectionData;
    // The sequences that write AppTarget run one after another. The required order within one
    // sequence (disconnect awaited, then selected, then connector) is only safe if a second tap
    // cannot interleave with the first: otherwise two new connectors could be built and one of
    // them replaced without ever being disconnected.
    std::shared_ptr<TurnQueue> m_turns;
    TitleBar *m_titleBar = nullptr;
    QToolButton *m_addButton = nullptr;
    QWidget *m_column = nullptr;
    TileGrid *m_grid = nullptr;
    QLabel *m_loading = nullptr; // shown while the saved connections are put in order
    // The stored texts the tiles come from and their display order (the demo tile comes
    // first): a record is read only when its tile is made. m_tiles holds those made so far.
    QStringList m_texts;
    QList<qsizetype> m_order;
    quint64 m_generation = 0; // of the latest build: an older one finishing late is dropped
    QList<ConnectionTile *> m_tiles;
    bool m_observing = false;
};

} // namespace quarrow
