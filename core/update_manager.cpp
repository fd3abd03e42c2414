// The update manager object, its tables, the hooks of "TiroMgrThread" and the six child threads.
#include "core/update_manager.h"

#include <cstdint>
#include <iterator>

#include <boost/make_shared.hpp>

#include "common/file_utils.h"
#include "common/persist.h"
#include "common/tiro_messages.h"
#include "channels/tether_consumer_update.h"
#include "channels/wifi_consumer_update.h"
#include "channels/wifi_provisioning.h"
#include "core/sm_events.h"
#include "core/usb_watchers.h"
#include "install/install_thread.h"
#include "platform/nslog.h"

namespace {
// Sets up the update manager's message routing and its child threads, and answers queries about
// persisted update state. TiroMgrOnStart gets the single manager object, gives it the records from
// the start message and runs Init, which attaches the tables and then creates and starts the
// children. After that the state machine is built, handed to the framework and started with
// evStart. Depending on the table, a message becomes a manager method call or a state-machine
// event. The records are shared with other threads, so the queries copy values out under the
// matching persist lock. DeInit stops and destroys the children.
const unsigned kZoneTrace = 5;
const unsigned kZoneQuery = 11;
const unsigned kZoneError = 31;
const unsigned kZoneThread = 55;

const eFwkStatus kNullHandle = 2;
// kNoManager, kNoAppName and kThreadFailure are all 22, so the number alone does not tell the
// cases apart; the log line does.
const eFwkStatus kNoManager = 22;
const eFwkStatus kNoAppName = 22;
const int kThreadFailure = 22;

const char* const kProvManifest = "/fs/images/tiro_cache/Prov_BOM.lst";
const char* const kDataImages[] = {"/fs/images/voice_nav.img", "/fs/images/musicdata.img",
                                   "/fs/images/map_ext.img"};

// Taking the table as an array reference lets the compiler deduce N, so the count passed on
// follows the table when rows are added or removed. A plain pointer would not compile here.
template <size_t N>
eFwkStatus AttachCommands(HFWKAPP hApp, const char* source, const _FwkProtocolCallbackHandler (&table)[N]) {
    return FwkAttachCallbacksToDispatcher(hApp, source, table, static_cast<uint32_t>(std::size(table)));
}

// The same deduction for tables that turn a message id into a state-machine event instead of
// calling a method.
template <size_t N>
eFwkStatus AttachEvents(HFWKAPP hApp, const char* source, const _FwkProtocolEvent (&table)[N]) {
    return FwkAttachHSMEventsToDispatcher(hApp, source, table, static_cast<uint32_t>(std::size(table)), nullptr);
}
}  // namespace

// ---- Tables --------------------------------------------------------------------------------------

#define TIRO_MGR_HANDLER(fn) &TiroMgrCallback<UPDMGR_Mgr, &UPDMGR_Mgr::fn>

// The same message also appears in upd_mgr_framework_protocol_handlers. The two rows do not clash
// because Init attaches the tables under different source names.
_FwkProtocolCallbackHandler upd_mgr_usb_insert_protocol_handlers[1] = {
    {ETIRO_Manager_MediumConnected, TIRO_MGR_HANDLER(OnMediumConnected)},
};

_FwkProtocolCallbackHandler upd_mgr_usb_remove_protocol_handlers[1] = {
    {ETIRO_Manager_MediumDisconnected, TIRO_MGR_HANDLER(OnMediumDisConnected)},
};

// These messages go straight to the state machine. Others from the install thread need a manager
// method and sit in upd_mgr_Download_Err_protocol_handlers, attached under the same source name,
// so a new install message belongs in one of the two.
const _FwkProtocolEvent upd_mgr_install_protocol_handlers[5] = {
    {ETIRO_Manager_DownloadSuccess, evCpyedPackages},
    {ETIRO_Manager_InstallFail, evFail},
    {ETIRO_Manager_LSTAlreadyProcessed, evLSTalreadyProcessed},
    {ETIRO_Manager_ResourceReleaseResponse_Go_to_Download, evReceivedResrcReleaseRes},
    {ETIRO_Manager_WaitForUSBConnection, evWaitForUSBTurnOnUSBWaitFlag},
};

