#pragma once

// Registers the platform services in the order the library expects them, then the keychain.
void registerPlatformServices();
