// Short handlers of the main thread's tables.
#include "core/main_thread_handlers.h"

#include <algorithm>
#include <cstring>

#include "common/cache_cleanup.h"
#include "common/file_utils.h"
#include "common/last_update_check.h"
#include "common/msgq.h"
#include "common/persist.h"
#include "common/prov_flags.h"
#include "common/tiro_messages.h"
#include "common/vin_check.h"
#include "core/globals.h"
#include "inventory/dil_request.h"
#include "platform/fwk.h"
#include "platform/nslog.h"

// Serves short main-thread callbacks for utility requests, resource releases, CAN-shadow
// availability, the VIN, eCall and persistence answers. Handlers that take a payload check the
// read first, then update shared state or pass work to other threads by message. Releases from two
// services are collected as bits in g_objResourceStatus, and the manager gets one combined message
// once both are set. The CAN-shadow handle doubles as the marker that the service is open:
// availability messages open it when null and close it when set. Persistence answers either store
// the received ids or, on failure, call for a correction or defaults.
HFWKSERVICE vs_g_hCANShadow = nullptr;

namespace {
const unsigned kZoneTrace = 11;
const unsigned kZoneInfo = 29;
const unsigned kZoneError = 31;
const unsigned kZoneMap = 53;

const size_t kVinLength = 17;
const size_t kNameMax = FWK_NAME_MAX - 1;  // characters of a peer's name we keep

// The message has no payload, so the id alone has to tell the manager what happened.
eFwkStatus SendToManager(uint32_t msgId) {
    return TIRO_SendMessageToQueue(TIRO_MGR_THREAD_NAME, TIRO_APP_NAME, msgId, 0, nullptr);
}

// Both services released their resources: the manager may start the background map update.
// The bits start over once the manager has been told.
eFwkStatus SendCombinedRelease() {
    TIRO_LOG(kZoneMap,
             "Resource release response received from both NAV and VCA Manger.Hence sending message to TIRO Manager to start the BG Map update");
    // On a failed post the function leaves before the bits are cleared. Both stay set, so the next
    // release answer from either service finds the pair complete and tries the combined message
    // again.
    if (SendToManager(ETIRO_Manager_ResourceReleaseResponse_Map) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "Message couldn't send: Resource release response of NAV and VCA sent from %s to %s [ID %x]",
                 TIRO_APP_NAME, TIRO_MGR_THREAD_NAME, static_cast<unsigned>(ETIRO_Manager_ResourceReleaseResponse_Map));
        return FWK_FAILURE;
    }
    TIRO_LOG(kZoneInfo, "Message Sent: Resource release response of NAV and VCA sent from %s to %s [ID %x]",
             TIRO_APP_NAME, TIRO_MGR_THREAD_NAME, static_cast<unsigned>(ETIRO_Manager_ResourceReleaseResponse_Map));
    g_objResourceStatus.store(0);
    return FWK_SUCCESS;
}

// A whole VIN: exactly 17 characters that pass the one VIN check.
bool IsVinText(const char* received, size_t size) {
    // The scan stops after 17 bytes or at the end of the buffer, whichever comes first, so a
    // missing terminator cannot lead it further. A 16-character text fails the length test, and
    // TIRO_IsValidVinForPath is then not called.
    const std::string vin(received, strnlen(received, std::min(size, kVinLength)));
    return vin.size() == kVinLength && TIRO_IsValidVinForPath(vin.c_str());
}

// A terminated copy of a name of at most 63 characters.
void BoundedName(char (&out)[FWK_NAME_MAX], const char* name) {
    // Zeroed first because strncpy writes no terminator when the name fills all 63 characters. A
    // null name leaves an empty string.
    std::memset(out, 0, sizeof(out));
    if (name != nullptr) std::strncpy(out, name, kNameMax);
}
}  // namespace