_FwkProtocolCallbackHandler upd_mgr_framework_protocol_handlers[7] = {
    {ETIRO_Manager_MediumConnected, TIRO_MGR_HANDLER(OnMediumConnected)},
    {ETIRO_Manager_MediumDisconnected, TIRO_MGR_HANDLER(OnMediumDisConnected)},
    {ETIRO_Manager_ResourceReleaseResponse_Map, TIRO_MGR_HANDLER(OnReceiveResourceReleaseResponseMap)},
    {ETIRO_ManagerCU_Triggered, TIRO_MGR_HANDLER(OnCUTriggeredInfo)},
    {ETIRO_ManagerUserSelCU_Triggered, TIRO_MGR_HANDLER(OnUserSelCUTriggeredInfo)},
    {ETIRO_Manager_ResourceReleaseResponse_NavVoice, TIRO_MGR_HANDLER(OnReceiveResourceReleaseResponseNavVoice)},
    {ETIRO_Manager_EnteredVHMMode, TIRO_MGR_HANDLER(OnEnteredVHMMode)},
};

const _FwkProtocolEvent upd_mgr_wifi_event_handlers[1] = {
    {ETIRO_Manager_NoSWUpdateAvailable, evOdl},
};

_FwkProtocolCallbackHandler upd_mgr_wifi_protocol_handlers[1] = {
    {ETIRO_Manager_Found_BOM, TIRO_MGR_HANDLER(ValidateWAManifestFile)},
};

// Here Found_BOM becomes evValidDire directly, while on the Wi-Fi consumer and tether channels the
// same message first goes through ValidateWAManifestFile.
const _FwkProtocolEvent upd_mgr_wifi_prov_protocol_handlers[2] = {
    {ETIRO_Manager_NoSWUpdateAvailable, evOdl},
    {ETIRO_Manager_Found_BOM, evValidDire},
};

// Tethering mirrors the Wi-Fi consumer channel with the same messages, event and handler, so a
// change to one pair of tables usually concerns the other.
const _FwkProtocolEvent upd_mgr_tether_event_handlers[1] = {
    {ETIRO_Manager_NoSWUpdateAvailable, evOdl},
};

_FwkProtocolCallbackHandler upd_mgr_tether_protocol_handlers[1] = {
    {ETIRO_Manager_Found_BOM, TIRO_MGR_HANDLER(ValidateWAManifestFile)},
};

const _FwkProtocolEvent upd_mgr_DIL_protocol_handlers[2] = {
    {TIRO_DIL_RESP, evCuTriggertd},
    {TIRO_POST_DIL_RESP, evDilRespForPostDil},
};

_FwkProtocolCallbackHandler upd_mgr_Download_Err_protocol_handlers[6] = {
    {ETIRO_Manager_DownloadFail, TIRO_MGR_HANDLER(OnErrorInDownload)},
    {ETIRO_Manager_WaitforResourceReleaseResponse, TIRO_MGR_HANDLER(OnwaitforResourceReleaseResponse)},
    {ETIRO_Manager_InstallSuccess, TIRO_MGR_HANDLER(OnInstallationSuccess)},
    {ETIRO_Manager_MapTypeFound, TIRO_MGR_HANDLER(OnMapTypeFound)},
    {ETIRO_Manager_InVHMModePopup_Utility, TIRO_MGR_HANDLER(OnInVHMModePopup_Utility)},
    {ETIRO_Manager_StartVHM, TIRO_MGR_HANDLER(OnStartVHMMode)},
};

// Attached under TIRO_APP_NAME like upd_mgr_framework_protocol_handlers; the two tables have no
// message in common.
const _FwkProtocolEvent upd_mgr_frame_work_thread_event_handlers[2] = {
    {ETIRO_Manager_eCALL_Activated, evECallActivated},
    {ETIRO_Manager_AutoUpdateTurnedOFF, evAutoSWUpdateTurnedOFF},
};

