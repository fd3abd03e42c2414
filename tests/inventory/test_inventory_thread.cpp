// The inventory request thread on a real thread and real queues: the test plays the requesters,
// the update manager, the main thread's queue, the vehicle's diagnostic service and the writer of
// the document.
#include "inventory/inventory_thread.h"

#include <signal.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/config.h"
#include "common/module_state.h"
#include "common/tiro_messages.h"
#include "common/xml_holders.h"
#include "inventory/diag_client/diag_client.h"
#include "inventory/dil_encoding.h"
#include "inventory/dil_request.h"
#include "inventory/raw_store/raw_store.h"
#include "platform/mc.h"
#include "tests/core/daemon_process.h"
#include "tests/support/keyed_raw_store.h"
#include "tests/support/outbound_records.h"
#include "tests/support/peer_queue.h"
#include "tests/support/sandbox.h"
#include "tests/support/wait.h"

namespace {

using tiro_test::MakeAnswer;
using tiro_test::PeerMessage;
using tiro_test::PeerQueue;

// The tests place the ODL of a generation here; the fixture creates the directory first.
const char kCloudOdl[] = "/fs/images/tiro_cache/Decoded_ODL.xml";

// Puts all nodes in one category of one network. An empty list still yields that network and
// category, unlike a bare root element, which has neither.
std::string OdlOf(const std::vector<std::string>& addresses) {
    std::string nodes;
    for (const std::string& a : addresses) nodes += "<Node Address=\"" + a + "\"/>";
    return "<OTAOptimizedDIDList><Network><SpecificationCategory type=\"RDSX\">" + nodes +
           "</SpecificationCategory></Network></OTAOptimizedDIDList>";
}

// The parts of a received message that the tests compare: sender, id and payload bytes. Equality
// and printing are defined so that whole lists can be compared and a mismatch shown readably.
struct Answer {
    std::string src;
    uint32_t id;
    std::vector<uint8_t> payload;
    bool operator==(const Answer& o) const { return src == o.src && id == o.id && payload == o.payload; }
};
std::ostream& operator<<(std::ostream& os, const Answer& a) {
    os << "{" << a.src << ", " << a.id << ", [";
    // The cast prints the byte as a number; a uint8_t would go to the stream as a character.
    for (uint8_t b : a.payload) os << int(b) << " ";
    return os << "]}";
}
// The two-byte answer sent to the update manager: the source number of the request, then 1 for
// success or 0 for failure. Source 2 is answered differently, with an empty message to the
// application's queue.
Answer Resp(uint32_t id, uint8_t source, uint8_t status) { return {TIRO_DIL_THREAD_NAME, id, {source, status}}; }

// Runs the real request handler on its own thread while the test holds the queues of its peers and
// replaces the document writer by a hook. A test writes an ODL, calls Start, sends requests and
// forwarded answers, then checks the replies, the log and the hook's counters.
class InventoryThread : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mgr.ok() && app.ok() && diag.ok());
        ASSERT_NE(TIRO_CreateConfig(), nullptr);
        // One second keeps the silent-ECU case short. Tests in which the bound must not strike
        // raise it to 30 before Start.
        Obj_tiro_koraconfig.load()->ecu_answer_timeout = 1;
        sandbox.MakeDir("/fs/images/tiro_cache");
        TIRO_SetJsonMsg("");
        // The hook runs on the inventory thread while the test reads its results, hence the
        // atomics and the mutex. It counts the call, notes the node count and the first node's
        // codes, and returns the result the test chose: 0 for success, -2 for a failed write.
        TIRO_SetCreateDILHook([this](ODLParseResult* odl) {
            ++writes;
            if (odl != nullptr) lastNodes = odl->networks.empty() ? 0 : odl->networks[0].categories[0].nodes.size();
            if (odl != nullptr && lastNodes > 0) {
                std::lock_guard<std::mutex> lock(m_codesMutex);
                m_firstNodeCodes = odl->networks[0].categories[0].nodes[0].troubleCodes;
            }
            return writerResult.load();
        });
    }
    void TearDown() override {
        // Closing the receiver is what ends the ServeNext loop, so it comes before the join, which
        // would otherwise wait for ever. The hook and the configuration are taken away only after
        // the join, because the thread uses both until it ends. Both checks allow for a test that
        // failed before the thread was started.
        if (m_receiver != nullptr) McCloseReceiver(m_receiver);
        if (m_thread.joinable()) m_thread.join();
        TIRO_SetCreateDILHook(nullptr);
        Obj_tiro_koraconfig.load()->ecu_answer_timeout = TiroConfig::kDefaultEcuAnswerTimeout;
        TIRO_ReleaseConfig();
    }

    void Start() {
        // Opened on the test's thread, before the other one starts, so that a request sent right
        // after Start already finds the queue and TearDown has the handle to close.
        m_receiver = McOpenReceiver(TIRO_DIL_THREAD_NAME);
        ASSERT_NE(m_receiver, nullptr);
        m_thread = std::thread([this] {
            DILRequestHandler handler(m_receiver);
            while (handler.ServeNext()) {
            }
        });
    }

    static void Request(uint8_t source, const char* sender = TIRO_APP_NAME) {
        // The source travels as a four-byte integer, so the one-byte argument is widened before
        // its address is passed on.
        const uint32_t payload = source;
        ASSERT_TRUE(PeerQueue::SendAs(sender, TIRO_DIL_THREAD_NAME, TIRO_DIL_REQ, &payload, sizeof payload));
    }
    // Sends an answer to the inventory thread under the application's name, as the application
    // does with what the outbound service returns. The id decides whether it is taken as a
    // presence or a trouble-code answer.
    static void Forward(uint32_t id, const VSOutboundDiagResponsetoApp& a, uint32_t bytes = sizeof(a)) {
        ASSERT_TRUE(PeerQueue::SendAs(TIRO_APP_NAME, TIRO_DIL_THREAD_NAME, id, &a, bytes));
    }
    static void Absent(uint32_t ecu) { Forward(TIRO_OB_FWD_DID_MESSAGE, *MakeAnswer(2, ecu, {})); }

    // The next `n` messages of a peer, then nothing more for a while.
    static std::vector<Answer> Take(PeerQueue& q, size_t n, int quietMs = 300) {
        // Waits up to 8 s for each expected message, then goes on collecting until the queue has
        // been quiet for quietMs. A surplus answer thus lands in the result and breaks the
        // comparison, where stopping at n would hide it. With n = 0 only the quiet period is
        // checked.
        std::vector<Answer> out;
        PeerMessage m;
        while (out.size() < n && q.Next(m, 8000)) out.push_back({m.src, m.id, m.payload});
        while (q.Next(m, quietMs)) out.push_back({m.src, m.id, m.payload});
        return out;
    }
    // The presence requests (22 D1 00) the vehicle was sent so far.
    size_t PresenceRequests() {
        size_t n = 0;
        // Other requests are sent during a generation too, so only those whose identifier has the
        // high byte 0xD1 count. Taking the keys empties the queue: a second call counts only what
        // was sent since the first.
        for (const tiro_test::RequestKey& k : tiro_test::TakeRequestKeys(diag)) n += k.b1 == 0xD1 ? 1 : 0;
        return n;
    }
    // Compares the first line holding each text. The result is false when either is missing (ib
    // stays -1, which is never above a found ia) and when both stand on the same line.
    bool LogBefore(const std::string& a, const std::string& b) const {
        int ia = -1, ib = -1, i = 0;
        for (const auto& line : log.Lines()) {
            if (ia < 0 && line.text.find(a) != std::string::npos) ia = i;
            if (ib < 0 && line.text.find(b) != std::string::npos) ib = i;
            ++i;
        }
        return ia >= 0 && ib > ia;
    }

    tiro_test::SandboxRoot sandbox;
    tiro_test::LogCapture log;
    PeerQueue mgr{TIRO_MGR_THREAD_NAME};
    PeerQueue app{TIRO_APP_NAME};
    PeerQueue diag{TIRO_DIAG_SERVICE};
    // Written by the hook on the inventory thread and read by the test, or the other way round for
    // writerResult.
    std::atomic<int> writes{0};
    std::atomic<int> writerResult{0};
    std::atomic<size_t> lastNodes{0};
    // The trouble codes of the first node the writer was given.
    std::vector<uint32_t> firstNodeCodes() {
        std::lock_guard<std::mutex> lock(m_codesMutex);
        return m_firstNodeCodes;
    }

