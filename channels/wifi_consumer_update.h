// The Wi-Fi consumer update: its worker runs on "TiroWifiConsUpdatThread", posts the inventory to
// the consumer-update server and hands a manifest to the installation engine.
#pragma once

#include "platform/fwk_types.h"

// Start and stop hooks of "TiroWifiConsUpdatThread", named by the update manager when it creates the thread.
eFwkStatus Tiro_WifiConUpdateOnStart(HFWKAPP hApp);
eFwkStatus Tiro_WifiConUpdateOnStop(HFWKAPP hApp);
