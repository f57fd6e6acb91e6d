quarrow_add_test(test_ssh_postgres_connector SOURCES test_ssh_postgres_connector.cpp FIXTURES postgres sshd TIMEOUT 600)
# All of it again on a German desktop, where the system's and libpq's messages are German.
quarrow_add_locale_run(test_ssh_postgres_connector de_DE.UTF-8)
quarrow_add_test(test_ssh_tunnel SOURCES test_ssh_tunnel.cpp FIXTURES sshd TIMEOUT 300)
quarrow_add_test(test_ssh_keys SOURCES test_ssh_keys.cpp FIXTURES postgres sshd TIMEOUT 600)
