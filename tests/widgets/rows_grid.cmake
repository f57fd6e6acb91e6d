quarrow_add_test(test_rows_grid SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_rows_grid.cpp)
# The drawing again at twice the pixels, where a scroll bar's tiles are images of twice the size.
add_test(NAME test_rows_grid.scale2
         COMMAND ${QUARROW_TEST_RUNNER} ${QUARROW_TEST_STATE} $<TARGET_FILE:test_rows_grid>
                 scrollBarsDrawWhatQtDraws cellsDrawWhatTheStyleDraws gridLinesAreQtsOwn)
get_test_property(test_rows_grid ENVIRONMENT rows_grid_environment)
get_test_property(test_rows_grid TIMEOUT rows_grid_timeout)
set_tests_properties(test_rows_grid.scale2 PROPERTIES
  TIMEOUT ${rows_grid_timeout}
  ENVIRONMENT "${rows_grid_environment};QT_SCALE_FACTOR=2")