#undef TIRO_MGR_HANDLER

// ---- The manager ---------------------------------------------------------------------------------

UPDMGR_Mgr* UPDMGR_Mgr::m_updMgrMgr = nullptr;

// The hook pairs must stay in the order of the rows in CreateAndStartAllChildThreads, because one
// index selects from both: USB insert, USB remove, install, Wi-Fi consumer, tether, Wi-Fi
// provisioning. Swapping two pairs would run the wrong hooks under a thread's name without any
// compile error. Threads are created and started through the m_threadOps pointers, not by direct
// calls.
UPDMGR_Mgr::UPDMGR_Mgr(HFWKAPP hApp)
    : CFwkHSM(hApp),
      m_threadOps{&FwkCreateChildThread, &FwkStartChildThread},
      m_childHooks{
          {&InsertUsbThreadOnStart, &InsertUsbThreadOnStop},
          {&RemoveUsbThreadOnStart, &RemoveUsbThreadOnStop},
          {&Tiro_InstallOnStart, &Tiro_InstallOnStop},
          {&Tiro_WifiConUpdateOnStart, &Tiro_WifiConUpdateOnStop},
          {&Tiro_TetherUpdateOnStart, &Tiro_TetherUpdateOnStop},
          {&Tiro_WifiProvisioningOnStart, &Tiro_WifiProvisioningOnStop},
      } {}

UPDMGR_Mgr::~UPDMGR_Mgr() = default;

// The object is made on the first call and kept; later calls ignore their hApp. Nothing here
// locks, so two threads must not make the first call at the same time.
UPDMGR_Mgr* UPDMGR_Mgr::GetInstance(HFWKAPP hApp) {
    if (m_updMgrMgr == nullptr) m_updMgrMgr = new UPDMGR_Mgr(hApp);
    return m_updMgrMgr;
}

