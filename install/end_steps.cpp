/*
 * Closes an installation on its success side and on its failure side. After a USB provisioning the
 * stored flag and state are copied into the installer data, raised to 1 unless the transaction has
 * to wait for its second list, and the trouble-code bits are cleared. After a failed transaction
 * the newer lists leave the download cache, the kept directive file gets its name back, and then
 * the install session is made to name it so.
 */
#include "install/end_steps.h"

#include <cstring>
#include <string>

#include "common/command_utils.h"
#include "common/file_utils.h"
#include "common/persist.h"
#include "common/prov_flags.h"
#include "install/base/installer.h"
#include "inventory/diag_client/diag_client.h"
#include "platform/nslog.h"

namespace {

constexpr unsigned kZoneTrace = 11;
constexpr unsigned kZoneInfo = 29;
constexpr unsigned kZoneError = 31;
constexpr unsigned kZoneValues = 53;

constexpr size_t kCommandLineSize = 500;

// The provisioning trouble-code bits, cleared in this order once a provisioning list installed.
constexpr uint32_t kProvisioningDtcBits[] = {5, 4, 7, 6};

const char* const kOldSuffix = ".old";

}  // namespace

void tiro_instlprocess_post_usbprov_installation(TIRO_Installer* /*installer*/) {
    TIRO_LOG(kZoneTrace, "+");
    InstallerData& data = *TIRO_Installer::get_dataObj();
    data.Prov_flag = TIRO_Get_ProvFlag();
    data.Prov_state = TIRO_Get_ProvState();

    bool secondPhase = false;
    {
        TIRO_PersistLock lock(PERSIST_INSTALL_SESSION);
        secondPhase = lock.Exists() && ObjInstall_session->transaction_saved != 0;
    }
    // The first list of a transaction does not provision the module; its second list does.
    if (!data.get_transaction_flag() || secondPhase) {
        // The installer data takes the value 1 even when the write to the store fails, so
        // Prov_flag can then differ from what TIRO_Get_ProvFlag reads back. Prov_state below works
        // the same way.
        data.Prov_flag = 1;
        if (TIRO_Set_ProvFlag(1) == FWK_SUCCESS) {
            TIRO_LOG(kZoneInfo, "Prov flag is set \n");
        } else {
            TIRO_LOG(kZoneError, "Error in setting the prov flag\n");
        }
        data.Prov_state = 1;
        if (TIRO_Set_ProvState(1) == FWK_SUCCESS) {
            TIRO_LOG(kZoneInfo, "Prov state is set to 1\n");
        } else {
            TIRO_LOG(kZoneError, "Error in setting the prov state\n");
        }
    }
    // Stands outside the condition above, so the bits are cleared for the first list of a
    // transaction too. A send that fails does not keep the later bits from being sent.
    for (const uint32_t bit : kProvisioningDtcBits) {
        if (sendDTCBitfromApptoDiag(bit, 0) == 0) {
            TIRO_LOG(kZoneInfo, "DID DTC bit is set\n");
        } else {
            TIRO_LOG(kZoneError, "Error in setting the DID DTC bit\n");
        }
    }
    TIRO_LOG(kZoneInfo, "DOZOZO: DTC are cleared");
    TIRO_LOG(kZoneTrace, "-");
}

void tiro_handle_install_failure_if_trans() {
    TIRO_LOG(kZoneTrace, "+");
    std::string found;
    const bool haveOld = GetFileWithExtension(TIRO_DOWNLOAD_CACHE, kOldSuffix, found) == FWK_SUCCESS;
    const std::string directive = TIRO_GetInstallSessionDirective();
    if (!haveOld || found != directive) {
        TIRO_LOG(kZoneInfo,
                 ".lst.old file does not exists. This may not be a transaction operation! persisted directive file=%s",
                 directive.c_str());
        TIRO_LOG(kZoneTrace, "-");
        return;
    }
    // Must come before the rename: *.lst does not match a name that ends in .lst.old, so the kept
    // list survives here, but under its restored name it would be deleted with the others.
    if (TIRO_ExecuteShellFormat(kCommandLineSize, "rm -f %s*.lst %s*.lst.trans", TIRO_DOWNLOAD_CACHE,
                                TIRO_DOWNLOAD_CACHE) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Removed lst and trans files from %s", TIRO_DOWNLOAD_CACHE);
    } else {
        TIRO_LOG(kZoneError, "Unable to remove lst and trans files from %s", TIRO_DOWNLOAD_CACHE);
    }
    const size_t suffix = std::strlen(kOldSuffix);
    if (found.size() < suffix || found.compare(found.size() - suffix, suffix, kOldSuffix) != 0) {
        TIRO_LOG(kZoneTrace, "-");
        return;
    }
    // The check above makes sure the name has at least the 4 characters of the suffix. "A.lst.old"
    // has 9, so the first 5 remain: "A.lst".
    const std::string restored = found.substr(0, found.size() - suffix);
    TIRO_LOG(kZoneValues, "lst.old file before rename=%s", found.c_str());
    TIRO_LOG(kZoneValues, "lst.old file after rename=%s", restored.c_str());
    // The session is changed only after the rename succeeded; on a failure it goes on naming the
    // .old file.
    if (TIRO_RenameFile(found.c_str(), restored.c_str()) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "Failed to rename from %s to %s", found.c_str(), restored.c_str());
        TIRO_LOG(kZoneTrace, "-");
        return;
    }
    {
        // Published at once, so that a restart finds the list under the name it has again.
        TIRO_PersistLock lock(PERSIST_INSTALL_SESSION);
        if (lock.Exists()) {
            TIRO_SetInstallSessionDirective(restored);
            TIRO_Write_ImmPersist(PERSIST_INSTALL_SESSION);
        }
    }
    TIRO_LOG(kZoneInfo, "Successfully renamed from %s to %s", found.c_str(), restored.c_str());
    TIRO_LOG(kZoneTrace, "-");
}
