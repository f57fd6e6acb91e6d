/*
 * Keeps the light or dark choice in memory, read from the preferences at construction, and saves
 * each new one in a detached coroutine. A failed save is reported through its own signal and does
 * not undo the choice.
 */
#include "app_theme.h"

#include <QPointer>

#include "provider_scope.h"
#include "utils/async/detached.h"
#include "utils/functions.h"
#include "utils/store/preference_store.h"

#include <QApplication>
#include <QPalette>

namespace quarrow {

AppTheme::AppTheme(PreferenceStore &preferences, QObject *parent)
    : QObject(parent), m_preferences(preferences)
{
    m_appearanceDark = m_preferences.getBool(QString::fromLatin1(Utils::appearanceDarkKey)).value_or(false);
}

void AppTheme::setAppearanceDark(bool value)
{
    m_appearanceDark = value;
    // Nobody waits for the write: a failure leaves the in-memory choice for this run, and is told.
    startDetached([](QPointer<AppTheme> self, PreferenceStore &preferences, bool v) -> QCoro::Task<void> {
        // The coroutine's frame keeps its parameters; lambda captures would die with the temporary
        // lambda at the first suspension.
        const QString key = QString::fromLatin1(Utils::appearanceDarkKey);
        const bool written = co_await preferences.setBool(key, v);
        // The theme may be destroyed during the wait, which leaves self null.
        if (!written && self)
            Q_EMIT self->writeFailed(preferences.writeError(key));
    }(QPointer<AppTheme>(this), m_preferences, value));
    Q_EMIT changed();
}

AppTheme *AppTheme::of(const QWidget *widget)
{
    ProviderScope *scope = ProviderScope::of(widget);
    return scope ? &scope->appTheme() : nullptr;
}

bool AppTheme::isDark(const QWidget *context)
{
    if (AppTheme *theme = context ? of(context) : nullptr)
        return theme->appearanceDark();
    // Lightness runs from 0 to 255: 127 counts as dark, 128 as light.
    const QPalette palette = context ? context->palette() : QApplication::palette();
    return palette.color(QPalette::Window).lightness() < 128;
}

} // namespace quarrow