eFwkStatus TIRO_BT_Event1CB(HFWKAPP) {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

eFwkStatus TIRO_Start_Wifi_prov(HFWKAPP) {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_LOG(kZoneTrace, "-");
    return FWK_FAILURE;
}

// Only raises the consumer-update flag. It posts no inventory request; TIRO_Util_GenDIL does that
// with its own request source.
eFwkStatus TIRO_Util_Start_CU_Handler(HFWKAPP) {
    TIRO_LOG(kZoneTrace, "+");
    ConsUpdt_triggered = 1;
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

eFwkStatus TIRO_Util_GenDIL(HFWKAPP) {
    TIRO_LOG(kZoneTrace, "+");
    // The outcome of the request is only logged; the dispatcher gets success either way.
    if (TIRO_SendDILRequst(etiro_utility_dil_req) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "DOZOZO:: Success in Sending request for DIL creation from [etiro_utility_dil_req]");
    } else {
        TIRO_LOG(kZoneError, "DOZOZO:: Error in Sending request for DIL creation from [etiro_utility_dil_req]");
    }
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

eFwkStatus TIRO_Util_GenDILResp(HFWKAPP) {
    TIRO_LOG(kZoneTrace, "+");
    TiroUtilDilResult answer;
    // A missing log file is reported by the zeroed record itself: present 0 and an empty path. The
    // zeros also terminate the path, since the copy below stops one byte short of the field.
    std::memset(&answer, 0, sizeof(answer));
    if (TIRO_IsFilePresent(TIRO_INTERROGATOR_LOG_FILE) == FWK_SUCCESS) {
        answer.present = 1;
        std::strncpy(answer.path, TIRO_INTERROGATOR_LOG_FILE, sizeof(answer.path) - 1);
    }
    if (TIRO_SendMcMsg(TIRO_QUE_UTIL, TIRO_APP_NAME, UTIL_CMD_DIL_RESULT, sizeof(answer), &answer) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Sent the message %x successfully to the UTIL_QUE_NAME",
                 static_cast<unsigned>(UTIL_CMD_DIL_RESULT));
    } else {
        TIRO_LOG(kZoneError, "Could not send the message %x to UTIL_QUE_NAME", static_cast<unsigned>(UTIL_CMD_DIL_RESULT));
    }
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

eFwkStatus TIRO_BTModuelAvailableCB(HFWKAPP) {
    TIRO_LOG(kZoneTrace, "+");
    // Only asks for the address; nothing here waits for the answer.
    if (TIRO_SendMcMsg(TIRO_QUE_BT, TIRO_APP_NAME, BT_SERVICE_MAC_REQ, 0, nullptr) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Requested BT for MAC");
    } else {
        TIRO_LOG(kZoneError, "Failed Requested BT for MAC");
    }
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

eFwkStatus tiro_entered_VHM_mode(HFWKAPP) {
    TIRO_LOG(kZoneTrace, "+");
    // Forwards the event to the manager and takes no action of its own. A failed post is logged
    // but not returned.
    if (SendToManager(ETIRO_Manager_EnteredVHMMode) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "TIRO_SendMessageToQueue Success of ETIRO_Manager_EnteredVHMMode msg");
    } else {
        TIRO_LOG(kZoneError, "TIRO_SendMessageToQueue fail of ETIRO_Manager_EnteredVHMMode msg");
    }
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

eFwkStatus tiroVCAReleaseResourceRes(HFWKAPP) {
    TIRO_LOG(kZoneTrace, "+");
    eFwkStatus result = FWK_SUCCESS;
    // The manager gets this message for each VCA answer, separately from the combined one. A
    // failed post turns the result into failure, but the release is still recorded below.
    if (SendToManager(ETIRO_Manager_ResourceReleaseResponse_NavVoice) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "Message couldn't send: Resource release response of VCA sent from %s to %s [ID %x]",
                 TIRO_APP_NAME, TIRO_MGR_THREAD_NAME,
                 static_cast<unsigned>(ETIRO_Manager_ResourceReleaseResponse_NavVoice));
        result = FWK_FAILURE;
    } else {
        TIRO_LOG(kZoneInfo, "Message Sent: Resource release response of VCA sent from %s to %s [ID %x]", TIRO_APP_NAME,
                 TIRO_MGR_THREAD_NAME, static_cast<unsigned>(ETIRO_Manager_ResourceReleaseResponse_NavVoice));
    }
    // fetch_or returns the bits as they were before, so the VCA bit is added again to get the new
    // state. If NAV had already answered, the old value holds just the NAV bit and status becomes
    // both. A repeated VCA answer sets the same bit again and cannot complete the pair by itself.
    const uint32_t status = g_objResourceStatus.fetch_or(TIRO_RESOURCE_VCA_RELEASED) | TIRO_RESOURCE_VCA_RELEASED;
    if (status == TIRO_RESOURCE_BOTH_RELEASED && SendCombinedRelease() != FWK_SUCCESS) result = FWK_FAILURE;
    TIRO_LOG(kZoneTrace, "-");
    return result;
}

eFwkStatus tiroNAVReleaseResourceRes(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    uint32_t length = 0;
    // The payload must be exactly four bytes. Anything else is refused before the read, so no bit
    // is set from a malformed answer.
    if (FwkGetMsgLength(hApp, &length) != FWK_SUCCESS || length != sizeof(uint32_t)) {
        TIRO_LOG(kZoneError, "FwkGetMsgLength fail");
        return FWK_FAILURE;
    }
    uint32_t status = 0;
    if (FwkGetMsgData(hApp, &status, sizeof(status)) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "Failed to read data");
        return FWK_FAILURE;
    }
    TIRO_LOG(kZoneInfo, "Resource release response received from NAV Manager with status = %d", static_cast<int>(status));
    // Failure is the starting value; it becomes success only when this answer completes the pair
    // and the combined message is posted. A NAV release that arrives first still records its bit.
    eFwkStatus result = FWK_FAILURE;
    // Only status 0 sets the NAV bit. With any other status the bits stay as they were, so this
    // answer cannot start the map update.
    if (status == 0) {
        const uint32_t bits = g_objResourceStatus.fetch_or(TIRO_RESOURCE_NAV_RELEASED) | TIRO_RESOURCE_NAV_RELEASED;
        if (bits == TIRO_RESOURCE_BOTH_RELEASED) result = SendCombinedRelease();
    } else if (status == 1 || status == 2) {
        TIRO_LOG(kZoneError, "DOZOZO:: Error- Resource is Not released, Background Map update can't be proceeded");
    }
    TIRO_LOG(kZoneTrace, "-");
    return result;
}

eFwkStatus CbTIROOpen(HFWKAPP) {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_LOG(kZoneInfo, "CAN SHADOW session opened");
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

eFwkStatus CbTIROlose(HFWKAPP) {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_LOG(kZoneInfo, "CAN SHADOW session closed");
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

// Needs vs_g_hCANShadow to be set already, because the session is opened on that handle. Failures
// are only logged, and the session is requested even if attaching the callbacks failed.
void SetupTIROCallbacks(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    // Attached before the request goes out, so the service's answer always finds its callback.
    if (FwkAttachCallbackToDispatcher(hApp, TIRO_CANSHADOW_SERVICE, FWK_SESSION_OPENED, CbTIROOpen) != FWK_SUCCESS ||
        FwkAttachCallbackToDispatcher(hApp, TIRO_CANSHADOW_SERVICE, FWK_SESSION_CLOSED, CbTIROlose) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "CAN SHADOW session callbacks not attached");
    }
    if (FwkOpenSession(hApp, vs_g_hCANShadow) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "CAN SHADOW FwkOpenSession failed");
    }
    TIRO_LOG(kZoneTrace, "-");
}

// Counterpart of the attachments in SetupTIROCallbacks, called while the service handle is still
// open.
void DetachTIROCallbacks(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    FwkDetachCallbackFromDispatcher(hApp, TIRO_CANSHADOW_SERVICE, FWK_SESSION_OPENED);
    FwkDetachCallbackFromDispatcher(hApp, TIRO_CANSHADOW_SERVICE, FWK_SESSION_CLOSED);
    TIRO_LOG(kZoneTrace, "-");
}

eFwkStatus TIRO_OnCanShadowAvailability(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    uint32_t length = 0;
    uint32_t availability = 0;
    // Four bytes are the minimum here, not the exact size: a longer payload is accepted and only
    // its first four bytes are requested.
    if (FwkGetMsgLength(hApp, &length) != FWK_SUCCESS || length < sizeof(availability)) {
        TIRO_LOG(kZoneError, "Failed to read data");
        return FWK_FAILURE;
    }
    const eFwkStatus read = FwkGetMsgData(hApp, &availability, sizeof(availability));
    if (read != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "Failed to read data");
        return read;
    }
    eFwkStatus result = FWK_SUCCESS;
    // Only 1 means available; every other value is handled as the service having gone.
    if (availability == 1) {
        // Makes a repeated message a no-op: a second 1 finds the handle set, so the service is not
        // opened twice and the callbacks are not attached again.
        if (vs_g_hCANShadow == nullptr) {
            vs_g_hCANShadow = FwkOpenService(hApp, TIRO_CANSHADOW_SERVICE);
            if (vs_g_hCANShadow != nullptr) {
                TIRO_LOG(kZoneInfo, "CAN SHADOW FwkOpenService is done");
                SetupTIROCallbacks(hApp);
            } else {
                // The handle stays null after a failed open, so the next availability message with
                // 1 tries again.
                TIRO_LOG(kZoneError, "CAN SHADOW FwkOpenService failed");
                result = 2;
            }
        }
    } else if (vs_g_hCANShadow != nullptr) {
        // The callbacks come off first, then the service is closed, and the handle is cleared
        // last. Clearing it lets a later 1 open the service again and makes a second "gone"
        // message do nothing.
        DetachTIROCallbacks(hApp);
        FwkCloseService(hApp, vs_g_hCANShadow);
        vs_g_hCANShadow = nullptr;
    }
    TIRO_LOG(kZoneTrace, "-");
    return result;
}

