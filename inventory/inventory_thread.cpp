// The inventory request thread: requesters queued once each, one generation at a time (an encoded
// inventory of the cache reused, or the vehicle interrogated and the document written), a failed
// generation tried again twice, and every requester answered with the one result.
#include "inventory/inventory_thread.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "common/config.h"
#include "common/file_utils.h"
#include "common/module_state.h"
#include "common/msgq.h"
#include "common/tiro_messages.h"
#include "inventory/data_blob.h"
#include "inventory/dil_document.h"
#include "inventory/dil_encoding.h"
#include "inventory/dil_request.h"
#include "inventory/ecu_presence.h"
#include "inventory/outbound_requests.h"
#include "platform/files.h"
#include "platform/io.h"
#include "platform/mc.h"
#include "platform/nslog.h"

// Serves one queue from a loop, taking each message to its end before the next. A request joins
// m_requests and starts a generation if none runs; the generation either finds a stored document
// or sends requests to the ECUs and returns to the loop, where their answers arrive as further
// messages. The outcome is posted to the same queue, and OnResult then tries again or answers the
// waiting sources. The phase flags g_isEcuporcessComplete and g_isDTCprocessforallECUComplete are
// shared with the ECU presence code and decide how an answer is taken and when the document is
// written.
std::atomic<int> g_Isdil_generated{0};

namespace {
const unsigned kZoneTrace = 11;
const unsigned kZoneInfo = 29;
const unsigned kZoneError = 31;

// Counts attempts, not repeats: OnResult raises m_retries after a failure and goes on while it is
// below 3, so failures 1 and 2 lead to a new attempt and failure 3 to the negative answer.
const uint8_t kMaxAttempts = 3;

// Guards g_createHook, since a std::function must not be assigned in one thread while another
// copies it.
std::mutex g_createHookMutex;
TiroCreateDILHook g_createHook;

// The hook is copied under the lock and called outside it, so a slow writer does not hold up
// TIRO_SetCreateDILHook, and a hook may set another one without locking the mutex twice. The
// caller takes 0 as success.
int CreateDIL(ODLParseResult* odl) {
    TiroCreateDILHook hook;
    {
        std::lock_guard<std::mutex> lock(g_createHookMutex);
        hook = g_createHook;
    }
    return hook ? hook(odl) : TIRO_CreateDIL(odl);
}

// Where the answer of each requester goes.
struct AnswerRoute {
    uint8_t source;
    const char* destination;
    const char* sender;
    uint32_t msgId;
    bool withData;  // DILResponseData, or no payload
};
// SendAnswer uses the first row that matches, so a second row for the same source would have no
// effect. A new kind of requester needs its row here to get an answer.
const AnswerRoute kAnswerRoutes[] = {
    {etiro_cu_trigger_dil_req, TIRO_MGR_THREAD_NAME, TIRO_DIL_THREAD_NAME, TIRO_DIL_RESP, true},
    {etiro_user_sel_cu_dil_req, TIRO_MGR_THREAD_NAME, TIRO_DIL_THREAD_NAME, TIRO_DIL_RESP, true},
    {etiro_utility_dil_req, TIRO_APP_NAME, TIRO_APP_NAME, TIRO_UTIL_GEN_DIL_RESP, false},
    {etiro_genarate_dil_to_post_req, TIRO_MGR_THREAD_NAME, TIRO_DIL_THREAD_NAME, TIRO_POST_DIL_RESP, true},
    {etiro_genarate_dil_to_8gb_autotrigger, TIRO_MGR_THREAD_NAME, TIRO_DIL_THREAD_NAME, TIRO_DIL_RESP, true},
};

// A failed send is logged and not repeated, since AnswerAll takes the source off the list either
// way.
void SendAnswer(uint8_t source, uint8_t status) {
    TIRO_LOG(kZoneInfo, "Sending response status %d to %d", static_cast<int>(status), static_cast<int>(source));
    for (const AnswerRoute& route : kAnswerRoutes) {
        if (route.source != source) continue;
        const DILResponseData answer{source, status};
        // A route without data sends length 0 and a null pointer: for etiro_utility_dil_req the
        // message id alone is the answer and no status travels with it.
        const bool sent = TIRO_SendMessageToQueue(route.destination, route.sender, route.msgId,
                                                  route.withData ? sizeof(answer) : 0,
                                                  route.withData ? &answer : nullptr) == FWK_SUCCESS;
        TIRO_LOG(sent ? kZoneInfo : kZoneError,
                 sent ? "Message Sent: DIL response from %s to %s [ID %x] to source %d"
                      : "Message couldn't send: DIL response from %s to %s [ID %x] to source %d",
                 route.sender, route.destination, static_cast<unsigned>(route.msgId), static_cast<int>(source));
        return;
    }
}

// The configuration is read at each call, so a changed value applies from the next wait. Zero and
// negative values give the default, because a deadline set to the present moment would end the
// generation as failed at once.
std::chrono::seconds EcuAnswerTimeout() {
    const TiroConfig* config = Obj_tiro_koraconfig.load();
    const int32_t secs = config != nullptr ? config->ecu_answer_timeout : TiroConfig::kDefaultEcuAnswerTimeout;
    return std::chrono::seconds(secs > 0 ? secs : TiroConfig::kDefaultEcuAnswerTimeout);
}

// The answer's data are those of the presence request: DID D100, answered or echoed.
bool CarriesPresenceDid(const VSOutboundDiagResponsetoApp& answer) {
    // The length is tested first, so bytes beyond a short answer are not compared. For DID D100
    // the second byte must be D1 and the third 00; a negative response, which starts with 7F in
    // UDS, does not match.
    const uint8_t* d = answer.ADataBuffer;
    return answer.ADataBufferLength >= 3 && (d[0] == TIRO_UDS_READ_DID_POSITIVE || d[0] == TIRO_UDS_READ_DID) &&
           d[1] == (TIRO_PRESENCE_DID >> 8) && d[2] == (TIRO_PRESENCE_DID & 0xFF);
}

}  // namespace

