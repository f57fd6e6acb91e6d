#pragma once

#include "quarrow_export.h"

#include <QWidget>

namespace quarrow {

class PreferenceStore;

class QUARROW_EXPORT ConnectionsScreen : public QWidget {
    Q_OBJECT
public:
    explicit ConnectionsScreen(PreferenceStore &preferences, QWidget *parent = nullptr);

private:
    PreferenceStore &m_preferences;
};

} // namespace quarrow
