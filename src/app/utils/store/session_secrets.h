#pragma once

#include "quarrow_export.h"

#include <QString>

#include <optional>

namespace quarrow {

// The secrets a saved connection may hold in the keychain. Another kind of secret is one
// more enumerator and one more row in session_secrets.cpp's table.
enum class SecretField { Password, SshPassword, KeyPassphrase };
inline constexpr SecretField secretFields[] = {SecretField::Password, SecretField::SshPassword,
                                               SecretField::KeyPassphrase};

// The name of the field in the keychain entry "<connection key>/<field>".
QUARROW_EXPORT QString fieldName(SecretField field);

// Secrets the user typed because the keychain could not give them, in memory for the run
// only: never written anywhere, gone when the process ends or the connection is stored anew
// or deleted.
class QUARROW_EXPORT SessionSecrets {
public:
    static std::optional<QString> get(const QString &connectionKey, SecretField field);
    static void put(const QString &connectionKey, SecretField field, const QString &secret);
    static void forget(const QString &connectionKey);
    static void forgetAll();
};

} // namespace quarrow
