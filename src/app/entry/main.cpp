#include "entry/main.h"

#include "app_target.h"
#include "app_theme.h"
#include "screen/home_screen.h"
#include "styles.h"
#include "utils/connector_factory.h"
#include "utils/report/crash_reporter.h"
#include "utils/store/platform_services.h"
#include "utils/store/preference_store.h"
#include "widgets/icons.h"
#include "widgets/navigator.h"
#include "widgets/quarrow_style.h"

#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLocale>
#include <QPixmapCache>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <QVBoxLayout>

namespace quarrow {

QCoro::Task<void> main(QWidget *container)
{
    // The toolkit is up (the host made the QApplication); services are registered.
    PreferenceStore::setPrefix(QStringLiteral("quarrowv1_"));
    auto opening = PreferenceStore::getInstance();
    // A large file is read off this thread: the window answers and says what it waits for.
    QPointer<QWidget> waiting = opening.isReady() ? nullptr : showLoading(container);
    PreferenceStore *preferences = co_await std::move(opening);
    delete waiting;
    const QDateTime localNow = QDateTime::currentDateTime();
    const PackageInfoData package = co_await Services::packageInfo().fromPlatform();
    const CrashReportConfig development = CrashReporter::developmentConfig();
    const CrashReportConfig release = CrashReporter::releaseConfig(localNow, package.version, package.buildNumber);

    QPointer<QWidget> guard(container);
    CrashReporter::run(development, release, [guard, preferences] {
        if (!guard)
            return;
        auto *root = new MyApp(*preferences);
        ProviderScope *scope = buildProvider(*preferences, root);
        auto *layout = guard->layout() ? guard->layout() : new QVBoxLayout(guard);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(scope);
    });
}

QWidget *showLoading(QWidget *container)
{
    auto *layout = container->layout() ? container->layout() : new QVBoxLayout(container);
    auto *box = new QWidget(container);
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setAlignment(Qt::AlignCenter);
    auto *indicator = new QProgressBar(box);
    indicator->setObjectName(QStringLiteral("loadingIndicator"));
    indicator->setRange(0, 0); // busy: how far the read is cannot be told
    indicator->setTextVisible(false);
    indicator->setFixedWidth(240);
    indicator->setAccessibleName(QObject::tr("Loading saved connections"));
    auto *text = new QLabel(QObject::tr("Loading saved connections"), box);
    text->setAlignment(Qt::AlignCenter);
    boxLayout->addWidget(indicator, 0, Qt::AlignHCenter);
    boxLayout->addWidget(text, 0, Qt::AlignHCenter);
    layout->addWidget(box);
    return box;
}

QString getPlatformName()
{
#if defined(Q_OS_MACOS)
    return QStringLiteral("macOS");
#elif defined(Q_OS_WIN)
    return QStringLiteral("Windows");
#else
    return QStringLiteral("Linux");
#endif
}

ProviderScope *buildProvider(PreferenceStore &preferences, QWidget *root)
{
    return new ProviderScope(preferences, root);
}

MyApp::MyApp(PreferenceStore &preferences, QWidget *parent) : QWidget(parent), m_preferences(preferences)
{
    setObjectName(QStringLiteral("MyApp"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QApplication::setApplicationDisplayName(QString());
    QApplication::setApplicationName(QStringLiteral("Quarrow"));
    // The style caches what it draws under keys that hold the palette's serial, which each new
    // widget's resolved palette renews: nothing a closed page cached is drawn again, yet Qt's
    // default 10 MB of it stayed with every page opened. A window's worth is kept.
    QPixmapCache::setCacheLimit(pixmapCacheKiB);
    // The icon font before the first screen measures any text: adding a font drops every font
    // engine made so far, and the first frame made its text engines twice.
    Icons::family();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_navigator = new Navigator(this);
    layout->addWidget(m_navigator);
    m_navigator->setRoot(new HomeScreen(m_preferences));
}

bool MyApp::event(QEvent *event)
{
    // The theme comes from the registry above; it is reachable once we are placed in it,
    // which happens before the first frame.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Polish)
        attachTheme();
    // The window paints its frames on an update request (this widget itself, covered by its
    // children, never paints).
    if (event->type() == QEvent::Show && !m_painted)
        window()->installEventFilter(this);
    return QWidget::event(event);
}

bool MyApp::eventFilter(QObject *watched, QEvent *event)
{
    // A while after the first frame, the connectors' libraries are opened on a worker. Not at
    // once: the frame reaches the screen after the update that paints it, and the worker holds
    // the loader's lock while it opens them, which the window's own plugins would wait for.
    if (watched == window() && event->type() == QEvent::UpdateRequest && !std::exchange(m_painted, true)) {
        watched->removeEventFilter(this);
        QTimer::singleShot(libraryPreloadDelayMs, this, [] { ConnectorFactory::preloadLibraries(); });
    }
    return QWidget::eventFilter(watched, event);
}

void MyApp::attachTheme()
{
    AppTheme *theme = AppTheme::of(this);
    if (!theme || theme == m_theme)
        return;
    m_theme = theme;
    QObject::connect(theme, &AppTheme::changed, this, [this] { applyTheme(true); });
    applyTheme(false);
}

QPalette MyApp::lightPalette()
{
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette p = fusion->standardPalette();
    const QColor primary = QColor::fromRgba(Styles::accent);
    p.setColor(QPalette::Highlight, primary);
    p.setColor(QPalette::Link, primary);
    p.setColor(QPalette::Window, QColor(0xFFFAFAFA));
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(0xFF616161));
    p.setColor(QPalette::ToolTipText, Qt::white);
    return p;
}

QPalette MyApp::darkPalette()
{
    QPalette p;
    const QColor black(0xFF000000);
    const QColor white(0xFFFFFFFF);
    p.setColor(QPalette::Window, black);
    p.setColor(QPalette::WindowText, white);
    p.setColor(QPalette::Base, black);
    p.setColor(QPalette::AlternateBase, QColor(0xFF121212));
    p.setColor(QPalette::Text, white);
    p.setColor(QPalette::PlaceholderText, QColor(0xFF9E9E9E));
    p.setColor(QPalette::Button, white);
    p.setColor(QPalette::ButtonText, black);
    p.setColor(QPalette::BrightText, white);
    // The primary colour of this theme is black, which would hide selections and the focus:
    // those take the blue of the field labels, as in the light theme.
    p.setColor(QPalette::Highlight, QColor::fromRgba(Styles::accent));
    p.setColor(QPalette::HighlightedText, white);
    p.setColor(QPalette::Link, QColor::fromRgba(Styles::accent));
    p.setColor(QPalette::ToolTipBase, QColor(0xFF212121));
    p.setColor(QPalette::ToolTipText, white);
    p.setColor(QPalette::Light, QColor(0xFF303030));
    p.setColor(QPalette::Midlight, QColor(0xFF262626));
    p.setColor(QPalette::Mid, QColor(0xFF1E1E1E));
    p.setColor(QPalette::Dark, QColor(0xFF101010));
    p.setColor(QPalette::Shadow, black);
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0xFF757575));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0xFF757575));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0xFF757575));
    return p;
}