private:
    // Guards the vector below, which the hook assigns on the inventory thread while a test may be
    // copying it.
    std::mutex m_codesMutex;
    std::vector<uint32_t> m_firstNodeCodes;
    HMCRECEIVER m_receiver = nullptr;
    std::thread m_thread;
};

TEST_F(InventoryThread, RequestsDuringAGenerationAreAnsweredOnceEachInArrivalOrder) {
    sandbox.WriteFile(kCloudOdl, OdlOf({"7A1"}));
    Start();
    Request(etiro_cu_trigger_dil_req);
    // The generation must be under way before the next requests go out, since the test is about
    // requests that arrive while one is running.
    ASSERT_TRUE(tiro_test::WaitUntil([&] { return log.Contains("ODL Parsing is success"); }));
    Request(etiro_utility_dil_req);
    Request(etiro_cu_trigger_dil_req);  // already listed
    Request(etiro_genarate_dil_to_post_req, TIRO_MGR_THREAD_NAME);
    // The count is three because the duplicate is reported as well; waiting for it makes sure that
    // all the requests were handled before the generation is allowed to end.
    ASSERT_TRUE(tiro_test::WaitUntil([&] { return log.Count("DIL generation already in progress") == 3; }));
    // The only node is absent, which completes both phases at once and leads straight to the
    // write.
    Absent(0x7A1);

    // Source 0 asked twice and is answered once. Source 3 gets its own message id,
    // TIRO_POST_DIL_RESP.
    EXPECT_EQ(Take(mgr, 2), (std::vector<Answer>{Resp(TIRO_DIL_RESP, 0, 1), Resp(TIRO_POST_DIL_RESP, 3, 1)}));
    EXPECT_EQ(Take(app, 1), (std::vector<Answer>{{TIRO_APP_NAME, TIRO_UTIL_GEN_DIL_RESP, {}}}));
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(lastNodes, 1u);
    EXPECT_TRUE(log.Contains("DIL request List already contains request from src 0"));
    // The answers go to two queues, whose order relative to each other cannot be seen from the
    // receiving side, so the arrival order is read from the log.
    EXPECT_TRUE(LogBefore("Sending response status 1 to 0", "Sending response status 1 to 2"));
    EXPECT_TRUE(LogBefore("Sending response status 1 to 2", "Sending response status 1 to 3"));
    // Four requests led to one generation, so its single node was asked once.
    EXPECT_EQ(PresenceRequests(), 1u);
}