eFwkStatus TIROGetVin(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    // The read may fill the whole buffer, including the last byte, so a terminator is not certain
    // afterwards. That is why the check below is given the buffer size.
    char received[TIRO_VIN_MAX + 1] = {};
    const eFwkStatus read = FwkGetMsgData(hApp, received, sizeof(received));
    if (read != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "FwkGetMsgData failed - Status(%d)", static_cast<int>(read));
        return read;
    }
    // An empty text stores nothing: the VIN already held stays in place and the read status is
    // returned.
    if (received[0] == '\0') {
        TIRO_LOG(kZoneInfo, "Setting default value");
    } else if (!IsVinText(received, sizeof(received))) {
        // The VIN names files and is matched against package lists: only a plain VIN is taken.
        TIRO_LOG(kZoneError, "Invalid VIN received, the previous VIN is kept");
    } else {
        // Built from a fixed 17 characters, a length IsVinText has just confirmed, so no
        // terminator is needed.
        const std::string vin(received, kVinLength);
        TIRO_SetVin(vin);
        TIRO_LOG(kZoneInfo, "VIN got from GGC = %s", vin.c_str());
    }
    TIRO_LOG(kZoneTrace, "-");
    return read;
}

eFwkStatus TIROeCallon(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    uint8_t active = 0;
    const eFwkStatus read = FwkGetMsgData(hApp, &active, sizeof(active));
    // A failed read counts as inactive, so an unreliable byte cannot raise the eCall flag. The
    // dispatcher still gets the read's own status.
    if (read != FWK_SUCCESS) active = 0;
    if (active != 0) {
        // Set before the manager is told, so its thread already sees the flag when the message
        // arrives. An inactive report does not clear it here.
        g_eCallActive = 1;
        if (SendToManager(ETIRO_Manager_eCALL_Activated) == FWK_SUCCESS) {
            TIRO_LOG(kZoneInfo,
                     "Success: Send that eCall activated [ETIRO_Manager_eCALL_Activated] to TIRO manager Thread");
        } else {
            TIRO_LOG(kZoneError,
                     "Error: Send that eCall activated [ETIRO_Manager_eCALL_Activated] to TIRO manager Thread");
        }
    } else {
        TIRO_LOG(kZoneInfo, "eCall callback hit but eCallActive is false");
    }
    TIRO_LOG(kZoneTrace, "-");
    return read;
}

