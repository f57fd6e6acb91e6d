#pragma once

#include "quarrow_export.h"
#include "widgets/icon.h"

#include <QWidget>

class QLabel;

namespace quarrow {

// One row of a settings-style list: a leading icon, a title, an optional subtitle and an
// optional trailing control. A tappable row takes focus and reacts to a click, Enter and Space.
class QUARROW_EXPORT ListTile : public QWidget {
    Q_OBJECT
public:
    ListTile(Icon icon, const QString &title, const QString &subtitle = {}, QWidget *trailing = nullptr,
             QWidget *parent = nullptr);

    void setIcon(Icon icon);
    void setTitle(const QString &title);
    QString title() const;
    QString subtitle() const;
    QLabel *subtitleLabel() const { return m_subtitle; }
    QLabel *iconLabel() const { return m_icon; }
    QByteArray iconName() const { return QByteArray(m_iconGlyph.name()); }
    QWidget *trailing() const { return m_trailing; }

    // Rows without a tap action take no focus and ignore clicks.
    void setTappable(bool tappable);
    bool isTappable() const { return m_tappable; }

Q_SIGNALS:
    void tapped();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void restyle();

    QLabel *m_icon = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    QWidget *m_trailing = nullptr;
    Icon m_iconGlyph;
    bool m_tappable = false;
    bool m_pressed = false;
    bool m_hovered = false;
};

} // namespace quarrow
