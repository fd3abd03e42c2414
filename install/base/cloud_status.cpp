#include "install/base/cloud_status.h"

#include "common/not_built.h"

eFwkStatus SendStatusMsgToCloud(TIRO_Installer*, int) {
    TIRO_NOT_BUILT("no status is sent to the cloud");
    return FWK_FAILURE;
}