TEST_F(InventoryThread, AnEncodedInventoryInTheCacheIsReusedWithoutAskingTheVehicle) {
    const std::string json = "{\"data\":[\"AAAA\"]}";
    sandbox.WriteFile(TIRO_DIL_JSON_PATH, json);
    Start();
    Request(etiro_user_sel_cu_dil_req);
    EXPECT_EQ(Take(mgr, 1), (std::vector<Answer>{Resp(TIRO_DIL_RESP, 1, 1)}));
    // The cached text is taken over unchanged as the message in memory; neither the writer nor the
    // vehicle is involved.
    EXPECT_EQ(TIRO_GetJsonMsg(), json);
    EXPECT_EQ(g_Isdil_generated, 1);
    EXPECT_EQ(writes, 0);
    EXPECT_TRUE(diag.TakeQueued().empty());
}

TEST_F(InventoryThread, ADocumentAloneIsEncodedAgainThenReused) {
    // Sets up the raw store before a record is written to it. The callback fills all 16 key bytes
    // with the low byte of r, so 2 gives sixteen bytes of 0x02.
    tiro_test::MakeKeyedRawStore(sandbox, [](uint32_t r) {
        std::array<uint8_t, 16> key{};
        key.fill(static_cast<uint8_t>(r));
        return key;
    });
    ASSERT_EQ(DPS_WriteRecord(DPS_REC_ESN, reinterpret_cast<const uint8_t*>("E1234567"), 8), 0);
    sandbox.WriteFile(TIRO_DIL_XML_PATH, "<?xml version=\"1.0\"?><OTAModuleSnapShot/>\n");
    Start();
    Request(etiro_utility_dil_req);
    EXPECT_EQ(Take(app, 1), (std::vector<Answer>{{TIRO_APP_NAME, TIRO_UTIL_GEN_DIL_RESP, {}}}));
    const std::string json = sandbox.ReadFile(TIRO_DIL_JSON_PATH);
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix.
    EXPECT_EQ(json.rfind("{\"data\":[\"", 0), 0u);
    EXPECT_EQ(TIRO_GetJsonMsg(), json);
    // The existing document is encoded as it stands: the writer is not called and the vehicle gets
    // no request.
    EXPECT_EQ(writes, 0);
    EXPECT_TRUE(diag.TakeQueued().empty());
}

