// A USB stick as the simulator plays it: a stick folder in the sandbox module, the mount record
// the platform writes into the PPS mount object when it mounts the stick, and the eject record
// the media detector writes when the stick is pulled.
#pragma once

#include <functional>
#include <string>

#include "tools/simulator/sim.h"

namespace sim {

// Mounts the stick at `mount` (a module path such as "/fs/usb0"), a link to the stick's folder
// (see usb_update.h; `source`, a host folder, in its place when given), unless it is mounted
// already, then writes its mount record. False when the daemon does not read the mount object
// within the time given.
bool InsertUsbStick(Context& ctx, const std::string& mount, int timeoutMs, const std::string& source = "");
// Writes the eject record of the stick at `mount` and removes the mount (the stick's folder stays).
bool EjectUsbStick(Context& ctx, const std::string& mount, int timeoutMs);
// Scenario steps once the update manager runs: a stick is inserted, reaches the manager as
// ETIRO_Manager_MediumConnected and moves the machine out of "sIdle", its update is copied and
// installed (usb_update.h), then it is ejected and reaches the manager as
// ETIRO_Manager_MediumDisconnected; after a cold reboot request the module restarts at once and
// activates the update, and the stick is pulled only then. `onDownload`, when given, runs once the download request has begun (while
// the copy goes on), before anything is installed.
void PlayUsbStick(Context& ctx, const std::function<void(Context&)>& onDownload = nullptr);

}  // namespace sim
