#pragma once

#include "quarrow_export.h"
#include "widgets/icon.h"

#include <QListView>
#include <QStyledItemDelegate>

namespace quarrow {

// Draws one card per item: a leading icon (optionally a button), the item's text as the
// title and a chevron at the end. Cards are painted, not widgets, so a list of ten thousand
// tables costs no more than the few cards on screen.
class QUARROW_EXPORT TableCardDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int cardHeight = 56;
    static constexpr int spacing = 4;

    // A click on a LeadingButton emits leadingClicked instead of cardClicked, and `markRole`
    // true draws it in `markColor`.
    enum Leading { LeadingIcon, LeadingButton };

    TableCardDelegate(Icon leadingGlyph, Leading leading, int markRole = -1, QColor markColor = {},
                      QObject *parent = nullptr);

    bool leadingIsButton() const { return m_leadingIsButton; }
    static QRect cardRect(const QRect &itemRect);
    static QRect leadingRect(const QRect &itemRect);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

Q_SIGNALS:
    void leadingClicked(const QModelIndex &index);
    void cardClicked(const QModelIndex &index);

protected:
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

private:
    QString m_leadingGlyph;
    QString m_chevron;
    bool m_leadingIsButton;
    int m_markRole;
    QColor m_markColor;
};

// A list of cards: scrolls by pixel, has no selection; Enter opens the current card and,
// when the leading icon is a button, Space presses it.
class QUARROW_EXPORT CardListView : public QListView {
    Q_OBJECT
public:
    explicit CardListView(TableCardDelegate *delegate, QWidget *parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    TableCardDelegate *m_delegate;
};

} // namespace quarrow
