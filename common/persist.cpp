// Persisted update session.
#include "common/persist.h"

#include <algorithm>
#include <cstring>

#include "common/last_update_check.h"
#include "common/prov_flags.h"
#include "common/tiro_messages.h"
#include "platform/fwk.h"
#include "platform/mc.h"
#include "platform/nslog.h"

namespace {
const unsigned kZoneTrace = 11;
const unsigned kZoneInfo = 29;
const unsigned kZoneError = 31;
const unsigned kZoneValue = 53;

// Storage of the records; the globals point into it for the life of the process (see persist.h).
PersistData g_persistStorage;
TransSessionData g_transStorage;
InstallSessionData g_installStorage;
SystemDate g_dateStorage;

// The records' mutexes (the extra one for invalid indexes). Made on first use and never
// destroyed: threads that never return may still take them while the process ends.
std::recursive_mutex* RecordMutexes() {
    // C++ guarantees that this static is initialised once even when several threads make the first
    // call together, so no separate start-up step is needed before a lock is taken.
    static std::recursive_mutex* const mutexes = new std::recursive_mutex[PERSIST_COUNT + 1];
    return mutexes;
}
// Whether each record exists; entry i only under the mutex of record i. The ignition count
// always does.
bool g_recordExists[PERSIST_COUNT] = {false, false, false, false, true};

// What the framework needs to know to find a record again: reading and publishing both take the
// name and size from here, while the category is passed on for reading alone.
struct RecordInfo {
    const char* name;
    uint32_t size;
    uint32_t category;
};
// Positional: entry i must describe PersistIndex i, because callers index it directly after a
// range check. The names and sizes are written out a second time in
// TIRORegisterImmediatePersistence, so a change to one must be made in both.
const RecordInfo kRecords[PERSIST_COUNT] = {
    {TIRO_NTFY_PERSIST_SW_UPDATE, sizeof(PersistData), TIRO_PERSIST_CATEGORY_DEFAULT},
    {TIRO_NTFY_PERSIST_TRANSACTION_SESSION, sizeof(TransSessionData), TIRO_PERSIST_CATEGORY_FACTORY},
    {TIRO_NTFY_PERSIST_INSTALL_SESSION, sizeof(InstallSessionData), TIRO_PERSIST_CATEGORY_FACTORY},
    {TIRO_NTFY_PERSIST_SYSTEM_DATE, sizeof(SystemDate), TIRO_PERSIST_CATEGORY_DEFAULT},
    {TIRO_NTFY_PERSIST_IGNITION_COUNT, sizeof(uint64_t), TIRO_PERSIST_CATEGORY_DEFAULT},
};

// The record of a valid index while it exists; null otherwise. The caller holds its lock.
void* RecordPointer(int32_t index) {
    // The range tests come first so that g_recordExists is not read outside its bounds for an
    // index such as -1 or 5.
    if (index < 0 || index >= PERSIST_COUNT || !g_recordExists[index]) return nullptr;
    switch (index) {
        case PERSIST_SW_UPDATE: return Obj_PersistData;
        case PERSIST_TRANSACTION_SESSION: return ObjTrans_session;
        case PERSIST_INSTALL_SESSION: return ObjInstall_session;
        case PERSIST_SYSTEM_DATE: return ObjSystem_date;
        // After the range test above, index 4 is the one value that gets here. The ignition count
        // is a bare global, so its own address serves as the record.
        default: return &g_IgnitionCountAtUpdtChecked;
    }
}

// Opens a sender on the persistence service and publishes; false also when the service cannot
// be reached (nothing is logged for that case by the callers).
bool Publish(const char* name, const void* data, uint32_t size, bool* reached) {
    // Each publication opens its own sender; none is kept between calls. `reached` is set before
    // the early return, so a caller can tell "service not reached" from "publication refused",
    // which both return false.
    const plat::SenderPtr sender(McOpenSender(TIRO_PERSIST_SERVICE));
    *reached = sender != nullptr;
    if (sender == nullptr) return false;
    return NPPublishNotification(sender.get(), TIRO_APP_NAME, name, data, size) == FWK_SUCCESS;
}

// The caller holds the lock of PERSIST_SW_UPDATE, because the fields are read one at a time from
// the live record.
void LogPersistData(const PersistData& p) {
    TIRO_LOG(kZoneInfo, "LST_Validation = %d", p.LST_Validation);
    TIRO_LOG(kZoneInfo, "LST_Parse = %d", p.LST_Parse);
    TIRO_LOG(kZoneInfo, "Install_flag = %d", p.Install_flag);
    TIRO_LOG(kZoneInfo, "Copy_to_cache_flag = %d", p.Copy_to_cache_flag);
    TIRO_LOG(kZoneInfo, "Version_Validation_Flag = %d", p.Version_Validation_Flag);
    TIRO_LOG(kZoneInfo, "Wifi_Conn_Timeout_Flag = %d", p.Wifi_Conn_Timeout_Flag);
    TIRO_LOG(kZoneInfo, "Wifi_IP_Timeout_Flag = %d", p.Wifi_IP_Timeout_Flag);
    TIRO_LOG(kZoneInfo, "Wifi_Rx_Error_Limit_Flag = %d", p.Wifi_Rx_Error_Limit_Flag);
}

// Reads live fields through the reference, so the lock of the record that contains `s` must be
// held here too.
void LogSessionStatus(const SessionStatus& s) {
    TIRO_LOG(kZoneInfo, "WiFi_connected = %d", s.WiFi_connected);
    TIRO_LOG(kZoneInfo, "ODL_Manifest_Downld_Failure = %d", s.ODL_Manifest_Downld_Failure);
    TIRO_LOG(kZoneInfo, "Pckg_No_Resume_Download = %u", static_cast<unsigned>(s.Pckg_No_Resume_Download));
    TIRO_LOG(kZoneInfo, "Binary_Download_Failure = %d", s.Binary_Download_Failure);
    TIRO_LOG(kZoneInfo, "Post_DIL_Failure = %d", s.Post_DIL_Failure);
    TIRO_LOG(kZoneInfo, "WCU_Success_Post_DIL = %d", s.WCU_Success_Post_DIL);
}
}  // namespace