// Takes effect at the next CreateDIL; a call already running goes on with its own copy.
void TIRO_SetCreateDILHook(TiroCreateDILHook hook) {
    std::lock_guard<std::mutex> lock(g_createHookMutex);
    g_createHook = std::move(hook);
}

// An XML document is encoded first, and then the JSON file alone decides. A failed encoding is
// therefore only logged, and a JSON file without its XML is enough for reuse.
int TIRO_Chk_DIL_Avilability() {
    if (TIRO_IsFilePresent(TIRO_DIL_XML_PATH) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "DIL %s is already present, using the same", TIRO_DIL_XML_PATH);
        if (DIL_TO_JSON() != FWK_SUCCESS) TIRO_LOG(kZoneError, "Error in Creating json msg\n");
    }
    if (TIRO_IsFilePresent(TIRO_DIL_JSON_PATH) == FWK_SUCCESS) {
        std::string text;
        if (plat::ReadStoredFile(TIRO_DIL_JSON_PATH, text)) {
            TIRO_SetJsonMsg(text);
            return 0;
        }
        // A file that cannot be read is no inventory to reuse.
        TIRO_LOG(kZoneError, "File %s couldn't be read", TIRO_DIL_JSON_PATH);
    }
    TIRO_LOG(kZoneInfo, "Need to create New Encoded[Base64] DIL");
    g_Isdil_generated = 0;
    return -2;
}

// If memory is short, m_odl stays null instead of throwing; TIRO_Parse_ODL refuses a null result
// with -2, so a generation then fails in the ordinary way before m_odl is dereferenced.
DILRequestHandler::DILRequestHandler(HMCRECEIVER receiver)
    : m_receiver(receiver),
      m_odl(new (std::nothrow) ODLParseResult()),
      m_data(new uint8_t[kReceiveBufferSize]) {
    if (!m_odl) TIRO_LOG(kZoneError, "Error in creating object: odl_parsing");
}

// Frees the handler's own buffers but does not close m_receiver, which was handed in by the
// caller.
DILRequestHandler::~DILRequestHandler() = default;

