#include "inventory/outbound_requests.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/config.h"
#include "common/msgq.h"
#include "common/tiro_messages.h"
#include "platform/fwk.h"
#include "platform/nslog.h"

namespace {
const unsigned kZoneTrace = 11;
const unsigned kZoneInfo = 29;
const unsigned kZoneError = 31;

// The answer to the writer's one DID request outstanding, handed over by the main thread. All of
// it is guarded by g_mutex_dil_seq: the writer clears the flag and records the AppID before it
// sends, the main thread stores the answer, sets the flag and signals, the writer copies it out
// before unlocking.
std::mutex g_mutex_dil_seq;
std::condition_variable g_cond_dil_seq;
bool g_dil_answer_ready = false;
bool g_did_outstanding = false;
uint32_t g_did_outstanding_appid = 0;
uint8_t resp_did_value[TIRO_OUTBOUND_DATA_MAX];
uint32_t OBbuff_length = 0;
// AppIDs of DID requests whose wait ran out: their late answer, whatever it says, is dropped
// rather than taken for a presence or trouble-code answer. A few are enough: one per wait.
std::vector<uint32_t> g_expired_appids;
constexpr size_t kExpiredKept = 32;

// Takes appId out of the expired ones; true when it was there. Under g_mutex_dil_seq.
bool TakeExpired(uint32_t appId) {
    const auto it = std::find(g_expired_appids.begin(), g_expired_appids.end(), appId);
    if (it == g_expired_appids.end()) return false;
    g_expired_appids.erase(it);
    return true;
}

// Sends one 3-byte UDS request; the diagnostic client's result (0 sent).
int32_t SendUdsRequest(uint8_t target, uint8_t service, uint8_t b1, uint8_t b2, uint32_t appId) {
    VSOutboundDiagRequest request{};
    request.ADataBufferLength = 3;
    request.SourceAddress = TIRO_HEAD_UNIT_ADDRESS;
    request.TargetAddress = target;
    request.ADataBuffer[0] = service;
    request.ADataBuffer[1] = b1;
    request.ADataBuffer[2] = b2;
    VSOutboundDiagContext context{};
    std::strncpy(context.ReplyQueueName, TIRO_APP_NAME, sizeof context.ReplyQueueName - 1);
    context.AppID = appId;
    return sendOutboundDiagRequestfromApptoDiag(&request, &context);
}

uint8_t LowByte(uint32_t v) { return static_cast<uint8_t>(v & 0xFF); }
uint8_t HighByte(uint16_t v) { return static_cast<uint8_t>(v >> 8); }

bool IsDataBlobAppID(uint32_t appId) {
    for (uint16_t did : TIRO_DATA_BLOB_DIDS)
        if (TIRO_DataBlobAppID(did) == appId) return true;
    return false;
}

// The configured bound of one DID wait; the default for a value that is not a positive number.
std::chrono::seconds DidAnswerTimeout() {
    const TiroConfig* config = Obj_tiro_koraconfig.load();
    const int32_t secs = config != nullptr ? config->did_answer_timeout : TiroConfig::kDefaultDidAnswerTimeout;
    return std::chrono::seconds(secs > 0 ? secs : TiroConfig::kDefaultDidAnswerTimeout);
}

// What became of an answer that is not a data-blob value.
enum class DidAnswer { kHandedOver, kLate, kOther };

// One decision under g_mutex_dil_seq, so that the writer cannot ask for the same DID again in
// between and let a late answer through as a presence or trouble-code answer. An answer carrying
// the AppID of the DID request outstanding is handed over: its data for a positive answer, an
// empty value for a refusal (7F) or a failed Status. An answer to a wait that ran out is taken out
// of the expired ones and dropped. Any other answer touches nothing.
DidAnswer TakeDidAnswer(const VSOutboundDiagResponsetoApp& answer) {
    std::lock_guard<std::mutex> lock(g_mutex_dil_seq);
    if (!g_did_outstanding || g_did_outstanding_appid != answer.AppID)
        return TakeExpired(answer.AppID) ? DidAnswer::kLate : DidAnswer::kOther;
    const bool failed = answer.Status != TIRO_OUTBOUND_STATUS_OK ||
                        (answer.ADataBufferLength > 0 && answer.ADataBuffer[0] == TIRO_UDS_NEGATIVE);
    if (failed) {
        std::memset(resp_did_value, 0, sizeof resp_did_value);
        OBbuff_length = 0;
        TIRO_LOG(kZoneInfo, "DID info is not received");
    } else {
        std::memcpy(resp_did_value, answer.ADataBuffer, answer.ADataBufferLength);
        OBbuff_length = answer.ADataBufferLength;
        TIRO_LOG(kZoneInfo, "DID info is received");
    }
    g_did_outstanding = false;
    g_dil_answer_ready = true;
    g_cond_dil_seq.notify_all();
    return DidAnswer::kHandedOver;
}

void Forward(uint32_t id, const VSOutboundDiagResponsetoApp& answer) {
    if (TIRO_SendMessageToQueue(TIRO_DIL_THREAD_NAME, TIRO_APP_NAME, id, sizeof answer, &answer) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Success: Sent the message [ID %x] from %s to %s successfully", id, TIRO_APP_NAME,
                 TIRO_DIL_THREAD_NAME);
    } else {
        TIRO_LOG(kZoneError, "Success: Sending message [ID %x] from %s to %s was unsuccessful", id, TIRO_APP_NAME,
                 TIRO_DIL_THREAD_NAME);
    }
}

