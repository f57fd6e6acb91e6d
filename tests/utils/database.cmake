# Database access: the PostgreSQL client and the connectors, against the postgres fixture.
quarrow_add_test(test_pg_client SOURCES test_pg_client.cpp FIXTURES postgres LIBS Qt6::Network)
quarrow_add_locale_run(test_pg_client de_DE.UTF-8 FUNCTIONS openFailuresAreTyped)
quarrow_add_test(test_postgres_connector SOURCES test_postgres_connector.cpp FIXTURES postgres LIBS Qt6::Network)
quarrow_add_test(test_direct_postgres_connector SOURCES test_direct_postgres_connector.cpp FIXTURES postgres LIBS Qt6::Network)
# The failure table on a German desktop, where libpq's and the system's messages are German.
quarrow_add_locale_run(test_direct_postgres_connector de_DE.UTF-8 FUNCTIONS failedConnects silentServerTimesOut)
quarrow_add_test(test_pg_hostile_server SOURCES test_pg_hostile_server.cpp LIBS Qt6::Network)
quarrow_add_locale_run(test_pg_hostile_server de_DE.UTF-8 FUNCTIONS statementFailuresAreToldInTheUsersTerms)

# libpq's defaults from the user's environment and home, all set to something that would show.
quarrow_add_test(test_pg_environment SOURCES test_pg_environment.cpp FIXTURES postgres LIBS Qt6::Network)
set(hostile_environment ${CMAKE_CURRENT_BINARY_DIR}/hostile_environment)
set_property(TEST test_pg_environment APPEND PROPERTY ENVIRONMENT
  "QUARROW_TEST_HOSTILE_DIR=${hostile_environment}"
  "HOME=${hostile_environment}/home"
  "PGTZ=America/New_York"
  "PGDATESTYLE=SQL, DMY"
  "PGOPTIONS=-c search_path=nowhere -c statement_timeout=1"
  "PGPASSFILE=${hostile_environment}/pgpass"
  "PGSERVICEFILE=${hostile_environment}/pg_service.conf"
  "PGSERVICE=hostile"
  "PGSSLCERT=${hostile_environment}/client.crt"
  "PGSSLKEY=${hostile_environment}/client.key"
  "PGAPPNAME=hostile-app"
  "PGCLIENTENCODING=LATIN1"
  "PGSSLMODE=disable")
