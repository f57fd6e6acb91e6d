#include "settings_screen.h"

#include "utils/async/detached.h"
#include "app_theme.h"
#include "build_config.h"
#include "styles.h"
#include "utils/view/decorator.h"
#include "utils/view/functions_view.h"
#include "utils/functions.h"
#include "widgets/decorated_box.h"
#include "widgets/list_tile.h"
#include "widgets/message_bar.h"
#include "widgets/progress_spinner.h"
#include "widgets/switch_button.h"
#include "widgets/title_bar.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QLocale>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace quarrow {

namespace {
constexpr int boxMargin = 8;
} // namespace

QString SettingsScreen::webSiteUrl() { return QStringLiteral(QUARROW_WEBSITE_URL); }
QString SettingsScreen::webSiteName() { return QStringLiteral(QUARROW_WEBSITE_NAME); }

SettingsScreen::SettingsScreen(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("SettingsScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_titleBar = new TitleBar(tr("Settings"), TitleBar::WithoutBack, this);
    layout->addWidget(m_titleBar);

    m_body = Utils::backgroundWallpaper(this);
    layout->addWidget(m_body, 1);
    m_body->installEventFilter(this);

    m_box = new DecoratedBox({}, m_body);
    m_box->setObjectName(QStringLiteral("settingsContent"));
    m_box->setDecorationSource([box = m_box] { return Decorator::pill(Utils::isDark(box)); });
    m_boxLayout = new QVBoxLayout(m_box);
    m_boxLayout->setContentsMargins(0, 0, 0, 0);
    m_boxLayout->setSpacing(0);
    placeBox();
    buildContent();
}

SettingsScreen::~SettingsScreen() = default;

bool SettingsScreen::event(QEvent *event)
{
    // AppTheme lives in the registry above; it is reachable once the home screen has placed us.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Polish || event->type() == QEvent::Show)
        attachTheme();
    return QWidget::event(event);
}

bool SettingsScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_body && event->type() == QEvent::Resize)
        placeBox();
    return QWidget::eventFilter(watched, event);
}

void SettingsScreen::placeBox()
{
    // As wide as the body but at most 700, centred; the list inside scrolls.
    const int width = std::min(m_body->width(), Styles::contentMaxWidth);
    m_box->setGeometry((m_body->width() - width) / 2, boxMargin, width, std::max(0, m_body->height() - 2 * boxMargin));
}

void SettingsScreen::attachTheme()
{
    AppTheme *theme = AppTheme::of(this);
    if (!theme || theme == m_theme)
        return;
    if (m_theme)
        QObject::disconnect(m_theme, nullptr, this, nullptr);
    m_theme = theme;
    QObject::connect(theme, &AppTheme::changed, this, &SettingsScreen::updateAppearanceRow);
    QObject::connect(theme, &AppTheme::writeFailed, this, [this](const QString &cause) {
        MessageBar::show(this, Utils::causeAppended(tr("Appearance could not be saved"), cause), MessageBar::Kind::Warning);
    });
    updateAppearanceRow();
}

void SettingsScreen::clearContent()
{
    m_switch = nullptr;
    m_appearance = nullptr;
    m_webSite = nullptr;
    m_version = nullptr;
    if (m_content) {
        m_content->hide();
        m_content->deleteLater();
        m_content = nullptr;
    }
}

void SettingsScreen::buildContent()
{
    clearContent();
    m_loading = true;
    auto *spinner = new ProgressSpinner;
    auto *holder = new QWidget(m_box);
    auto *holderLayout = new QVBoxLayout(holder);
    holderLayout->addWidget(spinner, 0, Qt::AlignCenter);
    m_content = holder;
    m_boxLayout->addWidget(holder);
    startDetached(readVersion(QPointer<SettingsScreen>(this), ++m_generation));
}

QCoro::Task<void> SettingsScreen::readVersion(QPointer<SettingsScreen> screen, quint64 generation)
{
    const std::optional<QString> version = co_await Utils::getAppVersion();
    if (!screen || screen->m_generation != generation)
        co_return;
    if (version)
        screen->showList(*version);
    else
        screen->showNothing();
}

void SettingsScreen::showNothing()
{
    clearContent();
    m_loading = false;
    Q_EMIT contentBuilt();
}

