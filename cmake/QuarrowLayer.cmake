# quarrow_add_layer(<name> SOURCES <files...> [DEPENDS <layers and libraries...>])
# One folder of the library as an object library. Its objects go into the one quarrow_app
# shared library; DEPENDS names the layers below it (and the outside libraries it calls), so
# the build files show who may use whom.
function(quarrow_add_layer name)
  cmake_parse_arguments(L "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} OBJECT ${L_SOURCES})
  set_target_properties(${name} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${name} PUBLIC quarrow_layer_base ${L_DEPENDS})
  target_link_libraries(quarrow_app PRIVATE ${name})
  quarrow_note_layer(${name} SOURCES ${L_SOURCES} DEPENDS ${L_DEPENDS})
endfunction()

# quarrow_note_layer(<target> SOURCES <files...> [DEPENDS <layers...>])
# Notes a target's files and the layers it may use for the include check (tests/test_layering):
# quarrow_add_layer notes each layer; the parts outside the library (the host, the keychain
# module) note themselves. Names in DEPENDS that are no noted layer (Qt, libraries) are ignored.
function(quarrow_note_layer name)
  cmake_parse_arguments(L "" "" "SOURCES;DEPENDS" ${ARGN})
  set(files "")
  foreach(source IN LISTS L_SOURCES)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE OUTPUT_VARIABLE file)
    list(APPEND files ${file})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY QUARROW_LAYERS ${name})
  set_property(GLOBAL PROPERTY QUARROW_LAYER_${name}_SOURCES ${files})
  set_property(GLOBAL PROPERTY QUARROW_LAYER_${name}_DEPENDS ${L_DEPENDS})
endfunction()

# quarrow_note_generated_headers(<file names...>)
# Headers made at build time (export macros, build settings, tables, ui files), which any
# layer may include.
function(quarrow_note_generated_headers)
  set_property(GLOBAL APPEND PROPERTY QUARROW_GENERATED_HEADERS ${ARGN})
endfunction()

function(_quarrow_json_strings out)
  set(items "")
  foreach(value IN LISTS ARGN)
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    list(APPEND items "\"${value}\"")
  endforeach()
  list(JOIN items ", " joined)
  set(${out} "[${joined}]" PARENT_SCOPE)
endfunction()

# quarrow_write_layer_map(<file> SOURCE_ROOT <dir>)
# Writes what the layers noted so far declare, as JSON: for each layer its files, the layers it
# names in DEPENDS and its include directories (as the compiler searches them), the generated
# headers, and the folder whose every .h/.cpp must belong to a layer. Called once every layer
# is noted.
function(quarrow_write_layer_map file)
  cmake_parse_arguments(M "" "SOURCE_ROOT" "" ${ARGN})
  get_property(layers GLOBAL PROPERTY QUARROW_LAYERS)
  get_property(generated GLOBAL PROPERTY QUARROW_GENERATED_HEADERS)
  set(entries "")
  foreach(layer IN LISTS layers)
    get_property(sources GLOBAL PROPERTY QUARROW_LAYER_${layer}_SOURCES)
    get_property(depends GLOBAL PROPERTY QUARROW_LAYER_${layer}_DEPENDS)
    set(uses "")
    foreach(dependency IN LISTS depends)
      if(dependency IN_LIST layers)
        list(APPEND uses ${dependency})
      endif()
    endforeach()
    _quarrow_json_strings(sources_json ${sources})
    _quarrow_json_strings(uses_json ${uses})
    set(includes "$<REMOVE_DUPLICATES:$<TARGET_PROPERTY:${layer},INCLUDE_DIRECTORIES>>")
    set(includes_json "[$<$<BOOL:${includes}>:\"$<JOIN:${includes},\"$<COMMA> \">\">]")
    list(APPEND entries "    \"${layer}\": {\"depends\": ${uses_json}, \"includeDirectories\": ${includes_json},\n      \"sources\": ${sources_json}}")
  endforeach()
  list(JOIN entries ",\n" layers_json)
  _quarrow_json_strings(generated_json ${generated})
  file(GENERATE OUTPUT ${file} CONTENT
"{\n  \"sourceRoot\": \"${M_SOURCE_ROOT}\",\n  \"generatedHeaders\": ${generated_json},\n  \"layers\": {\n${layers_json}\n  }\n}\n")
endfunction()
