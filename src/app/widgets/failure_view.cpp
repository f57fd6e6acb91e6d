#include "failure_view.h"

#include "styles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quarrow {

namespace {

constexpr int pictureSize = 200;
constexpr int textMaxWidth = 480;

QLabel *wrappedLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// Centred by stretches rather than an alignment flag: an aligned item is given the height of
// its preferred width, which cuts a wrapped text to its first line.
void addCentred(QVBoxLayout *layout, QWidget *child)
{
    child->setMaximumWidth(textMaxWidth);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    row->addWidget(child, 100);
    row->addStretch(1);
    layout->addLayout(row);
}

} // namespace

FailureView::FailureView(const QString &text, const QString &actionText, bool withPicture, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("FailureView"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);

    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    layout->addStretch(1);
    if (withPicture) {
        auto *picture = new QLabel(column);
        picture->setObjectName(QStringLiteral("failurePicture"));
        picture->setFixedSize(pictureSize, pictureSize);
        picture->setScaledContents(true);
        picture->setPixmap(QPixmap(QStringLiteral(":/assets/images/nodata.png")));
        layout->addWidget(picture, 0, Qt::AlignHCenter);
    }
    m_text = wrappedLabel(text, column);
    m_text->setObjectName(QStringLiteral("failureText"));
    Styles::applyBody(m_text);
    addCentred(layout, m_text);
    m_cause = wrappedLabel(QString(), column);
    m_cause->setObjectName(QStringLiteral("failureCause"));
    Styles::applyBody(m_cause);
    m_cause->hide();
    addCentred(layout, m_cause);
    if (!actionText.isEmpty()) {
        m_action = new QPushButton(actionText, column);
        m_action->setObjectName(QStringLiteral("failureAction"));
        m_action->setAccessibleName(actionText);
        QObject::connect(m_action, &QPushButton::clicked, this, &FailureView::actionTriggered);
        layout->addWidget(m_action, 0, Qt::AlignHCenter);
    }
    layout->addStretch(1);
    scroll->setWidget(column);
    column->setAutoFillBackground(false);
}

void FailureView::setCause(const QString &cause)
{
    m_cause->setText(cause);
    m_cause->setVisible(!cause.isEmpty());
}

QString FailureView::cause() const { return m_cause->text(); }

} // namespace quarrow
