#pragma once

#include "quarrow_export.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

namespace quarrow {

struct CredentialResult {
    enum class Status { Ok, NotFound, Failed };
    Status status = Status::Failed;
    QString secret; // only for a successful read
    QString error;  // why it failed, for the log (never holds the secret)

    bool ok() const { return status == Status::Ok; }
};

// The operating system's keychain. Entry names are "<connection key>/<field>".
// A locked keychain may answer NotFound for an entry that exists: callers must not
// read NotFound as proof that an entry is absent when they are about to overwrite data.
class QUARROW_EXPORT CredentialStore {
public:
    virtual ~CredentialStore() = default;
    virtual QCoro::Task<CredentialResult> read(const QString &name) = 0;
    virtual QCoro::Task<CredentialResult> write(const QString &name, const QString &secret) = 0;
    // Removing an entry that does not exist succeeds.
    virtual QCoro::Task<CredentialResult> remove(const QString &name) = 0;
    // Removes every entry the system has put (it keeps its own index of names).
    virtual QCoro::Task<CredentialResult> removeAll() = 0;
};

// The QtKeychain-backed store under service "Quarrow" (service name overridable for tests).
QUARROW_EXPORT std::unique_ptr<CredentialStore> makeSystemCredentialStore(const QString &service = QStringLiteral("Quarrow"));

} // namespace quarrow