// These four pointers are never null, so comparing one with null says nothing about whether its
// record exists; ask TIRO_PersistLock::Exists instead. The extern declarations in the header give
// them external linkage, which a const object at namespace scope would otherwise not have.
PersistData* const Obj_PersistData = &g_persistStorage;
TransSessionData* const ObjTrans_session = &g_transStorage;
InstallSessionData* const ObjInstall_session = &g_installStorage;
SystemDate* const ObjSystem_date = &g_dateStorage;
// This variable is record 4 itself, published as its eight raw bytes. TIRO_Write_ImmPersist
// overwrites it from boot_count, so a value stored here by hand does not survive the next
// publication of index 4.
uint64_t g_IgnitionCountAtUpdtChecked = 0;
std::atomic<uint64_t> boot_count{0};
// Several fields that belong together: copy the whole struct under TIRO_DateMutex, or a reader
// could combine the old day with the new hour.
TiroDate date;

std::mutex& TIRO_DateMutex() {
    static std::mutex* const mutex = new std::mutex();  // never destroyed, as the records' own
    return *mutex;
}

std::recursive_mutex& TIRO_PersistMutex(int32_t index) {
    // An invalid index still gets a real mutex, the spare entry 5, so the constructor of
    // TIRO_PersistLock can lock in every case and Exists then answers false.
    if (index < 0 || index >= PERSIST_COUNT) return RecordMutexes()[PERSIST_COUNT];
    return RecordMutexes()[index];
}

