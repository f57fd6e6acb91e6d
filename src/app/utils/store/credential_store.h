#pragma once

#include "quarrow_export.h"

#include <QCoro/QCoroTask>
#include <QObject>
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
    // An entry to remove without asking now (the keychain has just refused this operation):
    // the next operation that finds the keychain answering removes it.
    virtual void removeLater(const QString &name) = 0;
};

// Whether some keychain request has gone unanswered longer than a reply takes: then the
// keychain is most likely showing its own prompt (an unlock dialog), or its service hangs.
// QtKeychain does not tell when it prompts, so the wait is all there is to go by.
class QUARROW_EXPORT CredentialActivity : public QObject {
    Q_OBJECT
public:
    static CredentialActivity &instance();
    bool waiting() const { return m_waiting > 0; }
    // A request counts as waiting from this long after it was sent.
    static constexpr int waitingAfterMs = 400;
    void beginWaiting();
    void endWaiting();

Q_SIGNALS:
    void waitingChanged(bool waiting);

private:
    int m_waiting = 0;
};

// The QtKeychain-backed store under service "Quarrow" (service name overridable for tests).
QUARROW_EXPORT std::unique_ptr<CredentialStore> makeSystemCredentialStore(const QString &service = QStringLiteral("Quarrow"));

} // namespace quarrow
