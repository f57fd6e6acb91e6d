/*
 * Builds the column a screen shows in place of content that failed to load, and lets the caller
 * change the lower lines afterwards. The constructor creates the rows in their final order, with
 * the cause and note hidden, so setCause() and setNote() just fill and reveal a row. A click on
 * the optional button is passed on as actionTriggered(), which leaves the reaction to the owner.
 */
#include "failure_view.h"

#include "styles.h"
#include "utils/display_text.h"
#include "widgets/centred_column.h"
#include "widgets/icons.h"

#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace quarrow {

namespace {

constexpr int pictureSize = 200;
constexpr int textMaxWidth = 480;

QLabel *wrappedLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // Causes are servers' and systems' texts: never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

FailureView::FailureView(const QString &text, const QString &actionText, Picture picture, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("FailureView"));
    QVBoxLayout *layout = buildCentredColumn(this, 12);
    // The rows are children of the column widget that owns the layout, not of the view itself.
    QWidget *column = layout->parentWidget();
    if (picture == WithPicture) {
        auto *label = new QLabel(column);
        label->setObjectName(QStringLiteral("failurePicture"));
        label->setFixedSize(pictureSize, pictureSize);
        // Scales the pixmap to the fixed 200 x 200 box, whatever size it was decoded at.
        label->setScaledContents(true);
        label->setPixmap(Icons::emptyStatePicture());
        layout->addWidget(label, 0, Qt::AlignHCenter);
    }
    m_text = wrappedLabel(text, column);
    m_text->setObjectName(QStringLiteral("failureText"));
    Styles::applyBody(m_text);
    addCentredRow(layout, m_text, textMaxWidth, RowWidth::Fill);
    m_cause = wrappedLabel(QString(), column);
    m_cause->setObjectName(QStringLiteral("failureCause"));
    Styles::applyBody(m_cause);
    m_cause->hide();
    addCentredRow(layout, m_cause, textMaxWidth, RowWidth::Fill);
    m_note = wrappedLabel(QString(), column);
    m_note->setObjectName(QStringLiteral("failureNote"));
    Styles::applyBody(m_note);
    m_note->hide();
    addCentredRow(layout, m_note, textMaxWidth, RowWidth::Fill);
    // Without an action text m_action stays null, so callers of actionButton() must allow for
    // that.
    if (!actionText.isEmpty()) {
        m_action = new QPushButton(actionText, column);
        m_action->setObjectName(QStringLiteral("failureAction"));
        m_action->setAccessibleName(actionText);
        QObject::connect(m_action, &QPushButton::clicked, this, &FailureView::actionTriggered);
        layout->addWidget(m_action, 0, Qt::AlignHCenter);
    }
    layout->addStretch(1);
}

void FailureView::setCause(const QString &cause)
{
    // The label holds the converted text, so cause() returns what is displayed rather than the
    // argument given here.
    m_cause->setText(DisplayText::message(cause));
    m_cause->setVisible(!cause.isEmpty());
}

QString FailureView::cause() const { return m_cause->text(); }

void FailureView::setNote(const QString &note)
{
    m_note->setText(note);
    m_note->setVisible(!note.isEmpty());
}

} // namespace quarrow
