# The connectors the factory builds, against the postgres and sshd fixtures.
quarrow_add_test(test_connector_factory SOURCES test_connector_factory.cpp FIXTURES postgres sshd LIBS Qt6::Network)
