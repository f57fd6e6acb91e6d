#pragma once

#include "quarrow_export.h"

class QVBoxLayout;
class QWidget;

namespace quarrow {

// The scaffold of the empty and failure views: a see-through scroll area filling `host`, holding
// one column whose content sits centred between two stretches. Gives the column's layout, its
// leading stretch already in place; the caller adds the content, then the closing stretch.
QUARROW_EXPORT QVBoxLayout *buildCentredColumn(QWidget *host, int spacing);

// How wide a centred row's child is, up to the row's maximum: its preferred width, or all the
// room (a wrapping text).
enum class RowWidth { Preferred, Fill };

// Adds `child` centred in its own row, at most `maxWidth` wide. Centred by stretches rather than
// an alignment flag: an aligned item keeps the height of its preferred width, which cuts off a
// wrapped text once a narrow column makes it wrap.
QUARROW_EXPORT void addCentredRow(QVBoxLayout *column, QWidget *child, int maxWidth,
                                  RowWidth width = RowWidth::Preferred);

} // namespace quarrow
