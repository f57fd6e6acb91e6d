// Built by its test, which expects the build to stop at the misspelt name below.
#include "widgets/icons.h"

QIcon known() { return quarrow::Icons::icon("storage", Qt::black); }
QIcon misspelt() { return quarrow::Icons::icon("sotrage", Qt::black); }
