quarrow_add_test(test_keyboard SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_keyboard.cpp ${CMAKE_CURRENT_LIST_DIR}/screens_support.h FIXTURES postgres)
