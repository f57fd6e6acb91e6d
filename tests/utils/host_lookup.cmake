# Host names resolved off the event loop, with the resolver's reasons when nothing is found.
quarrow_add_test(test_host_lookup SOURCES test_host_lookup.cpp)
