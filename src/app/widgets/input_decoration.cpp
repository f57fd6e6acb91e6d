/*
 * Wraps a line edit in a label, icons and a painted frame. The constructor builds a column of the
 * label and one row, and the row's geometry is what paintEvent() frames. Focus belongs to the line
 * edit while the frame is drawn here, so an event filter on the field triggers the repaint. Theme
 * changes go through restyle(), and the clear button's visibility follows the field's text.
 */
#include "input_decoration.h"

#include "widgets/icons.h"
#include "styles.h"
#include "app_theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace quarrow {

namespace {
constexpr int leadingIconSize = 20;

QColor iconColor(bool dark) { return dark ? Styles::grey400 : Styles::grey600; }
} // namespace

InputDecoration::InputDecoration(QLineEdit *field, const QString &label, Icon leadingIcon, Border border, Clear clear,
                                 QWidget *trailing, QWidget *parent)
    : QWidget(parent), m_field(field), m_trailing(trailing), m_leadingIcon(leadingIcon),
      m_border(border), m_clearMode(clear)
{
    setObjectName(QStringLiteral("InputDecoration"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);

    m_label = new QLabel(label, this);
    m_label->setObjectName(QStringLiteral("InputDecorationLabel"));
    m_label->setTextFormat(Qt::PlainText);
    column->addWidget(m_label);

    m_row = new QWidget(this);
    auto *row = new QHBoxLayout(m_row);
    row->setSpacing(8);
    // The outline needs space on all sides, while an underlined field lines up with the label's
    // left edge.
    row->setContentsMargins(m_border == Border::Outline ? QMargins(12, 6, 8, 6) : QMargins(0, 4, 0, 6));
    column->addWidget(m_row);

    m_leading = new QLabel(m_row);
    m_leading->setFixedSize(leadingIconSize + 4, leadingIconSize + 4);
    m_leading->setAlignment(Qt::AlignCenter);
    m_leading->setVisible(!m_leadingIcon.isNull());
    row->addWidget(m_leading);
    row->addWidget(takeField(label), 1);
    if (m_clearMode != Clear::None)
        row->addWidget(buildClearControl());
    if (m_trailing) {
        // Changing a widget's parent hides it, hence the explicit show() below.
        m_trailing->setParent(m_row);
        row->addWidget(m_trailing);
        m_trailing->show();
    }
    // Both calls come last because they work on the label, leading icon and clear button created
    // above.
    restyle();
    updateClearVisibility();
}

// Accepts a null field by creating one, so m_field is set from here on. The constructor must have
// made m_row before this call.
QLineEdit *InputDecoration::takeField(const QString &label)
{
    if (!m_field)
        m_field = new QLineEdit;
    m_field->setParent(m_row);
    m_field->setFrame(false);
    m_field->setProperty("decorated", true);
    m_field->setEnabled(true);
    // The decoration draws the border; the field itself stays see-through.
    QPalette p = m_field->palette();
    p.setColor(QPalette::Base, Qt::transparent);
    m_field->setPalette(p);
    // A name the caller has already given the field wins over the label.
    if (m_field->accessibleName().isEmpty())
        m_field->setAccessibleName(label);
    m_field->installEventFilter(this);
    return m_field;
}

QToolButton *InputDecoration::buildClearControl()
{
    m_clear = new QToolButton(m_row);
    m_clear->setObjectName(QStringLiteral("InputDecorationClear"));
    m_clear->setAutoRaise(true);
    m_clear->setCursor(Qt::PointingHandCursor);
    m_clear->setAccessibleName(tr("Clear"));
    m_clear->setToolTip(tr("Clear"));
    m_clear->setFocusPolicy(Qt::TabFocus);
    // The smaller cross is for Clear::Always: 12 pixels against 20 for the button that comes and
    // goes.
    const int size = m_clearMode == Clear::Always ? clearIconSize : 20;
    m_clear->setIconSize(QSize(size, size));
    // Clearing comes first, so a slot connected to cleared() already finds the field empty. In
    // Always mode listeners get just the field's own textChanged.
    QObject::connect(m_clear, &QToolButton::clicked, this, [this] {
        m_field->clear();
        if (m_clearMode == Clear::WhileNotEmpty)
            Q_EMIT cleared();
    });
    if (m_clearMode == Clear::WhileNotEmpty)
        QObject::connect(m_field, &QLineEdit::textChanged, this, &InputDecoration::updateClearVisibility);
    return m_clear;
}

void InputDecoration::updateClearVisibility()
{
    // This also runs from the constructor for decorations built with Clear::None, which have no
    // button.
    if (!m_clear)
        return;
    // setHidden rather than setVisible: a decoration not shown yet must not show its children early.
    m_clear->setHidden(m_clearMode == Clear::WhileNotEmpty && m_field->text().isEmpty());
}

void InputDecoration::restyle()
{
    const bool dark = AppTheme::isDark(this);
    TextStyle labelStyle = Styles::caption(this).withColor(Styles::accent);
    labelStyle.font.setPixelSize(12);
    labelStyle.applyTo(m_label);
    if (!m_leadingIcon.isNull())
        m_leading->setPixmap(Icons::pixmap(m_leadingIcon, iconColor(dark), leadingIconSize, devicePixelRatioF()));
    if (m_clear) {
        // The size set by buildClearControl() is read back, so the drawn glyph matches the mode's
        // size.
        const int size = m_clear->iconSize().width();
        m_clear->setIcon(Icons::icon("close", iconColor(dark), size));
    }
}

QRect InputDecoration::frameRect() const { return m_row->geometry(); }

void InputDecoration::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = frameRect();
    const bool focused = m_field->hasFocus();
    if (m_border == Border::Outline) {
        p.setPen(QPen(QColor(Styles::onLight), 1));
        p.setBrush(Qt::NoBrush);
        // A 1 pixel pen is centred on its path, so the half-pixel inset keeps the line within the
        // row and crisp. With a frame 200 wide starting at 0, the path runs from 0.5 to 199.5 and
        // the ink from 0 to 200.
        p.drawRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), outlineRadius, outlineRadius);
    } else {
        const bool dark = AppTheme::isDark(this);
        const QColor idle = dark ? Styles::withAlpha(Styles::onColour, 0xB3) : Styles::withAlpha(Styles::onLight, 0x6B);
        const qreal width = focused ? 2 : 1;
        // The line grows upwards from the row's bottom edge. For a row at top 18 and height 34,
        // the focused line starts at 18 + 34 - 2 = 50 and the idle one at 51; both end at 52.
        p.fillRect(QRectF(frame.left(), frame.top() + frame.height() - width, frame.width(), width),
                   focused ? QColor(Styles::accent) : idle);
    }
}

void InputDecoration::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        restyle();
    QWidget::changeEvent(event);
}

bool InputDecoration::eventFilter(QObject *watched, QEvent *event)
{
    // Only a repaint is requested; the event then goes on to the field as usual.
    if (watched == m_field && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    return QWidget::eventFilter(watched, event);
}

} // namespace quarrow
