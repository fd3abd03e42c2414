// The persisted update session: five records kept as process-wide globals and stored whole by
// the framework's persistence service "NS_NPPService" each time a user publishes one with
// TIRO_Write_ImmPersist. Every record is its exact stored image (little-endian, the offsets
// checked below); construction zero-fills every byte, padding included, before setting the
// construction values.
//
// Locking: each record has one (recursive) mutex. A reader holds it across its read, a writer
// across its field change and, when it publishes at once, across TIRO_Write_ImmPersist, which
// takes the same mutex, so a publication never carries a half-written record (see the records
// below for the pattern).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <type_traits>

#include "common/tiro_types.h"
#include "platform/fwk_types.h"

enum PersistIndex : int32_t {
    PERSIST_SW_UPDATE = 0,
    PERSIST_TRANSACTION_SESSION = 1,
    PERSIST_INSTALL_SESSION = 2,
    PERSIST_SYSTEM_DATE = 3,
    PERSIST_IGNITION_COUNT = 4,
    PERSIST_COUNT = 5,
};

#define TIRO_NTFY_PERSIST_SW_UPDATE "TIRO/TIRO_ImmediatePersistentNotification01"
#define TIRO_NTFY_PERSIST_TRANSACTION_SESSION "TIRO/TIRO_ImmediatePersistentNotification03"
#define TIRO_NTFY_PERSIST_INSTALL_SESSION "TIRO/TIRO_ImmediatePersistentNotification04"
#define TIRO_NTFY_PERSIST_SYSTEM_DATE "TIRO/TIRO_ImmediatePersistentNotification06"
#define TIRO_NTFY_PERSIST_IGNITION_COUNT "TIRO/TIRO_IgnitionCountAtUpdateCheck"
#define TIRO_NTFY_LAST_UPDATE_CHECK "TIRO/TIRO_LastUpdateCheck"
#define TIRO_NTFY_KORAP_MIDSID "TIRO/TIRO_NTFY_KoraPMIDSID"
#define TIRO_NTFY_KORAP_SM_MIDSID "TIRO/TIRO_NTFY_KoraP_SM_MIDSID"
#define TIRO_PERSIST_SERVICE "NS_NPPService"

// Persistence categories of the service.
enum : uint32_t {
    TIRO_PERSIST_CATEGORY_DEFAULT = 1,
    TIRO_PERSIST_CATEGORY_FACTORY = 16,
};

// Cloud and phone-link session status, the member at offset 160 of PersistData.
struct SessionStatus {
    uint8_t WiFi_connected = 0;
    uint8_t ODL_Manifest_Downld_Failure = 0;
    uint8_t pad2[2] = {};
    uint32_t Pckg_No_Resume_Download = 0;
    uint32_t reserved168 = 0;
    uint8_t Binary_Download_Failure = 0;
    uint8_t Post_DIL_Failure = 0;
    uint8_t WCU_Success_Post_DIL = 0;
    uint8_t pad15 = 0;
};

// Persisted record 0 (216 bytes): the progress of the update under way.
struct PersistData {
    uint32_t reserved0 = 5;
    uint32_t update_type = 11;        // UpdateType; 11 none
    char prov_lst_name[100] = {};
    uint8_t LST_Validation = 0;
    uint8_t LST_Parse = 0;
    uint8_t Copy_to_cache_flag = 0;
    uint8_t Version_Validation_Flag = 0;
    uint8_t Install_flag = 0;
    uint8_t Copy[10] = {};
    uint8_t VersionInfo_flag[10] = {};
    uint8_t PostScript_flag[10] = {};
    uint8_t Wifi_Conn_Timeout_Flag = 0;
    uint8_t Wifi_IP_Timeout_Flag = 0;
    uint8_t Wifi_Rx_Error_Limit_Flag = 0;
    uint8_t pad146[2] = {};
    uint32_t prov_reboots_left = 0;
    uint32_t reserved152 = 0;
    uint8_t pad156[4] = {};
    SessionStatus ObjSessionStatus;
    uint64_t downloaded_size = 0;
    uint64_t remaining_size = 0;
    uint64_t total_pkg_size = 0;
    uint32_t automatic_update_flag = 0;
    uint8_t WakeUp_flag = 0;
    uint8_t SilentInstall_flag = 0;   // the selected section's SilentInstall option
    uint8_t pad206[2] = {};
    uint8_t bstart_2ndPartofMap = 0;
    uint8_t pad209[7] = {};
};

