# Icons are named by their Material names and looked up while compiling: the names the font has
# build, a misspelt one stops the build at that name. Each probe is built by its test, not by
# the build itself.
foreach(probe icon_names_known icon_names_misspelt)
  add_library(${probe} OBJECT EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/${probe}.cpp)
  target_link_libraries(${probe} PRIVATE quarrow_app)
  add_test(NAME test_${probe} COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target ${probe})
endforeach()
set_tests_properties(test_icon_names_misspelt PROPERTIES
  PASS_REGULAR_EXPRESSION "icon_names_misspelt.cpp:5:.*noMaterialIconHasThisName")
