#include "choice_chip.h"

#include "styles.h"
#include "widgets/enter_clicks.h"
#include "widgets/icons.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

namespace quarrow {

namespace {
constexpr int kHeight = 32;
constexpr int kPadding = 12;
constexpr int kCheckSize = 18;
} // namespace

ChoiceChip::ChoiceChip(const QString &label, QWidget *parent) : QAbstractButton(parent)
{
    setText(label);
    setAccessibleName(label);
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ChoiceChip::sizeHint() const
{
    const int textWidth = fontMetrics().horizontalAdvance(text());
    // Room for the check mark is always kept so that selecting does not move the row.
    return {kPadding + kCheckSize + 4 + textWidth + kPadding, kHeight};
}

void ChoiceChip::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette pal = palette();
    // The chosen chip and the focus are blue in both appearances: the dark palette's own
    // greys barely show on its black canvas.
    const QColor accent(Styles::accent);
    QColor fill = isChecked() ? accent : pal.color(QPalette::Base);
    if (isChecked())
        fill.setAlpha(60);
    if (isDown())
        fill = fill.darker(110);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    p.fillPath(path, fill);
    if (hasFocus()) {
        QPainterPath ring;
        ring.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 7.5, 7.5);
        p.setPen(QPen(accent, 2));
        p.drawPath(ring);
    } else {
        p.setPen(QPen(pal.color(QPalette::Mid), 1));
        p.drawPath(path);
    }

    // Content is centred; the check mark comes in front of the label when selected.
    const int textWidth = fontMetrics().horizontalAdvance(text());
    const int contentWidth = textWidth + (isChecked() ? kCheckSize + 4 : 0);
    int x = (width() - contentWidth) / 2;
    if (isChecked()) {
        p.setFont(Icons::font(kCheckSize));
        p.setPen(pal.color(QPalette::Text));
        p.drawText(QRect(x, (height() - kCheckSize) / 2, kCheckSize, kCheckSize), Qt::AlignCenter,
                   Icons::glyph("check"));
        x += kCheckSize + 4;
    }
    p.setFont(font());
    p.setPen(pal.color(QPalette::Text));
    p.drawText(QRect(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

void ChoiceChip::keyPressEvent(QKeyEvent *event)
{
    if (!clickOnEnter(*this, event))
        QAbstractButton::keyPressEvent(event);
}

} // namespace quarrow
