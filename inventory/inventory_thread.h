// The inventory request thread "TiroDILReqHandlerThread": takes inventory requests (TIRO_DIL_REQ)
// and ECU answers from the queue of its own name, runs one inventory generation at a time, and
// answers every requester queued meanwhile with the one result when the generation ends.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "inventory/odl_document.h"
#include "inventory/outbound_requests.h"
#include "platform/fwk_types.h"

// 1 while the current generation reuses an encoded inventory, 0 while it builds a new one.
extern std::atomic<int> g_Isdil_generated;

// 0 when an encoded inventory is ready for reuse and json_msg holds it (an existing
// "Interrogator_Log.xml" is encoded afresh first); -2 when a new one must be built.
int TIRO_Chk_DIL_Avilability();

// Thread body; the argument (the zero-filled 8-byte block start-up hands over) is not used. Owns
// the queue "TiroDILReqHandlerThread" for the life of the process; returns only when the queue
// cannot be opened.
void* TIRO_Handle_ReqstDil(void* arg);

// Tests replace the inventory writer of a generation with one that succeeds or fails on demand; an
// empty function restores TIRO_CreateDIL.
using TiroCreateDILHook = std::function<int(ODLParseResult* odl)>;
void TIRO_SetCreateDILHook(TiroCreateDILHook hook);

// The thread's state and its handling of one message. Only the thread that serves the receiver
// touches it.
class DILRequestHandler {
public:
    // The largest message the thread takes: an ECU answer record.
    static constexpr uint32_t kReceiveBufferSize = 4111;

    explicit DILRequestHandler(HMCRECEIVER receiver);
    ~DILRequestHandler();
    DILRequestHandler(const DILRequestHandler&) = delete;
    DILRequestHandler& operator=(const DILRequestHandler&) = delete;

    // Takes the next message and handles it; while a generation awaits ECU answers, a wait that
    // reaches the configured answer bound ends the generation as failed instead. False when the
    // receive failed (on this platform: the receiver was closed), true otherwise.
    bool ServeNext();

private:
    void OnRequest();
    void OnEcuAnswer(uint32_t msgId);
    void OnDataBlobAnswer();
    void OnResult();
    void StartGeneration();
    void CompleteGeneration();
    void EndSilentGeneration();
    void EndGeneration(uint8_t status);
    // Takes the answer record of the message received into a zeroed record; false (logged with
    // the status) when there is none.
    bool TakeAnswer(VSOutboundDiagResponsetoApp* answer, const char* failureLine);
    void AnswerAll(uint8_t status);
    void PostResult(uint8_t source, uint8_t status);
    void RestartAnswerWait();

    HMCRECEIVER m_receiver;
    std::unique_ptr<ODLParseResult> m_odl;
    std::unique_ptr<uint8_t[]> m_data;  // kReceiveBufferSize bytes
    std::deque<uint8_t> m_requests;      // sources, oldest first, each once
    bool m_inProgress = false;
    uint8_t m_retries = 0;
    uint8_t m_generationSource = 5;
    // Presence and trouble-code answers are taken only while a generation waits for them; the
    // wait ends at m_answerDeadline unless another awaited answer comes first.
    bool m_awaitingAnswers = false;
    std::chrono::steady_clock::time_point m_answerDeadline;
};
