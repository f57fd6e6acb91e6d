#pragma once

#include "quarrow_export.h"
#include "utils/records.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QAbstractButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace quarrow {

class ConnectionTile;
class FlowLayout;
class PreferenceStore;
class TitleBar;

// The first tab: the demo connection and every saved connection as tiles. A tap selects a
// connection (or clears the selection); the actions add, edit, duplicate and delete them
// and wipe all saved data. The only writer of AppTarget's selection and connector.
class QUARROW_EXPORT ConnectionsScreen : public QWidget {
    Q_OBJECT
public:
    explicit ConnectionsScreen(PreferenceStore &preferences, QWidget *parent = nullptr);
    ~ConnectionsScreen() override;

    // The tiles in display order (the demo tile first); for tests and accessibility tools.
    QList<ConnectionTile *> tiles() const { return m_tiles; }
    ConnectionTile *tile(const QString &key) const;
    TitleBar *titleBar() const { return m_titleBar; }

    // The selection sequence of a tap on the tile of `record`; completes when AppTarget holds
    // its final state for this tap (taps are run one after another, in order).
    QCoro::Task<void> selectConnection(ConnectionData record, bool demo);

Q_SIGNALS:
    // A sequence started by the user finished (for tests: nothing is awaited by the buttons).
    void sequenceFinished();

protected:
    bool event(QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    class Turns;

    void observeTarget();
    void buildContent();
    ConnectionTile *buildBox(const ConnectionData &record, bool demo = false);
    void updateSelection();

    QCoro::Task<void> showAddEditConnection(std::optional<ConnectionData> record);
    QCoro::Task<void> showDuplicateConnection(ConnectionData record);
    QCoro::Task<void> deleteConnection(QString key);
    QCoro::Task<void> clearSelectionIfMatches(std::optional<QString> key);
    QCoro::Task<void> confirmCleanAll();

    PreferenceStore &m_preferences;
    const ConnectionData m_demoConnectionData;
    std::shared_ptr<Turns> m_turns;
    TitleBar *m_titleBar = nullptr;
    QToolButton *m_addButton = nullptr;
    QWidget *m_column = nullptr;
    FlowLayout *m_flow = nullptr;
    QList<ConnectionTile *> m_tiles;
    bool m_observing = false;
};

// One connection as a 200 x 170 tile: the action row, the name, "{host}:{port}" and, for a
// tunnel, the "ssh" badge. Green while it is the selected connection.
class QUARROW_EXPORT ConnectionTile : public QWidget {
    Q_OBJECT
public:
    static constexpr int tileWidth = 200;
    static constexpr int tileHeight = 170;

    ConnectionTile(const ConnectionData &record, bool demo, QWidget *parent = nullptr);

    const ConnectionData &record() const { return m_record; }
    bool isDemo() const { return m_demo; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    QString hostText() const;
    bool hasSshBadge() const { return m_record.sshTunnel.has_value(); }
    // nullptr when the tile has no such action ("Delete", "Duplicate", "Edit").
    QAbstractButton *actionButton(const QString &name) const;

    static QColor selectedColor();
    static QColor idleColor();

Q_SIGNALS:
    void tapped();
    void deleteRequested();
    void duplicateRequested();
    void editRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void actionbar();

    ConnectionData m_record;
    bool m_demo;
    bool m_selected = false;
    bool m_pressed = false;
    QList<QAbstractButton *> m_actions;
};

} // namespace quarrow
