#pragma once

#include "quarrow_export.h"

#include <QWidget>

#include <memory>

namespace quarrow {

class AppTarget;
class AppTheme;
class PreferenceStore;

// The shared-state registry above the root: owns AppTheme (made first) and AppTarget (made on
// first lookup). Screens find it by walking up their parents.
class QUARROW_EXPORT ProviderScope : public QWidget {
    Q_OBJECT
public:
    ProviderScope(PreferenceStore &preferences, QWidget *root, QWidget *parent = nullptr);
    ~ProviderScope() override;

    AppTheme &appTheme();
    AppTarget &appTarget();

    static ProviderScope *of(const QWidget *widget);

private:
    PreferenceStore &m_preferences;
    std::unique_ptr<AppTheme> m_appTheme;
    std::unique_ptr<AppTarget> m_appTarget;
};

} // namespace quarrow
