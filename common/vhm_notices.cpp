// Vehicle-health mode, reboot request and HMI progress notice.
#include "common/vhm_notices.h"

#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "common/msgq.h"
#include "common/tiro_messages.h"
#include "platform/mc.h"
#include "platform/nslog.h"
#include "platform/qnx.h"

namespace {

const unsigned kZoneTrace = 11;
const unsigned kZoneInfo = 29;
const unsigned kZoneError = 31;
const unsigned kZoneValue = 53;

// The HMI notice tells the user of a reboot in 10 seconds, so this value and that text must change
// together.
const unsigned kRebootNoticePauseSecs = 10;

// Guards g_pauseHook only, and is held just long enough to assign or copy it.
std::mutex g_pauseMutex;
TiroPauseHook g_pauseHook;

}  // namespace

// Last percentage given to tiro_show_cuprogressbar, 0 before the first call; atomic, so another
// thread can read it without a lock.
std::atomic<uint8_t> t_ConsCurrentStatus{0};

// Applies to pauses that begin after it returns; one already running keeps the hook it copied. An
// empty hook brings back the real delay.
void TIRO_SetPauseHook(TiroPauseHook hook) {
    std::lock_guard<std::mutex> lock(g_pauseMutex);
    g_pauseHook = std::move(hook);
}

void TIRO_PauseSeconds(unsigned seconds) {
    TiroPauseHook hook;
    {
        // The hook is copied under the lock and called outside it, so a long pause does not block
        // TIRO_SetPauseHook, and a hook that installs another one does not deadlock on this
        // non-recursive mutex.
        std::lock_guard<std::mutex> lock(g_pauseMutex);
        hook = g_pauseHook;
    }
    if (hook) {
        hook(seconds);
    } else {
        // delay takes milliseconds: the 10-second reboot pause becomes 10000.
        delay(seconds * 1000u);
    }
}

// Changes the record only and sends nothing. Start_VHM and Stop_VHM both decide by this flag, so
// setting it by hand suppresses the next start request and permits a stop.
void set_vhm_mode_flag(VhmFlags* flags, bool value) {
    flags->bvhm_enabled = value ? 1 : 0;
    TIRO_LOG(kZoneValue, "bvhm_enabled flag is set to %d", static_cast<int>(flags->bvhm_enabled));
}

bool get_vhm_mode_flag(VhmFlags* flags) {
    TIRO_LOG(kZoneValue, "bvhm_enabled flag is %d", static_cast<int>(flags->bvhm_enabled));
    return flags->bvhm_enabled != 0;
}

// Independent of bvhm_enabled: neither Start_VHM nor Stop_VHM touches this flag, so the caller has
// to keep it up to date.
void set_vhm_entered_flag(VhmFlags* flags, bool value) {
    flags->binvhm_mode = value ? 1 : 0;
    TIRO_LOG(kZoneValue, "binvhm_mode flag is set to  %d", static_cast<int>(flags->binvhm_mode));
}

bool get_vhm_entered_flag(VhmFlags* flags) {
    TIRO_LOG(kZoneValue, "binvhm_mode flag is %d", static_cast<int>(flags->binvhm_mode));
    return flags->binvhm_mode != 0;
}

void Start_VHM(VhmFlags* flags) {
    TIRO_LOG(kZoneTrace, "+");
    // At most one request is outstanding: a granted VHM is not asked for again.
    if (!get_vhm_mode_flag(flags)) {
        eFwkStatus status =
            TIRO_SendMcMsg(TIRO_QUE_POWER_MANAGER, TIRO_APP_NAME, VHMMODE_CMD, 0, nullptr);
        if (status == FWK_SUCCESS) {
            TIRO_LOG(kZoneInfo, "VHMMODE_CMD:message  %x to start VHM sent successfully to the PM",
                     static_cast<unsigned>(VHMMODE_CMD));
            // Records that the request was sent, not that the mode has been entered.
            set_vhm_mode_flag(flags, true);
        } else {
            // Left clear so that the next start request tries again.
            TIRO_LOG(kZoneError, "VHMMODE_CMD:Could not send the message %x to start VHM to PM",
                     static_cast<unsigned>(VHMMODE_CMD));
        }
    }
    TIRO_LOG(kZoneTrace, "-");
}

