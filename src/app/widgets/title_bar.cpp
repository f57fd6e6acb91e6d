/*
 * Builds a bar 56 pixels high with an optional back button, a title that takes the spare width,
 * and a row of actions at the end. The back button first emits backRequested() and then asks the
 * Navigator it finds, if there is one, to pop the page. Its icon is drawn in a palette colour, so
 * changeEvent() makes it anew when the palette changes.
 */
#include "title_bar.h"

#include "widgets/icons.h"
#include "widgets/navigator.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace quarrow {

TitleBar::TitleBar(const QString &title, BackControl back, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("TitleBar"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    setFixedHeight(56);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(back == WithBack ? 4 : 16, 0, 8, 0);
    layout->setSpacing(8);
    if (back == WithBack) {
        m_back = new QToolButton(this);
        m_back->setAccessibleName(tr("Back"));
        m_back->setToolTip(tr("Back"));
        m_back->setAutoRaise(true);
        m_back->setIconSize(QSize(24, 24));
        m_back->setFixedSize(40, 40);
        styleBack();
        QObject::connect(m_back, &QToolButton::clicked, this, [this] {
            // Slots connected directly run before the page is popped.
            Q_EMIT backRequested();
            if (Navigator *navigator = Navigator::of(this))
                navigator->popPage(this);
        });
        layout->addWidget(m_back);
    }
    m_title = new QLabel(title, this);
    QFont font = m_title->font();
    font.setPixelSize(20);
    font.setWeight(QFont::Medium);
    m_title->setFont(font);
    // A name that happens to contain markup is shown as it is, not rendered as rich text.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setTextInteractionFlags(Qt::NoTextInteraction);
    // A long title (a qualified table name) is cut, it never widens the window.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_title->setMinimumWidth(0);
    // The stretch of 1 gives the title all the width left over and pushes the actions to the end.
    layout->addWidget(m_title, 1);
    m_actions = new QHBoxLayout();
    m_actions->setSpacing(4);
    layout->addLayout(m_actions);
}

void TitleBar::setTitle(const QString &title) { m_title->setText(title); }

QString TitleBar::title() const { return m_title->text(); }

// The bar becomes the widget's parent and deletes it with itself; actions stand in the order they
// were added.
void TitleBar::addAction(QWidget *action)
{
    action->setParent(this);
    m_actions->addWidget(action);
}

void TitleBar::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        styleBack();
    QWidget::changeEvent(event);
}

// Does nothing on a bar built without a back button, which still gets palette changes.
void TitleBar::styleBack()
{
    if (m_back)
        m_back->setIcon(Icons::icon("arrow_back", palette().color(QPalette::WindowText)));
}

} // namespace quarrow
