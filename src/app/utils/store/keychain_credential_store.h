#pragma once

#include "utils/async/turn_queue.h"
#include "utils/store/credential_store.h"
#include "utils/store/keychain_backend.h"
#include "quarrow_export.h"

#include <chrono>

namespace quarrow {

// The operating system's keychain through QtKeychain, in a module of its own that the first
// request opens (keychain_backend.h).
//
// QtKeychain cannot list entries, so the names this store has written are kept in one
// further entry of its own (indexEntry), which removeAll() works through.
//
// A locked collection answers a read with "not found" and a delete with success without
// deleting anything. Every operation therefore first writes a throw-away probe entry, which
// a locked collection refuses (or unlocks through its one prompt), then reads the index.
// Only after that does "not found" mean absent, and only then is the index rewritten.
//
// An entry that could not be removed stays in the index and is removed again by the next
// operation that finds the keychain answering; "remove all" finds it through the index in
// any later run.
class QUARROW_EXPORT KeychainCredentialStore final : public CredentialStore {
public:
    static constexpr auto indexEntry = "quarrow-index";
    static constexpr auto probeEntry = "quarrow-probe";

    // A job that has not answered within jobLimit (a prompt nobody answers, a hung bus)
    // counts as failed.
    explicit KeychainCredentialStore(QString service,
                                     std::chrono::milliseconds jobLimit = std::chrono::minutes(2));
    ~KeychainCredentialStore() override;

    QCoro::Task<CredentialResult> read(const QString &name) override;
    QCoro::Task<CredentialResult> write(const QString &name, const QString &secret) override;
    QCoro::Task<CredentialResult> remove(const QString &name) override;
    QCoro::Task<CredentialResult> removeAll() override;
    void removeLater(const QString &name) override;

    QString service() const { return m_service; }
    // Entries whose removal failed and is still to be done.
    QStringList pendingRemovals() const { return m_unremoved; }

private:
    struct Index {
        bool ok = false;
        QStringList names;
        QString error;
    };

    QCoro::Task<CredentialResult> doRead(QString name);
    QCoro::Task<CredentialResult> doWrite(QString name, QString secret);
    QCoro::Task<CredentialResult> doRemove(QString name);
    QCoro::Task<CredentialResult> doRemoveAll();

    QCoro::Task<CredentialResult> runRead(QString name);
    QCoro::Task<CredentialResult> runWrite(QString name, QString secret);
    QCoro::Task<CredentialResult> runDelete(QString name);
    QCoro::Task<CredentialResult> run(keychain::Request request);
    QCoro::Task<Index> loadIndex();
    // The index, after another attempt at the removals that failed before.
    QCoro::Task<Index> loadIndexRetrying();
    QCoro::Task<CredentialResult> deleteAndCheck(QString name);
    QCoro::Task<CredentialResult> saveIndex(QStringList names);

    QString m_service;
    std::chrono::milliseconds m_jobLimit;
    // Operations run one after another: each holds its turn from its first job to its last.
    TurnQueue m_turns;
    QStringList m_unremoved; // removals that failed, to try again
};

// Whether the keychain module (and with it QtKeychain) has been opened.
QUARROW_EXPORT bool keychainLibraryLoaded();

} // namespace quarrow
