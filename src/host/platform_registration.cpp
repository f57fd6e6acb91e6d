/*
 * Hands the library its platform services; MainWindow::awakeFromNib runs this just before it calls
 * quarrow::main.
 */
#include "platform_registration.h"

#include "utils/store/credential_store.h"
#include "utils/store/platform_services.h"

void registerPlatformServices()
{
    using namespace quarrow;
    Services::registerDeviceInfo(std::make_unique<SystemDeviceInfo>());
    Services::registerPackageInfo(std::make_unique<BuildPackageInfo>());
    Services::registerPreferenceBackend(std::make_unique<SettingsPreferenceBackend>());
    Services::registerUrlOpener(std::make_unique<DesktopUrlOpener>());
    // Comes from a factory, unlike the services above, so this code names no concrete store type.
    Services::registerCredentialStore(makeSystemCredentialStore());
}