// Persisted record 1 (508 bytes): the two-phase (transaction) package list under way.
struct TransSessionData {
    uint8_t Transaction_flag = 0;
    uint8_t reserved1 = 0;
    uint8_t Trans_Install_flag = 0;   // the transaction's installation succeeded
    uint8_t pad3 = 0;
    uint32_t update_mode = 5;         // 5 none
    char lst_file_name[500] = {};
};

// Persisted record 2 (508 bytes): the installation session.
struct InstallSessionData {
    uint8_t install_status_flag = 0;
    uint8_t transaction_saved = 0;
    uint8_t pad2[2] = {};
    uint32_t update_mode = 5;         // 5 none
    char directive_file[500] = {};
};

// Persisted record 3 (10 bytes): the date of the last update check.
struct SystemDate {
    uint16_t Year = 1900;
    uint8_t Month = 0;
    uint8_t Day = 0;
    uint8_t Hour = 0;
    uint8_t Min = 0;
    uint8_t Sec = 0;
    uint8_t pad7 = 0;
    uint8_t trigger_cons_updt_next_cycle = 0;
    uint8_t pad9 = 0;
};

// The current date from the vehicle clock (8 bytes); its first seven bytes feed SystemDate.
struct TiroDate {
    uint16_t year = 0;
    uint8_t month = 0;
    uint8_t day = 0;
    uint8_t hour = 0;
    uint8_t min = 0;
    uint8_t sec = 0;
    uint8_t spare = 0;
};