bool TIRO_PersistLock::Exists() const {
    // Reads the flag without locking, relying on the mutex that this object has held since its
    // construction.
    return m_index >= 0 && m_index < PERSIST_COUNT && g_recordExists[m_index];
}

void TIRO_CreatePersistRecord(int32_t index) {
    // The upper bound is the system date, not PERSIST_COUNT: the ignition count has no creation
    // step, and its exists flag must stay true.
    if (index < PERSIST_SW_UPDATE || index > PERSIST_SYSTEM_DATE) return;
    TIRO_PersistLock lock(index);
    // Assigns a freshly constructed value, so creating a record that already exists discards its
    // contents. For example, update_type goes back to 11 and Year to 1900.
    switch (index) {
        case PERSIST_SW_UPDATE: g_persistStorage = PersistData(); break;
        case PERSIST_TRANSACTION_SESSION: g_transStorage = TransSessionData(); break;
        case PERSIST_INSTALL_SESSION: g_installStorage = InstallSessionData(); break;
        default: g_dateStorage = SystemDate(); break;
    }
    // Set under the same lock as the assignment above, so a thread that sees the record as
    // existing also sees its construction values.
    g_recordExists[index] = true;
}

void TIRO_ReleasePersistRecord(int32_t index) {
    if (index < PERSIST_SW_UPDATE || index > PERSIST_SYSTEM_DATE) return;
    TIRO_PersistLock lock(index);
    // Just the flag changes; the old bytes stay in the storage until the next creation. From here
    // on, reads and publications of this record are turned away.
    g_recordExists[index] = false;
}

PersistData* TIRO_CreatePersistData() {
    TIRO_CreatePersistRecord(PERSIST_SW_UPDATE);
    // The lock has been released again by now, so the caller must take it before using the fields.
    return Obj_PersistData;
}

void TIRO_ReleasePersistData() { TIRO_ReleasePersistRecord(PERSIST_SW_UPDATE); }

uint8_t TIRO_GetPackageMark(TIRO_PackageMark mark, int32_t package) {
    // One bound serves all three arrays because each has ten one-byte entries, so sizeof gives the
    // entry count: package 9 is accepted, 10 gives 0. If one array is resized, this test has to
    // change with it.
    if (package < 0 || package >= static_cast<int32_t>(sizeof(PersistData::Copy))) return 0;
    TIRO_PersistLock lock(PERSIST_SW_UPDATE);
    // The 0 returned here looks the same as a mark that is not set; callers cannot tell the two
    // apart.
    if (!lock.Exists()) return 0;
    switch (mark) {
        case TIRO_PackageMark::Copy: return Obj_PersistData->Copy[package];
        case TIRO_PackageMark::VersionInfo: return Obj_PersistData->VersionInfo_flag[package];
        default: return Obj_PersistData->PostScript_flag[package];
    }
}