void LogTroubleCodes(const VSOutboundDiagResponsetoApp& answer) {
    TIRO_LOG(kZoneInfo, "Got response for DTC's in ECU");
    const uint32_t count = TIRO_DtcCount(answer.ADataBufferLength);
    for (uint32_t i = 0; i < count; ++i) TIRO_LOG(kZoneInfo, "DTC %d Data = %X", static_cast<int>(i), TIRO_DtcAt(answer, i));
}

// What the main thread does with an answer that is not the awaited DID value.
enum class Route { kPresence, kTroubleCodes, kDataBlob, kUnawaitedValue };

Route Classify(const VSOutboundDiagResponsetoApp& a) {
    if (IsDataBlobAppID(a.AppID)) return Route::kDataBlob;
    const uint8_t* d = a.ADataBuffer;  // zero beyond the length
    switch (d[0]) {
        case TIRO_UDS_NEGATIVE:
            // The ECU answered, though it refused: a presence or a trouble-code answer.
            if (d[1] == TIRO_UDS_READ_DID) return Route::kPresence;
            if (d[1] == TIRO_UDS_READ_DTC) return Route::kTroubleCodes;
            break;
        case TIRO_UDS_READ_DID_POSITIVE:
        case TIRO_UDS_READ_DID:
            if (d[1] == HighByte(TIRO_PRESENCE_DID) && d[2] == LowByte(TIRO_PRESENCE_DID)) return Route::kPresence;
            return Route::kUnawaitedValue;
        case TIRO_UDS_READ_DTC_POSITIVE:
        case TIRO_UDS_READ_DTC:
            return Route::kTroubleCodes;
        default:
            break;
    }
    return a.Status == TIRO_OUTBOUND_STATUS_NO_ANSWER ? Route::kPresence : Route::kUnawaitedValue;
}
}  // namespace

