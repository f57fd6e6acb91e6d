quarrow_add_test(test_keyboard SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_keyboard.cpp FIXTURES postgres)
