quarrow_add_bench(bench_settings_file SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_settings_file.cpp)
