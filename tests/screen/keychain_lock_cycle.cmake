quarrow_add_test(test_keychain_lock_cycle SOURCES test_keychain_lock_cycle.cpp connections_support.h FIXTURES keyring)
target_compile_definitions(test_keychain_lock_cycle PRIVATE QUARROW_TEST_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures")
# It locks, unlocks and stops the lockable keyring, as test_quit_signals stops it: one at a time.
set_tests_properties(test_keychain_lock_cycle PROPERTIES RESOURCE_LOCK lockable-keyring)
