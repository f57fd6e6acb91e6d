#include "favourites_screen.h"

#include <QLabel>
#include <QVBoxLayout>

namespace quarrow {

FavouritesScreen::FavouritesScreen(PreferenceStore &preferences, QWidget *parent) : QWidget(parent), m_preferences(preferences)
{
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("FavouritesScreen"), this), 0, Qt::AlignCenter);
}

} // namespace quarrow