// Receives only the head of the message, with no payload buffer. The handler fetches the payload
// with McGetData once the id tells which record to expect, and an oversized message can be dropped
// before that.
bool DILRequestHandler::ServeNext() {
    char src[FWK_NAME_MAX] = {};
    uint32_t msgId = 0;
    eFwkStatus got;
    if (m_awaitingAnswers) {
        // The deadline is a fixed point in time, so messages that are not awaited answers do not
        // renew it: with 30 s allowed and a request served after 10 s, the next wait lasts 20 s.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_answerDeadline -
                                                                                std::chrono::steady_clock::now());
        // A passed deadline must not reach the cast: -1 ms as uint32_t would be a wait of
        // 4294967295 ms, about 49 days. Less than a whole millisecond is cut to 0 and counts as
        // passed.
        got = left.count() > 0 ? McReceiveTimed(m_receiver, src, sizeof(src), &msgId, nullptr, 0,
                                                static_cast<uint32_t>(left.count()))
                               : 1;
        // 1 stands for a wait that ran out, and also for one not begun because the deadline had
        // passed. The receiver still works, hence true.
        if (got == 1) {
            EndSilentGeneration();
            return true;
        }
    } else {
        got = McReceive(m_receiver, src, sizeof(src), &msgId, nullptr, 0);
    }
    if (got != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "Error: in receing the message");
        return false;
    }
    const uint32_t length = McGetLength(m_receiver);
    if (length > kReceiveBufferSize) {
        // Its fields would have to be guessed from a cut copy.
        TIRO_LOG(kZoneError, "Message [ID %x] from %s dropped: %u bytes, more than %u", static_cast<unsigned>(msgId),
                 src, static_cast<unsigned>(length), static_cast<unsigned>(kReceiveBufferSize));
        return true;
    }
    switch (msgId) {
        // Comes from requesters and also from OnResult, which posts it to start another attempt.
        case TIRO_DIL_REQ:
            OnRequest();
            break;
        // Both ids share one handler because the id alone does not settle which phase an answer
        // belongs to.
        case TIRO_OB_FWD_DID_MESSAGE:
        case TIRO_OB_FWD_DTC_MESSAGE:
            OnEcuAnswer(msgId);
            break;
        case TIRO_OB_FWD_DBDID_MESSAGE:
            OnDataBlobAnswer();
            break;
        case TIRO_MANAGE_DIL_RESP:
            OnResult();
            break;
        default:
            TIRO_LOG(kZoneInfo, "Message [ID %x] from %s is not handled here", static_cast<unsigned>(msgId), src);
            break;
    }
    return true;
}

void DILRequestHandler::OnRequest() {
    uint32_t length = 0;
    const eFwkStatus got = McGetData(m_receiver, m_data.get(), kReceiveBufferSize, &length);
    if (got != FWK_SUCCESS || length == 0) {
        TIRO_LOG(kZoneError, "No data received for TIRO_DIL_REQ [unknown source] - Status(%d)",
                 static_cast<int>(got != FWK_SUCCESS ? got : FWK_FAILURE));
        return;
    }
    const uint8_t source = m_data[0];
    // A retry posted by OnResult carries a source that is still listed. It is found here, not
    // added again, and goes on to start the next attempt.
    if (std::find(m_requests.begin(), m_requests.end(), source) != m_requests.end()) {
        TIRO_LOG(kZoneInfo, "DIL request List already contains request from src %d.Hence not adding it to the list",
                 static_cast<int>(source));
    } else {
        m_requests.push_back(source);
    }
    // The source is listed before this check, so a request that comes during a generation shares
    // its result.
    if (m_inProgress) {
        TIRO_LOG(kZoneInfo, "DOZOZO:: DIL generation already in progress");
        return;
    }
    StartGeneration();
}

// Needs a non-empty list, which OnRequest ensures. The oldest source gives its name to the
// generation, even when a newer request set it off.
void DILRequestHandler::StartGeneration() {
    m_generationSource = m_requests.front();
    TIRO_LOG(kZoneInfo, "Current DIL will be generated for source %d", static_cast<int>(m_generationSource));
    m_inProgress = true;
    if (TIRO_Chk_DIL_Avilability() == 0) {
        TIRO_LOG(kZoneInfo, "DOZOZO:: Already Encoded[Base64] DIL is present, using the same");
        // EndGeneration is not run for a reused inventory, so the flag stays 1 while the result is
        // delivered.
        g_Isdil_generated = 1;
        PostResult(m_generationSource, 1);
        return;
    }
    TIRO_LOG(kZoneInfo, "DOZOZO:: Create New Encoded[Base64] DIL");
    // Answers of an earlier generation that ended without them must not count here.
    TIRO_ResetECUPhases();
    // Sends the presence requests while it reads, so the phases must be reset before it. Answers
    // that come in meanwhile stay in the queue until ServeNext runs again, and by then
    // m_awaitingAnswers is set.
    if (TIRO_Parse_ODL(m_odl.get()) != 0) {
        TIRO_LOG(kZoneError, "DOZOZO:: Error in parsing ODL");
        // Nothing was asked, so nothing would ever end the generation: it fails at once.
        PostResult(m_generationSource, 0);
        return;
    }
    TIRO_LOG(kZoneInfo, "DOZOZO:: ODL Parsing is success");
    // ecuCount is the number of requests sent, not of nodes listed: three nodes whose requests
    // could not be sent also give 0.
    if (m_odl->ecuCount == 0) {
        // No presence request went out: no ECU is present, both phases are complete.
        g_isEcuporcessComplete = 1;
        g_isDTCprocessforallECUComplete = 1;
        CompleteGeneration();
        return;
    }
    m_awaitingAnswers = true;
    RestartAnswerWait();
}