TEST_F(InventoryThread, AWriterThatAlwaysFailsGetsThreeAttemptsThenEveryoneIsToldAndTheCountRestarts) {
    sandbox.WriteFile(kCloudOdl, OdlOf({}));  // no node: each attempt writes at once
    writerResult = -2;
    Start();
    Request(etiro_cu_trigger_dil_req);
    // A single failure answer arrives after the third attempt; the two failures before it lead to
    // a retry and are not reported to the requester.
    EXPECT_EQ(Take(mgr, 1), (std::vector<Answer>{Resp(TIRO_DIL_RESP, 0, 0)}));
    EXPECT_EQ(writes, 3);
    EXPECT_TRUE(log.Contains("retrying DIL generation for the 2 time"));
    EXPECT_TRUE(log.Contains("DIL generation was unsuccessful for the source 0 after max retry"));

    Request(etiro_genarate_dil_to_8gb_autotrigger, TIRO_MGR_THREAD_NAME);
    EXPECT_EQ(Take(mgr, 1), (std::vector<Answer>{Resp(TIRO_DIL_RESP, 4, 0)}));
    // Three more writes on top of the first three: the attempt counter started again with the new
    // request.
    EXPECT_EQ(writes, 6);

    writerResult = 0;
    Request(etiro_genarate_dil_to_post_req, TIRO_MGR_THREAD_NAME);
    EXPECT_EQ(Take(mgr, 1), (std::vector<Answer>{Resp(TIRO_POST_DIL_RESP, 3, 1)}));
    // The seventh write succeeds, so this request needs one attempt only.
    EXPECT_EQ(writes, 7);
}

// Each of these would leave the generation open for ever: it ends, failed, and is tried again.
TEST_F(InventoryThread, AnOdlThatCannotBeReadEndsTheGeneration) {
    // Not even the reference ODL can be written.
    ASSERT_EQ(tiro_test::Shell("rm -rf " + tiro_test::ShellQuote(sandbox.Host("/fs/images/tiro_cache"))), 0);
    Start();
    Request(etiro_cu_trigger_dil_req);
    EXPECT_EQ(Take(mgr, 1), (std::vector<Answer>{Resp(TIRO_DIL_RESP, 0, 0)}));
    // One parse error for each of the three attempts. No node was ever read, so no answer could
    // have ended the generation; the failed parse has to do it.
    EXPECT_EQ(log.Count("DOZOZO:: Error in parsing ODL"), 3u);
    EXPECT_EQ(writes, 0);
}

TEST_F(InventoryThread, AVehicleWithNoNodeIsWrittenAtOnce) {
    // A bare root gives an ODL without any network, a step emptier than OdlOf({}). With nobody to
    // answer, the phases cannot be closed by an answer, so the write has to follow the parse
    // directly.
    sandbox.WriteFile(kCloudOdl, "<OTAOptimizedDIDList/>");
    Start();
    Request(etiro_cu_trigger_dil_req);
    EXPECT_EQ(Take(mgr, 1), (std::vector<Answer>{Resp(TIRO_DIL_RESP, 0, 1)}));
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(PresenceRequests(), 0u);
}

