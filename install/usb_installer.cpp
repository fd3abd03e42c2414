#include "install/usb_installer.h"

#include "common/not_built.h"

TIRO_Installer* TIRO_UsbInstallerMedium() {
    TIRO_NOT_BUILT("USB update types have no installer");
    return nullptr;
}
