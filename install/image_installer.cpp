#include "install/image_installer.h"

#include "common/not_built.h"
#include "common/tiro_result_codes.h"

int32_t TIRO_Install_Images(TIRO_Installer*) {
    TIRO_NOT_BUILT("no image package is installed");
    return TIRO_ERROR;
}
