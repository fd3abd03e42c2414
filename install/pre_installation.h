// Pre-installation of a download request and the routing of its outcome: the package list is
// parsed and checked once per update, the space is checked (or the resume paths rebuilt), and
// then the medium copies or downloads the packages, or the navigation and voice-control services
// are asked to release their resources first. The outcome reaches the update manager as one of
// ETIRO_Manager_LSTAlreadyProcessed, ETIRO_Manager_WaitforResourceReleaseResponse,
// ETIRO_Manager_DownloadSuccess or ETIRO_Manager_DownloadFail. Runs on "InstallThread".
#pragma once

#include <cstdint>

#include "platform/fwk_types.h"

class TIRO_Installer;

// Resource case of a download request (DownloadMediumInfo::resource_case).
enum : uint32_t {
    TIRO_RESOURCE_CASE_MAP = 6,        // map package, after navigation and voice control released
    TIRO_RESOURCE_CASE_NAV_VOICE = 7,  // navigation-voice package without space, voice control released
    TIRO_RESOURCE_CASE_PLAIN = 10,
};

// Parses the medium's list unless the update record says it is parsed already (the parse flags,
// the list's update mode and its silent option are then persisted), then checks the space (not a
// resume) or rebuilds the resume paths (a resume that does not wait for the USB stick). The result
// code of the failing step, or that of the space check / resume paths; 36 without update record.
int tiro_instlprocess_pre_installation(TIRO_Installer* installer, bool resume);

// The pre-installation of an installation request as a medium runs it before a resumed
// installation: the install session's completion flag and the wake-up mark cleared, then the
// pre-installation with `resume`. A failure goes to the manager as ETIRO_Manager_InstallFail
// {code, 4, 0}, except 35 when the medium `waitsForUsb` (it then waits for its stick). The
// pre-installation's result.
int tiro_instlprocess_resume_pre_installation(TIRO_Installer* installer, bool resume, bool waitsForUsb);

// Routes the pre-installation result: 1 tells the manager the list was processed already; 32 and
// 34 ask navigation and voice control (32) or voice control (34) to release resources; 0 copies
// or downloads the packages (resource case 7 first removes the navigation-voice image); any other
// code is a pre-installation failure {code, 4, 0}. 0, or -2 when a release request could not be
// sent or the navigation-voice image could not be removed (the download still goes on then).
eFwkStatus tiro_handle_pre_installation_errors(TIRO_Installer* installer, int result, uint32_t resourceCase);

// The outcome of the medium's copy or download: 0 records the complete copy and tells the
// manager; 31 waits for the phone-link callbacks; anything else is a download failure {code, 1, 0}
// that also forgets a transaction under way and, for a package missing on any medium but a USB
// update stick, the parse.
void HandleDownloadErrors(TIRO_Installer* installer, int result);

// TIRO_MSG_RELEASE_RESOURCES to the peer of that queue-table row; 0 sent, -2 not.
eFwkStatus RequestReleaseFrmOtherModules(TIRO_Installer* installer, uint8_t queueIndex);

// The install status (DID 419E, diagnostic id 191) as a one-byte positive answer to the vehicle
// diagnostic service; the send status.
int32_t InstallStatusUpdateToDID419E(TIRO_Installer* installer, uint8_t status);
