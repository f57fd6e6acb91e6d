/*
 * Keeps typed secrets in one process-wide hash, keyed by connection key and field name, which
 * every SessionSecrets method reaches through secrets() and entryOf().
 */
#include "session_secrets.h"

#include <QHash>

namespace quarrow {

namespace {

// By entry name, as the keychain would name it.
QHash<QString, QString> &secrets()
{
    static QHash<QString, QString> held;
    return held;
}

QString entryOf(const QString &connectionKey, SecretField field)
{
    return connectionKey + QLatin1Char('/') + fieldName(field);
}

} // namespace

QString fieldName(SecretField field)
{
    switch (field) {
    case SecretField::Password: return QStringLiteral("password");
    case SecretField::SshPassword: return QStringLiteral("sshPassword");
    case SecretField::KeyPassphrase: return QStringLiteral("sshPassphrase");
    }
    // Reached only by a value outside the enumerators. Having no default case lets compilers warn
    // about an enumerator left out.
    return {};
}

std::optional<QString> SessionSecrets::get(const QString &connectionKey, SecretField field)
{
    const auto found = secrets().constFind(entryOf(connectionKey, field));
    // Tests for the entry rather than its text, so a stored empty secret differs from none.
    if (found == secrets().cend())
        return std::nullopt;
    return *found;
}

void SessionSecrets::put(const QString &connectionKey, SecretField field, const QString &secret)
{
    secrets().insert(entryOf(connectionKey, field), secret);
}

void SessionSecrets::forget(const QString &connectionKey)
{
    // A field missing from secretFields would survive this loop.
    for (const SecretField field : secretFields)
        secrets().remove(entryOf(connectionKey, field));
}

void SessionSecrets::forgetAll() { secrets().clear(); }

} // namespace quarrow
