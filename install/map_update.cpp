#include "install/map_update.h"

#include "common/not_built.h"

int32_t TIRO_Install_MapImages(TIRO_Installer* /*installer*/) {
    TIRO_NOT_BUILT("a map package is not installed");
    return 36;
}

eFwkStatus DeleteMDPkgFr8GB(TIRO_Installer* /*installer*/) {
    return TIRO_NOT_BUILT_REFUSAL("the music data is not removed");
}
