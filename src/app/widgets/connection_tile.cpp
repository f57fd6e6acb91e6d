/*
 * Paints one connection by hand as a fixed-size tile, with small round buttons along its top edge.
 * The constructor copies the record, and the buttons, the texts and the badge are all derived from
 * that copy. A click on a button comes out as one of the tile's request signals, while a click or
 * an activating key on the tile itself comes out as tapped(). The tile acts on none of them: its
 * colour changes only when setSelected() is called from outside.
 */
#include "connection_tile.h"

#include "styles.h"
#include "utils/display_text.h"
#include "widgets/enter_clicks.h"
#include "widgets/icons.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <utility>

namespace quarrow {

namespace {

constexpr int kTilePadding = 8;
constexpr int kActionSize = 36;

// A circular white button with a black glyph, painted by hand: a screen holds hundreds of
// them, and style sheets would cost more than the rest of the tile.
class CircleButton : public QAbstractButton {
public:
    CircleButton(Icon icon, const QString &name, QWidget *parent) : QAbstractButton(parent), m_icon(icon)
    {
        setAccessibleName(name);
        setToolTip(name);
        // No layout places these buttons, so nothing would apply sizeHint(); without this the
        // button would not get its size.
        resize(kActionSize, kActionSize);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
    }
    QSize sizeHint() const override { return {kActionSize, kActionSize}; }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // As on the tile itself.
        if (!clickOnEnter(*this, event))
            QAbstractButton::keyPressEvent(event);
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(isDown() ? Styles::grey300 : Styles::lightSurface));
        p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        if (hasFocus()) {
            // A pen of 2 centred on an edge 1 pixel inside the button covers pixels 0 to 2, so the
            // ring just fits the bounds.
            p.setPen(QPen(QColor(Styles::accent), 2));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        }
        p.setFont(Icons::font(20));
        p.setPen(QColor(Styles::onLight));
        p.drawText(rect(), Qt::AlignCenter, m_icon.glyph());
    }

private:
    Icon m_icon;
};

} // namespace

ConnectionTile::ConnectionTile(const ConnectionData &record, ConnectionKind kind, QWidget *parent)
    : QWidget(parent), m_record(record), m_demo(kind == ConnectionKind::Demo)
{
    setObjectName(QStringLiteral("ConnectionTile"));
    setFixedSize(tileWidth, tileHeight);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(DisplayText::name(record.name));
    setAccessibleDescription(hostText());
    setToolTip(record.name);
    actionbar();
}

QString ConnectionTile::hostText() const
{
    return DisplayText::name(QStringLiteral("%1:%2").arg(m_record.host).arg(m_record.port));
}

QColor ConnectionTile::selectedColor() { return Styles::success; }
QColor ConnectionTile::idleColor() { return Styles::grey800; }

void ConnectionTile::setSelected(bool selected)
{
    // An unchanged state costs no repaint, so this can be called on every tile when the selection
    // moves.
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
}

QAbstractButton *ConnectionTile::actionButton(const QString &name) const
{
    // Matches the accessible name, which actionbar() takes from the translated text, so `name`
    // must be in the language in force when the tile was built.
    for (QAbstractButton *b : m_actions) {
        if (b->accessibleName() == name)
            return b;
    }
    return nullptr;
}

void ConnectionTile::actionbar()
{
    // A record without a key gets no buttons. paintEvent() tests the same condition to move the
    // text up into the free row, so the two must change together.
    if (m_record.key.isEmpty())
        return;
    struct Action {
        Icon icon;
        QString name;
        // The tile's signal that the button's click is forwarded to; the checked flag that
        // clicked() carries is dropped.
        void (ConnectionTile::*signal)();
    };
    QList<Action> actions;
    // A demo connection offers Edit alone.
    if (!m_demo) {
        actions.append({"delete_outline", tr("Delete"), &ConnectionTile::deleteRequested});
        actions.append({"content_copy", tr("Duplicate"), &ConnectionTile::duplicateRequested});
    }
    actions.append({"edit", tr("Edit"), &ConnectionTile::editRequested});
    // Spread evenly across the fixed-width tile; placed by hand, as a screen can hold hundreds
    // of tiles and layouts per tile would cost more than the buttons themselves.
    const int room = tileWidth - 2 * kTilePadding;
    // One gap more than there are buttons, so both ends get one too. Three buttons: (184 - 108) /
    // 4 = 19, placed at x = 27, 82 and 137. One button: (184 - 36) / 2 = 74, placed at x = 82, the
    // middle of the tile.
    const int gap = (room - int(actions.size()) * kActionSize) / (int(actions.size()) + 1);
    int x = kTilePadding + gap;
    for (const Action &action : std::as_const(actions)) {
        auto *button = new CircleButton(action.icon, action.name, this);
        button->move(x, kTilePadding);
        QObject::connect(button, &QAbstractButton::clicked, this, action.signal);
        m_actions.append(button);
        x += kActionSize + gap;
    }
}

