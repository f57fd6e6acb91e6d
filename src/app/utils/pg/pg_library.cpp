// libpq and the few OpenSSL functions of the PostgreSQL client, opened when a connection first
// starts rather than with the program (LazyLibrary says why).
#include "utils/async/lazy_library.h"

#include <libpq-fe.h>
#include <openssl/crypto.h>
#include <openssl/x509.h>

namespace {
quarrow::LazyLibrary libpq(QUARROW_LIBPQ_SONAME);
quarrow::LazyLibrary libcrypto(QUARROW_LIBCRYPTO_SONAME);
} // namespace

extern "C" {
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
QUARROW_LAZY_FUNCTION(libpq, ConnStatusType, PQstatus, (const PGconn *conn), (conn))
QUARROW_LAZY_FUNCTION(libpq, PGTransactionStatusType, PQtransactionStatus, (const PGconn *conn), (conn))

QUARROW_LAZY_FUNCTION(libcrypto, void, OPENSSL_thread_stop, (void), ())
QUARROW_LAZY_FUNCTION(libcrypto, const char *, X509_get_default_cert_dir, (void), ())
QUARROW_LAZY_FUNCTION(libcrypto, const char *, X509_get_default_cert_dir_env, (void), ())
QUARROW_LAZY_FUNCTION(libcrypto, const char *, X509_get_default_cert_file, (void), ())
QUARROW_LAZY_FUNCTION(libcrypto, const char *, X509_get_default_cert_file_env, (void), ())
}

namespace quarrow {
QUARROW_EXPORT bool pgLibraryLoaded() { return libpq.isLoaded(); }
void loadPgLibraries()
{
    (void)libpq.resolve("PQconnectStartParams");
    (void)libcrypto.resolve("X509_get_default_cert_file");
}
void releaseOpenSslThreadState() { OPENSSL_thread_stop(); }
} // namespace quarrow
