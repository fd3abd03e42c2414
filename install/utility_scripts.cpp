#include "install/utility_scripts.h"

#include "common/not_built.h"
#include "common/tiro_result_codes.h"

int32_t ExecuteScript(TIRO_Installer*, const std::string&, int, int) {
    TIRO_NOT_BUILT("no script runs");
    return SCRIPT_INSTALL_ERROR;
}

int32_t TIRO_Process_Utility(TIRO_Installer*, int, int) {
    TIRO_NOT_BUILT("no utility package runs");
    return TIRO_ERROR;
}

int32_t TIRO_PreProcessingScript_Utility(TIRO_Installer*) {
    TIRO_NOT_BUILT("no pre-script pass runs");
    return TIRO_ERROR;
}

int32_t TIRO_PostProcessingScript_Utility(TIRO_Installer*) {
    TIRO_NOT_BUILT("no post-script pass runs");
    return TIRO_ERROR;
}
