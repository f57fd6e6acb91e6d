quarrow_add_bench(bench_connections SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_connections.cpp)
