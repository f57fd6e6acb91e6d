#pragma once

#include <QString>

#include <functional>

class QObject;

// One request of KeychainCredentialStore, as the keychain module (keychain_backend.cpp, a
// library of its own) carries it out with QtKeychain. The store opens the module on its first
// request (LazyLibrary), so QtKeychain and what it pulls in are no part of a window's start.
// Only these types cross between the two; neither side sees the other's classes.
namespace quarrow::keychain {

enum class Operation { Read, Write, Delete };

// QtKeychain's errors.
enum class Error {
    NoError,
    EntryNotFound,
    CouldNotDeleteEntry,
    AccessDeniedByUser,
    AccessDenied,
    NoBackendAvailable,
    NotImplemented,
    OtherError,
};

struct Request {
    Operation operation = Operation::Read;
    QString service;
    QString key;
    QString secret; // only for a write
};

struct Reply {
    Error error = Error::OtherError;
    QString errorString;
    QString secret; // only for a successful read
};

// Starts the request's job. `done` is called with the job's answer on `context`'s thread,
// unless `context` is gone by then; the job deletes itself when it ends, answered or not.
using StartFunction = void (*)(const Request &request, QObject *context, std::function<void(const Reply &)> done);
inline constexpr char startFunctionName[] = "quarrow_keychain_start";

} // namespace quarrow::keychain
