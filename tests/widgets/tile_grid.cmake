quarrow_add_test(test_tile_grid SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_tile_grid.cpp)
