// Vehicle-health mode (VHM) requests, the cold-reboot request and the HMI progress notice. Small
// services on the caller's thread, built on the message-queue send layer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/fwk_types.h"

// The two VHM flags held by the update manager, which passes their address to every operation
// below. Written only from the manager's thread, so plain bytes.
struct VhmFlags {
    uint8_t bvhm_enabled = 0;  // VHM requested from the power manager and not yet released
    uint8_t binvhm_mode = 0;   // the service has entered VHM
};
static_assert(sizeof(VhmFlags) == 2, "two bytes");

// Last cloud-update progress percentage sent to the HMI. Written by whichever thread reports
// progress (the cloud download loops store into it before calling tiro_show_cuprogressbar).
extern std::atomic<uint8_t> t_ConsCurrentStatus;

void set_vhm_mode_flag(VhmFlags* flags, bool value);
bool get_vhm_mode_flag(VhmFlags* flags);
void set_vhm_entered_flag(VhmFlags* flags, bool value);
bool get_vhm_entered_flag(VhmFlags* flags);

// Asks the power manager for VHM (VHMMODE_CMD, no payload) unless it was already granted; the
// request counts as granted once the message is delivered.
void Start_VHM(VhmFlags* flags);
// Releases VHM (VHMMODE_COMPLETE_CMD with `value` as a u32) when it was granted; the flag clears
// once the message is delivered.
void Stop_VHM(VhmFlags* flags, uint32_t value);

// Asks the power manager for a cold reboot (PM_COLD_REBOOT_CMD, u32 0) over a sender of its own.
// With showNotice == 1 the HMI is told first (TIRO_HMI_REBOOTING) and the thread pauses
// 10 seconds. The send status (0 sent), or -2 when "PowerManager" cannot be opened (nothing sent).
eFwkStatus TIRO_RequestPMReboot(int showNotice);

// Stores the percentage in t_ConsCurrentStatus and sends it to the HMI (TIRO_HMI_CU_PROGRESS).
void tiro_show_cuprogressbar(uint8_t percent);

// The pauses of the reboot path (the 10 s before the reboot request here, the 2 s of the
// post-installation step) go through TIRO_PauseSeconds, which sleeps the thread unless a hook is
// installed. Tests install a hook that records the pause instead of waiting; an empty function
// restores the real sleep.
using TiroPauseHook = std::function<void(unsigned seconds)>;
void TIRO_SetPauseHook(TiroPauseHook hook);
void TIRO_PauseSeconds(unsigned seconds);
