#include "pill_page.h"

#include "styles.h"
#include "utils/view/decorator.h"
#include "utils/view/functions_view.h"
#include "widgets/decorated_box.h"
#include "widgets/title_bar.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace quarrow {

PillPage::PillPage(const QString &title, QWidget *content, QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_titleBar = new TitleBar(title, TitleBar::WithoutBack, this);
    layout->addWidget(m_titleBar);

    m_background = Utils::backgroundWallpaper(this);
    layout->addWidget(m_background, 1);
    auto *row = new QHBoxLayout(m_background);
    row->setContentsMargins(8, 8, 8, 8);
    row->addStretch(0);
    m_pill = new DecoratedBox({}, m_background);
    m_pill->setDecorationSource([this] { return Decorator::pill(Utils::isDark(this)); });
    m_pill->setPadding(QMargins(4, 4, 4, 4));
    m_pill->setMaximumWidth(Styles::contentMaxWidth);
    m_pill->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto *inner = new QVBoxLayout(m_pill);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(0);
    content->setParent(m_pill);
    inner->addWidget(content);
    row->addWidget(m_pill, 1);
    row->addStretch(0);
}

} // namespace quarrow
