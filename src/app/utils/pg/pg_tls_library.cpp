// The functions of libpq's TLS session that the start-up reads through (PgLoginAnswer), opened
// when first called, as the rest of the client's libraries are (pg_library.cpp). libpq has
// loaded OpenSSL's libssl by then: opening it again finds the same library.
#include "utils/async/lazy_library.h"

#include <libpq-fe.h>
#include <openssl/ssl.h>

namespace {
quarrow::LazyLibrary libpqTls(QUARROW_LIBPQ_SONAME);
quarrow::LazyLibrary libssl(QUARROW_LIBSSL_SONAME);
} // namespace

extern "C" {
QUARROW_LAZY_FUNCTION(libpqTls, void *, PQsslStruct, (PGconn *conn, const char *struct_name), (conn, struct_name))

QUARROW_LAZY_FUNCTION(libssl, int, SSL_get_error, (const SSL *s, int ret_code), (s, ret_code))
QUARROW_LAZY_FUNCTION(libssl, int, SSL_peek, (SSL *ssl, void *buf, int num), (ssl, buf, num))
QUARROW_LAZY_FUNCTION(libssl, int, SSL_read, (SSL *ssl, void *buf, int num), (ssl, buf, num))
}
