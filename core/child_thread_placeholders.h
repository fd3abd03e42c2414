// Placeholder hooks of child threads whose own hooks are not part of this build yet: the two USB
// watchers and the three cloud worker threads. Each start hook only logs and returns 0, so the
// thread runs its dispatcher and drops the messages it gets (no table is attached); nothing here
// reports a cloud or USB operation as done. The update manager names them until the real hooks
// (InsertUsbThreadOnStart, Tiro_WifiConUpdateOnStart, ...) replace them.
#pragma once

#include "platform/fwk_types.h"

eFwkStatus Placeholder_InsertUsbThreadOnStart(HFWKAPP hApp);
eFwkStatus Placeholder_InsertUsbThreadOnStop(HFWKAPP hApp);
eFwkStatus Placeholder_RemoveUsbThreadOnStart(HFWKAPP hApp);
eFwkStatus Placeholder_RemoveUsbThreadOnStop(HFWKAPP hApp);

eFwkStatus Placeholder_WifiConUpdateOnStart(HFWKAPP hApp);
eFwkStatus Placeholder_WifiConUpdateOnStop(HFWKAPP hApp);
eFwkStatus Placeholder_TetherUpdateOnStart(HFWKAPP hApp);
eFwkStatus Placeholder_TetherUpdateOnStop(HFWKAPP hApp);
eFwkStatus Placeholder_WifiProvisioningOnStart(HFWKAPP hApp);
eFwkStatus Placeholder_WifiProvisioningOnStop(HFWKAPP hApp);