// The tables are attached before any child is created, so that a child's first message already
// finds its handler.
eFwkStatus UPDMGR_Mgr::Init(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    // In attach order; the first failure ends Init (the tables attached before stay attached).
    const bool attached =
        AttachCommands(hApp, TIRO_USB_INSERT_THREAD_NAME, upd_mgr_usb_insert_protocol_handlers) == FWK_SUCCESS &&
        AttachCommands(hApp, TIRO_USB_REMOVE_THREAD_NAME, upd_mgr_usb_remove_protocol_handlers) == FWK_SUCCESS &&
        AttachEvents(hApp, TIRO_INSTALL_THREAD_NAME, upd_mgr_install_protocol_handlers) == FWK_SUCCESS &&
        AttachCommands(hApp, TIRO_APP_NAME, upd_mgr_framework_protocol_handlers) == FWK_SUCCESS &&
        AttachEvents(hApp, TIRO_WIFI_CONS_UPD_THREAD_NAME, upd_mgr_wifi_event_handlers) == FWK_SUCCESS &&
        AttachCommands(hApp, TIRO_WIFI_CONS_UPD_THREAD_NAME, upd_mgr_wifi_protocol_handlers) == FWK_SUCCESS &&
        AttachEvents(hApp, TIRO_WIFI_PROV_THREAD_NAME, upd_mgr_wifi_prov_protocol_handlers) == FWK_SUCCESS &&
        AttachEvents(hApp, TIRO_TETHER_CONS_UPD_THREAD_NAME, upd_mgr_tether_event_handlers) == FWK_SUCCESS &&
        AttachCommands(hApp, TIRO_TETHER_CONS_UPD_THREAD_NAME, upd_mgr_tether_protocol_handlers) == FWK_SUCCESS &&
        AttachEvents(hApp, TIRO_DIL_THREAD_NAME, upd_mgr_DIL_protocol_handlers) == FWK_SUCCESS &&
        AttachCommands(hApp, TIRO_INSTALL_THREAD_NAME, upd_mgr_Download_Err_protocol_handlers) == FWK_SUCCESS &&
        AttachEvents(hApp, TIRO_APP_NAME, upd_mgr_frame_work_thread_event_handlers) == FWK_SUCCESS;
    // No child has been created by this call yet, so a failure here concerns the tables only.
    if (!attached) {
        TIRO_LOG(kZoneThread, "Attaching callbacks and events failed ");
        return FWK_FAILURE;
    }
    TIRO_LOG(kZoneThread, "Attaching callbacks and events Success ");
    if (CreateAndStartAllChildThreads(hApp) != 0) {
        TIRO_LOG(kZoneThread, "\nThread creation failed.\n");
        return FWK_FAILURE;
    }
    TIRO_LOG(kZoneThread, "\nThread successfully created.\n");
    TIRO_LOG(kZoneThread, "\nThread Started.\n");
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

// A failed create is skipped and still allows a result of 0, whereas a failed start ends the loop.
// If the third row fails to start, for instance, the result is 22, the last three threads are not
// created, and the handles stored so far are left for DeInit.
int UPDMGR_Mgr::CreateAndStartAllChildThreads(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    if (hApp == nullptr) {
        TIRO_LOG(kZoneError, "Thread App Handle Null.");
        return kThreadFailure;
    }
    TiroMgrStartRecord record;
    // Taken from the manager's members, so this hands on whatever SetPersistentObjsInMgr stored
    // before Init.
    GetPersistentObjsInMgr(&record);

    struct Row {
        const std::string& name;
        // A reference to the manager's member, so assigning row.handle below sets that member. The
        // const on the row does not prevent this, as it does not extend to the object referred to.
        HFWKTHREAD& handle;
        const char* what;
        // Set only for the install thread, which gets the persistent records as its start data;
        // the other children start with size 0 and null.
        bool withStartRecord;
    };
    // Row i is paired with m_childHooks[i], so a new thread needs an entry at the same position in
    // both. Too few rows would not compile, since the reference members cannot be left unbound.
    const Row rows[kChildCount] = {
        {m_usbInsertThreadName, m_hUsbInsertThread, "creating USB Insert Thread", false},
        {m_usbRemoveThreadName, m_hUsbRemoveThread, "creating USB Remove Thread", false},
        {m_installThreadName, m_hInstallThread, "creating software Install Thread", true},
        {m_wifiConsUpdThreadName, m_hWifiConsUpdThread, "creating WIFI Consumer update Thread", false},
        {m_tetherConsUpdThreadName, m_hTetherConsUpdThread, "creating Tether Consumer Update Thread", false},
        {m_wifiProvThreadName, m_hWifiProvThread, "creating WIFI Provisioning update Thread", false},
    };
    for (int i = 0; i < kChildCount; ++i) {
        const Row& row = rows[i];
        TIRO_LOG(kZoneThread, "%s", row.what);
        HFWKTHREAD thread =
            m_threadOps.create(hApp, row.name.c_str(), m_childHooks[i].onStart, m_childHooks[i].onStop);
        if (thread == nullptr) {
            // Skipped: the handle stays null and the next thread is created.
            TIRO_LOG(kZoneThread, "\nThread Creation failed.\n");
            continue;
        }
        // Stored before the start, so that DeInit can also destroy a thread that was created but
        // did not start.
        row.handle = thread;
        TIRO_LOG(kZoneThread, "\nThread successfully created.\n");
        const eFwkStatus started =
            row.withStartRecord ? m_threadOps.start(hApp, thread, sizeof(record), &record)
                                : m_threadOps.start(hApp, thread, 0, nullptr);
        if (started != FWK_SUCCESS) {
            TIRO_LOG(kZoneThread, "\nThread Start Failed.\n");
            // The last row, i = 5, gives FWK_FAILURE and the earlier ones give 22. Init treats
            // both alike, as it only compares with 0.
            return i == kChildCount - 1 ? FWK_FAILURE : kThreadFailure;
        }
        TIRO_LOG(kZoneThread, "\nThread Started.\n");
    }
    TIRO_LOG(kZoneTrace, "-");
    return 0;
}

// Null handles are skipped and each one is cleared after its thread is destroyed, so this also
// works after a partly completed Init or when called twice. With a null hApp the threads are left
// alone and only the pause-timer handles are reset.
eFwkStatus UPDMGR_Mgr::DeInit(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    if (hApp != nullptr) {
        // Addresses, not values, so that the loop can clear the members themselves.
        HFWKTHREAD* const handles[] = {&m_hUsbInsertThread, &m_hUsbRemoveThread, &m_hInstallThread,
                                       &m_hWifiConsUpdThread, &m_hWifiProvThread, &m_hTetherConsUpdThread};
        for (HFWKTHREAD* handle : handles) {
            if (*handle == nullptr) continue;
            // The framework gives up on a start hook that never returns (the USB watchers loop
            // for ever) after its stop timeout, so this cannot hang.
            FwkStopChildThread(hApp, *handle, 0, nullptr);
            // Destroying follows stopping, and neither result is checked, so one failing child
            // does not keep the rest from being torn down.
            FwkDestroyChildThread(hApp, *handle);
            *handle = nullptr;
        }
    }
    // Not closed: they belong to the pause-timer handling, which may still be using them.
    m_hPauseTimerSender = nullptr;
    m_hPauseTimer = nullptr;
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

// The manager goes on referring to the same objects as the sender of the record, which is why the
// queries lock before reading them. A null record leaves the members unchanged.
void UPDMGR_Mgr::SetPersistentObjsInMgr(const TiroMgrStartRecord* record) {
    if (record == nullptr) {
        TIRO_LOG(kZoneError, "Obj_PersistData is not available l_stPersistentData is NULL");
        return;
    }
    m_Obj_PersistData = record->persistData;
    m_ObjTrans_session = record->transSession;
    m_ObjInstall_session = record->installSession;
    m_ObjSystem_date = record->systemDate;
}

void UPDMGR_Mgr::GetPersistentObjsInMgr(TiroMgrStartRecord* record) const {
    if (record == nullptr) {
        TIRO_LOG(kZoneError, "l_stPersistentData is NULL");
        return;
    }
    record->persistData = m_Obj_PersistData;
    record->transSession = m_ObjTrans_session;
    record->installSession = m_ObjInstall_session;
    record->systemDate = m_ObjSystem_date;
}

uint8_t UPDMGR_Mgr::GetMediumStatus(uint32_t medium) const {
    switch (medium) {
        case TIRO_MEDIUM_USB: return m_mediumAvailability.usbAvailable ? 1 : 0;
        case TIRO_MEDIUM_WIFI: return m_mediumAvailability.wifiAvailable ? 1 : 0;
        case TIRO_MEDIUM_TETHER: return m_mediumAvailability.tetherAvailable ? 1 : 0;
        // An unknown medium counts as unavailable and is not reported as an error.
        default: return 0;
    }
}

// The persisted records are shared with the install and cloud threads: read under their locks.
uint32_t UPDMGR_Mgr::IsPOstDilToCloud() const {
    TIRO_LOG(kZoneQuery, "+");
    uint32_t result = 0;
    // Separates a missing record from a flag of 0. Both return 0, but only the missing record is
    // logged as an error.
    bool known = false;
    uint8_t post = 0;
    {
        // The lock lasts only for this block; the flag is copied to post so that the logging below
        // runs without it.
        TIRO_PersistLock lock(PERSIST_SW_UPDATE);
        if (m_Obj_PersistData != nullptr && lock.Exists()) {
            known = true;
            post = m_Obj_PersistData->ObjSessionStatus.WCU_Success_Post_DIL;
        }
    }
    if (!known) {
        TIRO_LOG(kZoneError, "m_Obj_PersistData is NULL");
    } else {
        if (post != 0) {
            TIRO_LOG(kZoneQuery, "DIL need to be posted");
            result = 1;
        } else {
            TIRO_LOG(kZoneQuery, "No need to post DIL");
        }
    }
    TIRO_LOG(kZoneQuery, "-");
    return result;
}

uint32_t UPDMGR_Mgr::IsResumeUpdate() const {
    TIRO_LOG(kZoneQuery, "+");
    uint32_t result = 0;
    // With the startup check off, the persisted flags are not read at all.
    if (!m_startupResumeCheck) {
        TIRO_LOG(kZoneQuery, "Update not resumed\n");
    } else if (m_ObjInstall_session != nullptr && m_Obj_PersistData != nullptr) {
        // The starting zeros stand in for an object that does not exist. Without the software
        // update object copied stays 0 and nothing is resumed; without the install session
        // installed stays 0, which does not by itself prevent a resume.
        uint8_t installed = 0;
        uint8_t copied = 0;
        {
            // The two locks are taken one after the other and not nested, so this function imposes
            // no lock order. The two flags may therefore come from slightly different moments.
            TIRO_PersistLock lock(PERSIST_INSTALL_SESSION);
            if (lock.Exists()) installed = m_ObjInstall_session->install_status_flag;
        }
        {
            TIRO_PersistLock lock(PERSIST_SW_UPDATE);
            if (lock.Exists()) copied = m_Obj_PersistData->Copy_to_cache_flag;
        }
        // Resumes when the packages were copied to the cache but the install is not flagged as
        // done: installed 0 with copied 1 gives 1, while installed 1 with copied 1 gives 0.
        if (installed == 0 && copied != 0) {
            TIRO_LOG(kZoneQuery, "TIRO Manager Update to be resumed so Need to move to Install state\n");
            result = 1;
        }
    }
    TIRO_LOG(kZoneQuery, "-");
    return result;
}

uint32_t UPDMGR_Mgr::IsResume_WifiProv() const {
    TIRO_LOG(kZoneQuery, "+");
    uint32_t result = 0;
    if (m_ObjInstall_session != nullptr && m_Obj_PersistData != nullptr && m_startupResumeCheck) {
        // Neither starting value can pass the test below, so a missing object on either side
        // yields 0.
        uint32_t mode = 0;
        uint8_t failed = 0;
        {
            TIRO_PersistLock lock(PERSIST_INSTALL_SESSION);
            if (lock.Exists()) mode = m_ObjInstall_session->update_mode;
        }
        {
            TIRO_PersistLock lock(PERSIST_SW_UPDATE);
            if (lock.Exists()) failed = m_Obj_PersistData->ObjSessionStatus.Binary_Download_Failure;
        }
        const uint32_t kUpdateModeWifiProv = 2;
        // The file check comes last, so the file system is touched only when the mode is 2 and a
        // download failure is flagged. Mode 2, failed 1 and a present manifest give 1; if one of
        // them is lacking the result is 0.
        if (mode == kUpdateModeWifiProv && failed != 0 && TIRO_IsFilePresent(kProvManifest) == FWK_SUCCESS) {
            TIRO_LOG(kZoneQuery, "DOZOZO:: TIRO Manager Need to resume / reconnect wifi provisioning");
            result = 1;
        }
    }
    TIRO_LOG(kZoneQuery, "-");
    return result;
}

uint32_t UPDMGR_Mgr::Get_lastSession_UpdateType() const {
    TIRO_LOG(kZoneQuery, "+");
    // Returned unchanged when there is no install session to read the mode from.
    uint32_t mode = 5;
    if (m_ObjInstall_session != nullptr) {
        TIRO_PersistLock lock(PERSIST_INSTALL_SESSION);
        if (lock.Exists()) mode = m_ObjInstall_session->update_mode;
    }
    TIRO_LOG(kZoneQuery, "-");
    return mode;
}

uint32_t UPDMGR_Mgr::IsMapDataImageMissing() const {
    TIRO_LOG(kZoneQuery, "+");
    uint32_t missing = 0;
    // The first missing image settles the answer and the rest are not looked at, so a 0 means that
    // all three were found. Any result other than FWK_SUCCESS counts as missing.
    for (const char* image : kDataImages) {
        if (TIRO_IsFilePresent(image) != FWK_SUCCESS) {
            missing = 1;
            break;
        }
    }
    TIRO_LOG(kZoneQuery, "-");
    return missing;
}

// ---- Hooks of "TiroMgrThread" --------------------------------------------------------------------

eFwkStatus TiroMgrOnStart(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    if (hApp == nullptr) {
        TIRO_LOG(kZoneError, "Thread App Handle Null.");
        return kNullHandle;
    }
    TiroMgrStartRecord record;
    UPDMGR_Mgr* manager = UPDMGR_Mgr::GetInstance(hApp);
    if (manager == nullptr) {
        TIRO_LOG(kZoneError, "Manager object is NULL");
        return kNoManager;
    }
    // A failure here ends the start before any table is attached or any child is created.
    const eFwkStatus tsd = FwkSetThreadSpecificData(hApp, manager);
    if (tsd != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "FwkSetThreadSpecificData error, status=%d", static_cast<int>(tsd));
        return tsd;
    }
    // Must come before Init, which passes these records on to the install thread. A failed read
    // does not stop the start; the manager keeps whatever its members already held.
    if (FwkGetMsgData(hApp, &record, sizeof(record)) == FWK_SUCCESS) {
        TIRO_LOG(kZoneThread, "\n FwkGetMsgData Success...\n");
        manager->SetPersistentObjsInMgr(&record);
    } else {
        TIRO_LOG(kZoneThread, "\n FwkGetMsgData Failed...\n");
    }
    // Init can fail with children already running, for example when the fourth one does not start,
    // so DeInit is called to stop and destroy them.
    if (manager->Init(hApp) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "Manager Initialization failed");
        manager->DeInit(hApp);
        return FWK_FAILURE;
    }
    const eFwkStatus built = manager->BuildStateMachine();
    TIRO_LOG(kZoneThread, "State Machine created");
    if (built != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "State Machine failed to create");
        return FWK_FAILURE;
    }
    // The order is build, hand over, start: evStart needs the states to exist, and the framework
    // should know the machine before it begins to run.
    FwkSetStateMachine(hApp, manager);
    manager->FwkStart(boost::make_shared<CEventData>(evStart));
    TIRO_LOG(kZoneThread, "State Machine started");
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

