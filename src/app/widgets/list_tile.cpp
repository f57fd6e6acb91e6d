/*
 * Implements a row with an icon, a title, an optional subtitle and a trailing widget, which can
 * act as a button. Tappability is the switch for nearly everything: painting, mouse, keyboard and
 * accessibility code all check it. Mouse, keyboard and assistive actions end in the same tapped()
 * signal, so owners connect once. Pointer handlers merely set the pressed and hovered flags and
 * ask for a repaint, and paintEvent() turns them into a tint.
 */
#include "list_tile.h"

#include "widgets/icons.h"
#include "styles.h"
#include "app_theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace quarrow {

namespace {
constexpr int iconPixelSize = 24;

// Screen readers see a tappable row as a button they can press; others as static text.
class ListTileAccessible : public QAccessibleWidget {
public:
    explicit ListTileAccessible(ListTile *tile)
        : QAccessibleWidget(tile, tile->isTappable() ? QAccessible::Button : QAccessible::StaticText)
    {
        if (tile->isTappable())
            addControllingSignal(QStringLiteral("tapped()"));
    }
    ListTile *tile() const { return static_cast<ListTile *>(widget()); }

    // Asked afresh on each query, so the role follows a later setTappable() although the base
    // class was given one at construction.
    QAccessible::Role role() const override
    {
        return tile()->isTappable() ? QAccessible::Button : QAccessible::StaticText;
    }
    QStringList actionNames() const override
    {
        return tile()->isTappable() ? QStringList{pressAction()} : QStringList{};
    }
    void doAction(const QString &action) override
    {
        // Checks tappability again, since a client may act on a list of actions it fetched
        // earlier.
        if (action == pressAction() && tile()->isTappable())
            Q_EMIT tile()->tapped();
    }
};

QAccessibleInterface *listTileFactory(const QString &className, QObject *object)
{
    // Qt offers each factory many classes of object; returning nullptr leaves the others to be
    // handled elsewhere. The class name check is what makes the static_cast valid.
    if (className == QLatin1String("quarrow::ListTile") && object && object->isWidgetType())
        return new ListTileAccessible(static_cast<ListTile *>(object));
    return nullptr;
}
} // namespace

ListTile::ListTile(Icon icon, const QString &title, const QString &subtitle, QWidget *trailing, QWidget *parent)
    : QWidget(parent), m_trailing(trailing), m_iconGlyph(icon)
{
    // A static initialiser runs once per process, so the factory is installed with the first tile
    // and not again for later ones.
    static const bool registered = [] {
        QAccessible::installFactory(listTileFactory);
        return true;
    }();
    Q_UNUSED(registered);
    setObjectName(QStringLiteral("ListTile"));
    // Makes Qt repaint the widget when the pointer enters or leaves.
    setAttribute(Qt::WA_Hover);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(16);

    m_icon = new QLabel(this);
    m_icon->setFixedSize(iconPixelSize, iconPixelSize);
    row->addWidget(m_icon, 0, Qt::AlignVCenter);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = new QLabel(title, this);
    m_title->setObjectName(QStringLiteral("ListTileTitle"));
    m_title->setTextFormat(Qt::PlainText);
    texts->addWidget(m_title);
    m_subtitle = new QLabel(subtitle, this);
    m_subtitle->setObjectName(QStringLiteral("ListTileSubtitle"));
    m_subtitle->setTextFormat(Qt::PlainText);
    // A hidden label takes no room in the layout, so a tile without a subtitle centres its title.
    m_subtitle->setVisible(!subtitle.isEmpty());
    texts->addWidget(m_subtitle);
    row->addLayout(texts, 1);

    if (m_trailing) {
        m_trailing->setParent(this);
        row->addWidget(m_trailing, 0, Qt::AlignVCenter);
    }
    // A minimum rather than a fixed height, so larger fonts or a tall trailing widget can still
    // stretch the row.
    setMinimumHeight(subtitle.isEmpty() ? 56 : 64);
    setAccessibleName(title);
    setAccessibleDescription(subtitle);
    setFocusPolicy(Qt::NoFocus);
    restyle();
}

void ListTile::setIcon(Icon icon)
{
    m_iconGlyph = icon;
    restyle();
}

void ListTile::setTitle(const QString &title)
{
    m_title->setText(title);
    setAccessibleName(title);
}

QString ListTile::title() const { return m_title->text(); }
QString ListTile::subtitle() const { return m_subtitle->text(); }

void ListTile::setTappable(bool tappable)
{
    m_tappable = tappable;
    // A tappable tile joins the Tab order and takes focus on click; a plain one is skipped by the
    // keyboard.
    setFocusPolicy(tappable ? Qt::StrongFocus : Qt::NoFocus);
    setCursor(tappable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

void ListTile::restyle()
{
    const bool dark = AppTheme::isDark(this);
    // The glyph is rendered at the screen's pixel ratio: at ratio 2, the 24 pixel icon is a 48 x
    // 48 pixmap.
    m_icon->setPixmap(Icons::pixmap(m_iconGlyph, QColor(Styles::accent), iconPixelSize, devicePixelRatioF()));
    TextStyle titleStyle = Styles::body(this);
    titleStyle.font.setPixelSize(16);
    titleStyle.applyTo(m_title);
    Styles::body(this).withColor(dark ? Styles::grey400 : Styles::grey700).applyTo(m_subtitle);
}

void ListTile::paintEvent(QPaintEvent *)
{
    if (!m_tappable)
        return;
    QPainter p(this);
    const bool dark = AppTheme::isDark(this);
    if (m_pressed || m_hovered || hasFocus()) {
        QColor overlay(dark ? Styles::onColour : Styles::onLight);
        // The strongest state wins and tints do not add up: a pressed tile that also has focus
        // gets 0.12, a focused and hovered one 0.10.
        overlay.setAlphaF(m_pressed ? 0.12 : (hasFocus() ? 0.10 : 0.05));
        p.fillRect(rect(), overlay);
    }
    if (hasFocus()) {
        // The faint tint alone hardly shows on the dark box: the keyboard's place gets a ring.
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(Styles::accent), 2));
        // The 2 pixel pen reaches 1 pixel to either side of its path, so the inset by 1 keeps the
        // whole ring inside the tile.
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
    }
}

void ListTile::mousePressEvent(QMouseEvent *event)
{
    if (m_tappable && event->button() == Qt::LeftButton) {
        m_pressed = true;
        update();
        // Accepting the press stops it from also reaching the parent widget.
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void ListTile::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_tappable && m_pressed && event->button() == Qt::LeftButton) {
        m_pressed = false;
        update();
        // Releasing outside the tile cancels the tap, though the press is still ended and the
        // event taken.
        if (rect().contains(event->position().toPoint()))
            Q_EMIT tapped();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void ListTile::keyPressEvent(QKeyEvent *event)
{
    // A held key repeats its press event; skipping repeats gives one tap per keystroke.
    if (m_tappable && !event->isAutoRepeat()
        && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
        Q_EMIT tapped();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ListTile::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QWidget::enterEvent(event);
}

void ListTile::leaveEvent(QEvent *event)
{
    m_hovered = false;
    // Dropping the press here means a release that follows the leave emits no tap.
    m_pressed = false;
    update();
    QWidget::leaveEvent(event);
}

void ListTile::changeEvent(QEvent *event)
{
    // The icon pixmap and label colours are fixed when applied, so a theme change has to produce
    // them again.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        restyle();
    QWidget::changeEvent(event);
}

} // namespace quarrow
