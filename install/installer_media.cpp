/*
 * Holds the cloud media in two separate atomic pointers, so one thread can store them and another
 * load them without a lock.
 */
#include "install/installer_media.h"

#include <atomic>

namespace {
std::atomic<TIRO_Installer*> g_wifi{nullptr};
std::atomic<TIRO_Installer*> g_tether{nullptr};
}  // namespace

void TIRO_SetCloudInstallerMedia(TIRO_Installer* wifi, TIRO_Installer* tether) {
    g_wifi.store(wifi);
    g_tether.store(tether);
}

TIRO_Installer* TIRO_WiFiMedium() { return g_wifi.load(); }
TIRO_Installer* TIRO_TetherMedium() { return g_tether.load(); }