void SettingsScreen::showList(const QString &version)
{
    clearContent();
    m_loading = false;

    auto *scroll = new QScrollArea(m_box);
    scroll->setObjectName(QStringLiteral("settingsList"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Not a Tab stop of its own: it scrolls to whichever row takes the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    // The pill's own background shows through.
    scroll->viewport()->setAutoFillBackground(false);
    auto *list = new QWidget;
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 8, 0, 8);
    rows->setSpacing(0);
    rows->addWidget(buildSection(tr("General")));
    rows->addWidget(buildAppearanceTile());
    rows->addWidget(buildSeparator(list));
    rows->addWidget(buildSection(tr("About")));
    rows->addWidget(buildWebSiteTile());
    rows->addWidget(buildVersionTile(version));
    rows->addStretch(1);

    scroll->setWidget(list);
    // setWidget() turns the filling on; the background below must show through.
    list->setAutoFillBackground(false);
    m_content = scroll;
    m_boxLayout->addWidget(scroll);
    updateAppearanceRow();
    Q_EMIT contentBuilt();
}

ListTile *SettingsScreen::buildAppearanceTile()
{
    m_switch = new SwitchButton;
    m_switch->setObjectName(QStringLiteral("appearanceSwitch"));
    m_appearance = buildListTile("light_mode", tr("Light Mode"), {}, m_switch);
    m_appearance->setObjectName(QStringLiteral("appearanceTile"));
    QObject::connect(m_switch, &SwitchButton::toggled, this, [this](bool on) {
        if (m_theme)
            m_theme->setAppearanceDark(on);
    });
    return m_appearance;
}

QWidget *SettingsScreen::buildSeparator(QWidget *parent)
{
    auto *separator = new QWidget(parent);
    separator->setObjectName(QStringLiteral("separator"));
    separator->setFixedHeight(1);
    separator->setAutoFillBackground(true);
    QPalette line = separator->palette();
    line.setColor(QPalette::Window, QColor(Styles::grey400));
    separator->setPalette(line);
    return separator;
}

ListTile *SettingsScreen::buildWebSiteTile()
{
    m_webSite = buildListTile("info_outline", tr("Web Site"), webSiteName(), nullptr, true);
    m_webSite->setObjectName(QStringLiteral("webSiteTile"));
    QObject::connect(m_webSite, &ListTile::tapped, this, [] {
        // The answer is not looked at; failures go to crash reporting inside launchUrl.
        startDetached(Utils::launchUrl(QUrl(webSiteUrl())));
    });
    return m_webSite;
}

ListTile *SettingsScreen::buildVersionTile(const QString &version)
{
    m_version = buildListTile("info_outline", tr("Version"), version);
    m_version->setObjectName(QStringLiteral("versionTile"));
    m_version->subtitleLabel()->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return m_version;
}

void SettingsScreen::updateAppearanceRow()
{
    if (!m_appearance || !m_switch)
        return;
    const bool dark = m_theme && m_theme->appearanceDark();
    m_appearance->setIcon(dark ? Icon("dark_mode") : Icon("light_mode"));
    const QString title = dark ? tr("Dark Mode") : tr("Light Mode");
    m_appearance->setTitle(title);
    m_switch->setAccessibleName(title);
    if (m_switch->isChecked() != dark) {
        const QSignalBlocker quiet(m_switch);
        m_switch->setChecked(dark);
    }
}

QWidget *SettingsScreen::buildSection(const QString &header)
{
    auto *label = new QLabel(QLocale(QLocale::English, QLocale::UnitedStates).toUpper(header));
    label->setObjectName(QStringLiteral("sectionHeader"));
    QFont font = label->font();
    font.setPixelSize(12);
    font.setBold(true);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(Styles::grey600));
    label->setPalette(palette);
    label->setContentsMargins(16, 16, 16, 8);
    return label;
}

ListTile *SettingsScreen::buildListTile(Icon icon, const QString &title, const QString &subtitle,
                                        QWidget *trailing, bool tappable)
{
    auto *tile = new ListTile(icon, title, subtitle, trailing);
    tile->setTappable(tappable);
    return tile;
}

} // namespace quarrow
