#pragma once

#include "quarrow_export.h"
#include "utils/store/preference_backend.h"
#include "utils/store/settings_preference_backend.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <memory>

namespace quarrow {

class CredentialStore;

// Facts about the computer, for crash reports only.
class QUARROW_EXPORT DeviceInfo {
public:
    virtual ~DeviceInfo() = default;
    // Ordered name/value pairs (computer name, host name, model, architecture, CPUs, memory, kernel, OS).
    virtual QList<QPair<QString, QString>> parameters() const = 0;
};

struct PackageInfoData {
    QString appName;
    QString packageName;
    QString version;
    QString buildNumber;
};

class QUARROW_EXPORT PackageInfo {
public:
    virtual ~PackageInfo() = default;
    virtual QCoro::Task<PackageInfoData> fromPlatform() const = 0;
};

class QUARROW_EXPORT UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual QCoro::Task<bool> openUrl(const QUrl &url) = 0;
};

// Real implementations of the platform services.
class QUARROW_EXPORT SystemDeviceInfo final : public DeviceInfo {
public:
    QList<QPair<QString, QString>> parameters() const override;
};

class QUARROW_EXPORT BuildPackageInfo final : public PackageInfo {
public:
    QCoro::Task<PackageInfoData> fromPlatform() const override;
};

class QUARROW_EXPORT DesktopUrlOpener final : public UrlOpener {
public:
    QCoro::Task<bool> openUrl(const QUrl &url) override;
};

// The registry through which the library reaches what the host registered.
class QUARROW_EXPORT Services {
public:
    static void registerDeviceInfo(std::unique_ptr<DeviceInfo> service);
    static void registerPackageInfo(std::unique_ptr<PackageInfo> service);
    static void registerPreferenceBackend(std::unique_ptr<PreferenceBackend> service);
    static void registerUrlOpener(std::unique_ptr<UrlOpener> service);
    static void registerCredentialStore(std::unique_ptr<CredentialStore> service);

    static DeviceInfo &deviceInfo();
    static PackageInfo &packageInfo();
    static PreferenceBackend &preferenceBackend();
    static UrlOpener &urlOpener();
    static CredentialStore &credentialStore();

    // Registers the real implementations in the host's order (tests call this too).
    static void registerDefaults();
};

} // namespace quarrow
