#include "no_data.h"

#include "utils/decorator.h"
#include "styles.h"
#include "widgets/decorated_box.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quarrow {

QString NoData::messageText() { return tr("Oop!  Look like we do not have any data to show you."); }

NoData::NoData(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("NoData"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Only a picture and a text inside: nothing for Tab to stop at.
    scroll->setFocusPolicy(Qt::NoFocus);
    // See-through, so the background of the screen shows around the column.
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);

    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(16);
    layout->addStretch(1);

    m_picture = new QLabel(column);
    m_picture->setObjectName(QStringLiteral("NoDataPicture"));
    m_picture->setFixedSize(pictureSize, pictureSize);
    m_picture->setScaledContents(true);
    m_picture->setPixmap(QPixmap(QStringLiteral(":/assets/images/nodata.png")));
    m_picture->setAccessibleName(tr("No data"));
    layout->addWidget(m_picture, 0, Qt::AlignHCenter);

    auto *box = new DecoratedBox(Decorator::growBorder(Styles::accentDark, Styles::lightSurface), column);
    box->setPadding(QMargins(16, 12, 16, 12));
    auto *boxLayout = new QVBoxLayout(box);
    m_message = new QLabel(messageText(), box);
    m_message->setObjectName(QStringLiteral("NoDataMessage"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    // Black on white in both appearances.
    Styles::body(this).withColor(Styles::onLight).applyTo(m_message);
    boxLayout->addWidget(m_message);
    // Centred by stretches rather than an alignment flag: an aligned item keeps the height of
    // its preferred width, which cuts off the text once a narrow column makes it wrap.
    box->setMaximumWidth(pictureSize + 200);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    row->addWidget(box);
    row->addStretch(1);
    layout->addLayout(row);
    layout->addStretch(1);

    scroll->setWidget(column);
    // setWidget() turns the filling on; the background below must show through.
    column->setAutoFillBackground(false);
}

} // namespace quarrow