TEST_F(InventoryThread, ASilentEcuEndsEachAttemptAtTheBoundAndLateAnswersAreDropped) {
    sandbox.WriteFile(kCloudOdl, OdlOf({"7A1"}));
    Start();
    Request(etiro_cu_trigger_dil_req);
    EXPECT_EQ(Take(mgr, 1), (std::vector<Answer>{Resp(TIRO_DIL_RESP, 0, 0)}));
    // Three attempts of one second each take about 3 s, well within the 8 s that Take waits.
    EXPECT_EQ(log.Count("No answer from the vehicle for 1 s"), 3u);
    EXPECT_EQ(writes, 0);
    // Each attempt asks the node anew. The call also empties the vehicle's queue, so the check
    // after the late answers sees only requests caused by them.
    EXPECT_EQ(PresenceRequests(), 3u);

    // The ECU wakes up too late: its answer belongs to no generation.
    Forward(TIRO_OB_FWD_DID_MESSAGE, *MakeAnswer(0, 0x7A1, {0x62, 0xD1, 0x00, 0x01}));
    Forward(TIRO_OB_FWD_DTC_MESSAGE, *MakeAnswer(0, 0x7A1, {0x59, 0x02, 0xFF}));
    ASSERT_TRUE(tiro_test::WaitUntil([&] { return log.Count("outside a DIL generation dropped") == 2; }));
    EXPECT_TRUE(diag.TakeQueued().empty());  // no trouble-code request for it

    // The next generation counts its own answers only.
    Request(etiro_cu_trigger_dil_req);
    // Three parses belong to the attempts that timed out; the fourth shows that the new generation
    // is open. Answers sent before that point would be dropped like the late ones.
    ASSERT_TRUE(tiro_test::WaitUntil([&] { return log.Count("ODL Parsing is success") == 4; }));
    Forward(TIRO_OB_FWD_DID_MESSAGE, *MakeAnswer(0, 0x7A1, {0x62, 0xD1, 0x00, 0x01}));
    // Presence has to be forwarded first: codes of a node that has not yet answered are ignored.
    Forward(TIRO_OB_FWD_DTC_MESSAGE, *MakeAnswer(0, 0x7A1, {0x59, 0x02, 0xFF, 0x12, 0x34, 0x56, 0x08}));
    EXPECT_EQ(Take(mgr, 1), (std::vector<Answer>{Resp(TIRO_DIL_RESP, 0, 1)}));
    EXPECT_EQ(writes, 1);
}

// The outbound service returns a failed trouble-code request with Status 2, forwarded as a
// presence answer: once the presence phase is over it is the ECU's (empty) trouble-code answer.
TEST_F(InventoryThread, AFailedTroubleCodeAnswerForwardedAsPresenceEndsTheCodePhase) {
    sandbox.WriteFile(kCloudOdl, OdlOf({"7A1"}));
    // Longer than the 8 s Take waits, so the expected success can come only from the forwarded
    // answer and not after a timeout and retry.
    Obj_tiro_koraconfig.load()->ecu_answer_timeout = 30;
    Start();
    Request(etiro_cu_trigger_dil_req);
    ASSERT_TRUE(tiro_test::WaitUntil([&] { return log.Contains("ODL Parsing is success"); }));
    Forward(TIRO_OB_FWD_DID_MESSAGE, *MakeAnswer(0, 0x7A1, {0x62, 0xD1, 0x00, 0x01}));
    // Once this line is logged the node's codes are being awaited, and the failed answer below can
    // count for them. Sent to a node still awaiting presence, it would mean that the ECU is
    // absent.
    ASSERT_TRUE(tiro_test::WaitUntil([&] { return log.Contains("Send message for availability of DTC ECU"); }));
    // Status 2 decides here; the two data bytes are not stored as codes.
    Forward(TIRO_OB_FWD_DID_MESSAGE, *MakeAnswer(2, 0x7A1, {0x31, 0x00}));
    EXPECT_EQ(Take(mgr, 1), (std::vector<Answer>{Resp(TIRO_DIL_RESP, 0, 1)}));
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(firstNodeCodes(), std::vector<uint32_t>{});
}

// A node listed twice is asked twice: its second presence answer, after the presence phase, is no
// trouble-code answer, and the codes that follow are the node's.
TEST_F(InventoryThread, ASecondPresenceAnswerAfterThePresencePhaseIsNoTroubleCodeAnswer) {
    // One presence answer is applied to every node with its address, so the first answer already
    // completes the presence phase and the second arrives after it.
    sandbox.WriteFile(kCloudOdl, OdlOf({"7A1", "7A1"}));
    Obj_tiro_koraconfig.load()->ecu_answer_timeout = 30;
    Start();
    Request(etiro_cu_trigger_dil_req);
    ASSERT_TRUE(tiro_test::WaitUntil([&] { return log.Contains("ODL Parsing is success"); }));
    // The four bytes behind the three-byte header are there on purpose: mistaken for a
    // trouble-code answer, this message would store 0x01020304 and end the generation with the
    // wrong code.
    Forward(TIRO_OB_FWD_DID_MESSAGE, *MakeAnswer(0, 0x7A1, {0x62, 0xD1, 0x00, 0x01, 0x02, 0x03, 0x04}));
    Forward(TIRO_OB_FWD_DID_MESSAGE, *MakeAnswer(0, 0x7A1, {0x62, 0xD1, 0x00, 0x01, 0x02, 0x03, 0x04}));
    Forward(TIRO_OB_FWD_DTC_MESSAGE, *MakeAnswer(0, 0x7A1, {0x59, 0x02, 0xFF, 0x12, 0x34, 0x56, 0x08}));
    EXPECT_EQ(Take(mgr, 1), (std::vector<Answer>{Resp(TIRO_DIL_RESP, 0, 1)}));
    EXPECT_EQ(writes, 1);
    // The value comes from the real trouble-code answer, 12 34 56 08.
    EXPECT_EQ(firstNodeCodes(), std::vector<uint32_t>{0x12345608});
}

