// Built by its test: every way the screens name an icon compiles for names the font has.
#include "widgets/icons.h"

namespace {

using quarrow::Icon;

constexpr Icon kFirst("10k"); // the first name of the font's table
constexpr Icon kLast("zoom_out_map"); // and its last
constexpr Icon kOutlines[] = {"favorite_border", "star_border", "water_drop"};
static_assert(kFirst.codepoint() == 0xe951 && kLast.codepoint() == 0xe56b);
static_assert(kOutlines[2].name() == std::string_view("water_drop"));
static_assert(Icon("storage").codepoint() == 0xe1db && Icon("delete_outline").codepoint() == 0xe92e);
static_assert(Icon().isNull() && !Icon("star").isNull());

struct Entry {
    const char *label;
    Icon icon;
};
constexpr Entry kEntries[] = {{"Tables", "table_chart"}, {"Settings", "settings"}};
static_assert(kEntries[1].icon == Icon("settings"));

} // namespace

QString chosen(bool dark) { return (dark ? Icon("dark_mode") : Icon("light_mode")).glyph(); }
QPixmap drawn() { return quarrow::Icons::pixmap("chevron_right", Qt::black, 24); }
