// The phone-link consumer update: its worker runs on "TiroAppConsUpdatThread" and exchanges the
// inventory and the manifest with the cloud through the phone app.
#pragma once

#include "platform/fwk_types.h"

// Start and stop hooks of "TiroAppConsUpdatThread", named by the update manager when it creates the thread.
eFwkStatus Tiro_TetherUpdateOnStart(HFWKAPP hApp);
eFwkStatus Tiro_TetherUpdateOnStop(HFWKAPP hApp);
