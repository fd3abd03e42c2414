#include "install/toggling.h"

#include "common/not_built.h"

eFwkStatus CheckInstallTypeAndToggle(TIRO_Installer*) {
    return TIRO_NOT_BUILT_REFUSAL("nothing is toggled");
}

eFwkStatus TIRO_Toggle_Apps(TIRO_Installer*) { return TIRO_NOT_BUILT_REFUSAL("the partitions stay"); }

eFwkStatus TIRO_Toggle_Image(TIRO_Installer*) { return TIRO_NOT_BUILT_REFUSAL("the image-update flag stays"); }
