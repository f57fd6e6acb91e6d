/*
 * Builds the empty-state view in one go in the constructor: a centred column with the picture on
 * top and a bordered message box beneath it. Nothing changes afterwards, and the labels stay
 * reachable through the accessors.
 */
#include "no_data.h"

#include "utils/view/decorator.h"
#include "styles.h"
#include "widgets/centred_column.h"
#include "widgets/icons.h"
#include "widgets/decorated_box.h"

#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

namespace quarrow {

QString NoData::messageText() { return tr("Oop!  Look like we do not have any data to show you."); }

NoData::NoData(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("NoData"));
    QVBoxLayout *layout = buildCentredColumn(this, 16);
    // The helper returns the layout of an inner widget, not of this one. The picture and the box
    // are created on that widget so that they belong to the column.
    QWidget *column = layout->parentWidget();

    m_picture = new QLabel(column);
    m_picture->setObjectName(QStringLiteral("NoDataPicture"));
    m_picture->setFixedSize(pictureSize, pictureSize);
    // Stretches the pixmap to the fixed 300 px square, whatever its own size.
    m_picture->setScaledContents(true);
    m_picture->setPixmap(Icons::emptyStatePicture());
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
    // The box gets 300 + 200 = 500 px as its width argument, wider than the picture.
    addCentredRow(layout, box, pictureSize + 200);
    layout->addStretch(1);
}

} // namespace quarrow
