// Short handlers of the main thread's tables: answers of the navigation and voice-control
// services to a resource-release request, the vehicle-health-mode notice, the emergency call,
// the VIN, the Bluetooth MAC request, the utility service's consumer-update and inventory
// requests and the inventory answer, the answers of the persistence service and the session
// with the CAN-shadow service. Each runs on the main thread's dispatcher, does its short work and
// forwards the rest by message.
#pragma once

#include <cstdint>

#include "common/module_state.h"
#include "platform/fwk_types.h"

#define TIRO_CANSHADOW_SERVICE "VS_CANShadow"
#define TIRO_INTERROGATOR_LOG_FILE "/fs/images/tiro_cache/Interrogator_Log.xml"

// g_objResourceStatus (the release answers gathered here) and g_eCallActive (set here when an
// emergency call starts) are declared with the module's facts in common/module_state.h: the
// installation engine starts the one over before it asks for a release and reads the other.

// The open service "VS_CANShadow" (null while the service is unavailable).
extern HFWKSERVICE vs_g_hCANShadow;

// Utility inventory answer (UTIL_CMD_DIL_RESULT, 257 bytes).
struct TiroUtilDilResult {
    uint8_t present;   // 1 when the inventory file exists
    char path[256];    // its path, else zeros
};
static_assert(sizeof(TiroUtilDilResult) == 257, "the utility answer is 257 bytes");

// Own queue 8221: logs only. 0.
eFwkStatus TIRO_BT_Event1CB(HFWKAPP hApp);
// Own queue 241: logs only. -2.
eFwkStatus TIRO_Start_Wifi_prov(HFWKAPP hApp);
// "UTIL_MID" 1: ConsUpdt_triggered := 1. 0.
eFwkStatus TIRO_Util_Start_CU_Handler(HFWKAPP hApp);
// "UTIL_MID" 3: inventory request of the utility service. 0.
eFwkStatus TIRO_Util_GenDIL(HFWKAPP hApp);
// Own queue 1042: tells the utility service whether the inventory file exists. 0.
eFwkStatus TIRO_Util_GenDILResp(HFWKAPP hApp);
// "BTSrv/Available": asks the Bluetooth service for its MAC. 0.
eFwkStatus TIRO_BTModuelAvailableCB(HFWKAPP hApp);
// "PwrMgr/Power/VMCUTargetMode": tells the manager. 0.
eFwkStatus tiro_entered_VHM_mode(HFWKAPP hApp);

// "VCA_MGR_QUEUE" 0x7501: voice control released. 0, or -2 when a message to the manager failed.
eFwkStatus tiroVCAReleaseResourceRes(HFWKAPP hApp);
// "NAV_FRAMEWORK_IF" 0x7501 (u32 status): 0 only when the combined answer went out; -2 for a
// message that is not 4 bytes, a refusal, a failed send or while voice control has not answered.
eFwkStatus tiroNAVReleaseResourceRes(HFWKAPP hApp);

// "CANShadow/Availability" (u32): opens or closes the service "VS_CANShadow" and its session
// callbacks. 0; 2 when the service cannot be opened; -2 for a payload under 4 bytes.
eFwkStatus TIRO_OnCanShadowAvailability(HFWKAPP hApp);
void SetupTIROCallbacks(HFWKAPP hApp);
void DetachTIROCallbacks(HFWKAPP hApp);
eFwkStatus CbTIROOpen(HFWKAPP hApp);
eFwkStatus CbTIROlose(HFWKAPP hApp);

// "CANShadow/VIN": a VIN of 17 letters and digits replaces vindata; anything else keeps it.
// The read status.
eFwkStatus TIROGetVin(HFWKAPP hApp);
// "EASrv/eCallNotification" (u8): a non-zero byte starts the emergency-call handling. The read
// status.
eFwkStatus TIROeCallon(HFWKAPP hApp);

// "NS_NPPService" 24 and 33: the persisted KoraP id pairs come back, or the defaults (and the
// factory date for the last-update check) replace what could not be delivered.
eFwkStatus TIRO_GetPersDataAckCb(HFWKAPP hApp);
eFwkStatus TIRO_GetPersDataFailedCb(HFWKAPP hApp);
