#pragma once

#include "quarrow_export.h"

#include <atomic>
#include <mutex>

namespace quarrow {

// A C library that is opened on the first call of one of its functions instead of when the
// program starts. libpq, libssh and libcurl with what they pull in (LDAP, GnuTLS, Kerberos,
// OpenSSL: 32 shared objects) cost a window's first frame about 10 ms and 7 MB although the
// first frame calls none of them. The library's functions are defined in the layer that uses
// it (QUARROW_LAZY_FUNCTION), with the signatures of the library's own header, so the callers
// are unchanged; a function missing from the list shows as an undefined reference when the
// library is linked.
class LazyLibrary {
public:
    explicit constexpr LazyLibrary(const char *soname) : m_soname(soname) {}
    LazyLibrary(const LazyLibrary &) = delete;
    LazyLibrary &operator=(const LazyLibrary &) = delete;

    // The function's address. A library or function that cannot be found ends the process
    // with the loader's reason, as a missing library of the program's own would at its start.
    void *resolve(const char *function);
    bool isLoaded() const { return m_handle.load(std::memory_order_acquire) != nullptr; }

private:
    void open();

    const char *m_soname;
    std::once_flag m_opened;
    std::atomic<void *> m_handle{nullptr};
};

// Whether the PostgreSQL client's, the SSH tunnel's and the mailer's library has been opened.
QUARROW_EXPORT bool pgLibraryLoaded();
// Opens libpq and OpenSSL now (any thread), so that their first use finds them loaded.
void loadPgLibraries();
QUARROW_EXPORT bool sshLibraryLoaded();
// Opens libssh now (any thread).
void loadSshLibrary();
// Does OpenSSL's own first-time work now (any thread, once libpq is loaded): its configuration,
// the random generator's seed, and the algorithms that connecting looks up, which OpenSSL
// builds all at once on the first look-up of each kind (some 20 million instructions). Meant for
// an idle worker, so that the first connect of a run finds them done.
void warmUpOpenSsl();
// Frees what OpenSSL keeps for the calling thread (a worker that opened the libraries).
void releaseOpenSslThreadState();
QUARROW_EXPORT bool curlLibraryLoaded();

} // namespace quarrow

// Defines the C function `name` to call the library's own, looked up once (thread-safe).
#define QUARROW_LAZY_FUNCTION(library, result, name, parameters, arguments)                                       \
    result name parameters                                                                                       \
    {                                                                                                            \
        using Function = result(*) parameters;                                                                   \
        static const Function function = reinterpret_cast<Function>((library).resolve(#name));                   \
        return function arguments;                                                                               \
    }