eFwkStatus TIRO_GetPersDataAckCb(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    char name[FWK_NAME_MAX];
    // A missing notification name becomes an empty string, which matches neither id set, so the
    // handler then ends with success without reading the payload.
    BoundedName(name, FwkGetLastNotification(hApp));
    TIRO_LOG(kZoneInfo, "Ack :: NPS_GET_PERS_DATA_ACK RECEIVED for %s", name);
    const bool moduleIds = std::strcmp(name, TIRO_NTFY_KORAP_MIDSID) == 0;
    const bool statusIds = std::strcmp(name, TIRO_NTFY_KORAP_SM_MIDSID) == 0;
    if (!moduleIds && !statusIds) {
        TIRO_LOG(kZoneTrace, "-");
        return FWK_SUCCESS;
    }
    uint32_t length = 0;
    // The bytes are copied straight into the structure, so any other size would leave it partly
    // filled or cut off.
    if (FwkGetMsgLength(hApp, &length) != FWK_SUCCESS || length != sizeof(TIRO_KoraPIDs)) {
        TIRO_LOG(kZoneError, "Error: Mismatch in size of persisted data [%d bytes] [required data = %d bytes]",
                 static_cast<int>(length), static_cast<int>(sizeof(TIRO_KoraPIDs)));
        return FWK_FAILURE;
    }
    // Read into a local first, so the stored ids are replaced only after a complete read.
    TIRO_KoraPIDs ids{};
    if (FwkGetMsgData(hApp, &ids, sizeof(ids)) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "Error: Receiving data");
        return FWK_FAILURE;
    }
    // The flag picks which set is stored: false for TIRO_NTFY_KORAP_MIDSID, true for
    // TIRO_NTFY_KORAP_SM_MIDSID. The defaults in TIRO_GetPersDataFailedCb follow the same
    // convention.
    TIRO_SetKoraPIDs(statusIds, ids);
    TIRO_LOG(kZoneInfo, "Persistence: Module ID = %d\t Server ID = %d", static_cast<int>(ids.moduleId),
             static_cast<int>(ids.serverId));
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

