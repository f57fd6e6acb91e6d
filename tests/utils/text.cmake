# The client's text and how it is shown: no services needed.
quarrow_add_test(test_pg_text SOURCES test_pg_text.cpp)
quarrow_add_test(test_display_text SOURCES test_display_text.cpp)
