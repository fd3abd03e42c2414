/*
 * Closes an installation request once its result code is known. The persistent update data is
 * reset and a pause passes, then the section's packages are removed from the install cache. A
 * result of 0 with a selected section leads on to the completion notice, the list rename and the
 * reboot request, in that order and each under its own condition. Every path ends by clearing the
 * packages' time-record status.
 */
#include "install/post_installation.h"

#include <string>

#include "common/file_utils.h"
#include "common/msgq.h"
#include "common/persist.h"
#include "common/prov_flags.h"
#include "common/tiro_messages.h"
#include "common/vhm_notices.h"
#include "install/base/installer.h"
#include "install/usb_installer.h"
#include "packages/lst_writer.h"
#include "platform/nslog.h"

namespace {

constexpr unsigned kZoneTrace = 11;
constexpr unsigned kZoneInfo = 29;
constexpr unsigned kZoneError = 31;

// The installed packages leave the install cache only once the file systems have settled.
constexpr unsigned kSettlePauseSecs = 2;

// The completion notice's payload: 1 when a background map update is still to follow (the map
// package of this section, or the 8 GB module's music-metadata set of a transaction).
uint32_t CompletionKind(const InstallerData& data) {
    // This flag alone settles the answer. Without it both conditions below must hold: a true 8 GB
    // trigger with a transaction flag of 0 still gives 0.
    if (data.BgMap_flag) return 1;
    return TIRO_Check8GBAutoTrigger() && get_Transaction_flag(ObjTrans_session) != 0 ? 1 : 0;
}

}  // namespace

int32_t tiro_instlprocess_post_installation(TIRO_Installer* /*installer*/, int32_t result) {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_ResetPersistData();
    TIRO_PauseSeconds(kSettlePauseSecs);

    InstallerData& data = *TIRO_Installer::get_dataObj();
    const TIRO_Section_tag* section = data.get_lstObj_pointer()->current_section();
    const int32_t count = TIRO_SectionPackageCount(section);
    for (int32_t i = 0; i < count; ++i) {
        // The path is built from the cache folder and the package name, not from the package's
        // copy path, so a package used from another folder is not deleted at its source.
        const std::string archive = std::string(TIRO_INSTALL_CACHE) + data.get_packagename(i);
        TIRO_RemoveFile(archive.c_str());
    }

    if (result == 0 && section != nullptr) {
        const bool silent = section->has_option(LST_OPT_SilentInstall);
        const int mode = data.get_UpdateMode_type();
        if (!silent && (mode == UPDATE_MODE_USB || mode == UPDATE_MODE_USB_PROV)) {
            const uint32_t kind = CompletionKind(data);
            TIRO_LOG(kZoneInfo, "DOZOZO::Type of update being sent with TIRO_MSG_INSTALLATION_COMPLETED is %d",
                     static_cast<int>(kind));
            // A failed send is only logged; the rename and the reboot request below still follow.
            if (TIRO_SendMcMsg(TIRO_QUE_HMI, TIRO_APP_NAME, TIRO_MSG_INSTALLATION_COMPLETED, sizeof kind, &kind) !=
                FWK_SUCCESS) {
                TIRO_LOG(kZoneError, "Could not send the message %x to HMI_AL", TIRO_MSG_INSTALLATION_COMPLETED);
            }
        }
        if (section->has_option(LST_OPT_RenameLst)) {
            if (TIRO_Rename_Lst(TIRO_GetUsbListFilePath().c_str())) {
                TIRO_LOG(kZoneInfo, "LST File Renamed\n");
            } else {
                TIRO_LOG(kZoneError, "Error in Renaming the LST File\n");
            }
        }
        if (section->has_option(LST_OPT_Delay)) {
            TIRO_LOG(kZoneInfo, "Delay Option is set\n");
        } else {
            TIRO_RequestPMReboot(silent ? 0 : 1);
        }
    }

    // Runs for a failed installation too. With three packages, status[0] to status[2] are cleared
    // and later entries stay as they are.
    for (int32_t i = 0; i < count; ++i) data.TimeRecord->status[i] = 0;
    TIRO_LOG(kZoneTrace, "-");
    return 0;
}