eFwkStatus TIRO_GetPersDataFailedCb(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    char name[FWK_NAME_MAX] = {};
    // At most 63 characters of what arrived; the last byte stays the terminator.
    if (FwkGetMsgData(hApp, name, kNameMax) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "Failed to get message data");
        // Without a readable name it is unknown which item failed, so no correction or default is
        // applied.
        return FWK_SUCCESS;
    }
    TIRO_LOG(kZoneInfo, "Failed notification : %s", name);
    // Here the name comes from the payload, not from FwkGetLastNotification as in the success
    // callback. A failed last-check date is corrected, a failed id set gets its defaults, and any
    // other name is only logged.
    if (std::strcmp(name, TIRO_NTFY_LAST_UPDATE_CHECK) == 0) {
        TIRO_LOG(kZoneInfo, "Notification matched");
        TIRO_CorrectLastUpdateCheckedDate();
    } else if (std::strcmp(name, TIRO_NTFY_KORAP_MIDSID) == 0) {
        TIRO_LOG(kZoneError, "Failed ack [Persistency] = %s", name);
        TIRO_SetDefaultKoraPMIDSID(false);
    } else if (std::strcmp(name, TIRO_NTFY_KORAP_SM_MIDSID) == 0) {
        TIRO_LOG(kZoneError, "Failed ack [Persistency] = %s", name);
        TIRO_SetDefaultKoraPMIDSID(true);
    } else {
        TIRO_LOG(kZoneError, "Failed ack [Persistency] = %s", name);
    }
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}
