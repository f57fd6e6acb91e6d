#pragma once

#include "quarrow_export.h"

#include <QWidget>

namespace quarrow {

class PreferenceStore;

class QUARROW_EXPORT SettingsScreen : public QWidget {
    Q_OBJECT
public:
    explicit SettingsScreen(QWidget *parent = nullptr);

private:

};

} // namespace quarrow