TEST_F(InventoryThread, ForeignAndOversizedMessagesAreDropped) {
    sandbox.WriteFile(kCloudOdl, OdlOf({"7A1"}));
    Obj_tiro_koraconfig.load()->ecu_answer_timeout = 30;
    Start();
    // Two messages the thread must drop: a response id it does not handle, and a manage response
    // that it knows but that means nothing while no generation is running. The second therefore
    // has to be sent before the request.
    const DILResponseData stray{0, 1};
    ASSERT_TRUE(PeerQueue::SendAs(TIRO_MGR_THREAD_NAME, TIRO_DIL_THREAD_NAME, TIRO_DIL_RESP, &stray, sizeof stray));
    ASSERT_TRUE(PeerQueue::SendAs(TIRO_APP_NAME, TIRO_DIL_THREAD_NAME, TIRO_MANAGE_DIL_RESP, &stray, sizeof stray));
    Request(etiro_cu_trigger_dil_req);
    ASSERT_TRUE(tiro_test::WaitUntil([&] { return log.Contains("ODL Parsing is success"); }));
    // An answer that would end the presence phase, but longer than any message the thread takes.
    std::vector<uint8_t> big(DILRequestHandler::kReceiveBufferSize + 1, 0);
    // The front of the oversized buffer is a valid absence for 0x7A1, so if its length were not
    // checked it would end the generation and the checks on the writer and the manager's queue
    // would fail.
    std::memcpy(big.data(), MakeAnswer(2, 0x7A1, {}).get(), sizeof(VSOutboundDiagResponsetoApp));
    ASSERT_TRUE(PeerQueue::SendAs(TIRO_APP_NAME, TIRO_DIL_THREAD_NAME, TIRO_OB_FWD_DID_MESSAGE, big.data(),
                                  static_cast<uint32_t>(big.size())));
    ASSERT_TRUE(tiro_test::WaitUntil([&] { return log.Contains("4112 bytes, more than 4111"); }));
    EXPECT_TRUE(log.Contains("Message [ID 1b2] from TiroMgrThread is not handled here"));
    EXPECT_TRUE(log.Contains("TIRO_MANAGE_DIL_RESP without a DIL generation dropped"));
    EXPECT_EQ(writes, 0);
    // Asks for no message and allows 100 ms of quiet: nobody has been answered yet.
    EXPECT_TRUE(Take(mgr, 0, 100).empty());

    // The same answer at its proper size ends the generation, which shows that the dropped
    // messages left it open and intact.
    Absent(0x7A1);
    EXPECT_EQ(Take(mgr, 1), (std::vector<Answer>{Resp(TIRO_DIL_RESP, 0, 1)}));
}

// ---- Asking ----------------------------------------------------------------------------------------

