// Main-thread handlers of the phone-link service: the phone app's identity, its packets and
// package chunks, the download pause and the deferral of packets while one is in work.
#include "channels/phone_link_service.h"

#include <cstring>

#include "channels/medium_report.h"
#include "common/msgq.h"
#include "common/msg_payload.h"
#include "common/not_built.h"
#include "common/tiro_messages.h"
#include "common/tiro_types.h"
#include "platform/fwk.h"
#include "platform/nslog.h"

std::atomic<uint32_t> TiroAppID{0};
std::atomic<bool> g_bDeferMessage{false};

namespace {
const unsigned kZoneTrace = 11;
const unsigned kZoneInfo = 29;
const unsigned kZoneError = 31;

const uint8_t kPauseConfirmed = 0;
const uint8_t kPauseTimedOut = 1;

eFwkStatus SendPauseResult(uint8_t result) {
    return TIRO_SendMessageToQueue(TIRO_INSTALL_THREAD_NAME, TIRO_APP_NAME, ETIRO_Installer_TetherPauseResult,
                                   sizeof(result), &result);
}

}  // namespace

eFwkStatus TIRO_TCU_RETRV_KORAP(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    if (!FwkIsDeferQueueEmpty(hApp)) {
        FwkRetrieveDeferMessage(hApp);
        TIRO_LOG(kZoneInfo, "FwkIsDeferQueueEmpty is not empty");
    } else {
        TIRO_LOG(kZoneInfo, "FwkIsDeferQueueEmpty is empty, can't read the data");
        TIRO_LOG(kZoneInfo, "Enable Q to send next data when it is available");
    }
    g_bDeferMessage = false;
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

eFwkStatus TIRO_TCU_Clear_defrdQ(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    eFwkStatus result = FWK_SUCCESS;
    if (FwkIsDeferQueueEmpty(hApp)) {
        TIRO_LOG(kZoneInfo, "FwkIsDeferQueueEmpty is already empty");
    } else if (FwkClearDeferMessages(hApp) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Success - Cleared TCU deferredQ");
        g_bDeferMessage = false;
    } else {
        TIRO_LOG(kZoneError, "Error - Unable to Clear TCU deferredQ");
        result = FWK_FAILURE;
    }
    TIRO_LOG(kZoneTrace, "-");
    return result;
}

eFwkStatus TIRO_TETHER_DownloadPauseTimeout(HFWKAPP) {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_LOG(kZoneInfo, "DOZOZO:: TCU download pause request timer: timeout reached");
    const eFwkStatus sent = SendPauseResult(kPauseTimedOut);
    if (sent != FWK_SUCCESS) TIRO_LOG(kZoneError, "Error: pause timeout not sent to TIRO_INSTALL_THREAD_NAME");
    TIRO_LOG(kZoneTrace, "-");
    return sent;
}

eFwkStatus TIRO_TETHER_Connected(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    uint32_t appId = 0;
    if (!TIRO_ReadMsgPayload(hApp, &appId, sizeof(appId))) {
        TIRO_LOG(kZoneError, "Didn't get message from Tether");
        return FWK_FAILURE;
    }
    TIRO_LOG(kZoneInfo, "DOZOZO:: Got message from Tether[Connect]");
    TIRO_LOG(kZoneInfo, "AppID is %d", static_cast<int>(appId));
    TiroAppID = appId;
    if (TIRO_ReportUpdateMedium(ETIRO_Manager_MediumConnected, TIRO_CHANNEL_MEDIUM_PHONE_LINK) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Phone link reported to TIRO manager thread");
    } else {
        TIRO_LOG(kZoneError, "Phone link could not be reported to TIRO manager thread");
    }
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

eFwkStatus TIRO_TETHER_KORA_PktAvailable(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    if (g_bDeferMessage) {
        if (FwkDeferMessage(hApp) == FWK_SUCCESS) {
            TIRO_LOG(kZoneInfo, "Number of deferred messages: %d.", static_cast<int>(FwkGetDeferQueueCnt(hApp)));
        } else {
            TIRO_LOG(kZoneError, "Message defer failed");
        }
        TIRO_LOG(kZoneTrace, "-");
        return FWK_SUCCESS;
    }
    TIRO_NOT_BUILT("packet not taken");
    TIRO_LOG(kZoneTrace, "-");
    return FWK_FAILURE;
}

eFwkStatus TIRO_TETHER_BinaryPackageAvilable(HFWKAPP) {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_NOT_BUILT("package chunk not taken");
    TIRO_LOG(kZoneTrace, "-");
    return FWK_FAILURE;
}

eFwkStatus TIRO_TETHER_DownloadPauseRes(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    uint32_t length = 0;
    if (FwkGetMsgLength(hApp, &length) != FWK_SUCCESS || length != 2 * sizeof(uint32_t)) {
        TIRO_LOG(kZoneError, "FwkGetMsgLength fail");
        return FWK_FAILURE;
    }
    uint32_t answer[2] = {};
    if (FwkGetMsgData(hApp, answer, sizeof(answer)) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "Didn't get message from Tether");
        return FWK_FAILURE;
    }
    eFwkStatus result = FWK_SUCCESS;
    if (answer[0] == TiroAppID.load()) {
        TIRO_LOG(kZoneInfo, "Pause for VXAC");
        if (answer[1] != 0) {
            TIRO_LOG(kZoneInfo, "Got Positive response for Tether Pause");
            result = SendPauseResult(kPauseConfirmed);
        } else {
            TIRO_LOG(kZoneInfo, "Got Negative response for Tether Pause, download will not be interrupted");
        }
    }
    TIRO_LOG(kZoneTrace, "-");
    return result;
}

eFwkStatus tiro_tether_disconnected(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    uint32_t appId = 0;
    if (!TIRO_ReadMsgPayload(hApp, &appId, sizeof(appId))) {
        TIRO_LOG(kZoneError, "Didn't get message from Tether [Disconnect]");
        return FWK_FAILURE;
    }
    TIRO_LOG(kZoneInfo, "Got message from Tether[Disconnect]");
    TIRO_LOG(kZoneInfo, "AppID of disconnected APP = %u", static_cast<unsigned>(appId));
    eFwkStatus result = FWK_SUCCESS;
    if (appId == TiroAppID.load()) {
        TIRO_LOG(kZoneInfo, "DOZOZO:: VXAC App [TIRO Tether] disconnected");
        result = TIRO_ReportUpdateMedium(ETIRO_Manager_MediumDisconnected, TIRO_CHANNEL_MEDIUM_PHONE_LINK);
        if (result == FWK_SUCCESS) {
            result = TIRO_SendMessageToQueue(TIRO_INSTALL_THREAD_NAME, TIRO_APP_NAME, DOWNLOAD_MediumDisconnected, 0,
                                             nullptr);
        } else {
            TIRO_LOG(kZoneError, "Phone-link disconnection could not be reported to TIRO manager thread");
        }
    }
    TIRO_LOG(kZoneTrace, "-");
    return result;
}