// Works through the five notifications in turn. A failure in one of the first four is logged and
// the next is still tried, so the return value speaks for the install session alone. Record 0 is
// registered but not created here; that is the job of TIRO_CreatePersistData.
eFwkStatus TIRORegisterImmediatePersistence(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    eFwkStatus st = FwkNPRegisterImmediatePersistNotification(
        hApp, TIRO_NTFY_PERSIST_SW_UPDATE, sizeof(PersistData), 1);
    TIRO_LOG(kZoneInfo, st == FWK_SUCCESS
                            ? "NTFY_TIRONotification_ImmediatePersistent01 nor persistent notification registered."
                            : "NTFY_TIRONotification_ImmediatePersistent01 nor persistent notification registration failed.");

    // Created before the registration and whatever its outcome, so the record can be used in
    // memory even if the service refuses it. Calling this function a second time would put records
    // 1 to 3 back to their construction values.
    TIRO_CreatePersistRecord(PERSIST_TRANSACTION_SESSION);
    st = FwkNPRegisterImmediatePersistNotification(hApp, TIRO_NTFY_PERSIST_TRANSACTION_SESSION,
                                                   sizeof(TransSessionData), 1);
    if (st == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "NTFY_TIRONotification_ImmediatePersistent03 nor persistent notification registered.");
        st = FwkNPSetPersistentNotfnType(hApp, TIRO_NTFY_PERSIST_TRANSACTION_SESSION,
                                         TIRO_PERSIST_CATEGORY_FACTORY);
        TIRO_LOG(kZoneInfo, st == FWK_SUCCESS
                                ? "NTFY_TIRONotification_ImmediatePersistent03 nor persistent notification Persistence Category set to Factory."
                                : "NTFY_TIRONotification_ImmediatePersistent03 nor persistent notification Persistence Category setting failed.");
    } else {
        TIRO_LOG(kZoneInfo, "NTFY_TIRONotification_ImmediatePersistent03 nor persistent notification registration failed.");
    }

    TIRO_CreatePersistRecord(PERSIST_SYSTEM_DATE);
    st = FwkNPRegisterImmediatePersistNotification(hApp, TIRO_NTFY_PERSIST_SYSTEM_DATE,
                                                   sizeof(SystemDate), 1);
    TIRO_LOG(kZoneInfo, st == FWK_SUCCESS
                            ? "NTFY_TIRONotification_ImmediatePersistent06 nor persistent notification registered."
                            : "NTFY_TIRONotification_ImmediatePersistent06 nor persistent notification registration failed.");

    // No creation step here, since the ignition count exists from the start.
    st = FwkNPRegisterImmediatePersistNotification(hApp, TIRO_NTFY_PERSIST_IGNITION_COUNT,
                                                   sizeof(uint64_t), 1);
    TIRO_LOG(kZoneInfo, st == FWK_SUCCESS
                            ? "NTFY_TIRO_IgnitionCountAtUpdateCheck nor persistent notification registered."
                            : "NTFY_TIRO_IgnitionCountAtUpdateCheck nor persistent notification registration failed.");

    TIRO_CreatePersistRecord(PERSIST_INSTALL_SESSION);
    // Stays a failure unless the registration below succeeds; then the result of setting the
    // category replaces it.
    eFwkStatus result = FWK_FAILURE;
    st = FwkNPRegisterImmediatePersistNotification(hApp, TIRO_NTFY_PERSIST_INSTALL_SESSION,
                                                   sizeof(InstallSessionData), 1);
    if (st == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "NTFY_TIRONotification_ImmediatePersistent04 nor persistent notification registered.");
        result = FwkNPSetPersistentNotfnType(hApp, TIRO_NTFY_PERSIST_INSTALL_SESSION,
                                             TIRO_PERSIST_CATEGORY_FACTORY);
        TIRO_LOG(kZoneInfo, result == FWK_SUCCESS
                                ? "NTFY_TIRONotification_ImmediatePersistent04 nor persistent notification Persistence Category set to Factory."
                                : "NTFY_TIRONotification_ImmediatePersistent04 nor persistent notification Persistence Category setting failed.");
    } else {
        TIRO_LOG(kZoneInfo, "NTFY_TIRONotification_ImmediatePersistent04 nor persistent notification registration failed.");
    }
    TIRO_LOG(kZoneTrace, "-");
    return result;
}

eFwkStatus TIRO_ReadPersistedRecord(int32_t index) {
    if (index < 0 || index >= PERSIST_COUNT) return FWK_FAILURE;
    // Held during the blocking read, because the service writes straight into the live global.
    // Other users of this record wait until the read returns.
    TIRO_PersistLock lock(index);
    void* record = RecordPointer(index);
    // Records 1 to 3 must have been created before they can be read back. Creating one after the
    // read would wipe what was loaded.
    if (record == nullptr) return FWK_FAILURE;
    const RecordInfo& info = kRecords[index];
    return NPSynchronousReadPersistentData(TIRO_APP_NAME, info.name, record, info.size, info.category);
}

