quarrow_add_test(test_browsing SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_browsing.cpp FIXTURES postgres TIMEOUT 600)
quarrow_add_test(test_failure_views SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_failure_views.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/connections_support.h FIXTURES postgres sshd TIMEOUT 600)
quarrow_add_test(test_escaped_errors SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_escaped_errors.cpp FIXTURES postgres)
quarrow_add_test(test_outside_texts SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_outside_texts.cpp FIXTURES postgres)
quarrow_add_test(test_server_texts SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_server_texts.cpp ${CMAKE_CURRENT_LIST_DIR}/connections_support.h
                 FIXTURES postgres)
quarrow_add_test(test_slow_count SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_slow_count.cpp)
quarrow_add_test(test_favourites_elsewhere SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_favourites_elsewhere.cpp FIXTURES postgres)
