// The signed USB update of the simulator: a throwaway PKI made at sandbox creation with the
// openssl command line, its CA bundles installed in the module, and an update stick (see
// tools/test_pki/usb_update.h) of three packages, or the user's own stick (--stick); the scenario
// steps that follow the update from the insertion through the copy into the install cache and
// the installation to the reboot request, and the kill and restart inside a state (--kill-in).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/simulator/sim.h"
#include "tools/test_pki/test_pki.h"

namespace sim {

// The last step of the sandbox creation: the PKI, the bundles, the stick and --module-files.
// False with a printed reason on failure.
bool PrepareUsbUpdate(const Options& options);

// Host folder of the stick that a mount shows (the simulator's, or the one of --stick).
std::string UsbStickSource();

// The sandbox's throwaway PKI, made by PrepareUsbUpdate: every scenario that needs a key or a
// certificate takes it from here.
const tiro_tools::PkiIdentities& SandboxPki();

// Settings of the daemon's first start: with --kill-in installation the stand-in "update_part"
// pauses, so that the kill finds it writing.
std::vector<std::string> FirstStartSettings(const Options& options);

// Scenario steps once the stick at `mount` (a module path ending in "/") reached the manager:
// the download request, the packages announced and copied into the install cache, the
// installation (utility, passive partition, boot images, voice image, toggle), the result, the
// HMI's completion and reboot notices and the cold reboot request (with --kill-in, the kill, the
// restart and the resumed update on the way). `onDownload`, when given, runs once the download
// request has begun. The outcome becomes the scenario's outcome. True when the update ended with
// the cold reboot request.
bool PlayUsbUpdate(Context& ctx, const std::string& mount, const std::function<void(Context&)>& onDownload = nullptr);

// Scenario steps right after the cold reboot request (the stick still in): the reboot, the
// next start with the activation, and the end state, which for the simulator's stick is compared
// with what an uninterrupted run leaves.
bool PlayNextStart(Context& ctx);

// The VIN the vehicle publishes ("" none): --vin, or the simulator's own in the scenario
// usb_provisioning, whose stick's list is named after it.
std::string PublishedVin(const Options& options);
// The name of the stick's list: "<VIN>.lst" in the scenario usb_provisioning, else "install.lst".
std::string StickListName(const Options& options);

}  // namespace sim