// The value travels unchanged as the four-byte payload of the completion message. Without an
// outstanding start the call sends nothing.
void Stop_VHM(VhmFlags* flags, uint32_t value) {
    TIRO_LOG(kZoneTrace, "+");
    // Only a delivered start is released.
    if (get_vhm_mode_flag(flags)) {
        eFwkStatus status = TIRO_SendMcMsg(TIRO_QUE_POWER_MANAGER, TIRO_APP_NAME,
                                           VHMMODE_COMPLETE_CMD, sizeof(value), &value);
        if (status == FWK_SUCCESS) {
            TIRO_LOG(kZoneInfo, "VHMMODE_COMPLETE_CMD:message %x to stop VHM sent successfully to the PM",
                     static_cast<unsigned>(VHMMODE_COMPLETE_CMD));
            // Cleared only after a successful send, so after a failure the next Stop_VHM tries
            // again and Start_VHM stays blocked until then.
            set_vhm_mode_flag(flags, false);
        } else {
            TIRO_LOG(kZoneError, "VHMMODE_COMPLETE_CMD:Could not send the message %x to stop VHM to PM",
                     static_cast<unsigned>(VHMMODE_COMPLETE_CMD));
        }
    }
    TIRO_LOG(kZoneTrace, "-");
}

// Blocks the caller for the length of the notice when showNotice is exactly 1; any other value
// goes straight to the request. FWK_SUCCESS means the request was sent, not that the reboot has
// begun.
eFwkStatus TIRO_RequestPMReboot(int showNotice) {
    TIRO_LOG(kZoneTrace, "+");
    // Opened before the notice, so that the user is not told of a reboot, nor the caller held up,
    // when the power manager cannot be reached. The same sender is used after the pause.
    plat::SenderPtr pm(McOpenSender("PowerManager"));
    if (!pm) {
        TIRO_LOG(kZoneError, "error in sending cold reboot msg ");
        TIRO_LOG(kZoneTrace, "-");
        return FWK_FAILURE;
    }

    if (showNotice == 1) {
        TIRO_LOG(kZoneInfo, "Sending Rebooting message %x to HMI_AL",
                 static_cast<unsigned>(TIRO_HMI_REBOOTING));
        // The outcome is only logged: a missing notice does not hold back the reboot.
        if (TIRO_SendMcMsg(TIRO_QUE_HMI, TIRO_APP_NAME, TIRO_HMI_REBOOTING, 0, nullptr) ==
            FWK_SUCCESS) {
            TIRO_LOG(kZoneInfo, "Sent the message %x successfully to the HMI_AL progress",
                     static_cast<unsigned>(TIRO_HMI_REBOOTING));
        } else {
            TIRO_LOG(kZoneError, "Could not send the message %x to HMI_AL",
                     static_cast<unsigned>(TIRO_HMI_REBOOTING));
        }
        // The HMI shows its notice for this long whether or not it got the message.
        TIRO_PauseSeconds(kRebootNoticePauseSecs);
    } else {
        TIRO_LOG(kZoneInfo, "Rebooting %x without popup", static_cast<unsigned>(PM_COLD_REBOOT_CMD));
    }

    TIRO_LOG(kZoneInfo, "Sending %x msg to power module", static_cast<unsigned>(PM_COLD_REBOOT_CMD));
    const uint32_t payload = 0;
    eFwkStatus status = McSend(pm.get(), TIRO_APP_NAME, PM_COLD_REBOOT_CMD, sizeof(payload), &payload);
    if (status == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "cold reboot msg sent eStatus %d", static_cast<int>(status));
    } else {
        TIRO_LOG(kZoneError, "eStatus %d", static_cast<int>(status));
    }
    TIRO_LOG(kZoneTrace, "-");
    return status;
}

// The percentage is stored and sent as given, so the caller keeps it within 0 to 100.
void tiro_show_cuprogressbar(uint8_t percent) {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_LOG(kZoneValue, "Sent progress of %d to HMI", static_cast<int>(percent));
    // Stored before the send, so the status is current even when the HMI message fails.
    t_ConsCurrentStatus = percent;
    if (TIRO_SendMcMsg(TIRO_QUE_HMI, TIRO_APP_NAME, TIRO_HMI_CU_PROGRESS, sizeof(percent), &percent) ==
        FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Sent the message %x successfully to the HMI_AL progress = %d %%",
                 static_cast<unsigned>(TIRO_HMI_CU_PROGRESS), static_cast<int>(percent));
    } else {
        TIRO_LOG(kZoneError, "Could not send the message %x to HMI_AL",
                 static_cast<unsigned>(TIRO_HMI_CU_PROGRESS));
    }
    TIRO_LOG(kZoneTrace, "-");
}
