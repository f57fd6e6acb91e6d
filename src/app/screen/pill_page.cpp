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

    QWidget *background = Utils::backgroundWallpaper(this);
    layout->addWidget(background, 1);
    auto *row = new QHBoxLayout(background);
    row->setContentsMargins(8, 8, 8, 8);
    row->addStretch(0);
    auto *pill = new DecoratedBox({}, background);
    pill->setDecorationSource([this] { return Decorator::pill(Utils::isDark(this)); });
    pill->setPadding(QMargins(4, 4, 4, 4));
    pill->setMaximumWidth(Styles::contentMaxWidth);
    pill->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto *inner = new QVBoxLayout(pill);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(0);
    content->setParent(pill);
    inner->addWidget(content);
    row->addWidget(pill, 1);
    row->addStretch(0);
}

} // namespace quarrow
