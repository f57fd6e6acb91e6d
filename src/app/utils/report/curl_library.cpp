// libcurl for the crash-report e-mail, opened when the first report is sent rather than with the
// program (LazyLibrary says why).
#include "utils/async/lazy_library.h"

// The type-checking macros would stand in for the functions defined here.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <cstdarg>

namespace {
quarrow::LazyLibrary libcurl(QUARROW_LIBCURL_SONAME);
} // namespace

extern "C" {
QUARROW_LAZY_FUNCTION(libcurl, void, curl_easy_cleanup, (CURL *curl), (curl))
QUARROW_LAZY_FUNCTION(libcurl, CURL *, curl_easy_init, (void), ())
QUARROW_LAZY_FUNCTION(libcurl, CURLcode, curl_easy_perform, (CURL *curl), (curl))
QUARROW_LAZY_FUNCTION(libcurl, const char *, curl_easy_strerror, (CURLcode value0), (value0))
QUARROW_LAZY_FUNCTION(libcurl, CURLcode, curl_global_init, (long flags), (flags))
QUARROW_LAZY_FUNCTION(libcurl, curl_mimepart *, curl_mime_addpart, (curl_mime *mime), (mime))
QUARROW_LAZY_FUNCTION(libcurl, CURLcode, curl_mime_data,
                      (curl_mimepart *part, const char *data, size_t datasize),
                      (part, data, datasize))
QUARROW_LAZY_FUNCTION(libcurl, CURLcode, curl_mime_encoder,
                      (curl_mimepart *part, const char *encoding),
                      (part, encoding))
QUARROW_LAZY_FUNCTION(libcurl, void, curl_mime_free, (curl_mime *mime), (mime))
QUARROW_LAZY_FUNCTION(libcurl, CURLcode, curl_mime_headers,
                      (curl_mimepart *part, struct curl_slist *headers, int take_ownership),
                      (part, headers, take_ownership))
QUARROW_LAZY_FUNCTION(libcurl, curl_mime *, curl_mime_init, (CURL *easy), (easy))
QUARROW_LAZY_FUNCTION(libcurl, CURLcode, curl_mime_name, (curl_mimepart *part, const char *name), (part, name))
QUARROW_LAZY_FUNCTION(libcurl, CURLcode, curl_mime_subparts,
                      (curl_mimepart *part, curl_mime *subparts),
                      (part, subparts))
QUARROW_LAZY_FUNCTION(libcurl, CURLcode, curl_mime_type,
                      (curl_mimepart *part, const char *mimetype),
                      (part, mimetype))
QUARROW_LAZY_FUNCTION(libcurl, CURLMcode, curl_multi_add_handle,
                      (CURLM *multi_handle, CURL *curl_handle),
                      (multi_handle, curl_handle))
QUARROW_LAZY_FUNCTION(libcurl, CURLMcode, curl_multi_cleanup, (CURLM *multi_handle), (multi_handle))
QUARROW_LAZY_FUNCTION(libcurl, CURLMsg *, curl_multi_info_read,
                      (CURLM *multi_handle, int *msgs_in_queue),
                      (multi_handle, msgs_in_queue))
QUARROW_LAZY_FUNCTION(libcurl, CURLM *, curl_multi_init, (void), ())
QUARROW_LAZY_FUNCTION(libcurl, CURLMcode, curl_multi_perform,
                      (CURLM *multi_handle, int *running_handles),
                      (multi_handle, running_handles))
QUARROW_LAZY_FUNCTION(libcurl, CURLMcode, curl_multi_poll,
                      (CURLM *multi_handle, struct curl_waitfd extra_fds[], unsigned int extra_nfds, int timeout_ms, int *ret),
                      (multi_handle, extra_fds, extra_nfds, timeout_ms, ret))
QUARROW_LAZY_FUNCTION(libcurl, CURLMcode, curl_multi_remove_handle,
                      (CURLM *multi_handle, CURL *curl_handle),
                      (multi_handle, curl_handle))
QUARROW_LAZY_FUNCTION(libcurl, const char *, curl_multi_strerror, (CURLMcode value0), (value0))
QUARROW_LAZY_FUNCTION(libcurl, CURLMcode, curl_multi_wakeup, (CURLM *multi_handle), (multi_handle))
QUARROW_LAZY_FUNCTION(libcurl, struct curl_slist *, curl_slist_append,
                      (struct curl_slist *list, const char *data),
                      (list, data))
QUARROW_LAZY_FUNCTION(libcurl, void, curl_slist_free_all, (struct curl_slist *list), (list))

// The one variadic function: its third argument is a long, a pointer (to data or a function),
// a curl_off_t or a blob pointer, by the option's number range, as libcurl reads it itself.
CURLcode curl_easy_setopt(CURL *curl, CURLoption option, ...)
{
    using Function = CURLcode (*)(CURL *, CURLoption, ...);
    static const Function function = reinterpret_cast<Function>(libcurl.resolve("curl_easy_setopt"));
    va_list list;
    va_start(list, option);
    CURLcode code;
    if (option < CURLOPTTYPE_OBJECTPOINT)
        code = function(curl, option, va_arg(list, long));
    else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB)
        code = function(curl, option, va_arg(list, curl_off_t));
    else
        code = function(curl, option, va_arg(list, void *));
    va_end(list);
    return code;
}
}

namespace quarrow {
QUARROW_EXPORT bool curlLibraryLoaded() { return libcurl.isLoaded(); }
} // namespace quarrow
