#pragma once

#include "quarrow_export.h"
#include "utils/store/records.h"

#include <QList>
#include <QWidget>

class QAbstractButton;
class QPainter;

namespace quarrow {

// One connection as a 200 x 170 tile: the action row, the name, "{host}:{port}" and, for a
// tunnel, the "ssh" badge. Green while it is the selected connection.
class QUARROW_EXPORT ConnectionTile : public QWidget {
    Q_OBJECT
public:
    static constexpr int tileWidth = 200;
    static constexpr int tileHeight = 170;

    ConnectionTile(const ConnectionData &record, ConnectionKind kind, QWidget *parent = nullptr);

    const ConnectionData &record() const { return m_record; }
    bool isDemo() const { return m_demo; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    QString hostText() const;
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
    void paintFocusRing(QPainter &painter) const;

    ConnectionData m_record;
    bool m_demo;
    bool m_selected = false;
    bool m_pressed = false;
    QList<QAbstractButton *> m_actions;
};

} // namespace quarrow
