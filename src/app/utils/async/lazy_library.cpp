/*
 * Opens a shared library on the first request for one of its functions, then looks up each
 * function by name. Threads that ask meanwhile wait in call_once; a failure of either step ends
 * the process.
 */
#include "lazy_library.h"

#include <QtGlobal>

#include <dlfcn.h>

namespace quarrow {

void LazyLibrary::open()
{
    void *handle = dlopen(m_soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        qFatal("%s could not be loaded: %s", m_soname, dlerror());
    m_handle.store(handle, std::memory_order_release);
}

void *LazyLibrary::resolve(const char *function)
{
    std::call_once(m_opened, [this] { open(); });
    void *address = dlsym(m_handle.load(std::memory_order_acquire), function);
    if (!address)
        qFatal("%s has no function %s: %s", m_soname, function, dlerror());
    return address;
}

} // namespace quarrow
