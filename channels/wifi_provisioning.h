// Wi-Fi provisioning: its worker runs on "TiroWifiProvThread" and downloads the provisioning
// manifest from the provisioning server.
#pragma once

#include "platform/fwk_types.h"

// Start and stop hooks of "TiroWifiProvThread", named by the update manager when it creates the thread.
eFwkStatus Tiro_WifiProvisioningOnStart(HFWKAPP hApp);
eFwkStatus Tiro_WifiProvisioningOnStop(HFWKAPP hApp);
