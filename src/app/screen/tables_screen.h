#pragma once

#include "quarrow_export.h"

#include <QWidget>

namespace quarrow {

class PreferenceStore;

class QUARROW_EXPORT TablesScreen : public QWidget {
    Q_OBJECT
public:
    explicit TablesScreen(PreferenceStore &preferences, QWidget *parent = nullptr);

private:
    PreferenceStore &m_preferences;
};

} // namespace quarrow
