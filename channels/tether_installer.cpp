#include "channels/tether_installer.h"

#include "common/not_built.h"

TIRO_Installer* TIRO_TetherInstallerMedium() {
    TIRO_NOT_BUILT("the phone-link update type has no installer");
    return nullptr;
}
