// Main-thread handlers of the phone-link service: the phone app's identity, its packets and
// package chunks, the download pause and the deferral of packets while one is in work.
#include "channels/phone_link_service.h"

#include <cstring>

#include "channels/medium_report.h"
#include "common/msgq.h"
#include "common/msg_payload.h"
#include "common/persist.h"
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

// The unregistration notice: the app id, then 100 bytes that carry nothing for this process.
const uint32_t kUnregistrationBytes = 104;

// A pause request is waiting for its one result. The manager's thread arms it; the answer and the
// timer, both on the main thread, take it.
std::atomic<bool> g_pauseResultArmed{false};

// The install thread hears one pause result per request: a later answer or expiry of the same
// request would end an already ended download a second time.
eFwkStatus SendPauseResult(uint8_t result) {
    if (!g_pauseResultArmed.exchange(false)) {
        TIRO_LOG(kZoneInfo, "Pause result %u dropped: the pause request has had its result",
                 static_cast<unsigned>(result));
        return FWK_SUCCESS;
    }
    return TIRO_SendMessageToQueue(TIRO_INSTALL_THREAD_NAME, TIRO_APP_NAME, ETIRO_Installer_TetherPauseResult,
                                   sizeof(result), &result);
}

// A text field of a record from the app is taken only when it ends within the field.
template <size_t N>
bool Terminated(const char (&text)[N]) {
    return std::memchr(text, '\0', N) != nullptr;
}

// The chunk in the persisted update record, changed and published together: a chunk at offset 0
// starts a package, as does a later chunk announcing another total, and the remaining bytes stop
// at 0 (the app may send more than it announced).
void AccountChunk(const TetherChunkMessage& chunk) {
    TIRO_PersistLock lock(PERSIST_SW_UPDATE);
    if (!lock.Exists()) {
        TIRO_LOG(kZoneError, "Update record not available: chunk of Pkg[%s] not counted", chunk.name);
        return;
    }
    PersistData& record = *Obj_PersistData;
    if (chunk.offset == 0) {
        if (chunk.total == 0) {
            TIRO_LOG(kZoneError, "DOZOZO:: TIRO Tether - Size of Pkg[%s] [from App/Tether] = %u, can't proceed with downloading",
                     chunk.name, static_cast<unsigned>(chunk.total));
        } else {
            record.total_pkg_size = chunk.total;
        }
        record.downloaded_size = 0;
    } else if (chunk.total != 0 && chunk.total != record.total_pkg_size) {
        // The first chunks of this package were written but never counted (the module stopped
        // before their messages were handled): the bytes before this offset are in the file.
        TIRO_LOG(kZoneInfo, "Pkg[%s]: chunk at offset %u of a package of %u bytes not counted from its start, counting from this offset",
                 chunk.name, static_cast<unsigned>(chunk.offset), static_cast<unsigned>(chunk.total));
        record.total_pkg_size = chunk.total;
        record.downloaded_size = chunk.offset;
    }
    record.downloaded_size += chunk.length;
    record.remaining_size =
        record.total_pkg_size > record.downloaded_size ? record.total_pkg_size - record.downloaded_size : 0;
    TIRO_Write_ImmPersist(PERSIST_SW_UPDATE);
}

}  // namespace

void TIRO_ArmTetherPauseResult() { g_pauseResultArmed = true; }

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
    TetherFileMessage packet{};  // a shorter message leaves the rest zero
    if (FwkGetMsgData(hApp, &packet, sizeof packet) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "Didn't get message from Tether for ODL+Manifest availability");
        return FWK_FAILURE;
    }
    TIRO_LOG(kZoneInfo, "Got message from Tether for ODL+Manifest availability");
    TIRO_LOG(kZoneInfo, "AppID is %d\n", static_cast<int>(packet.AppID));
    if (!Terminated(packet.path)) {
        TIRO_LOG(kZoneError, "File ODL+manifest filename is not terminated within %u bytes, packet dropped",
                 static_cast<unsigned>(sizeof packet.path));
        return FWK_FAILURE;
    }
    TIRO_LOG(kZoneInfo, "File ODL+manifest filename is %s\n", packet.path);
    // Only the connected app hands the module a cloud answer.
    const uint32_t connected = TiroAppID.load();
    if (connected == 0 || packet.AppID != connected) {
        TIRO_LOG(kZoneError, "Packet of AppID %u dropped: the connected app is %u", static_cast<unsigned>(packet.AppID),
                 static_cast<unsigned>(connected));
        TIRO_LOG(kZoneTrace, "-");
        return FWK_SUCCESS;
    }
    const eFwkStatus sent = TIRO_SendMessageToQueue(TIRO_TETHER_CONS_UPD_THREAD_NAME, TIRO_APP_NAME,
                                                    ETIRO_TCU_KoraPPktAvailable, sizeof packet, &packet);
    if (sent == FWK_SUCCESS) {
        // Only a packet that is in work holds the next ones back: a lost one would hold them for ever.
        g_bDeferMessage = true;
        TIRO_LOG(kZoneInfo, "Success: ODL+Manifest availability sent to %s", TIRO_TETHER_CONS_UPD_THREAD_NAME);
    } else {
        TIRO_LOG(kZoneError, "Error: ODL+Manifest availability not sent to %s", TIRO_TETHER_CONS_UPD_THREAD_NAME);
    }
    TIRO_LOG(kZoneTrace, "-");
    return sent;
}

eFwkStatus TIRO_TETHER_BinaryPackageAvilable(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    TetherChunkMessage chunk{};  // a shorter message leaves the rest zero
    if (FwkGetMsgData(hApp, &chunk, sizeof chunk) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "Didn't get message from Tether for Downloaded package availability");
        return FWK_FAILURE;
    }
    TIRO_LOG(kZoneInfo, "TIRO Tether: Binary [chunck] copied callback received from Tether");
    // The install thread hears the name whole or not at all: a cut name would be another file.
    if (!Terminated(chunk.name) || std::strlen(chunk.name) >= TIRO_TETHER_CHUNK_NAME_BYTES) {
        TIRO_LOG(kZoneError, "Chunk dropped: its package name does not fit %u bytes",
                 static_cast<unsigned>(TIRO_TETHER_CHUNK_NAME_BYTES));
        return FWK_FAILURE;
    }
    char name[TIRO_TETHER_CHUNK_NAME_BYTES] = {};
    std::memcpy(name, chunk.name, std::strlen(chunk.name));
    // The install thread reads the counters of this chunk when its message arrives.
    AccountChunk(chunk);
    const eFwkStatus sent = TIRO_SendMessageToQueue(TIRO_INSTALL_THREAD_NAME, TIRO_APP_NAME,
                                                    ETIRO_Installer_TetherChunkCopied, sizeof name, name);
    if (sent == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Success: Send Message download packge chunk is started to TIRO_INSTALL_THREAD_NAME");
    } else {
        TIRO_LOG(kZoneError, "Error: Send Message download packge chunk is started to TIRO_INSTALL_THREAD_NAME");
    }
    TIRO_LOG(kZoneTrace, "-");
    return sent;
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
    uint32_t length = 0;
    if (FwkGetMsgLength(hApp, &length) != FWK_SUCCESS || length != kUnregistrationBytes) {
        TIRO_LOG(kZoneError, "FwkGetMsgLength fail");
        return FWK_FAILURE;
    }
    uint32_t appId = 0;
    if (FwkGetMsgData(hApp, &appId, sizeof(appId)) != FWK_SUCCESS) {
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
