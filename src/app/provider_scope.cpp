/*
 * Keeps shared state alive around the root widget and lets any widget below reach it through its
 * parent chain. The theme is built in the constructor, before the root joins the layout, while the
 * target is built by the first call that asks for it.
 */
#include "provider_scope.h"

#include "app_target.h"
#include "app_theme.h"

#include <QVBoxLayout>

namespace quarrow {

ProviderScope::ProviderScope(PreferenceStore &preferences, QWidget *root, QWidget *parent)
    : QWidget(parent), m_preferences(preferences)
{
    setObjectName(QStringLiteral("ProviderScope"));
    m_appTheme = std::make_unique<AppTheme>(m_preferences);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (root)
        layout->addWidget(root);
}

ProviderScope::~ProviderScope()
{
    // Children (the root) go first, while the state they observe still exists.
    qDeleteAll(findChildren<QWidget *>(Qt::FindDirectChildrenOnly));
}

AppTheme &ProviderScope::appTheme() { return *m_appTheme; }

AppTarget &ProviderScope::appTarget()
{
    if (!m_appTarget)
        m_appTarget = std::make_unique<AppTarget>();
    return *m_appTarget;
}

ProviderScope *ProviderScope::of(const QWidget *widget)
{
    // The walk starts at the widget itself, so a scope handed in is its own answer.
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *scope = qobject_cast<ProviderScope *>(const_cast<QWidget *>(w)))
            return scope;
    }
    return nullptr;
}

} // namespace quarrow
