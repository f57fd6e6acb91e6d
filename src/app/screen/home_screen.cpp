#include "home_screen.h"

#include "screen/connections_screen.h"
#include "screen/favourites_screen.h"
#include "screen/settings_screen.h"
#include "screen/tables_screen.h"
#include "styles.h"
#include "utils/store/credential_store.h"
#include "widgets/icons.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace quarrow {

namespace {
struct TabItem {
    const char *label;
    Icon icon;
};
constexpr TabItem kTabItems[] = {
    {"Connections", "storage"},
    {"Tables", "table_chart"},
    {"Favourites", "star"},
    {"Settings", "settings"},
};
} // namespace

HomeScreen::HomeScreen(PreferenceStore &preferences, QWidget *parent)
    : QWidget(parent), m_preferences(preferences)
{
    setObjectName(QStringLiteral("HomeScreen"));
    m_tabs = {
        [this] { return new ConnectionsScreen(m_preferences); },
        [this] { return new TablesScreen(m_preferences); },
        [this] { return new FavouritesScreen(m_preferences); },
        [] { return new SettingsScreen(); },
    };

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *body = new QWidget(this);
    m_body = new QVBoxLayout(body);
    m_body->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(body, 1);

    // Over every tab: a prompt of the keychain's own may be hidden behind this window.
    auto *waiting = new QLabel(tr("Waiting for the system keychain…"), this);
    waiting->setObjectName(QStringLiteral("keychainWaiting"));
    waiting->setTextFormat(Qt::PlainText);
    waiting->setAlignment(Qt::AlignCenter);
    waiting->setAccessibleName(waiting->text());
    waiting->setContentsMargins(8, 6, 8, 6);
    waiting->setAutoFillBackground(true);
    Styles::applyBody(waiting);
    const CredentialActivity &activity = CredentialActivity::instance();
    waiting->setVisible(activity.waiting());
    QObject::connect(&activity, &CredentialActivity::waitingChanged, waiting, &QWidget::setVisible);
    layout->addWidget(waiting);

    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("bottomTabBar"));
    bar->setAutoFillBackground(true);
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(0, 4, 0, 4);
    barLayout->setSpacing(0);
    for (int i = 0; i < 4; ++i) {
        auto *button = new QToolButton(bar);
        const QString label = tr(kTabItems[i].label);
        button->setText(label);
        button->setAccessibleName(label);
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setAutoRaise(true);
        button->setIconSize(QSize(24, 24));
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setFocusPolicy(Qt::StrongFocus);
        QObject::connect(button, &QToolButton::clicked, this, [this, i] { setCurrentIndex(i); });
        barLayout->addWidget(button);
        m_buttons.append(button);
    }
    layout->addWidget(bar);
    showTab(0);
}

QToolButton *HomeScreen::tabButton(int index) const { return m_buttons.value(index); }

void HomeScreen::setCurrentIndex(int index)
{
    if (index < 0 || index >= m_tabs.size() || index == m_currentIndex)
        return; // the current tab keeps its state
    showTab(index);
}

void HomeScreen::showTab(int index)
{
    m_currentIndex = index;
    if (m_current) {
        m_body->removeWidget(m_current);
        delete m_current;
    }
    m_current = m_tabs[index]();
    m_current->setParent(m_body->parentWidget());
    m_body->addWidget(m_current);
    m_current->show();
    styleTabs();
}

void HomeScreen::styleTabs()
{
    for (int i = 0; i < m_buttons.size(); ++i) {
        const QColor color(i == m_currentIndex ? Styles::accent : Styles::grey500);
        m_buttons[i]->setIcon(Icons::icon(kTabItems[i].icon, color));
        QPalette p = m_buttons[i]->palette();
        p.setColor(QPalette::ButtonText, color);
        p.setColor(QPalette::WindowText, color);
        m_buttons[i]->setPalette(p);
        m_buttons[i]->setAccessibleDescription(i == m_currentIndex ? tr("selected") : QString());
    }
}

void HomeScreen::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        styleTabs();
    QWidget::changeEvent(event);
}

} // namespace quarrow
