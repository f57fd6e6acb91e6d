# Database access: the PostgreSQL client and the connectors, against the postgres fixture.
quarrow_add_test(test_pg_client SOURCES test_pg_client.cpp FIXTURES postgres LIBS Qt6::Network)
quarrow_add_test(test_postgres_connector SOURCES test_postgres_connector.cpp FIXTURES postgres LIBS Qt6::Network)
quarrow_add_test(test_direct_postgres_connector SOURCES test_direct_postgres_connector.cpp FIXTURES postgres LIBS Qt6::Network)