// Takes the record's lock, refreshes the fields that come from elsewhere, logs, then publishes the
// whole image under that same lock. Nothing is returned, so a caller does not learn of a failure;
// it shows in the log at most.
void TIRO_Write_ImmPersist(int32_t index) {
    TIRO_LOG(kZoneTrace, "+");
    if (index < 0 || index >= PERSIST_COUNT) {
        TIRO_LOG(kZoneError, "Invalid Notification");
        return;
    }
    TIRO_PersistLock lock(index);
    void* record = RecordPointer(index);
    if (record == nullptr) {
        TIRO_LOG(kZoneError, "Data to be persisted is NULL");
        return;
    }
    switch (index) {
        case PERSIST_SW_UPDATE: {
            const PersistData& p = *Obj_PersistData;
            LogPersistData(p);
            LogSessionStatus(p.ObjSessionStatus);
            TIRO_LOG(kZoneInfo, "automatic_update_flag = %u", static_cast<unsigned>(p.automatic_update_flag));
            TIRO_LOG(kZoneInfo, "WakeUp_flag = %d", p.WakeUp_flag);
            break;
        }
        case PERSIST_TRANSACTION_SESSION:
            TIRO_LOG(kZoneInfo, "Transaction_flag = %d", ObjTrans_session->Transaction_flag);
            break;
        case PERSIST_SYSTEM_DATE: {
            // The date is copied out so that its mutex is held for the copy alone and is free
            // again before the call to TIRO_SendSWCheckdateInfo. The order is record lock first,
            // then date mutex; code that took them the other way round could deadlock with this.
            TiroDate now;
            {
                std::lock_guard<std::mutex> dateLock(TIRO_DateMutex());
                now = date;
            }
            ObjSystem_date->Year = now.year;
            ObjSystem_date->Month = now.month;
            ObjSystem_date->Day = now.day;
            ObjSystem_date->Hour = now.hour;
            ObjSystem_date->Min = now.min;
            // trigger_cons_updt_next_cycle is deliberately not touched by this copy, so a value
            // set by tiro_set_cu_notcomplete goes to storage with this publication.
            ObjSystem_date->Sec = now.sec;
            // Comes after the copy so that the record already holds the new date when the call is
            // made.
            TIRO_SendSWCheckdateInfo();
            break;
        }
        case PERSIST_IGNITION_COUNT:
            // boot_count is loaded once, so the value logged and the value published are the same
            // even if the count changes meanwhile.
            g_IgnitionCountAtUpdtChecked = boot_count.load();
            TIRO_LOG(kZoneInfo, "Ignition count Value persisting is %llu",
                     static_cast<unsigned long long>(g_IgnitionCountAtUpdtChecked));
            break;
        // The install session arrives here and is published as it stands, with no refresh and no
        // field log.
        default:
            break;
    }
    const RecordInfo& info = kRecords[index];
    bool reached = false;
    bool ok = Publish(info.name, record, info.size, &reached);
    // When the service could not be reached, neither message is logged.
    if (reached) {
        if (ok) {
            TIRO_LOG(kZoneInfo, "%s Immediate persistent notification published.", info.name);
        } else {
            TIRO_LOG(kZoneError, "%s Immediate persistent notification publication failed", info.name);
        }
    }
    TIRO_LOG(kZoneTrace, "-");
}

// Restarts the step tracking while keeping the rest of the record: update_type, prov_lst_name, the
// Wi-Fi flags, the session status and the byte counters keep their values.
void TIRO_ResetPersistData() {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_PersistLock lock(PERSIST_SW_UPDATE);
    if (!lock.Exists()) {
        TIRO_LOG(kZoneError, "Obj_PersistData = NULL, nothing to reset");
        return;
    }
    PersistData* p = Obj_PersistData;
    p->LST_Validation = 0;
    p->LST_Parse = 0;
    p->Copy_to_cache_flag = 0;
    p->Version_Validation_Flag = 0;
    p->Install_flag = 0;
    // The three members are true arrays, not pointers, so sizeof covers all ten entries.
    memset(p->Copy, 0, sizeof(p->Copy));
    memset(p->VersionInfo_flag, 0, sizeof(p->VersionInfo_flag));
    memset(p->PostScript_flag, 0, sizeof(p->PostScript_flag));
    // Takes the mutex already held here, which works because it is recursive. Holding it from the
    // first cleared field means no other thread can publish a half-reset record.
    TIRO_Write_ImmPersist(PERSIST_SW_UPDATE);
    TIRO_LOG(kZoneTrace, "-");
}

