// The update manager UPDMGR_Mgr: one object, a hierarchical state machine, living on the
// framework child thread "TiroMgrThread" as its thread-specific data. It attaches the twelve
// tables through which the manager messages of the other threads reach it, starts the six worker
// child threads and keeps the state that its handlers and the state actions share.
//
// The manager's fields are touched only on "TiroMgrThread"; no lock is taken.
#pragma once

#include <cstdint>
#include <string>

#include "common/tiro_messages.h"
#include "common/tiro_types.h"
#include "common/vhm_notices.h"
#include "platform/fwk.h"
#include "platform/hsm.h"

struct PersistData;
struct TransSessionData;
struct InstallSessionData;
struct SystemDate;

// Media availability (a pointer to it is what GetMediumAvailability gives).
struct MediumAvailability {
    uint32_t lastMediumKind = 0;   // kind of the last medium event: 1 provisioning, 2 update medium
    bool usbAvailable = false;     // a USB medium with a package list is mounted
    bool wifiAvailable = false;    // Wi-Fi is connected
    bool tetherAvailable = false;  // the phone app is connected over the phone link
    std::string usbMountPoint = "Invalid Mount Point";  // "Invalid Mount Point" means none
};

// Update media: 0 none, 1 USB, 2 Wi-Fi, 3 phone link.
enum : uint32_t {
    TIRO_MEDIUM_NONE = 0,
    TIRO_MEDIUM_USB = 1,
    TIRO_MEDIUM_WIFI = 2,
    TIRO_MEDIUM_TETHER = 3,
};

#define TIRO_USB_INSERT_THREAD_NAME "USBInsertThread"
#define TIRO_USB_REMOVE_THREAD_NAME "USBRemoveThread"
#define TIRO_WIFI_PROV_THREAD_NAME "TiroWifiProvThread"

class UPDMGR_Mgr : public CFwkHSM {
public:
    explicit UPDMGR_Mgr(HFWKAPP hApp);
    ~UPDMGR_Mgr() override;

    // Builds the machine: root "sRoot", eight leaf states (default "sIdle"), the transitions,
    // reactions and the forty event connections, all owned by the machine. 0.
    virtual eFwkStatus BuildStateMachine();

    // The one manager, created on the first call.
    static UPDMGR_Mgr* GetInstance(HFWKAPP hApp);

    // Attaches the twelve tables, then starts the child threads. 0, or -2 at the first failure.
    eFwkStatus Init(HFWKAPP hApp);
    // 0 when all threads were started (a thread that cannot be created is skipped); 22 when a
    // thread fails to start (-2 when it is the sixth) or for a null handle.
    int CreateAndStartAllChildThreads(HFWKAPP hApp);
    // Stops and destroys every child thread that was created. 0.
    eFwkStatus DeInit(HFWKAPP hApp);

    void SetPersistentObjsInMgr(const TiroMgrStartRecord* record);
    void GetPersistentObjsInMgr(TiroMgrStartRecord* record) const;

    MediumAvailability* GetMediumAvailability() { return &m_mediumAvailability; }
    VhmFlags* GetVhmFlags() { return &m_vhm; }
    // The availability byte of medium 1, 2 or 3; 0 for any other value.
    uint8_t GetMediumStatus(uint32_t medium) const;

    uint32_t IsPOstDilToCloud() const;
    uint32_t IsResumeUpdate() const;
    uint32_t IsResume_WifiProv() const;
    uint32_t Get_lastSession_UpdateType() const;
    uint32_t IsMapDataImageMissing() const;

    // Handlers of the command tables. Their work belongs to media tracking, the download and
    // installation handlers and the cloud-manifest validation; until those are part of the
    // build each one logs the message and refuses it (core/mgr_media.cpp, core/mgr_handlers.cpp, core/mgr_manifest.cpp).
    eFwkStatus OnMediumConnected(HFWKAPP hApp);
    eFwkStatus OnMediumDisConnected(HFWKAPP hApp);
    eFwkStatus OnErrorInDownload(HFWKAPP hApp);
    eFwkStatus OnwaitforResourceReleaseResponse(HFWKAPP hApp);
    eFwkStatus OnInstallationSuccess(HFWKAPP hApp);
    eFwkStatus OnMapTypeFound(HFWKAPP hApp);
    eFwkStatus OnInVHMModePopup_Utility(HFWKAPP hApp);
    eFwkStatus OnStartVHMMode(HFWKAPP hApp);
    eFwkStatus OnReceiveResourceReleaseResponseMap(HFWKAPP hApp);
    eFwkStatus OnReceiveResourceReleaseResponseNavVoice(HFWKAPP hApp);
    eFwkStatus OnCUTriggeredInfo(HFWKAPP hApp);
    eFwkStatus OnUserSelCUTriggeredInfo(HFWKAPP hApp);
    eFwkStatus OnEnteredVHMMode(HFWKAPP hApp);
    eFwkStatus ValidateWAManifestFile(HFWKAPP hApp);

    // ---- Media tracking and prioritisation (core/mgr_media.cpp) ----
    void SetMediumStatus(const MediumInfo* info, bool available);
    void PrioritizeMedium(uint32_t kind);
    // Further media-tracking members go here.