void MyApp::applyTheme(bool animated)
{
    const bool dark = m_theme && m_theme->appearanceDark();
    if (m_applied && dark == m_dark && !animated)
        return;
    QWidget *top = window();
    if (animated && top && top->isVisible() && !m_fadeOverlay) {
        // Cross-fade: the old look, grabbed, fades out over the new one.
        auto *overlay = new QLabel(top);
        overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
        overlay->setPixmap(top->grab());
        overlay->setGeometry(top->rect());
        auto *effect = new QGraphicsOpacityEffect(overlay);
        overlay->setGraphicsEffect(effect);
        overlay->show();
        overlay->raise();
        auto *animation = new QPropertyAnimation(effect, "opacity", overlay);
        animation->setDuration(themeAnimationMs);
        animation->setEasingCurve(QEasingCurve::Linear);
        animation->setStartValue(1.0);
        animation->setEndValue(0.0);
        QObject::connect(animation, &QPropertyAnimation::finished, overlay, &QObject::deleteLater);
        animation->start();
        m_fadeOverlay = overlay;
    }
    // The host may have set it before its window was made; setting it again would polish every
    // widget once more.
    if (!m_applied && !qobject_cast<QuarrowStyle *>(QApplication::style()))
        QApplication::setStyle(new QuarrowStyle);
    m_dark = dark;
    m_applied = true;
    QApplication::setPalette(dark ? darkPalette() : lightPalette());
    if (m_fadeOverlay)
        m_fadeOverlay->raise();
}

} // namespace quarrow
