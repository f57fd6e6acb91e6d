// libpq and the few OpenSSL functions of the PostgreSQL client (its start-up also reads through
// libpq's TLS session: PgLoginAnswer) and of the warm-up, opened when a connection first starts
// or the idle window prepares one, rather than with the program (LazyLibrary says why).
#include "utils/async/lazy_library.h"

#include <libpq-fe.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace {
// The entries below name one of these three objects as their first argument, so the objects have
// to be declared before the list. They have internal linkage: code elsewhere cannot touch them and
// goes through the functions of this file instead, such as PQfinish or pgLibraryLoaded.
quarrow::LazyLibrary libpq(QUARROW_LIBPQ_SONAME);
// OpenSSL is split over two libraries, and an entry belongs with the one that exports its
// function. The prefix does not decide it: OPENSSL_thread_stop is in libcrypto, while
// OPENSSL_init_ssl is in libssl.
quarrow::LazyLibrary libcrypto(QUARROW_LIBCRYPTO_SONAME);
quarrow::LazyLibrary libssl(QUARROW_LIBSSL_SONAME);
} // namespace

extern "C" {
// An entry gives the library, the return type, the function's name, its parameter list and the
// same parameters again as call arguments. The types must agree with the headers included above,
// as these are C functions whose callers compile against those headers. The last list must keep
// the order of the parameters: PQgetvalue takes tup_num and field_num, both int, so swapping them
// would still compile and would address the wrong cell. A function without parameters is written
// as (void) and then (), as PQlibVersion is.
QUARROW_LAZY_FUNCTION(libpq, int, PQbackendPID, (const PGconn *conn), (conn))
QUARROW_LAZY_FUNCTION(libpq, int, PQbinaryTuples, (const PGresult *res), (res))
QUARROW_LAZY_FUNCTION(libpq, int, PQcancel,
                      (PGcancel *cancel, char *errbuf, int errbufsize),
                      (cancel, errbuf, errbufsize))
QUARROW_LAZY_FUNCTION(libpq, void, PQclear, (PGresult *res), (res))
QUARROW_LAZY_FUNCTION(libpq, char *, PQcmdStatus, (PGresult *res), (res))
QUARROW_LAZY_FUNCTION(libpq, PostgresPollingStatusType, PQconnectPoll, (PGconn *conn), (conn))
QUARROW_LAZY_FUNCTION(libpq, PGconn *, PQconnectStartParams,
                      (const char *const *keywords, const char *const *values, int expand_dbname),
                      (keywords, values, expand_dbname))
QUARROW_LAZY_FUNCTION(libpq, int, PQconnectionNeedsPassword, (const PGconn *conn), (conn))
QUARROW_LAZY_FUNCTION(libpq, int, PQconnectionUsedPassword, (const PGconn *conn), (conn))
QUARROW_LAZY_FUNCTION(libpq, void, PQconninfoFree, (PQconninfoOption *connOptions), (connOptions))
QUARROW_LAZY_FUNCTION(libpq, PQconninfoOption *, PQconninfoParse,
                      (const char *conninfo, char **errmsg),
                      (conninfo, errmsg))
QUARROW_LAZY_FUNCTION(libpq, int, PQconsumeInput, (PGconn *conn), (conn))
QUARROW_LAZY_FUNCTION(libpq, int, PQenterPipelineMode, (PGconn *conn), (conn))
QUARROW_LAZY_FUNCTION(libpq, char *, PQerrorMessage, (const PGconn *conn), (conn))
QUARROW_LAZY_FUNCTION(libpq, char *, PQescapeIdentifier,
                      (PGconn *conn, const char *str, size_t len),
                      (conn, str, len))
QUARROW_LAZY_FUNCTION(libpq, char *, PQescapeLiteral, (PGconn *conn, const char *str, size_t len), (conn, str, len))
QUARROW_LAZY_FUNCTION(libpq, int, PQexitPipelineMode, (PGconn *conn), (conn))
QUARROW_LAZY_FUNCTION(libpq, int, PQfformat, (const PGresult *res, int field_num), (res, field_num))
QUARROW_LAZY_FUNCTION(libpq, void, PQfinish, (PGconn *conn), (conn))
QUARROW_LAZY_FUNCTION(libpq, int, PQflush, (PGconn *conn), (conn))
QUARROW_LAZY_FUNCTION(libpq, char *, PQfname, (const PGresult *res, int field_num), (res, field_num))
QUARROW_LAZY_FUNCTION(libpq, void, PQfreeCancel, (PGcancel *cancel), (cancel))
QUARROW_LAZY_FUNCTION(libpq, void, PQfreemem, (void *ptr), (ptr))
QUARROW_LAZY_FUNCTION(libpq, Oid, PQftype, (const PGresult *res, int field_num), (res, field_num))
QUARROW_LAZY_FUNCTION(libpq, PGcancel *, PQgetCancel, (PGconn *conn), (conn))
QUARROW_LAZY_FUNCTION(libpq, PGresult *, PQgetResult, (PGconn *conn), (conn))
QUARROW_LAZY_FUNCTION(libpq, int, PQgetisnull,
                      (const PGresult *res, int tup_num, int field_num),
                      (res, tup_num, field_num))
QUARROW_LAZY_FUNCTION(libpq, int, PQgetlength,
                      (const PGresult *res, int tup_num, int field_num),
                      (res, tup_num, field_num))
QUARROW_LAZY_FUNCTION(libpq, char *, PQgetvalue,
                      (const PGresult *res, int tup_num, int field_num),
                      (res, tup_num, field_num))
QUARROW_LAZY_FUNCTION(libpq, int, PQisBusy, (PGconn *conn), (conn))
QUARROW_LAZY_FUNCTION(libpq, int, PQisnonblocking, (const PGconn *conn), (conn))
QUARROW_LAZY_FUNCTION(libpq, int, PQlibVersion, (void), ())
QUARROW_LAZY_FUNCTION(libpq, int, PQnfields, (const PGresult *res), (res))
QUARROW_LAZY_FUNCTION(libpq, PGnotify *, PQnotifies, (PGconn *conn), (conn))
QUARROW_LAZY_FUNCTION(libpq, int, PQnparams, (const PGresult *res), (res))
QUARROW_LAZY_FUNCTION(libpq, int, PQntuples, (const PGresult *res), (res))
QUARROW_LAZY_FUNCTION(libpq, const char *, PQparameterStatus,
                      (const PGconn *conn, const char *paramName),
                      (conn, paramName))
QUARROW_LAZY_FUNCTION(libpq, PGpipelineStatus, PQpipelineStatus, (const PGconn *conn), (conn))
QUARROW_LAZY_FUNCTION(libpq, int, PQpipelineSync, (PGconn *conn), (conn))
QUARROW_LAZY_FUNCTION(libpq, int, PQprotocolVersion, (const PGconn *conn), (conn))
QUARROW_LAZY_FUNCTION(libpq, char *, PQresultErrorField, (const PGresult *res, int fieldcode), (res, fieldcode))
QUARROW_LAZY_FUNCTION(libpq, char *, PQresultErrorMessage, (const PGresult *res), (res))
QUARROW_LAZY_FUNCTION(libpq, size_t, PQresultMemorySize, (const PGresult *res), (res))
QUARROW_LAZY_FUNCTION(libpq, ExecStatusType, PQresultStatus, (const PGresult *res), (res))
QUARROW_LAZY_FUNCTION(libpq, int, PQsendQuery, (PGconn *conn, const char *query), (conn, query))
QUARROW_LAZY_FUNCTION(libpq, int, PQsendQueryParams,
                      (PGconn *conn, const char *command, int nParams, const Oid *paramTypes, const char *const *paramValues, const int *paramLengths, const int *paramFormats, int resultFormat),
                      (conn, command, nParams, paramTypes, paramValues, paramLengths, paramFormats, resultFormat))
QUARROW_LAZY_FUNCTION(libpq, int, PQserverVersion, (const PGconn *conn), (conn))
QUARROW_LAZY_FUNCTION(libpq, PQnoticeProcessor, PQsetNoticeProcessor,
                      (PGconn *conn, PQnoticeProcessor proc, void *arg),
                      (conn, proc, arg))
QUARROW_LAZY_FUNCTION(libpq, PQnoticeReceiver, PQsetNoticeReceiver,
                      (PGconn *conn, PQnoticeReceiver proc, void *arg),
                      (conn, proc, arg))
QUARROW_LAZY_FUNCTION(libpq, int, PQsetSingleRowMode, (PGconn *conn), (conn))
QUARROW_LAZY_FUNCTION(libpq, int, PQsetnonblocking, (PGconn *conn, int arg), (conn, arg))
QUARROW_LAZY_FUNCTION(libpq, int, PQsocket, (const PGconn *conn), (conn))
QUARROW_LAZY_FUNCTION(libpq, const char *, PQsslAttribute,
                      (PGconn *conn, const char *attribute_name),
                      (conn, attribute_name))
QUARROW_LAZY_FUNCTION(libpq, int, PQsslInUse, (PGconn *conn), (conn))
QUARROW_LAZY_FUNCTION(libpq, void *, PQsslStruct, (PGconn *conn, const char *struct_name), (conn, struct_name))
QUARROW_LAZY_FUNCTION(libpq, ConnStatusType, PQstatus, (const PGconn *conn), (conn))
QUARROW_LAZY_FUNCTION(libpq, PGTransactionStatusType, PQtransactionStatus, (const PGconn *conn), (conn))

QUARROW_LAZY_FUNCTION(libcrypto, void, EVP_ASYM_CIPHER_do_all_provided,
                      (OSSL_LIB_CTX *libctx, void (*fn)(EVP_ASYM_CIPHER *, void *), void *arg), (libctx, fn, arg))
QUARROW_LAZY_FUNCTION(libcrypto, void, EVP_CIPHER_do_all_provided,
                      (OSSL_LIB_CTX *libctx, void (*fn)(EVP_CIPHER *, void *), void *arg), (libctx, fn, arg))
QUARROW_LAZY_FUNCTION(libcrypto, void, EVP_KDF_do_all_provided,
                      (OSSL_LIB_CTX *libctx, void (*fn)(EVP_KDF *, void *), void *arg), (libctx, fn, arg))
QUARROW_LAZY_FUNCTION(libcrypto, void, EVP_KEYEXCH_do_all_provided,
                      (OSSL_LIB_CTX *libctx, void (*fn)(EVP_KEYEXCH *, void *), void *arg), (libctx, fn, arg))
QUARROW_LAZY_FUNCTION(libcrypto, void, EVP_KEYMGMT_do_all_provided,
                      (OSSL_LIB_CTX *libctx, void (*fn)(EVP_KEYMGMT *, void *), void *arg), (libctx, fn, arg))
QUARROW_LAZY_FUNCTION(libcrypto, void, EVP_MAC_do_all_provided,
                      (OSSL_LIB_CTX *libctx, void (*fn)(EVP_MAC *, void *), void *arg), (libctx, fn, arg))
QUARROW_LAZY_FUNCTION(libcrypto, void, EVP_MD_do_all_provided,
                      (OSSL_LIB_CTX *libctx, void (*fn)(EVP_MD *, void *), void *arg), (libctx, fn, arg))
QUARROW_LAZY_FUNCTION(libcrypto, void, EVP_SIGNATURE_do_all_provided,
                      (OSSL_LIB_CTX *libctx, void (*fn)(EVP_SIGNATURE *, void *), void *arg), (libctx, fn, arg))
QUARROW_LAZY_FUNCTION(libcrypto, void, OSSL_DECODER_do_all_provided,
                      (OSSL_LIB_CTX *libctx, void (*fn)(OSSL_DECODER *, void *), void *arg), (libctx, fn, arg))
QUARROW_LAZY_FUNCTION(libcrypto, void, OPENSSL_thread_stop, (void), ())
QUARROW_LAZY_FUNCTION(libcrypto, int, RAND_status, (void), ())
QUARROW_LAZY_FUNCTION(libcrypto, const char *, X509_get_default_cert_dir, (void), ())
QUARROW_LAZY_FUNCTION(libcrypto, const char *, X509_get_default_cert_dir_env, (void), ())
QUARROW_LAZY_FUNCTION(libcrypto, const char *, X509_get_default_cert_file, (void), ())
QUARROW_LAZY_FUNCTION(libcrypto, const char *, X509_get_default_cert_file_env, (void), ())

QUARROW_LAZY_FUNCTION(libssl, int, OPENSSL_init_ssl, (uint64_t opts, const OPENSSL_INIT_SETTINGS *settings),
                      (opts, settings))
QUARROW_LAZY_FUNCTION(libssl, void, SSL_CTX_free, (SSL_CTX *ctx), (ctx))
QUARROW_LAZY_FUNCTION(libssl, SSL_CTX *, SSL_CTX_new, (const SSL_METHOD *method), (method))
QUARROW_LAZY_FUNCTION(libssl, int, SSL_get_error, (const SSL *s, int ret_code), (s, ret_code))
QUARROW_LAZY_FUNCTION(libssl, int, SSL_peek, (SSL *ssl, void *buf, int num), (ssl, buf, num))
QUARROW_LAZY_FUNCTION(libssl, int, SSL_read, (SSL *ssl, void *buf, int num), (ssl, buf, num))
QUARROW_LAZY_FUNCTION(libssl, const SSL_METHOD *, TLS_client_method, (void), ())
}

