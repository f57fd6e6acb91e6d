// An OpenSSL provider that offers nothing and notes which kinds of algorithm OpenSSL asks it for.
// OpenSSL asks every provider once per kind, when it builds its table of that kind (on the first
// look-up of any algorithm of it), so the notes tell whether that work has been done yet.
// test_lazy_library loads it through the OpenSSL configuration of its process.
#include <openssl/core.h>
#include <openssl/core_dispatch.h>

#include <atomic>

namespace {

std::atomic<unsigned long> askedKinds{0};

const OSSL_ALGORITHM *queryOperation(void *, int operation, int *noCache)
{
    if (operation > 0 && operation < int(8 * sizeof(unsigned long)))
        askedKinds.fetch_or(1UL << operation);
    *noCache = 0; // OpenSSL then asks once per kind, as it does the default provider
    return nullptr;
}

void teardown(void *) {}

const OSSL_DISPATCH dispatch[] = {
    {OSSL_FUNC_PROVIDER_QUERY_OPERATION, reinterpret_cast<void (*)()>(queryOperation)},
    {OSSL_FUNC_PROVIDER_TEARDOWN, reinterpret_cast<void (*)()>(teardown)},
    {0, nullptr},
};

int context; // OpenSSL takes a null context for a failed start

} // namespace

extern "C" {

__attribute__((visibility("default"))) int OSSL_provider_init(const OSSL_CORE_HANDLE *, const OSSL_DISPATCH *,
                                                              const OSSL_DISPATCH **out, void **providerContext)
{
    *out = dispatch;
    *providerContext = &context;
    return 1;
}

// One bit per kind that OpenSSL has asked for: bit n for operation id n (OSSL_OP_DIGEST, ...).
__attribute__((visibility("default"))) unsigned long quarrowOpenSslAskedKinds() { return askedKinds.load(); }
}