uint32_t TIRO_DtcAt(const VSOutboundDiagResponsetoApp& answer, uint32_t i) {
    const uint8_t* p = answer.ADataBuffer + TIRO_DTC_FIRST + TIRO_DTC_SIZE * i;
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

int32_t TIRO_CheckECUAvilability(uint32_t ecuId) {
    if (SendUdsRequest(LowByte(ecuId), TIRO_UDS_READ_DID, HighByte(TIRO_PRESENCE_DID), LowByte(TIRO_PRESENCE_DID),
                       ecuId) != 0) {
        TIRO_LOG(kZoneError, "Error in sending availability check for ECU %x", ecuId);
        return FWK_FAILURE;
    }
    TIRO_LOG(kZoneInfo, "Success in sending availability check for ECU %x", ecuId);
    return FWK_SUCCESS;
}

int32_t TIRO_GetDTCforECU(uint32_t ecuId) {
    if (SendUdsRequest(LowByte(ecuId), TIRO_UDS_READ_DTC, TIRO_UDS_DTC_BY_STATUS_MASK, TIRO_UDS_DTC_STATUS_MASK,
                       ecuId) != 0) {
        TIRO_LOG(kZoneError, "Unable to send sendOutboundDiagRequestfromApptoDiag()");
        return FWK_FAILURE;
    }
    TIRO_LOG(kZoneInfo, "Sucess in sending sendOutboundDiagRequestfromApptoDiag()");
    return FWK_SUCCESS;
}

void SendReqtoOBforBlobValues() {
    for (uint16_t did : TIRO_DATA_BLOB_DIDS) {
        const uint32_t appId = TIRO_DataBlobAppID(did);
        if (SendUdsRequest(TIRO_HEAD_UNIT_ADDRESS, TIRO_UDS_READ_DID, HighByte(did), LowByte(did), appId) != 0) {
            TIRO_LOG(kZoneError, "(sendOutboundDiagRequestfromApptoDiag Error for AppID [Sent for Data Blob] = %x)",
                     appId);
        } else {
            TIRO_LOG(kZoneInfo, "(sendOutboundDiagRequestfromApptoDiag Success for AppID [Sent for Data Blob] = %x)",
                     appId);
        }
    }
}

int32_t TIRO_SendDIDRequest(uint32_t ecuId, uint16_t did) {
    {
        std::lock_guard<std::mutex> lock(g_mutex_dil_seq);
        g_dil_answer_ready = false;
        g_did_outstanding = true;
        g_did_outstanding_appid = did;
        TakeExpired(did);  // asked again: its answer is awaited once more
    }
    if (SendUdsRequest(LowByte(ecuId), TIRO_UDS_READ_DID, HighByte(did), LowByte(did), did) != 0) {
        std::lock_guard<std::mutex> lock(g_mutex_dil_seq);
        g_did_outstanding = false;
        TIRO_LOG(kZoneError, "(sendOutboundDiagRequestfromApptoDiag Error)");
        return FWK_FAILURE;
    }
    return FWK_SUCCESS;
}

uint32_t TIRO_AwaitDIDValue(uint8_t* copy, size_t capacity) {
    std::unique_lock<std::mutex> lock(g_mutex_dil_seq);
    if (!g_dil_answer_ready && g_did_outstanding) {
        const uint32_t appId = g_did_outstanding_appid;
        const std::chrono::seconds bound = DidAnswerTimeout();
        if (!g_cond_dil_seq.wait_for(lock, bound, [] { return g_dil_answer_ready; })) {
            g_did_outstanding = false;
            if (g_expired_appids.size() >= kExpiredKept) g_expired_appids.erase(g_expired_appids.begin());
            g_expired_appids.push_back(appId);
            TIRO_LOG(kZoneError, "No answer for DID %x within %lld seconds; its value stays empty", appId,
                     static_cast<long long>(bound.count()));
            return 0;
        }
    }
    if (!g_dil_answer_ready) return 0;  // nothing was sent
    const uint32_t length = static_cast<uint32_t>(std::min<size_t>(OBbuff_length, capacity));
    if (copy != nullptr && length > 0) std::memcpy(copy, resp_did_value, length);
    return copy != nullptr ? length : 0;
}

eFwkStatus TIRO_Response_for_Outbound_Data(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    VSOutboundDiagResponsetoApp answer{};
    uint32_t received = 0;
    if (FwkGetMsgLength(hApp, &received) != FWK_SUCCESS ||
        FwkGetMsgData(hApp, &answer, static_cast<uint32_t>(sizeof answer)) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "Message not received");
        return FWK_SUCCESS;
    }
    // The length is believed only as far as the record holds it and the bytes arrived; everything
    // below copies, logs and counts this clamped length.
    const size_t header = offsetof(VSOutboundDiagResponsetoApp, ADataBuffer);
    const size_t arrived = received > header ? std::min<size_t>(received - header, TIRO_OUTBOUND_DATA_MAX) : 0;
    answer.ADataBufferLength = static_cast<uint16_t>(std::min<size_t>(answer.ADataBufferLength, arrived));
    // Nothing beyond the length is read, classified or forwarded.
    std::memset(answer.ADataBuffer + answer.ADataBufferLength, 0, TIRO_OUTBOUND_DATA_MAX - answer.ADataBufferLength);

    if (!IsDataBlobAppID(answer.AppID)) {
        const DidAnswer taken = TakeDidAnswer(answer);
        if (taken == DidAnswer::kHandedOver) return FWK_SUCCESS;
        if (taken == DidAnswer::kLate) {
            TIRO_LOG(kZoneInfo, "DID answer for AppID %x came after its wait ended; dropped", answer.AppID);
            return FWK_SUCCESS;
        }
    }
    switch (Classify(answer)) {
        case Route::kPresence:
            Forward(TIRO_OB_FWD_DID_MESSAGE, answer);
            break;
        case Route::kTroubleCodes:
            LogTroubleCodes(answer);
            Forward(TIRO_OB_FWD_DTC_MESSAGE, answer);
            break;
        case Route::kDataBlob:
            Forward(TIRO_OB_FWD_DBDID_MESSAGE, answer);
            break;
        case Route::kUnawaitedValue:
            TIRO_LOG(kZoneInfo, "DID answer for AppID %x is not awaited; dropped", answer.AppID);
            break;
    }
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}