TEST(DILRequest, SourcesFourAndAnUnknownOne) {
    tiro_test::SandboxRoot sandbox;
    tiro_test::LogCapture log;
    PeerQueue mgr(TIRO_MGR_THREAD_NAME), dil(TIRO_DIL_THREAD_NAME);
    // What one source should cause: the message ids sent to the manager, the name under which the
    // request reaches the inventory thread, and the source number it carries.
    struct Case {
        uint8_t source;
        std::vector<uint32_t> managerIds;
        const char* sender;
        uint32_t queued;
    };
    // Source 4 notifies the manager and is queued under the manager's name, so that the answer
    // goes there. The unknown 7 notifies nobody and is queued as source 0 under the application's
    // name.
    const Case cases[] = {
        {etiro_genarate_dil_to_8gb_autotrigger, {ETIRO_ManagerCU_Triggered}, TIRO_MGR_THREAD_NAME, 4},
        {7, {}, TIRO_APP_NAME, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.source));
        // The unknown source is no error to the caller: it is turned into a default request and
        // also returns 0.
        EXPECT_EQ(TIRO_SendDILRequst(c.source), 0);
        const std::vector<PeerMessage> toMgr = mgr.TakeQueued();
        std::vector<uint32_t> ids;
        for (const PeerMessage& m : toMgr) {
            ids.push_back(m.id);
            EXPECT_EQ(m.src, TIRO_APP_NAME);
            EXPECT_TRUE(m.payload.empty());
        }
        EXPECT_EQ(ids, c.managerIds);
        const std::vector<PeerMessage> toDil = dil.TakeQueued();
        ASSERT_EQ(toDil.size(), 1u);
        EXPECT_EQ(toDil[0].id, static_cast<uint32_t>(TIRO_DIL_REQ));
        EXPECT_EQ(toDil[0].src, c.sender);
        // Neither row expects 99, so a value that was not copied would show up as a mismatch.
        uint32_t queued = 99;
        ASSERT_EQ(toDil[0].payload.size(), sizeof queued);
        std::memcpy(&queued, toDil[0].payload.data(), sizeof queued);
        EXPECT_EQ(queued, c.queued);
    }
    // Once over both rows, so only the unknown source took the default path.
    EXPECT_EQ(log.Count("Default case of DIL request"), 1u);
}

}  // namespace

// ---- The daemon killed while it writes the inventory -----------------------------------------------

namespace {

// Answers the daemon's outbound requests as the vehicle would: the head unit present with no
// trouble code, every identifier with a short value.
void AnswerAsVehicle(const PeerMessage& m) {
    // A positive reply repeats the request's subfunction or identifier after the response code. A
    // read of E005 is answered with 62 E0 05 41 42 43 44, a trouble-code request with 59, the
    // subfunction and FF and no code.
    const std::unique_ptr<tiro_test::OutboundRequest> r = tiro_test::DecodeRequest(m);
    const uint8_t* q = r->request.ADataBuffer;
    std::vector<uint8_t> data;
    if (q[0] == TIRO_UDS_READ_DTC) {
        data = {TIRO_UDS_READ_DTC_POSITIVE, q[1], 0xFF};
    } else {
        data = {TIRO_UDS_READ_DID_POSITIVE, q[1], q[2], 0x41, 0x42, 0x43, 0x44};
    }
    // The answer carries the AppID of the request's context, so each reply names the request's own
    // id.
    const std::unique_ptr<VSOutboundDiagResponsetoApp> a = MakeAnswer(0, r->context.AppID, data);
    // Sent to the application's queue, not to the inventory thread: inside the daemon the answer
    // takes the normal way and is forwarded from there.
    PeerQueue::SendAs(TIRO_OUTBOUND_DIAG_SERVICE, TIRO_APP_NAME, DIAG_OUTBOUND_RESP, a.get(), sizeof *a);
}

bool IsDidValueRequest(const PeerMessage& m) {
    // Picks out the reads of the ODL's own identifiers, which the kill points are counted by.
    // Presence reads (high byte 0xD1) and requests whose AppID ends in 0xDB are left out; counting
    // them would move every kill point forward.
    const std::unique_ptr<tiro_test::OutboundRequest> r = tiro_test::DecodeRequest(m);
    return r->request.ADataBuffer[0] == TIRO_UDS_READ_DID && r->request.ADataBuffer[1] != 0xD1 &&
           (r->context.AppID & 0xFF) != 0xDB;
}

}  // namespace

