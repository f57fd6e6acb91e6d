/*
 * Holds one instance of each platform service for the whole process and supplies the
 * implementations built on Qt, uname and /proc. A register call moves ownership into a slot of one
 * shared registry, and the matching accessor lends out a reference to what the slot holds.
 * Registration therefore has to come before the first use, since an accessor that finds its slot
 * empty ends the process. Nothing here takes a lock around the slots.
 */
#include "platform_services.h"

#include "build_config.h"
#include "utils/store/credential_store.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QLoggingCategory>
#include <QSysInfo>
#include <QThread>

#include <sys/utsname.h>
#include <unistd.h>

namespace quarrow {

Q_LOGGING_CATEGORY(lcServices, "Services")

namespace {
// Sole owner of the services. Its destructor needs CredentialStore as a complete type, which
// platform_services.h only forward-declares, hence the include of credential_store.h.
struct Registry {
    std::unique_ptr<DeviceInfo> deviceInfo;
    std::unique_ptr<PackageInfo> packageInfo;
    std::unique_ptr<PreferenceBackend> preferenceBackend;
    std::unique_ptr<UrlOpener> urlOpener;
    std::unique_ptr<CredentialStore> credentialStore;
};

Registry &registry()
{
    // Built on the first call, so registration does not depend on the initialisation order of
    // other statics.
    static Registry r;
    return r;
}

template<typename T>
void install(std::unique_ptr<T> &slot, std::unique_ptr<T> service, const char *name)
{
    // The host's registration order is part of start-up; the log is where it can be seen.
    if (service)
        qCDebug(lcServices) << "Registered" << name;
    // A second registration destroys the service it replaces, and references handed out earlier
    // then dangle. A null service empties the slot without a log line.
    slot = std::move(service);
}

template<typename T>
T &required(const std::unique_ptr<T> &service, const char *name)
{
    if (!service)
        qFatal("Platform service %s used before the host registered it", name);
    return *service;
}

QString procValue(const QString &file, const QByteArray &field)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Files under /proc report a size of zero, so a loop on atEnd() would stop before the first
    // line; readAll() reads until no more data comes.
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (const QByteArray &line : lines) {
        // A prefix match where the first hit wins: with one block per processor in cpuinfo, the
        // first block answers. "MemTotal:   16384 kB" gives "16384 kB", unit included.
        if (line.startsWith(field)) {
            const int colon = line.indexOf(':');
            if (colon >= 0)
                return QString::fromUtf8(line.mid(colon + 1).trimmed());
        }
    }
    return {};
}
} // namespace

QList<QPair<QString, QString>> SystemDeviceInfo::parameters() const
{
    // Zeroed first, so that a failed uname() leaves empty strings rather than stray bytes.
    utsname u{};
    uname(&u);
    QList<QPair<QString, QString>> p;
    p.append({QStringLiteral("computerName"), QSysInfo::machineHostName()});
    p.append({QStringLiteral("hostName"), QString::fromUtf8(u.nodename)});
    QFile product(QStringLiteral("/sys/devices/virtual/dmi/id/product_name"));
    QString model = product.open(QIODevice::ReadOnly) ? QString::fromUtf8(product.readAll().trimmed()) : QString();
    // Without a readable product name the processor's name stands in; if that is missing too, the
    // entry stays in the list with an empty value.
    if (model.isEmpty())
        model = procValue(QStringLiteral("/proc/cpuinfo"), "model name");
    p.append({QStringLiteral("model"), model});
    p.append({QStringLiteral("arch"), QSysInfo::currentCpuArchitecture()});
    p.append({QStringLiteral("activeCPUs"), QString::number(QThread::idealThreadCount())});
    p.append({QStringLiteral("memorySize"), procValue(QStringLiteral("/proc/meminfo"), "MemTotal")});
    p.append({QStringLiteral("cpuFrequency"), procValue(QStringLiteral("/proc/cpuinfo"), "cpu MHz")});
    p.append({QStringLiteral("kernelVersion"), QString::fromUtf8(u.release)});
    p.append({QStringLiteral("osRelease"), QSysInfo::prettyProductName()});
    return p;
}

QCoro::Task<PackageInfoData> BuildPackageInfo::fromPlatform() const
{
    co_return PackageInfoData{QStringLiteral("Quarrow"), QStringLiteral("app.quarrow.Quarrow"),
                              QStringLiteral(QUARROW_VERSION), QStringLiteral(QUARROW_BUILD_NUMBER)};
}

QCoro::Task<bool> DesktopUrlOpener::openUrl(const QUrl &url)
{
    // True means the desktop accepted the request, not that the page was shown.
    co_return QDesktopServices::openUrl(url);
}

void Services::registerDeviceInfo(std::unique_ptr<DeviceInfo> s) { install(registry().deviceInfo, std::move(s), "device information"); }
void Services::registerPackageInfo(std::unique_ptr<PackageInfo> s) { install(registry().packageInfo, std::move(s), "package information"); }
void Services::registerPreferenceBackend(std::unique_ptr<PreferenceBackend> s) { install(registry().preferenceBackend, std::move(s), "preference store"); }
void Services::registerUrlOpener(std::unique_ptr<UrlOpener> s) { install(registry().urlOpener, std::move(s), "URL opener"); }
void Services::registerCredentialStore(std::unique_ptr<CredentialStore> s) { install(registry().credentialStore, std::move(s), "credential store"); }

DeviceInfo &Services::deviceInfo() { return required(registry().deviceInfo, "device information"); }
PackageInfo &Services::packageInfo() { return required(registry().packageInfo, "package information"); }
PreferenceBackend &Services::preferenceBackend() { return required(registry().preferenceBackend, "preference store"); }
UrlOpener &Services::urlOpener() { return required(registry().urlOpener, "URL opener"); }
CredentialStore &Services::credentialStore() { return required(registry().credentialStore, "credential store"); }

// Calling this again replaces all five services, so a substitute has to be registered after it.
void Services::registerDefaults()
{
    registerDeviceInfo(std::make_unique<SystemDeviceInfo>());
    registerPackageInfo(std::make_unique<BuildPackageInfo>());
    registerPreferenceBackend(std::make_unique<SettingsPreferenceBackend>());
    registerUrlOpener(std::make_unique<DesktopUrlOpener>());
    registerCredentialStore(makeSystemCredentialStore());
}

} // namespace quarrow
