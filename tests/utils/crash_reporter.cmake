quarrow_add_test(test_crash_reporter SOURCES test_crash_reporter.cpp FIXTURES smtp TIMEOUT 180)
