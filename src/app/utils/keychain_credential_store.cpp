/*
 * Supplies a credential store that keeps nothing: reads, writes and removals all fail with one
 * shared result.
 */
#include "credential_store.h"

namespace quarrow {

namespace {
class UnavailableCredentialStore final : public CredentialStore {
public:
    // Nothing is awaited, so the task has already finished when the caller receives it.
    QCoro::Task<CredentialResult> read(const QString &) override { co_return failed(); }
    QCoro::Task<CredentialResult> write(const QString &, const QString &) override { co_return failed(); }
    QCoro::Task<CredentialResult> remove(const QString &) override { co_return failed(); }
    QCoro::Task<CredentialResult> removeAll() override { co_return failed(); }

private:
    static CredentialResult failed() { return {CredentialResult::Status::Failed, {}, QStringLiteral("no keychain")}; }
};
} // namespace

// The argument has no effect; each call returns a new, stateless store owned by the caller.
std::unique_ptr<CredentialStore> makeSystemCredentialStore(const QString &)
{
    return std::make_unique<UnavailableCredentialStore>();
}

} // namespace quarrow