void ConnectionTile::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    p.fillPath(shape, m_selected ? selectedColor() : idleColor());
    if (hasFocus())
        paintFocusRing(p);

    const int textWidth = width() - 2 * kTilePadding;
    // Below the buttons the text starts at 8 + 36 + 8 = 52; without them it starts at 8.
    int y = kTilePadding + (m_record.key.isEmpty() ? 0 : kActionSize + kTilePadding);

    const TextStyle title = Styles::title(this);
    p.setFont(title.font);
    // Set after the focus ring, which leaves its own pen in the painter. The host line and the
    // badge are drawn with this colour too.
    p.setPen(QColor(Styles::onColour));
    QFontMetrics fm(title.font);
    p.drawText(QRect(kTilePadding, y, textWidth, fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               fm.elidedText(DisplayText::name(m_record.name), Qt::ElideRight, textWidth));
    y += fm.height() + 4;

    const TextStyle body = Styles::body(this);
    p.setFont(body.font);
    QFontMetrics bm(body.font);
    p.drawText(QRect(kTilePadding, y, textWidth, bm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               bm.elidedText(hostText(), Qt::ElideRight, textWidth));

    if (m_record.sshTunnel) {
        const TextStyle caption = Styles::caption(this);
        QFontMetrics cm(caption.font);
        const QString word = QStringLiteral("ssh");
        const int iconSize = 16;
        const int wordWidth = cm.horizontalAdvance(word);
        // The badge hangs from the bottom right corner, whatever height the texts take: its top is
        // at 170 - 8 - 16 = 146. The word ends at the right padding and the icon sits 2 pixels to
        // its left.
        const int badgeY = height() - kTilePadding - iconSize;
        const int x = width() - kTilePadding - wordWidth;
        p.setFont(Icons::font(iconSize));
        p.drawText(QRect(x - iconSize - 2, badgeY, iconSize, iconSize), Qt::AlignCenter, Icons::glyph("power"));
        p.setFont(caption.font);
        p.drawText(QRect(x, badgeY, wordWidth, iconSize), Qt::AlignLeft | Qt::AlignVCenter, word);
    }
}

void ConnectionTile::paintFocusRing(QPainter &p) const
{
    // Drawn inside the tile (it has no room around it): a blue band with a white edge, which
    // stands out from the grey and the green fill alike, in either appearance.
    constexpr qreal band = 3;
    QPainterPath outer;
    // A pen is centred on its path, so moving the path in by half the band (1.5) makes the band
    // cover pixels 0 to 3. The radius shrinks by as much, to 6.5, to stay parallel to the tile's
    // corner.
    outer.addRoundedRect(QRectF(rect()).adjusted(band / 2, band / 2, -band / 2, -band / 2), 8 - band / 2,
                         8 - band / 2);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(Styles::accent), band));
    p.drawPath(outer);
    QPainterPath inner;
    // The white line of 1 is centred at 3.5 and covers 3 to 4, right against the inside of the
    // blue band.
    inner.addRoundedRect(QRectF(rect()).adjusted(band + 0.5, band + 0.5, -band - 0.5, -band - 0.5), 8 - band,
                         8 - band);
    p.setPen(QPen(QColor(Styles::onColour), 1));
    p.drawPath(inner);
}

void ConnectionTile::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void ConnectionTile::mouseReleaseEvent(QMouseEvent *event)
{
    // Cleared by the release of any button, so a press counts for one release at most. Letting go
    // outside the tile cancels the tap.
    const bool wasPressed = std::exchange(m_pressed, false);
    if (event->button() == Qt::LeftButton && wasPressed && rect().contains(event->position().toPoint())) {
        event->accept();
        Q_EMIT tapped();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void ConnectionTile::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        Q_EMIT tapped();
        return;
    default:
        // Other keys go to the base class, which ignores them so that the parent can use them, for
        // example to move between tiles.
        QWidget::keyPressEvent(event);
    }
}

} // namespace quarrow
