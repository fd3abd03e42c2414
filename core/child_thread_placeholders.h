// Placeholder hooks of child threads whose own hooks are not part of this build yet: the three
// cloud worker threads. Each start hook only logs and returns 0, so the
// thread runs its dispatcher and drops the messages it gets (no table is attached); nothing here
// reports a cloud operation as done. The update manager names them until the real hooks
// (Tiro_WifiConUpdateOnStart, ...) replace them.
#pragma once

#include "platform/fwk_types.h"

eFwkStatus Placeholder_WifiConUpdateOnStart(HFWKAPP hApp);
eFwkStatus Placeholder_WifiConUpdateOnStop(HFWKAPP hApp);
eFwkStatus Placeholder_TetherUpdateOnStart(HFWKAPP hApp);
eFwkStatus Placeholder_TetherUpdateOnStop(HFWKAPP hApp);
eFwkStatus Placeholder_WifiProvisioningOnStart(HFWKAPP hApp);
eFwkStatus Placeholder_WifiProvisioningOnStop(HFWKAPP hApp);