TEST(InventoryKill, AKilledWriterLeavesNoInventoryFileOrAWholeOne) {
    // The identifiers run from E000 to E01D, one request each, so the thirtieth counted request is
    // the last.
    const int kDids = 30;
    std::string dids;
    for (int i = 0; i < kDids; ++i) {
        char did[8];
        std::snprintf(did, sizeof did, "E0%02X", i);
        dids += std::string("<OptimizedDID><DID>") + did + "</DID><DIDFormat>HEX</DIDFormat></OptimizedDID>";
    }
    const std::string odl =
        "<OTAOptimizedDIDList><Network><SpecificationCategory type=\"RDSX\"><Node Address=\"7D0\">"
        "<ECUAcronym Acronym=\"KHUM\"><Gateway><GatewayType>NONE</GatewayType></Gateway>" +
        dids + "</ECUAcronym></Node></SpecificationCategory></Network></OTAOptimizedDIDList>";
    // The kill falls during the identifier answers (no document yet), 0 to 40 ms after the last
    // one, while the document, its cloud form and the data blob are written, or once all is done
    // (a whole document).
    const struct {
        int killAtRequest;  // the n-th identifier request, or after the last answer
        int delayMs;
        int document;  // 0 none, 1 whole, -1 either
    } points[] = {{5, 0, 0},   {kDids, 0, -1},  {kDids, 2, -1},  {kDids, 5, -1},
                  {kDids, 10, -1}, {kDids, 20, -1}, {kDids, 40, -1}, {kDids, 1500, 1}};
    // Every point gets a new sandbox, store and daemon, so a file left by one kill cannot be taken
    // for the result of the next.
    for (const auto& point : points) {
        SCOPED_TRACE(testing::Message() << "request " << point.killAtRequest << " + " << point.delayMs << " ms");
        tiro_test::SandboxRoot sandbox;
        sandbox.MakeDir("/fs/images/tiro_cache");
        sandbox.WriteFile(kCloudOdl, odl);
        tiro_test::MakeKeyedRawStore(sandbox, [](uint32_t r) {
            std::array<uint8_t, 16> key{};
            key.fill(static_cast<uint8_t>(0x40 + r));
            return key;
        });
        // The vehicle's queue must be open before the daemon gets its request, or the first
        // requests would have no receiver.
        PeerQueue diag(TIRO_DIAG_SERVICE);
        ASSERT_TRUE(diag.ok());
        tiro_test::DaemonProcess daemon(sandbox, "daemon.log", {"TIRO_LOG_QUIET=1"});
        ASSERT_GT(daemon.pid(), 0);
        // The daemon's own queue has to exist before the request is sent to it.
        ASSERT_TRUE(daemon.WaitForLog("Success: Creating receiving handle"));
        const uint32_t source = etiro_utility_dil_req;
        ASSERT_TRUE(PeerQueue::SendAs(TIRO_APP_NAME, TIRO_DIL_THREAD_NAME, TIRO_DIL_REQ, &source, sizeof source));
        int asked = 0;
        PeerMessage m;
        while (asked < point.killAtRequest && diag.Next(m, 10000)) {
            // For a point below kDids the n-th request is counted but left unanswered: at 5, four
            // identifiers have values and the daemon is still waiting, so no document can exist.
            // At kDids the break is skipped, the thirtieth request is answered, and the loop then
            // ends by its condition.
            if (IsDidValueRequest(m) && ++asked == point.killAtRequest && point.killAtRequest < kDids) break;
            AnswerAsVehicle(m);
        }
        // The loop also ends when no request comes for 10 s; this tells that case from a kill
        // point really reached.
        ASSERT_EQ(asked, point.killAtRequest);
        std::this_thread::sleep_for(std::chrono::milliseconds(point.delayMs));
        // SIGKILL cannot be caught, so the daemon gets no chance to tidy up and the files stay
        // exactly as they were at that moment.
        daemon.Stop(SIGKILL);

        // Within the first 40 ms after the last answer either outcome is allowed; the document's
        // presence is fixed only for the earliest and the latest point.
        if (point.document != -1) {
            EXPECT_EQ(sandbox.Exists(TIRO_DIL_XML_PATH), point.document == 1);
        }
        if (sandbox.Exists(TIRO_DIL_XML_PATH)) {
            const std::string doc = sandbox.ReadFile(TIRO_DIL_XML_PATH);
            // A document cut short lacks its closing tags, is not well-formed and parses to null.
            // The options keep libxml2 off the network and its messages out of the test output.
            xml::DocPtr parsed(xmlReadMemory(doc.data(), static_cast<int>(doc.size()), "dil.xml", nullptr,
                                             XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
            EXPECT_NE(parsed, nullptr) << "a cut document";
        }
        if (sandbox.Exists(TIRO_DIL_JSON_PATH)) {
            const std::string json = sandbox.ReadFile(TIRO_DIL_JSON_PATH);
            EXPECT_EQ(json.rfind("{\"data\":[\"", 0), 0u);
            // The prefix and the closing characters together show that the text is whole. The size
            // check comes first because size() - 3 would wrap around on a shorter file.
            EXPECT_TRUE(json.size() >= 3 && json.compare(json.size() - 3, 3, "\"]}") == 0) << "a cut cloud form";
        }
        // The blob must be gone at every kill point, also when the kill falls while the files are
        // being written.
        EXPECT_FALSE(sandbox.Exists("/fs/images/tiro_cache/data_blob.txt"));
    }
}
