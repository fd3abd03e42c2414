/*
 * Holds what the installer media share: choosing the update type, resetting the persisted
 * transaction state and answering questions about the update in progress. A medium's type enters
 * through TakeUpdateType, which checks that the installer data and the update record exist before
 * SetUpdateTypeAndMode stores type and mode. Later queries read them back from the one installer
 * data object. Persisted records are touched only under their TIRO_PersistLock and after Exists()
 * has confirmed them, and where a function needs two records it releases the first lock before
 * taking the second.
 */
#include "install/base/installer.h"

#include <cstring>

#include "common/module_state.h"
#include "common/persist.h"
#include "platform/nslog.h"

// Static initialisation of the installer source: the copier first, then the installer data.
NSFileCopier g_Copy_Cache_NSFileCopier;
// instance() builds its object on first call, so this address is valid whatever order the source
// files are initialised in. Code that runs before this line is reached still reads null.
InstallerData* TIRO_Installer::dataObj = &InstallerData::instance();
std::atomic<bool> TIRO_Installer::m_bYetToActivate_flag{false};

bool TIRO_IsCloudUpdateType(int type) { return type == UPDATE_TYPE_WIFI_CU || type == UPDATE_TYPE_TETHER; }

TIRO_Section_tag* TIRO_InstallerSection() {
    InstallerData* data = TIRO_Installer::get_dataObj();
    TIRO_Lst* lst = data != nullptr ? data->get_lstObj_pointer() : nullptr;
    return lst != nullptr ? lst->current_section() : nullptr;
}

// Bounds the count for loops over the per-package arrays, which have TIRO_MAX_PACKAGES entries: 12
// becomes 10 and -1 becomes 0.
int32_t TIRO_SectionPackageCount(const TIRO_Section_tag* section) {
    if (section == nullptr || section->Entry_count < 0) return 0;
    return section->Entry_count < TIRO_MAX_PACKAGES ? section->Entry_count : TIRO_MAX_PACKAGES;
}

bool TIRO_ResetTransactionSession() {
    {
        TIRO_PersistLock lock(PERSIST_TRANSACTION_SESSION);
        // With no transaction flagged, nothing is changed or published, and the false result also
        // keeps TIRO_ResetTransactionAndParse from dropping the parse.
        if (!lock.Exists() || ObjTrans_session->Transaction_flag == 0) return false;
        ObjTrans_session->Transaction_flag = 0;
        ObjTrans_session->update_mode = UPDATE_MODE_NONE;
        std::memset(ObjTrans_session->lst_file_name, 0, sizeof ObjTrans_session->lst_file_name);
        TIRO_Write_ImmPersist(PERSIST_TRANSACTION_SESSION);
    }
    TIRO_LOG(29, "Transaction Session is reset\n");
    return true;
}

// True means that a transaction was reset; it is returned even when there is no update record
// whose parse flags could be cleared.
bool TIRO_ResetTransactionAndParse() {
    if (!TIRO_ResetTransactionSession()) return false;
    TIRO_PersistLock lock(PERSIST_SW_UPDATE);
    if (lock.Exists()) {
        Obj_PersistData->LST_Parse = 0;
        Obj_PersistData->LST_Validation = 0;
        TIRO_Write_ImmPersist(PERSIST_SW_UPDATE);
    }
    return true;
}

void TIRO_ClearTransactionSession() {
    TIRO_PersistLock lock(PERSIST_TRANSACTION_SESSION);
    if (!lock.Exists()) return;
    ObjTrans_session->Transaction_flag = 0;
    ObjTrans_session->reserved1 = 0;
    ObjTrans_session->Trans_Install_flag = 0;
    ObjTrans_session->update_mode = UPDATE_MODE_NONE;
    std::memset(ObjTrans_session->lst_file_name, 0, sizeof ObjTrans_session->lst_file_name);
    TIRO_Write_ImmPersist(PERSIST_TRANSACTION_SESSION);
}

int TIRO_UpdateModeForType(int type) {
    switch (type) {
        case UPDATE_TYPE_USB:
            return UPDATE_MODE_USB;
        case UPDATE_TYPE_USB_PROV:
            return UPDATE_MODE_USB_PROV;
        case UPDATE_TYPE_TETHER:
            return UPDATE_MODE_TETHER;
        case UPDATE_TYPE_WIFI_PROV:
            return UPDATE_MODE_WIFI_PROV;
        case UPDATE_TYPE_WIFI_CU:
            return UPDATE_MODE_WIFI_CU;
        default:
            return UPDATE_MODE_NONE;
    }
}

