# The PostgreSQL client: stalls and switch latency against the postgres fixture (scripts/run-bench).
quarrow_add_bench(bench_pg_client SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_pg_client.cpp LIBS OpenSSL::Crypto)
