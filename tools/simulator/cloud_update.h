// The Wi-Fi roads' update as the simulator follows it once the update manager has its manifest
// (a consumer update, update type 5, or a provisioning, update type 4): the Wi-Fi installer's
// downloads from the cloud (sizes, GETs with their Ranges, the HMI's progress, the status files),
// the packages in the cache compared with the served ones, the installation (the stand-ins'
// calls), the reboot request and the next start with its activation.
#pragma once

#include <cstdint>
#include <string>

#include "tools/simulator/cloud_server.h"
#include "tools/simulator/sim.h"

namespace sim {

// A module about to take a cloud road: the stale cloud lists the sandbox starts with removed
// (this module's last update was no cloud update), the default vehicle's ODL as the module's
// factory ODL, and the data-blob certificate. False (an expectation failed) on failure.
bool PrepareCloudModule(Context& ctx);

// The HMI asks for a cloud update (TIRO_MSG_USER_SELECT_CU_REQ) and gets the check's start
// acknowledged; the inventory is then built from the vehicle's answers.
bool AskForCloudUpdate(Context& ctx);
// Waits until the cloud has `count` inventories (by either road); the last one must have opened,
// come in sequence and carry the vehicle's three ECUs.
bool AwaitPost(Context& ctx, CloudServer& cloud, size_t count);
// Expects, from the daemon's log, that the consumer-update worker on `thread` sent the manager
// `id` (1811 or 1812), and prints it as received.
bool ExpectWorkerAnswer(Context& ctx, unsigned id, const char* name, const char* thread);

struct CloudDownload {
    bool provisioning = false;  // update type 4: 0xF5 per package; else type 5: 0xD1 and status files
    bool phoneLink = false;     // update type 3: the phone app writes the packages, 0xD1
    int killPackage = -1;       // kill the daemon while this package (index) is part way in the cache
    // With killPackage: and once the daemon has logged this ("" at once).
    std::string killWhenLogged;
    // With killPackage: the bytes of that package on disk when the daemon was killed.
    long long bytesAtKill = -1;
};

// From the download request to ETIRO_Manager_DownloadSuccess and the installation state, or to
// the kill (then true once the daemon is gone, with bytesAtKill set). Every package that reaches
// the cache whole is compared with the served file.
bool PlayCloudDownload(Context& ctx, CloudServer& cloud, CloudDownload& download);
// The installation, ETIRO_Manager_InstallSuccess, what it left (the passive partition, the boot
// images, the voice image, the toggle) and the reboot notice and request.
bool PlayCloudInstallation(Context& ctx, CloudServer& cloud);
// The cold reboot, the next start's activation and the cloud packages' records installed.
bool PlayCloudNextStart(Context& ctx, CloudServer& cloud);

}  // namespace sim
