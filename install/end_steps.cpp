#include "install/end_steps.h"

#include "common/not_built.h"

void tiro_instlprocess_post_usbprov_installation(TIRO_Installer*) {
    TIRO_NOT_BUILT("the module stays unprovisioned");
}

void tiro_handle_install_failure_if_trans() { TIRO_NOT_BUILT("the transaction's list is not restored"); }
