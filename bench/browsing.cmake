quarrow_add_bench(bench_browsing SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_browsing.cpp)
