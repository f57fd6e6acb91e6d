#include "settings_screen.h"

#include <QLabel>
#include <QVBoxLayout>

namespace quarrow {

SettingsScreen::SettingsScreen(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("SettingsScreen"), this), 0, Qt::AlignCenter);
}

} // namespace quarrow
