quarrow_add_test(test_ssh_postgres_connector SOURCES test_ssh_postgres_connector.cpp FIXTURES postgres sshd TIMEOUT 600)
quarrow_add_test(test_ssh_tunnel SOURCES test_ssh_tunnel.cpp FIXTURES sshd TIMEOUT 300)
quarrow_add_test(test_ssh_keys SOURCES test_ssh_keys.cpp FIXTURES postgres sshd TIMEOUT 600)
