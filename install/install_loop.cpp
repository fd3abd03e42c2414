#include "install/install_loop.h"

#include "common/not_built.h"
#include "common/tiro_result_codes.h"

int32_t TIRO_Install_MPN(TIRO_Installer*) {
    TIRO_NOT_BUILT("no package is installed");
    return TIRO_ERROR;
}

int32_t tiro_instlprocess_core_installation(TIRO_Installer*) {
    TIRO_NOT_BUILT("no package is installed");
    return TIRO_ERROR;
}
