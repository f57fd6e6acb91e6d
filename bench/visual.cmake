quarrow_add_bench(bench_visual SOURCES bench_visual.cpp)
