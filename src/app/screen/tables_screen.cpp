#include "tables_screen.h"

#include <QLabel>
#include <QVBoxLayout>

namespace quarrow {

TablesScreen::TablesScreen(PreferenceStore &preferences, QWidget *parent) : QWidget(parent), m_preferences(preferences)
{
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("TablesScreen"), this), 0, Qt::AlignCenter);
}

} // namespace quarrow
