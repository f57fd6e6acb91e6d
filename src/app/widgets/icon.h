#pragma once

#include "material_icons_map.h"

#include <QString>

#include <iterator>
#include <string_view>

namespace quarrow {

namespace icon_lookup {

// Deliberately not constexpr: an Icon whose lookup reaches it is not a constant, which fails the
// build at that Icon("...") with this function's name in the message.
void noMaterialIconHasThisName();

consteval char32_t codepointOf(std::string_view name)
{
    std::size_t low = 0;
    std::size_t high = std::size(material::kIcons);
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        const int order = std::string_view(material::kIcons[middle].name).compare(name);
        if (order == 0)
            return material::kIcons[middle].codepoint;
        if (order < 0)
            low = middle + 1;
        else
            high = middle;
    }
    noMaterialIconHasThisName();
    return 0;
}

} // namespace icon_lookup

// One glyph of the embedded Material Icons font, by its Material name: Icon("storage"). The
// name is looked up while compiling, so a misspelt one fails the build instead of drawing
// nothing, and the program holds no table of names. Implicit, so that a name given where an Icon
// is expected is checked there. Default-constructed: no icon.
class Icon {
public:
    constexpr Icon() = default;
    consteval Icon(const char *name) : m_name(name), m_codepoint(icon_lookup::codepointOf(name)) {}

    constexpr bool isNull() const { return m_codepoint == 0; }
    constexpr const char *name() const { return m_name ? m_name : ""; }
    constexpr char32_t codepoint() const { return m_codepoint; }
    // The one character that draws it in Icons::font(); empty for no icon.
    QString glyph() const { return isNull() ? QString() : QString::fromUcs4(&m_codepoint, 1); }

    friend constexpr bool operator==(Icon a, Icon b) { return std::string_view(a.name()) == b.name(); }

private:
    const char *m_name = nullptr;
    char32_t m_codepoint = 0;
};

} // namespace quarrow
