quarrow_add_test(test_appearance SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_appearance.cpp ${CMAKE_CURRENT_LIST_DIR}/screens_support.h FIXTURES postgres)