    // ---- Download, installation and resource handlers (core/mgr_handlers.cpp) ----
    eFwkStatus ErrorHandlingInDownload(const InstallErrorInfo* info);
    eFwkStatus ErrorHandlingInInstall(const InstallErrorInfo* info);
    void tiro_show_errcode(const char* codeText);
    void PauseDownloadfrmCurrentMedium(uint32_t medium, bool eCall);
    eFwkStatus TetherPauseTimeOutReq();
    // Further handler members go here.

    // ---- Cloud manifest validation and transactions (core/mgr_manifest.cpp) ----
    eFwkStatus CompareManifestUpdateCache();
    void RenameWAManifestFile();
    bool HandleTransaction();
    // Further manifest members go here.

    // The framework's child-thread calls, replaceable by tests (a start that fails on demand).
    struct ThreadOps {
        HFWKTHREAD (*create)(HFWKAPP, const char*, FwkCallbackFn, FwkCallbackFn);
        eFwkStatus (*start)(HFWKAPP, HFWKTHREAD, uint32_t, const void*);
    };
    // Start and stop hook of one child thread.
    struct ChildHooks {
        FwkCallbackFn onStart;
        FwkCallbackFn onStop;
    };
    enum ChildIndex {
        kUsbInsert = 0,
        kUsbRemove,
        kInstall,
        kWifiConsUpd,
        kTetherConsUpd,
        kWifiProv,
        kChildCount
    };

    static UPDMGR_Mgr* m_updMgrMgr;

    std::string m_usbInsertThreadName = TIRO_USB_INSERT_THREAD_NAME;
    std::string m_usbRemoveThreadName = TIRO_USB_REMOVE_THREAD_NAME;
    std::string m_installThreadName = TIRO_INSTALL_THREAD_NAME;
    std::string m_wifiProvThreadName = TIRO_WIFI_PROV_THREAD_NAME;
    std::string m_wifiConsUpdThreadName = TIRO_WIFI_CONS_UPD_THREAD_NAME;
    std::string m_tetherConsUpdThreadName = TIRO_TETHER_CONS_UPD_THREAD_NAME;
    HFWKTHREAD m_hUsbInsertThread = nullptr;
    HFWKTHREAD m_hUsbRemoveThread = nullptr;
    HFWKTHREAD m_hInstallThread = nullptr;
    HFWKTHREAD m_hWifiProvThread = nullptr;
    HFWKTHREAD m_hWifiConsUpdThread = nullptr;
    HFWKTHREAD m_hTetherConsUpdThread = nullptr;
    HMCSENDER m_hPauseTimerSender = nullptr;
    HNSTIMER m_hPauseTimer = nullptr;
    MediumAvailability m_mediumAvailability;
    uint32_t m_currentMedium = 0;
    uint32_t m_prioritizedMedium = 0;
    uint32_t m_provisioningMedium = 0;
    bool m_startupResumeCheck = true;
    bool m_waitNavVcaRelease = false;
    bool m_waitVcaRelease = false;
    bool m_isYetToActivate = false;
    bool m_dilResponded = false;
    PersistData* m_Obj_PersistData = nullptr;
    TransSessionData* m_ObjTrans_session = nullptr;
    InstallSessionData* m_ObjInstall_session = nullptr;
    SystemDate* m_ObjSystem_date = nullptr;
    VhmFlags m_vhm;
    bool m_mapTypeFound = false;
    bool m_cuTriggered = false;
    bool m_postDilRequested = false;
    bool m_isUserSelCUTriggered = false;
    bool m_waitForUsb = false;

    // Not part of the manager's own record: the seams the child-thread tests use.
    ThreadOps m_threadOps;
    ChildHooks m_childHooks[kChildCount];
};

// Table adaptor: the callable of each command-table record. Takes the manager from the
// thread-specific data of hApp; with none set answers 0 without calling anything.
template <class Mgr, eFwkStatus (Mgr::*Handler)(HFWKAPP)>
eFwkStatus TiroMgrCallback(HFWKAPP hApp) {
    Mgr* manager = static_cast<Mgr*>(FwkGetThreadSpecificData(hApp));
    if (manager == nullptr) return FWK_SUCCESS;
    return (manager->*Handler)(hApp);
}

// Start and stop hooks of "TiroMgrThread" (created by the power-manager client at wake-up).
eFwkStatus TiroMgrOnStart(HFWKAPP hApp);
eFwkStatus TiroMgrOnStop(HFWKAPP hApp);

// The twelve tables, in the order Init attaches them.
extern _FwkProtocolCallbackHandler upd_mgr_usb_insert_protocol_handlers[1];
extern _FwkProtocolCallbackHandler upd_mgr_usb_remove_protocol_handlers[1];
extern const _FwkProtocolEvent upd_mgr_install_protocol_handlers[5];
extern _FwkProtocolCallbackHandler upd_mgr_framework_protocol_handlers[7];
extern const _FwkProtocolEvent upd_mgr_wifi_event_handlers[1];
extern _FwkProtocolCallbackHandler upd_mgr_wifi_protocol_handlers[1];
extern const _FwkProtocolEvent upd_mgr_wifi_prov_protocol_handlers[2];
extern const _FwkProtocolEvent upd_mgr_tether_event_handlers[1];
extern _FwkProtocolCallbackHandler upd_mgr_tether_protocol_handlers[1];
extern const _FwkProtocolEvent upd_mgr_DIL_protocol_handlers[2];
extern _FwkProtocolCallbackHandler upd_mgr_Download_Err_protocol_handlers[6];
extern const _FwkProtocolEvent upd_mgr_frame_work_thread_event_handlers[2];
