#pragma once

#include "quarrow_export.h"

#include <QObject>

namespace quarrow {

class PreferenceStore;

// The appearance; the one choice of the shared state that survives a restart.
class QUARROW_EXPORT AppTheme : public QObject {
    Q_OBJECT
public:
    explicit AppTheme(PreferenceStore &preferences, QObject *parent = nullptr);

    bool appearanceDark() const { return m_appearanceDark; }
    // Stores, starts the write without waiting, then notifies (always, even when unchanged).
    void setAppearanceDark(bool value);

    // The theme of the registry above the widget (nullptr outside one).
    static AppTheme *of(const QWidget *widget);
    // The appearance in force for a widget: its registry's choice, else its palette's lightness.
    static bool isDark(const QWidget *context);

Q_SIGNALS:
    void changed();
    // The choice could not be written; it holds for this run. `cause` in the system's words.
    void writeFailed(const QString &cause);

private:
    PreferenceStore &m_preferences;
    bool m_appearanceDark = false;
};

} // namespace quarrow