void DILRequestHandler::RestartAnswerWait() {
    // steady_clock keeps the wait at its length when the system time is changed during it.
    m_answerDeadline = std::chrono::steady_clock::now() + EcuAnswerTimeout();
}

// Success with length 0 counts as a failure and is logged as FWK_FAILURE. failureLine is used as a
// format and must hold exactly one %d. Zeroing keeps the fields behind a shorter record at 0.
bool DILRequestHandler::TakeAnswer(VSOutboundDiagResponsetoApp* answer, const char* failureLine) {
    std::memset(answer, 0, sizeof(*answer));
    uint32_t length = 0;
    const eFwkStatus got = McGetData(m_receiver, answer, sizeof(*answer), &length);
    if (got == FWK_SUCCESS && length != 0) return true;
    TIRO_LOG(kZoneError, failureLine, static_cast<int>(got != FWK_SUCCESS ? got : FWK_FAILURE));
    return false;
}

void DILRequestHandler::OnEcuAnswer(uint32_t msgId) {
    VSOutboundDiagResponsetoApp answer;
    if (!TakeAnswer(&answer, "No data recieved from OB for D100/DTC = Status(%d)")) return;
    if (!m_awaitingAnswers) {
        // A late answer of a generation that has ended would disturb the counts of the next.
        TIRO_LOG(kZoneError, "Answer [ID %x] of ECU %x outside a DIL generation dropped",
                 static_cast<unsigned>(msgId), static_cast<unsigned>(answer.AppID));
        return;
    }
    // Once every presence answer is counted, what comes forwarded as a presence answer belongs to
    // the trouble-code phase (a failed trouble-code request comes back with Status 2), unless it
    // carries the presence DID itself (a node listed twice answers twice). Before that a
    // trouble-code answer keeps its kind, since a present ECU's codes can come before the last
    // presence answer.
    if (msgId == TIRO_OB_FWD_DTC_MESSAGE || (g_isEcuporcessComplete == 1 && !CarriesPresenceDid(answer))) {
        TIRO_DecodeOBbuf_UpdateDTCforECUs(&answer, m_odl.get());
    } else {
        TIRO_ProcessECUAvilability(&answer, m_odl.get());
    }
    // Each awaited answer gives a full new wait, so the bound limits the silence between answers
    // and not the whole generation: with 30 s, answers 20 s apart keep it going.
    if (g_isDTCprocessforallECUComplete == 1) {
        CompleteGeneration();
    } else {
        RestartAnswerWait();
    }
}

void DILRequestHandler::CompleteGeneration() {
    m_awaitingAnswers = false;
    uint8_t status = 0;
    // The writer runs on this thread, so further messages stay in the queue until it returns.
    if (CreateDIL(m_odl.get()) == 0) {
        TIRO_LOG(kZoneInfo, "DOZOZO:: DIL creation is success");
        status = 1;
    } else {
        TIRO_LOG(kZoneError, "DOZOZO:: Error in creating DIL");
    }
    EndGeneration(status);
}

// Counts as a failed attempt like the others, so a silent vehicle can take three full waits, 90 s
// at a bound of 30 s, before the requesters hear of it.
void DILRequestHandler::EndSilentGeneration() {
    TIRO_LOG(kZoneError, "DOZOZO:: No answer from the vehicle for %d s; DIL generation for source %d failed",
             static_cast<int>(EcuAnswerTimeout().count()), static_cast<int>(m_generationSource));
    m_awaitingAnswers = false;
    EndGeneration(0);
}

void DILRequestHandler::EndGeneration(uint8_t status) {
    g_Isdil_generated = 0;
    TIRO_ResetECUPhases();
    PostResult(m_generationSource, status);
}

