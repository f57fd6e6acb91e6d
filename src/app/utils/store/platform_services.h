#pragma once

#include "quarrow_export.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <memory>

class QSettings;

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

// Backend of the preference store: persistent storage of prefixed keys.
class QUARROW_EXPORT PreferenceBackend {
public:
    virtual ~PreferenceBackend() = default;
    virtual QVariantMap readAll(const QString &prefix) = 0;
    // Each returns false when the value could not be persisted; the caller keeps its memory copy.
    virtual bool setValue(const QString &fullKey, const QVariant &value) = 0;
    virtual bool removeAll(const QString &prefix) = 0;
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

// QSettings in INI format; the default file is the user's Quarrow/Quarrow.ini.
class QUARROW_EXPORT SettingsPreferenceBackend final : public PreferenceBackend {
public:
    explicit SettingsPreferenceBackend(const QString &iniPath = {});
    ~SettingsPreferenceBackend() override;
    QVariantMap readAll(const QString &prefix) override;
    bool setValue(const QString &fullKey, const QVariant &value) override;
    bool removeAll(const QString &prefix) override;

private:
    std::unique_ptr<QSettings> m_settings;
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
