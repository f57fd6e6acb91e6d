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
endfunction()