namespace {

// A callback that does nothing, for the warm-up below: there the walk over the methods is wanted
// for its side effect, not for what it visits. Method is deduced from the callback type that a
// function expects, so passing none to EVP_MD_do_all_provided makes none<EVP_MD>. It takes no
// reference to the method it is shown and so has nothing to free.
template<typename Method>
void none(Method *, void *)
{
}

} // namespace

namespace quarrow {
// Answers for libpq alone. OpenSSL's two libraries have objects of their own, so true here does
// not tell whether loadPgLibraries or the warm-up has reached those.
QUARROW_EXPORT bool pgLibraryLoaded() { return libpq.isLoaded(); }
// Looks up one function in libpq and one in libcrypto and drops the results, since only having the
// libraries ready matters here. The names are plain strings that the compiler cannot check against
// the headers, so they must be spelled exactly as the libraries export them. libssl is not asked
// for; warmUpOpenSsl reaches it through OPENSSL_init_ssl. Nothing is returned, so a caller that
// needs to know about libpq asks pgLibraryLoaded.
void loadPgLibraries()
{
    (void)libpq.resolve("PQconnectStartParams");
    (void)libcrypto.resolve("X509_get_default_cert_file");
}
// Acts on the calling thread only, so it has to run on the very thread whose OpenSSL state should
// go, after that thread's last OpenSSL work. Calling it from another thread would release that
// other thread's state instead.
void releaseOpenSslThreadState() { OPENSSL_thread_stop(); }

// Pays OpenSSL's first-use costs ahead of a connection. The null first argument in the calls below
// means the default library context; fetched methods are kept per context, so filling a private
// one would not help code that uses the default. No result is reported: a step that fails here
// leaves its work to the first real use.
void warmUpOpenSsl()
{
    // Seeds the process's random generator, which reads the configuration first (with the
    // system's TLS settings in it).
    (void)RAND_status();
    // A fetch of one algorithm builds the methods of every algorithm of its kind from the
    // provider, which is what makes a first fetch costly; the rest then come from the store.
    // These are the kinds that SCRAM, TLS and SSH use.
    EVP_MD_do_all_provided(nullptr, none, nullptr);
    // Ciphers protect TLS records and SSH packets once the keys are agreed.
    EVP_CIPHER_do_all_provided(nullptr, none, nullptr);
    // MACs include HMAC, which SCRAM's proofs and the TLS 1.3 Finished messages are built on.
    EVP_MAC_do_all_provided(nullptr, none, nullptr);
    // Key derivation includes HKDF, from which TLS 1.3 makes its traffic keys.
    EVP_KDF_do_all_provided(nullptr, none, nullptr);
    // Key management methods create, import and hold the keys themselves; the exchange, signature
    // and asymmetric cipher methods below work on keys held this way.
    EVP_KEYMGMT_do_all_provided(nullptr, none, nullptr);
    // Key exchange covers the Diffie-Hellman family, with which both ends of a handshake reach a
    // shared secret.
    EVP_KEYEXCH_do_all_provided(nullptr, none, nullptr);
    // Signatures are needed to verify a certificate chain and the peer's proof that it holds the
    // certificate's key.
    EVP_SIGNATURE_do_all_provided(nullptr, none, nullptr);
    // Asymmetric ciphers are a kind of their own, apart from EVP_CIPHER: RSA encryption is found
    // here, AES there.
    EVP_ASYM_CIPHER_do_all_provided(nullptr, none, nullptr);
    OSSL_DECODER_do_all_provided(nullptr, none, nullptr); // read the trust store and key files
    // As libpq starts TLS: libssl's own start, then a context, which looks up the algorithms
    // that TLS offers.
    if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_CONFIG, nullptr) == 1) {
        // The context is freed at once because only what its creation leaves behind is wanted: the
        // methods it looked up stay in the default library context. SSL_CTX_new returns null when
        // it fails, and then there is nothing to free. The method table from TLS_client_method is
        // static data of libssl and is not released.
        if (SSL_CTX *context = SSL_CTX_new(TLS_client_method()))
            SSL_CTX_free(context);
    }
}
} // namespace quarrow
