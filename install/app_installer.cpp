#include "install/app_installer.h"

#include "common/not_built.h"
#include "common/tiro_result_codes.h"

const char* const TIRO_APPS_EXTRACT_DIR = "/fs/images/tiro_installcache/.extract_apps/";

int32_t TIRO_Install_Apps(TIRO_Installer*) {
    TIRO_NOT_BUILT("no application package is installed");
    return TIRO_ERROR;
}

int32_t TIRO_SaveBkupInFS_MPN(TIRO_Installer*) {
    TIRO_NOT_BUILT("the application path stays");
    return 0;
}

eFwkStatus TIRO_Update_Utility_MPN(TIRO_Installer*, const char*, const char*) {
    return TIRO_NOT_BUILT_REFUSAL("no partition is written");
}