#define TIRO_CHECK_OFFSET(T, f, off) static_assert(offsetof(T, f) == (off), #T "." #f)
static_assert(sizeof(SessionStatus) == 16, "SessionStatus");
TIRO_CHECK_OFFSET(SessionStatus, Pckg_No_Resume_Download, 4);
TIRO_CHECK_OFFSET(SessionStatus, reserved168, 8);
TIRO_CHECK_OFFSET(SessionStatus, Binary_Download_Failure, 12);
TIRO_CHECK_OFFSET(SessionStatus, WCU_Success_Post_DIL, 14);
static_assert(sizeof(PersistData) == 216, "PersistData is stored as 216 bytes");
TIRO_CHECK_OFFSET(PersistData, update_type, 4);
TIRO_CHECK_OFFSET(PersistData, prov_lst_name, 8);
TIRO_CHECK_OFFSET(PersistData, LST_Validation, 108);
TIRO_CHECK_OFFSET(PersistData, LST_Parse, 109);
TIRO_CHECK_OFFSET(PersistData, Copy_to_cache_flag, 110);
TIRO_CHECK_OFFSET(PersistData, Version_Validation_Flag, 111);
TIRO_CHECK_OFFSET(PersistData, Install_flag, 112);
TIRO_CHECK_OFFSET(PersistData, Copy, 113);
TIRO_CHECK_OFFSET(PersistData, VersionInfo_flag, 123);
TIRO_CHECK_OFFSET(PersistData, PostScript_flag, 133);
TIRO_CHECK_OFFSET(PersistData, Wifi_Conn_Timeout_Flag, 143);
TIRO_CHECK_OFFSET(PersistData, Wifi_IP_Timeout_Flag, 144);
TIRO_CHECK_OFFSET(PersistData, Wifi_Rx_Error_Limit_Flag, 145);
TIRO_CHECK_OFFSET(PersistData, prov_reboots_left, 148);
TIRO_CHECK_OFFSET(PersistData, reserved152, 152);
TIRO_CHECK_OFFSET(PersistData, ObjSessionStatus, 160);
TIRO_CHECK_OFFSET(PersistData, downloaded_size, 176);
TIRO_CHECK_OFFSET(PersistData, remaining_size, 184);
TIRO_CHECK_OFFSET(PersistData, total_pkg_size, 192);
TIRO_CHECK_OFFSET(PersistData, automatic_update_flag, 200);
TIRO_CHECK_OFFSET(PersistData, WakeUp_flag, 204);
TIRO_CHECK_OFFSET(PersistData, SilentInstall_flag, 205);
TIRO_CHECK_OFFSET(PersistData, bstart_2ndPartofMap, 208);
static_assert(sizeof(TransSessionData) == 508, "TransSessionData is stored as 508 bytes");
TIRO_CHECK_OFFSET(TransSessionData, reserved1, 1);
TIRO_CHECK_OFFSET(TransSessionData, Trans_Install_flag, 2);
TIRO_CHECK_OFFSET(TransSessionData, update_mode, 4);
TIRO_CHECK_OFFSET(TransSessionData, lst_file_name, 8);
static_assert(sizeof(InstallSessionData) == 508, "InstallSessionData is stored as 508 bytes");
TIRO_CHECK_OFFSET(InstallSessionData, transaction_saved, 1);
TIRO_CHECK_OFFSET(InstallSessionData, update_mode, 4);
TIRO_CHECK_OFFSET(InstallSessionData, directive_file, 8);
static_assert(sizeof(SystemDate) == 10, "SystemDate is stored as 10 bytes");
TIRO_CHECK_OFFSET(SystemDate, Month, 2);
TIRO_CHECK_OFFSET(SystemDate, Day, 3);
TIRO_CHECK_OFFSET(SystemDate, Hour, 4);
TIRO_CHECK_OFFSET(SystemDate, Min, 5);
TIRO_CHECK_OFFSET(SystemDate, Sec, 6);
TIRO_CHECK_OFFSET(SystemDate, trigger_cons_updt_next_cycle, 8);
static_assert(sizeof(TiroDate) == 8, "date is 8 bytes");
// Every padding byte is a named, zero-initialised member: no byte of a record is left
// indeterminate, so a published record is fully defined.
static_assert(std::has_unique_object_representations_v<PersistData>, "no implicit padding");
static_assert(std::has_unique_object_representations_v<TransSessionData>, "no implicit padding");
static_assert(std::has_unique_object_representations_v<InstallSessionData>, "no implicit padding");
static_assert(std::has_unique_object_representations_v<SystemDate>, "no implicit padding");
#undef TIRO_CHECK_OFFSET

// The records. Their storage and these pointers stay the same for the life of the process, so a
// copy of a pointer (the manager's start record) never dangles. Whether a record is there is a
// state kept under the record's own lock: PersistData exists from the framework initialisation
// (TIRO_CreatePersistData) until the shutdown releases it, the other three from
// TIRORegisterImmediatePersistence on; the ignition count always exists. A user takes the lock
// and asks it before it touches a field, so it sees either the record or "no record", never a
// record that was released between its test and its use:
//     { TIRO_PersistLock lock(PERSIST_SW_UPDATE);
//       if (!lock.Exists()) return;
//       Obj_PersistData->Install_flag = 1;
//       TIRO_Write_ImmPersist(PERSIST_SW_UPDATE); }
extern PersistData* const Obj_PersistData;
extern TransSessionData* const ObjTrans_session;
extern InstallSessionData* const ObjInstall_session;
extern SystemDate* const ObjSystem_date;
extern uint64_t g_IgnitionCountAtUpdtChecked;  // under the lock of PERSIST_IGNITION_COUNT

