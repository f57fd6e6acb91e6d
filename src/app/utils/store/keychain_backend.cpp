// The keychain module: the only code that links QtKeychain.
#include "utils/store/keychain_backend.h"

#include <QObject>

#include <qt6keychain/keychain.h>

namespace {

using namespace quarrow::keychain;

Error errorOf(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::NoError: return Error::NoError;
    case QKeychain::EntryNotFound: return Error::EntryNotFound;
    case QKeychain::CouldNotDeleteEntry: return Error::CouldNotDeleteEntry;
    case QKeychain::AccessDeniedByUser: return Error::AccessDeniedByUser;
    case QKeychain::AccessDenied: return Error::AccessDenied;
    case QKeychain::NoBackendAvailable: return Error::NoBackendAvailable;
    case QKeychain::NotImplemented: return Error::NotImplemented;
    case QKeychain::OtherError: return Error::OtherError;
    }
    return Error::OtherError;
}

QKeychain::Job *jobFor(const Request &request)
{
    switch (request.operation) {
    case Operation::Read:
        return new QKeychain::ReadPasswordJob(request.service);
    case Operation::Write: {
        auto *job = new QKeychain::WritePasswordJob(request.service);
        job->setTextData(request.secret);
        return job;
    }
    case Operation::Delete:
        return new QKeychain::DeletePasswordJob(request.service);
    }
    return nullptr;
}

} // namespace

extern "C" __attribute__((visibility("default"))) void
quarrow_keychain_start(const Request &request, QObject *context, std::function<void(const Reply &)> done)
{
    QKeychain::Job *job = jobFor(request);
    job->setKey(request.key);
    job->setInsecureFallback(false);
    // The answer is copied out inside the signal, before the job deletes itself (later, from
    // the event loop): nothing reads the job after that.
    job->setAutoDelete(true);
    QObject::connect(job, &QKeychain::Job::finished, context, [done = std::move(done)](QKeychain::Job *finished) {
        Reply reply{errorOf(finished->error()), finished->errorString(), {}};
        if (auto *reader = qobject_cast<QKeychain::ReadPasswordJob *>(finished); reader && reply.error == Error::NoError)
            reply.secret = reader->textData();
        done(reply);
    });
    job->start();
}

// The store calls the function through this type: a signature that drifts from it fails here.
[[maybe_unused]] static constexpr StartFunction checkedSignature = &quarrow_keychain_start;
