quarrow_add_bench(bench_store_writes SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_store_writes.cpp)
