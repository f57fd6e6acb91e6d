# The C libraries behind connecting and mailing, and the keychain module, are opened on first
# use, not with the program.
quarrow_add_test(test_lazy_library SOURCES test_lazy_library.cpp FIXTURES postgres keyring)
