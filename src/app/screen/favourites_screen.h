#pragma once

#include "quarrow_export.h"

#include <QWidget>

namespace quarrow {

class PreferenceStore;

class QUARROW_EXPORT FavouritesScreen : public QWidget {
    Q_OBJECT
public:
    explicit FavouritesScreen(PreferenceStore &preferences, QWidget *parent = nullptr);

private:
    PreferenceStore &m_preferences;
};

} // namespace quarrow