// Not tied to m_awaitingAnswers: these values are taken outside a generation too, and they do not
// move the answer deadline.
void DILRequestHandler::OnDataBlobAnswer() {
    VSOutboundDiagResponsetoApp answer;
    if (TakeAnswer(&answer, "DOZOZO:: Failed to get  diagnostic data (VSOutboundDiagResponsetoApp)! - Status(%d)"))
        TIRO_Process_DataBolb_Status(&answer);
}

// Posting instead of calling OnResult lets the current handler finish first, so a new attempt
// starts from the loop and not nested inside the failed one.
void DILRequestHandler::PostResult(uint8_t source, uint8_t status) {
    const DILResponseData result{source, status};
    if (TIRO_SendMessageToQueue(TIRO_DIL_THREAD_NAME, TIRO_DIL_THREAD_NAME, TIRO_MANAGE_DIL_RESP, sizeof(result),
                                &result) != FWK_SUCCESS)
        TIRO_LOG(kZoneError, "Failed to Post the message back to dil thread [TIRO_MANAGE_DIL_RESP]");
}

void DILRequestHandler::OnResult() {
    if (!m_inProgress) {
        // Only a generation posts its result; without one there is nobody to answer for it.
        TIRO_LOG(kZoneError, "TIRO_MANAGE_DIL_RESP without a DIL generation dropped");
        return;
    }
    DILResponseData result;
    uint32_t length = 0;
    const eFwkStatus got = McGetData(m_receiver, &result, sizeof(result), &length);
    // A shorter record would leave the status unset, so it is refused.
    if (got != FWK_SUCCESS || length < sizeof(result)) {
        TIRO_LOG(kZoneError, "No data received for TIRO_MANAGE_DIL_RESP [unknown destination] - Status(%d)",
                 static_cast<int>(got != FWK_SUCCESS ? got : FWK_FAILURE));
        return;
    }
    // Here 0 means failure, the opposite of the int results of CreateDIL and TIRO_Parse_ODL.
    if (result.status != 0) {
        TIRO_LOG(kZoneInfo,
                 "DIL generation was successful for the source %d.Hence positive response will be posted to all "
                 "other sources",
                 static_cast<int>(result.source));
        AnswerAll(result.status);
        return;
    }
    ++m_retries;
    if (m_retries < kMaxAttempts) {
        TIRO_LOG(kZoneInfo,
                 "DIL generation was unsuccessful for the source %d.Hence retrying DIL generation for the %d time",
                 static_cast<int>(result.source), static_cast<int>(m_retries));
        // Must be cleared, or OnRequest would turn the posted request away. The list and m_retries
        // are kept, so the requesters stay queued and the count of failures goes on.
        m_inProgress = false;
        if (TIRO_SendMessageToQueue(TIRO_DIL_THREAD_NAME, TIRO_DIL_THREAD_NAME, TIRO_DIL_REQ, sizeof(result.source),
                                    &result.source) != FWK_SUCCESS)
            TIRO_LOG(kZoneError, "Message couldn't send: DIL request to DIL thread from source %d",
                     static_cast<int>(result.source));
        return;
    }
    TIRO_LOG(kZoneError,
             "DIL generation was unsuccessful for the source %d after max retry.Sending negative response to all "
             "other sources",
             static_cast<int>(result.source));
    AnswerAll(0);
}

// A request still in the queue is not on the list yet, so it starts a generation of its own
// afterwards. Resetting m_retries gives that one its full three attempts.
void DILRequestHandler::AnswerAll(uint8_t status) {
    while (!m_requests.empty()) {
        SendAnswer(m_requests.front(), status);
        m_requests.pop_front();
    }
    TIRO_LOG(kZoneInfo, "DIL generation response message sent to all the sources.Hence list will be cleared");
    m_inProgress = false;
    m_retries = 0;
}

void* TIRO_Handle_ReqstDil(void*) {
    TIRO_LOG(kZoneTrace, "+");
    HMCRECEIVER receiver = McOpenReceiver(TIRO_DIL_THREAD_NAME);
    if (receiver == nullptr) {
        TIRO_LOG(kZoneError, "Error: Creating receiving handle");
        return nullptr;
    }
    DILRequestHandler handler(receiver);
    // The receiver is this thread's alone and never closed, so a failed receive is only repeated.
    for (;;) handler.ServeNext();
}