// Complements TIRO_ResetPersistData: the step flags and per-package marks stay as they are.
void TIRO_ResetCUPersistData() {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_PersistLock lock(PERSIST_SW_UPDATE);
    if (!lock.Exists()) {
        TIRO_LOG(kZoneError, "Obj_PersistData = NULL, nothing to reset");
        return;
    }
    PersistData* p = Obj_PersistData;
    // Assigning a new object also clears the reserved and padding bytes, which are part of the
    // stored image.
    p->ObjSessionStatus = SessionStatus();
    p->downloaded_size = 0;
    p->remaining_size = 0;
    p->total_pkg_size = 0;
    TIRO_Write_ImmPersist(PERSIST_SW_UPDATE);
    LogSessionStatus(p->ObjSessionStatus);
    TIRO_LOG(kZoneTrace, "-");
}

void tiro_set_cu_notcomplete() {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_PersistLock lock(PERSIST_SYSTEM_DATE);
    if (!lock.Exists()) {
        TIRO_LOG(kZoneError, " object ObjSystem_date = NULL, so can't set CU flag");
    } else if (ObjSystem_date->trigger_cons_updt_next_cycle) {
        TIRO_LOG(kZoneInfo, "ObjSystem_date->trigger_cons_updt_next_cycle is already set");
    } else {
        // The text is rebuilt when the flag really changes; a repeated call just logs.
        ObjSystem_date->trigger_cons_updt_next_cycle = 1;
        TIRO_SendSWCheckdateInfo();
    }
    TIRO_LOG(kZoneTrace, "-");
}

void tiro_clear_cu_notcomplete() {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_PersistLock lock(PERSIST_SYSTEM_DATE);
    if (!lock.Exists()) {
        TIRO_LOG(kZoneError, " object ObjSystem_date = NULL, so can't clear CU flag");
    } else if (!ObjSystem_date->trigger_cons_updt_next_cycle) {
        TIRO_LOG(kZoneInfo, "ObjSystem_date->trigger_cons_updt_next_cycle is already cleared");
    } else {
        // Mirrors tiro_set_cu_notcomplete: acts on the change from set to cleared and is otherwise
        // a logged no-op.
        ObjSystem_date->trigger_cons_updt_next_cycle = 0;
        TIRO_SendSWCheckdateInfo();
    }
    TIRO_LOG(kZoneTrace, "-");
}

uint8_t get_Transaction_flag(const TransSessionData* session) {
    TIRO_PersistLock lock(PERSIST_TRANSACTION_SESSION);
    // The && binds tighter than the ?:, so the field is read when the pointer is non-null and the
    // record exists; every other case gives 0.
    return session != nullptr && lock.Exists() ? session->Transaction_flag : 0;
}

uint8_t get_bstart_2ndPartofMap_flag(PersistData* data) {
    TIRO_PersistLock lock(PERSIST_SW_UPDATE);
    if (data == nullptr || !lock.Exists()) return 0;
    TIRO_LOG(kZoneValue, "bstart_2ndPartofMap flag is %d", data->bstart_2ndPartofMap);
    return data->bstart_2ndPartofMap;
}

