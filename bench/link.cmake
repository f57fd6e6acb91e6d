# Each user action over the link fixture's far ports, in round trips (scripts/run-bench runs it on the link's client side).
quarrow_add_bench(bench_link SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_link.cpp)
