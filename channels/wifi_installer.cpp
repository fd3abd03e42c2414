#include "channels/wifi_installer.h"

#include "common/not_built.h"

TIRO_Installer* TIRO_WiFiInstallerMedium() {
    TIRO_NOT_BUILT("Wi-Fi update types have no installer");
    return nullptr;
}
