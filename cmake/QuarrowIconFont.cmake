# Embeds the Material Icons font as a Qt resource and turns the font package's
# name->codepoint table into a header, so screens name glyphs instead of numbers.
find_file(QUARROW_MATERIAL_ICONS_TTF MaterialIcons-Regular.ttf
  PATHS /usr/share/fonts/truetype/material-design-icons-iconfont REQUIRED NO_DEFAULT_PATH)
find_file(QUARROW_MATERIAL_ICONS_SCSS _variables.scss
  PATHS /usr/share/fonts-material-design-icons-iconfont/scss REQUIRED NO_DEFAULT_PATH)

# The table is read only while compiling (Icon's lookup in widgets/icons.h), which searches it
# by halves: hence sorted by name.
function(quarrow_generate_icon_table out)
  file(STRINGS ${QUARROW_MATERIAL_ICONS_SCSS} lines REGEX "^[\t ]*\"[a-z0-9_]+\": [0-9a-f]+,?$")
  set(entries "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[\t ]*\"([a-z0-9_]+)\": ([0-9a-f]+),?$" "    {\"\\1\", 0x\\2}," entry "${line}")
    list(APPEND entries "${entry}")
  endforeach()
  # Every entry starts alike, and the quote that ends a name sorts before any character of one.
  list(SORT entries)
  list(JOIN entries "\n" body)
  file(WRITE ${out}.tmp "#pragma once\n// Generated from the Material Icons font package, sorted by name.\nnamespace quarrow::material {\nstruct IconEntry { const char *name; char32_t codepoint; };\ninline constexpr IconEntry kIcons[] = {\n${body}\n};\n} // namespace quarrow::material\n")
  file(COPY_FILE ${out}.tmp ${out} ONLY_IF_DIFFERENT)
endfunction()
