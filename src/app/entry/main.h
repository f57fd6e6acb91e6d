#pragma once

#include "provider_scope.h"
#include "quarrow_export.h"

#include <QCoro/QCoroTask>
#include <QPalette>
#include <QPointer>
#include <QWidget>

class QGraphicsOpacityEffect;
class QLabel;

namespace quarrow {

class AppTheme;
class Navigator;
class PreferenceStore;

// The library's entry: opens the store, configures crash reporting, builds the root inside
// the host's container widget. Completes once the user interface has been started.
QUARROW_EXPORT QCoro::Task<void> main(QWidget *container);

// What the container shows while a large settings file is read; the caller deletes it.
QUARROW_EXPORT QWidget *showLoading(QWidget *container);

QUARROW_EXPORT QString getPlatformName();

QUARROW_EXPORT ProviderScope *buildProvider(PreferenceStore &preferences, QWidget *root);

// The application root: applies the light or dark theme and shows HomeScreen in a Navigator.
class QUARROW_EXPORT MyApp : public QWidget {
    Q_OBJECT
public:
    explicit MyApp(PreferenceStore &preferences, QWidget *parent = nullptr);

    Navigator *navigator() const { return m_navigator; }
    static QPalette lightPalette();
    static QPalette darkPalette();
    static constexpr int themeAnimationMs = 200;
    // What the style may keep of its drawings (QPixmapCache), in KiB.
    static constexpr int pixmapCacheKiB = 2048;
    // From the window's first update to opening the connectors' libraries.
    static constexpr int libraryPreloadDelayMs = 250;

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void attachTheme();
    void applyTheme(bool animated);

    PreferenceStore &m_preferences;
    Navigator *m_navigator = nullptr;
    QPointer<AppTheme> m_theme;
    QPointer<QLabel> m_fadeOverlay;
    bool m_applied = false;
    bool m_dark = false;
    bool m_painted = false; // the window's first frame is on its way
};

} // namespace quarrow