void set_bstart_2ndPartofMap_flag(PersistData* data, uint8_t value) {
    TIRO_PersistLock lock(PERSIST_SW_UPDATE);
    if (data == nullptr || !lock.Exists()) return;
    // Changes memory alone. To store the new value, publish index 0 under the same lock, as
    // TIRO_ClearSecondPartOfMap does.
    data->bstart_2ndPartofMap = value;
    TIRO_LOG(kZoneValue, "bstart_2ndPartofMap flag is set to  %d", value);
}

std::string TIRO_GetInstallSessionDirective() {
    TIRO_PersistLock lock(PERSIST_INSTALL_SESSION);
    if (!lock.Exists()) return std::string();
    const char* name = ObjInstall_session->directive_file;
    // strnlen stops at the end of the field even if a stored image came back without a terminator.
    // The result is a copy, so it stays valid after the lock is released.
    return std::string(name, strnlen(name, sizeof ObjInstall_session->directive_file));
}

void TIRO_SetInstallSessionDirective(const std::string& name) {
    TIRO_PersistLock lock(PERSIST_INSTALL_SESSION);
    if (!lock.Exists()) return;
    char* field = ObjInstall_session->directive_file;
    const size_t size = sizeof ObjInstall_session->directive_file;
    // Zeroing the whole field first leaves no tail of a longer earlier name in the published image
    // and supplies the terminator. An empty name therefore clears the field.
    memset(field, 0, size);
    // With a 500-byte field, a 600-character name is cut to 499 bytes and the last byte stays 0.
    memcpy(field, name.data(), std::min(name.size(), size - 1));
}

void TIRO_PublishNotification_LastUpdateCheckData() {
    TIRO_LOG(kZoneTrace, "+");
    // This data is not one of the five records and has its own mutex, held until the publication
    // is done so that the bytes cannot change while they are being sent by this thread.
    std::lock_guard<std::recursive_mutex> lock(TIRO_LastUpdateCheckMutex());
    bool reached = false;
    bool ok = Publish(TIRO_NTFY_LAST_UPDATE_CHECK, &g_LastUpdateCheckData,
                      sizeof(g_LastUpdateCheckData), &reached);
    if (reached) {
        if (ok) {
            TIRO_LOG(kZoneInfo, "%s persistent notification published.", TIRO_NTFY_LAST_UPDATE_CHECK);
        } else {
            TIRO_LOG(kZoneError, "%s persistent notification publication failed",
                     TIRO_NTFY_LAST_UPDATE_CHECK);
        }
    }
    TIRO_LOG(kZoneTrace, "-");
}

void TIRO_PublishNotification_KoraPModIDServerID(uint32_t which) {
    TIRO_LOG(kZoneTrace, "+");
    // The name and the pair are picked by the same test, zero against non-zero, and must stay in
    // step or one pair would go out under the other's name.
    const char* name = which == 0 ? TIRO_NTFY_KORAP_MIDSID : TIRO_NTFY_KORAP_SM_MIDSID;
    // A local copy, so no lock is held here during the publication.
    const TIRO_KoraPIDs pair = TIRO_GetKoraPIDs(which != 0);
    bool reached = false;
    bool ok = Publish(name, &pair, sizeof(pair), &reached);
    if (reached) {
        if (ok) {
            TIRO_LOG(kZoneInfo, "%s persistent notification published [Kora_PMIDSID size = %d bytes]",
                     name, static_cast<int>(sizeof(pair)));
        } else {
            TIRO_LOG(kZoneInfo, "%s persistent notification publication failed", name);
        }
    }
    TIRO_LOG(kZoneTrace, "-");
}

void TIRO_ClearSecondPartOfMap() {
    // Spans the test, the clearing and the publication. The two calls below take the same
    // recursive mutex again, so no other thread can set the flag between clearing and publishing.
    TIRO_PersistLock lock(PERSIST_SW_UPDATE);
    if (!lock.Exists()) return;
    set_bstart_2ndPartofMap_flag(Obj_PersistData, 0);
    TIRO_Write_ImmPersist(PERSIST_SW_UPDATE);
}