// Current ignition count (written by the ignition-count notification) and current date
// (written by the clock notification under TIRO_DateMutex()).
extern std::atomic<uint64_t> boot_count;
extern TiroDate date;
std::mutex& TIRO_DateMutex();

// The mutex of a record (PersistIndex). Recursive: a holder may call TIRO_Write_ImmPersist.
std::recursive_mutex& TIRO_PersistMutex(int32_t index);
class TIRO_PersistLock {
public:
    explicit TIRO_PersistLock(int32_t index) : m_index(index), m_lock(TIRO_PersistMutex(index)) {}

    // The record has been created and not released since; false for an invalid index. Valid
    // while the lock is held.
    bool Exists() const;

private:
    const int32_t m_index;
    std::lock_guard<std::recursive_mutex> m_lock;
};

// Sets PersistData to its construction values; from then on it exists. Returns Obj_PersistData.
PersistData* TIRO_CreatePersistData();
// Shutdown: PersistData no longer exists (its storage stays, see above). Twice is harmless.
void TIRO_ReleasePersistData();
// The same for any record 0 to 3 (TIRORegisterImmediatePersistence creates 1 to 3 this way);
// other indexes are ignored.
void TIRO_CreatePersistRecord(int32_t index);
void TIRO_ReleasePersistRecord(int32_t index);

// The per-package marks of PersistData, read under its lock: entry `package` (0 to 9) of Copy,
// VersionInfo_flag or PostScript_flag; 0 when the record does not exist or the entry is outside
// the array.
enum class TIRO_PackageMark { Copy, VersionInfo, PostScript };
uint8_t TIRO_GetPackageMark(TIRO_PackageMark mark, int32_t package);

// Creates the transaction-session, system-date and install-session records and registers the
// five immediate-persistence notifications. -2 when notification 04 cannot be registered,
// otherwise the result of setting its category.
eFwkStatus TIRORegisterImmediatePersistence(HFWKAPP hApp);

// Blocking read of one persisted record back into its global (publisher "ZURIDIZ_ORA", the
// record's size and category). 0 when a whole record was read; otherwise the record keeps its
// values. -2 for a missing record or an invalid index.
eFwkStatus TIRO_ReadPersistedRecord(int32_t index);

// Publishes the whole record of that index (index 3 first takes `date`, index 4 `boot_count`).
void TIRO_Write_ImmPersist(int32_t index);

// Clears the five step flags and the three per-package arrays, then publishes index 0.
void TIRO_ResetPersistData();
// Clears ObjSessionStatus and the three byte counters, then publishes index 0.
void TIRO_ResetCUPersistData();

// Set or clear trigger_cons_updt_next_cycle and rebuild the last-update-check text; the date
// record itself reaches storage with its next publication.
void tiro_set_cu_notcomplete();
void tiro_clear_cu_notcomplete();

// Field access under the record's lock; the record given is the global one (or a copy of its
// pointer). A null pointer or a record that does not exist reads 0 and takes no write.
uint8_t get_Transaction_flag(const TransSessionData* session);
uint8_t get_bstart_2ndPartofMap_flag(PersistData* data);
void set_bstart_2ndPartofMap_flag(PersistData* data, uint8_t value);
// The install session's directive file name, read or written under the record's lock: empty
// when the record does not exist; the setter keeps at most 499 characters (the record keeps its
// terminator) and does not publish.
std::string TIRO_GetInstallSessionDirective();
void TIRO_SetInstallSessionDirective(const std::string& name);
// Clears bstart_2ndPartofMap of the persisted update record and publishes the record (nothing
// when the record does not exist).
void TIRO_ClearSecondPartOfMap();

// Publish g_LastUpdateCheckData (400 bytes) and a copy of a KoraP id pair (0: the ordinary pair,
// else the status pair; 8 bytes; see prov_flags.h).
void TIRO_PublishNotification_LastUpdateCheckData();
void TIRO_PublishNotification_KoraPModIDServerID(uint32_t which);