eFwkStatus TiroMgrOnStop(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    if (hApp == nullptr) {
        TIRO_LOG(kZoneError, "Thread App Handle Null.");
        return kNullHandle;
    }
    // Only logged, because the remaining steps do not use the manager object.
    if (FwkGetThreadSpecificData(hApp) == nullptr) TIRO_LOG(kZoneError, "Manager Object Null");
    // Clears the thread's pointer without deleting the manager, so GetInstance would still return
    // the same object afterwards.
    const eFwkStatus tsd = FwkSetThreadSpecificData(hApp, nullptr);
    if (tsd != FWK_SUCCESS) TIRO_LOG(kZoneError, "FwkSetThreadSpecificData error, status=%d", static_cast<int>(tsd));
    const char* name = FwkGetAppName(hApp);
    if (name == nullptr) {
        TIRO_LOG(kZoneError, "FwkGetAppName returned NULL");
        return kNoAppName;
    }
    // The hook's result is that of the detach. A failure to clear the thread data is only logged,
    // while a missing application name returns 22 before this point, as there is nothing to detach
    // by.
    const eFwkStatus detached = FwkDetachServiceFromDispatcher(hApp, name);
    if (detached != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "Error detaching service %s from dispatcher, status=%d", name, static_cast<int>(detached));
    }
    TIRO_LOG(kZoneTrace, "-");
    return detached;
}
