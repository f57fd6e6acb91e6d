quarrow_add_test(test_browsing SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_browsing.cpp FIXTURES postgres TIMEOUT 600)
