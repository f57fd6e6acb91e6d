#include "connections_screen.h"

#include <QLabel>
#include <QVBoxLayout>

namespace quarrow {

ConnectionsScreen::ConnectionsScreen(PreferenceStore &preferences, QWidget *parent) : QWidget(parent), m_preferences(preferences)
{
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("ConnectionsScreen"), this), 0, Qt::AlignCenter);
}

} // namespace quarrow
