quarrow_add_bench(bench_ssh SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_ssh.cpp)