TIRO_Installer::~TIRO_Installer() { TIRO_LOG(29, "Installer object destroyed"); }

TIRO_Installer* TIRO_Installer::SetUpdateTypeAndMode(int type) {
    // A type without a mode of its own is still stored, paired with UPDATE_MODE_NONE. dataObj is
    // used unchecked here, so a direct caller needs it to be set.
    const int mode = TIRO_UpdateModeForType(type);
    dataObj->set_Update_type(type);
    dataObj->set_UpdateMode_type(mode);
    {
        TIRO_PersistLock lock(PERSIST_SW_UPDATE);
        if (lock.Exists()) Obj_PersistData->update_type = static_cast<uint32_t>(type);
    }
    return this;
}

TIRO_Installer* TIRO_Installer::TakeUpdateType(int type, bool handles) {
    if (!handles) {
        TIRO_LOG(31, "Invalid update type to initialize this type=%d \n", type);
        return nullptr;
    }
    bool record = false;
    {
        // Held only for the check, because SetUpdateTypeAndMode takes the same lock again.
        TIRO_PersistLock lock(PERSIST_SW_UPDATE);
        record = lock.Exists();
    }
    if (dataObj == nullptr || !record) {
        TIRO_LOG(31, "l_InstallerDataObj or Obj_PersistData pointers is(are) null \n");
        return nullptr;
    }
    return SetUpdateTypeAndMode(type);
}

bool TIRO_Installer::isVHMToBeStarted() {
    const int type = dataObj->get_Update_type();
    const bool medium = type == UPDATE_TYPE_USB || type == UPDATE_TYPE_USB_PROV || type == UPDATE_TYPE_WIFI_CU ||
                        type == UPDATE_TYPE_WIFI_PROV;
    // The virtual HasOnlyOneUtility is asked only for the listed update types; for others the
    // answer is already false.
    return medium && !HasOnlyOneUtility();
}

bool TIRO_Installer::isLSTToBeCopiedToCache() const {
    const int type = dataObj->get_Update_type();
    if (type != UPDATE_TYPE_USB && type != UPDATE_TYPE_USB_PROV) {
        return false;
    }
    uint8_t installStatus = 0;
    uint8_t transaction = 0;
    {
        TIRO_PersistLock lock(PERSIST_INSTALL_SESSION);
        if (lock.Exists()) {
            installStatus = ObjInstall_session->install_status_flag;
            transaction = ObjInstall_session->transaction_saved;
        }
    }
    uint8_t copied = 0;
    {
        TIRO_PersistLock lock(PERSIST_SW_UPDATE);
        if (lock.Exists()) copied = Obj_PersistData->Copy_to_cache_flag;
    }
    // A finished installation asks for the copy even if the copied flag is set: transaction 0,
    // status 1, copied 1 gives true, while status 0 with copied 1 gives false. Missing records
    // leave the zeros, which also gives true.
    return transaction == 0 && (installStatus != 0 || copied == 0);
}

int32_t TIRO_CheckUSBConnMapNavResume(TIRO_Installer* /*installer*/, bool resume) {
    TIRO_LOG(11, "+");
    int32_t result = 0;
    const int32_t count = TIRO_SectionPackageCount(TIRO_InstallerSection());
    // Read once, so all packages are judged against the same state of the stick.
    const bool noStick = TIRO_GetUsbMedium().mountPath.empty();
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t copied = TIRO_GetPackageMark(TIRO_PackageMark::Copy, i);
        TIRO_LOG(29, " resumeUpdate is %d", resume ? 1 : 0);
        TIRO_LOG(29, " Obj_PersistData->Copy[%d] is %d", static_cast<int>(i), static_cast<int>(copied));
        // The -2 is never taken back by a later package: when resuming without a stick, marks 1,
        // 0, 1 give -2. An empty section gives 0.
        if (resume && copied == 0 && noStick) {
            result = -2;
        } else {
            TIRO_LOG(29, "Not a resume of copy flag is true ");
        }
    }
    TIRO_LOG(11, "-");
    return result;
}
