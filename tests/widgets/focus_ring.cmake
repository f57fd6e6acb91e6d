quarrow_add_test(test_focus_ring SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_focus_ring.cpp)
