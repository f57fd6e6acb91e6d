quarrow_add_test(test_rows_grid SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_rows_grid.cpp)
