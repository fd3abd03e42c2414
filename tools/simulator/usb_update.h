// The signed USB update of the simulator: a throwaway PKI made at sandbox creation with the
// openssl command line, its CA bundles installed in the module, and an update stick (see
// tools/test_pki/usb_update.h) of three packages, or the user's own stick (--stick); the scenario
// steps that follow the update from the insertion to the copy into the install cache, and the
// kill and restart in the middle of the copy (--kill-during-copy).
#pragma once

#include <string>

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

// Scenario steps once the stick at `mount` (a module path ending in "/") reached the manager:
// the download request, the packages announced and copied into the install cache (with
// --kill-during-copy, the kill, the restart and the resumed copy), and the outcome, which
// becomes the scenario's outcome. False when the update did not reach its end.
bool PlayUsbUpdate(Context& ctx, const std::string& mount);

}  // namespace sim
