# Database access: client and connector figures against the postgres fixture (scripts/run-bench).
quarrow_add_bench(bench_database SOURCES bench_database.cpp LIBS PostgreSQL::PostgreSQL)
