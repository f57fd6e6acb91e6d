#pragma once

#include "quarrow_export.h"
#include "utils/connector_failure.h"
#include "utils/functions.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <optional>

class QWidget;

namespace quarrow {

class PreferenceStore;

// The visual and link helpers of Utils: background, appearance test, the delete and host-key
// confirmations, URL opening and the version text.
namespace Utils {

QUARROW_EXPORT QWidget *backgroundWallpaper(QWidget *parent = nullptr);
QUARROW_EXPORT bool isDark(const QWidget *context);
QUARROW_EXPORT QCoro::Task<bool> confirmDelete(QWidget *context, PreferenceStore &preferences, std::optional<QString> key);
// Shows the server and both fingerprints of a changed SSH host key; "Cancel" is the
// default. Only "Trust New Key" replaces the recorded key; true once that is stored.
QUARROW_EXPORT QCoro::Task<bool> confirmTrustHostKey(QWidget *context, PreferenceStore &preferences,
                                             ConnectorFailure::HostKeyChange change);
// Asks for a secret the keychain could not give (the field says which, the name whose): the
// typed text, or nothing when the user cancelled. The text is shown hidden.
QUARROW_EXPORT QCoro::Task<std::optional<QString>> askSecret(QWidget *context, SecretField field, QString connectionName);
// Asks for the passphrase of an encrypted key file that has none saved; the answer is kept in
// memory for the run (SSHPostgresConnector::rememberPassphrase), never written. True when given.
QUARROW_EXPORT QCoro::Task<bool> askKeyPassphrase(QWidget *context, QString privateKeyPath);
QUARROW_EXPORT QCoro::Task<bool> launchUrl(const QUrl &url);
// "{version} ({buildNumber})" from the package information; nothing when it cannot be read.
QUARROW_EXPORT QCoro::Task<std::optional<QString>> getAppVersion();

} // namespace Utils

} // namespace quarrow
