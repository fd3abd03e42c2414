// Outbound ECU requests as "VS_DiagService" receives them, and ECU answers through the real
// 0xF00A callback on a framework dispatcher: forwarded to the inventory thread's queue, handed
// over to the writer's DID wait, or dropped.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/config.h"
#include "common/tiro_messages.h"
#include "inventory/outbound_requests.h"
#include "tests/support/handler_dispatcher.h"
#include "tests/support/outbound_records.h"
#include "tests/support/sandbox.h"

namespace {

using tiro_test::MakeAnswer;
using tiro_test::PeerMessage;
using tiro_test::PeerQueue;
using tiro_test::RequestKey;
using tiro_test::main_thread::HandlerDispatcher;
using tiro_test::main_thread::PlayedQueue;
using Bytes = std::vector<uint8_t>;

// Checks the functions that send ECU requests and the callback that sorts the answers, with one
// queue as the diagnostic service and one as the inventory thread. Request tests decode what the
// peer received, or see sends fail without a peer. Answer tests go through Ask, Deliver and Await
// in that order, because a value is handed over only for the DID request still outstanding; Drain
// then shows what was forwarded instead. An answer takes one of these two ways or is dropped.
// Waits are bounded by the configured timeout, which the fixture shortens.
constexpr size_t kHeader = 16;  // the answer record before its data

Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// The bytes count upwards, so shifted or cut data shows in a comparison: 24 of them run from 0x30
// to 0x47.
Bytes Filler(size_t n, uint8_t from = 0x30) {
    Bytes b;
    for (size_t i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(from + i));
    return b;
}

class OutboundRequests : public ::testing::Test {
protected:
    tiro_test::SandboxRoot sandbox;
    tiro_test::LogCapture log;
    PeerQueue diag{TIRO_DIAG_SERVICE};
};

TEST_F(OutboundRequests, EachKindGoesOutAsItsUdsRequestWithReplyQueueAndAppID) {
    ASSERT_TRUE(diag.ok());
    EXPECT_EQ(TIRO_CheckECUAvilability(0x7A5), 0);
    EXPECT_EQ(TIRO_GetDTCforECU(0x1726), 0);
    ASSERT_EQ(TIRO_SendDIDRequest(0x7D0, 0xF18C), 0);
    SendReqtoOBforBlobValues();
    const std::vector<PeerMessage> got = diag.TakeQueued();
    // Fields are the target byte, three UDS bytes and the AppID. 0x1726 shows the split: the
    // target is its low byte 0x26, the AppID keeps the whole id. The order is the order of the
    // calls above, with the four blob requests last.
    const std::vector<RequestKey> expected = {
        {0xA5, 0x22, 0xD1, 0x00, 0x7A5},     {0x26, 0x19, 0x02, 0x08, 0x1726},
        {0xD0, 0x22, 0xF1, 0x8C, 0xF18C},    {0xD0, 0x22, 0xF1, 0x11, 0xF111DB},
        {0xD0, 0x22, 0xF1, 0x13, 0xF113DB},  {0xD0, 0x22, 0xF1, 0x88, 0xF188DB},
        {0xD0, 0x22, 0xD7, 0x04, 0xD704DB},
    };
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].src, TIRO_DIAG_SERVICE);
        const auto r = tiro_test::DecodeRequest(got[i]);
        EXPECT_EQ(tiro_test::KeyOf(*r), expected[i]);
        // Copied out first: the macro takes its arguments by reference, which does not work for a
        // 16-bit field of a packed record. One-byte fields need no copy.
        const uint16_t length = r->request.ADataBufferLength;
        EXPECT_EQ(length, 3);
        EXPECT_EQ(r->request.SourceAddress, 0xD0);
        for (uint8_t b : r->request.reserved) EXPECT_EQ(b, 0);
        // The request is three bytes long and the rest of the buffer must be zero; a record sent
        // without being cleared would carry leftover memory.
        for (size_t k = 3; k < sizeof r->request.ADataBuffer; ++k) ASSERT_EQ(r->request.ADataBuffer[k], 0) << k;
        EXPECT_STREQ(r->context.ReplyQueueName, TIRO_APP_NAME);
        // Starts at the terminator, so the unused tail of the name field must be zero as well.
        for (size_t k = std::strlen(TIRO_APP_NAME); k < sizeof r->context.ReplyQueueName; ++k)
            ASSERT_EQ(r->context.ReplyQueueName[k], 0) << k;
    }
    EXPECT_TRUE(log.Contains("Success in sending availability check for ECU 7a5"));
    EXPECT_TRUE(log.Contains("(sendOutboundDiagRequestfromApptoDiag Success for AppID [Sent for Data Blob] = d704db)"));
}

TEST(OutboundRequestsWithoutService, FailedSendsAreReportedAndNotWaitedFor) {
    // No peer queue is created in this test, so the sends have no receiver and return -2.
    tiro_test::SandboxRoot sandbox;
    tiro_test::LogCapture log;
    EXPECT_EQ(TIRO_CheckECUAvilability(0x7D0), -2);
    EXPECT_EQ(TIRO_GetDTCforECU(0x7D0), -2);
    EXPECT_EQ(TIRO_SendDIDRequest(0x7D0, 0xF188), -2);
    uint8_t copy[8] = {};
    const auto start = std::chrono::steady_clock::now();
    // A failed send must leave nothing outstanding. Otherwise this call would block until the
    // timeout, and the one second limit below would be missed.
    EXPECT_EQ(TIRO_AwaitDIDValue(copy, sizeof copy), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    SendReqtoOBforBlobValues();
    // A failed blob request does not stop the ones after it: all four are tried and reported.
    EXPECT_EQ(log.Count("(sendOutboundDiagRequestfromApptoDiag Error for AppID [Sent for Data Blob]"), 4u);
    EXPECT_TRUE(log.Contains("Error in sending availability check for ECU 7d0"));
    EXPECT_TRUE(log.Contains("(sendOutboundDiagRequestfromApptoDiag Error)"));
}

// ---- Answers -------------------------------------------------------------------------------------

class OutboundAnswers : public OutboundRequests {
protected:
    void SetUp() override {
        ASSERT_NE(TIRO_CreateConfig(), nullptr);
        // Cuts the wait to one second, so tests that run into the timeout stay short. The config
        // has to exist before this line.
        Obj_tiro_koraconfig.load()->did_answer_timeout = 1;
        ASSERT_TRUE(diag.ok());
    }
    void TearDown() override {
        // The default is put back before the release, while the config can still be reached.
        Obj_tiro_koraconfig.load()->did_answer_timeout = TiroConfig::kDefaultDidAnswerTimeout;
        TIRO_ReleaseConfig();
    }
    void Deliver(const std::string& bytes) {
        // Success is expected for dropped and empty messages too. Where an answer went is seen
        // from Await and the inventory queue, not from this result.
        EXPECT_EQ(d.Call(TIRO_OUTBOUND_DIAG_SERVICE, DIAG_OUTBOUND_RESP, bytes), FWK_SUCCESS);
    }
    void Deliver(const VSOutboundDiagResponsetoApp& a) { Deliver(tiro_test::AnswerBytes(a)); }
    // Asks the head unit for a DID, as the writer does; the request is taken at the peer.
    void Ask(uint16_t did) {
        // Leaves the DID outstanding until an Await. Taking the request off the peer queue lets
        // the next Ask find its own message there.
        ASSERT_EQ(TIRO_SendDIDRequest(0x7D0, did), 0);
        PeerMessage m;
        ASSERT_TRUE(diag.Next(m));
        const uint32_t appId = tiro_test::DecodeRequest(m)->context.AppID;  // packed: read, not bound
        EXPECT_EQ(appId, did);
    }
    uint32_t Await(Bytes* value = nullptr) {
        // Filled with 0xEE so that a returned length larger than what was really copied shows up
        // in the comparison.
        Bytes copy(TIRO_OUTBOUND_DATA_MAX, 0xEE);
        const uint32_t n = TIRO_AwaitDIDValue(copy.data(), copy.size());
        if (value != nullptr) value->assign(copy.begin(), copy.begin() + n);
        return n;
    }

    // Declared before the dispatcher and so destroyed after it: the queue exists for as long as
    // the callback can be called.
    PlayedQueue dil{TIRO_DIL_THREAD_NAME};
    HandlerDispatcher d{{{DIAG_OUTBOUND_RESP, HandlerDispatcher::Recorded<TIRO_Response_for_Outbound_Data>}},
                        {TIRO_OUTBOUND_DIAG_SERVICE}};
};

struct AnswerCase {
    const char* name;
    uint16_t outstanding;   // the DID request the writer has outstanding
    uint32_t status;
    uint32_t appId;
    Bytes data;
    int claimed;            // ADataBufferLength; -1: the data's size
    int sent;               // bytes of the record sent; -1: all 4111
    uint32_t forwardedAs;   // 0: nothing reaches the inventory thread
    int forwardedLength;    // ADataBufferLength of the forwarded record
    // Zero differs from -1: a refusal ends the wait with an empty value, while an answer meant for
    // somebody else leaves the writer waiting.
    int handedOver;         // length the writer's wait ends with; -1: the wait is not ended
};

// 3 + 24 = 27 bytes. The value handed over keeps the 0x62 byte and the DID in front.
const Bytes kF188Value = Cat({0x62, 0xF1, 0x88}, Filler(24));
// Three leading bytes and two codes of four bytes each: 11 in total.
const Bytes kTwoCodes = {0x59, 0x02, 0xFF, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x08};

// A data blob AppID decides first, whatever the data says. An AppID equal to the outstanding DID
// ends the wait, with an empty value for a refusal or failed status. Other answers go by their
// data: 0x59 or 0x7F 0x19 as trouble codes, 0x62 0xD1 0x00, 0x7F 0x22 or status 2 without data as
// presence, and the value of another DID is dropped.
const AnswerCase kAnswerCases[] = {
    {"PresenceAnswerIsForwardedAndSignalsNothing", 0xF188, 0, 0x7D0, {0x62, 0xD1, 0x00, 0x01}, -1, -1,
     TIRO_OB_FWD_DID_MESSAGE, 4, -1},
    {"DataBlobAppIDIsForwardedAs437", 0xF188, 0, 0xF188DB, kF188Value, -1, -1, TIRO_OB_FWD_DBDID_MESSAGE, 27, -1},
    {"DataBlobAppIDGoesTo437WhateverTheFirstByte", 0xF188, 0, 0xD704DB, {0x7F, 0x22, 0x31}, -1, -1,
     TIRO_OB_FWD_DBDID_MESSAGE, 3, -1},
    {"OutstandingDidValueEndsTheWait", 0xF188, 0, 0xF188, kF188Value, -1, -1, 0, 0, 27},
    {"FailedStatusWithRequestEchoEndsTheWaitEmpty", 0xF188, 2, 0xF188, {0x22, 0xF1, 0x88}, -1, -1, 0, 0, 0},
    {"NegativeAnswerToOutstandingDidIsAnEmptyHandOver", 0xF188, 0, 0xF188, {0x7F, 0x22, 0x31}, -1, -1, 0, 0, 0},
    {"OutstandingD100FromAnOdlIsHandedOver", 0xD100, 0, 0xD100, {0x62, 0xD1, 0x00, 0x05}, -1, -1, 0, 0, 4},
    {"Status2WithoutDataIsAPresenceAnswer", 0xF188, 2, 0x7D1, {}, -1, -1, TIRO_OB_FWD_DID_MESSAGE, 0, -1},
    {"TroubleCodesAreForwardedAs436", 0xF188, 0, 0x7D0, kTwoCodes, -1, -1, TIRO_OB_FWD_DTC_MESSAGE, 11, -1},
    {"NegativePresenceAnswerIsAPresenceAnswer", 0xF188, 0, 0x7D0, {0x7F, 0x22, 0x31}, -1, -1,
     TIRO_OB_FWD_DID_MESSAGE, 3, -1},
    {"NegativeTroubleCodeAnswerIsATroubleCodeAnswer", 0xF188, 0, 0x7D0, {0x7F, 0x19, 0x31}, -1, -1,
     TIRO_OB_FWD_DTC_MESSAGE, 3, -1},
    {"ValueNobodyAwaitsIsDropped", 0xF188, 0, 0x1234, {0x62, 0x12, 0x34, 0x01}, -1, -1, 0, 0, -1},
    {"ClaimedLengthIsClampedToTheRecord", 0xF188, 0, 0x7D0, kTwoCodes, 65535, -1, TIRO_OB_FWD_DTC_MESSAGE, 4095, -1},
    {"ClaimedLengthIsClampedToTheBytesReceived", 0xF188, 0, 0x7D0, kTwoCodes, 65535, kHeader + 11,
     TIRO_OB_FWD_DTC_MESSAGE, 11, -1},
    {"ShortMessageIsZeroFilledNotRefused", 0xF188, 0, 0xF188, kF188Value, 65535, kHeader + 27, 0, 0, 27},
};

class OutboundAnswerTable : public OutboundAnswers, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(OutboundAnswerTable, RoutesTheAnswer) {
    const AnswerCase& c = GetParam();
    // A request is outstanding in every row, including those about presence and trouble codes, so
    // an answer wrongly taken for its value would end the wait and be noticed.
    Ask(c.outstanding);
    auto answer = MakeAnswer(c.status, c.appId, c.data);
    // Overrides the true size. A claim of 65535 in a full record is cut to 4111 - 16 = 4095; with
    // 16 + 11 bytes sent it is cut to 11.
    if (c.claimed >= 0) answer->ADataBufferLength = static_cast<uint16_t>(c.claimed);
    Deliver(tiro_test::AnswerBytes(*answer, c.sent >= 0 ? static_cast<size_t>(c.sent) : sizeof *answer));

    if (c.handedOver >= 0) {
        Bytes value;
        EXPECT_EQ(Await(&value), static_cast<uint32_t>(c.handedOver));
        EXPECT_EQ(value, Bytes(c.data.begin(), c.data.begin() + c.handedOver));
    } else {
        // Nothing was handed over: the wait still ends with the outstanding DID's own answer.
        const Bytes own = {0x62, static_cast<uint8_t>(c.outstanding >> 8), static_cast<uint8_t>(c.outstanding), 0xAA,
                           0xBB};
        Deliver(*MakeAnswer(0, c.outstanding, own));
        Bytes value;
        EXPECT_EQ(Await(&value), own.size());
        EXPECT_EQ(value, own);
    }

    // Drained after the wait, so an answer that was handed over and also forwarded would be caught
    // here.
    const auto forwarded = dil.Drain();
    if (c.forwardedAs == 0) {
        EXPECT_TRUE(forwarded.empty());
        return;
    }
    ASSERT_EQ(forwarded.size(), 1u);
    EXPECT_EQ(forwarded[0].id, c.forwardedAs);
    EXPECT_EQ(forwarded[0].src, TIRO_APP_NAME);
    // The whole record is forwarded even when fewer bytes arrived; the part not received is
    // zero-filled.
    ASSERT_EQ(forwarded[0].payload.size(), sizeof(VSOutboundDiagResponsetoApp));
    VSOutboundDiagResponsetoApp got;
    std::memcpy(&got, forwarded[0].payload.data(), sizeof got);
    const uint32_t status = got.Status, appId = got.AppID;
    const uint16_t length = got.ADataBufferLength;
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(appId, c.appId);
    EXPECT_EQ(length, c.forwardedLength);
    EXPECT_EQ(Bytes(got.ADataBuffer, got.ADataBuffer + c.data.size()), c.data);
}

INSTANTIATE_TEST_SUITE_P(Outbound, OutboundAnswerTable, ::testing::ValuesIn(kAnswerCases),
                         [](const ::testing::TestParamInfo<AnswerCase>& i) { return std::string(i.param.name); });

TEST_F(OutboundAnswers, TroubleCodesAreLoggedBigEndianWithinTheClampedLength) {
    // (11 - 3) / 4 gives two codes, each logged with its first byte as the highest.
    Deliver(*MakeAnswer(0, 0x7D0, kTwoCodes));
    EXPECT_TRUE(log.Contains("Got response for DTC's in ECU"));
    EXPECT_TRUE(log.Contains("DTC 0 Data = 11223344"));
    EXPECT_TRUE(log.Contains("DTC 1 Data = 55667708"));
    EXPECT_FALSE(log.Contains("DTC 2 Data"));
    log.Clear();
    // Two bytes are fewer than the three that precede the codes. A count taken from length minus 3
    // in unsigned arithmetic would wrap round, so no code may be logged.
    auto two = MakeAnswer(0, 0x7D0, {0x59, 0x02});
    Deliver(*two);
    EXPECT_FALSE(log.Contains("DTC 0 Data"));
    log.Clear();
    // A claim of 65535 in 16 + 11 bytes: the two codes that arrived, nothing behind them.
    auto claimed = MakeAnswer(0, 0x7D0, kTwoCodes);
    claimed->ADataBufferLength = 65535;
    Deliver(tiro_test::AnswerBytes(*claimed, kHeader + kTwoCodes.size()));
    EXPECT_TRUE(log.Contains("DTC 1 Data = 55667708"));
    EXPECT_FALSE(log.Contains("DTC 2 Data"));
    // The answer without codes is forwarded like the other two; having nothing to log does not
    // drop it.
    EXPECT_EQ(dil.DrainIds(), (std::vector<uint32_t>{TIRO_OB_FWD_DTC_MESSAGE, TIRO_OB_FWD_DTC_MESSAGE,
                                                     TIRO_OB_FWD_DTC_MESSAGE}));
}

TEST_F(OutboundAnswers, AnAnswerDuringTheWaitEndsIt) {
    Ask(0xF111);
    // Delivers from a second thread while this one is blocked in Await, so the waiting thread has
    // to be woken.
    std::thread answerer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Deliver(*MakeAnswer(0, 0xF111, {0x62, 0xF1, 0x11, 0x41, 0x42}));
    });
    Bytes value;
    const auto start = std::chrono::steady_clock::now();
    // EXPECT is used up to the join: an ASSERT returning early would destroy a joinable thread,
    // which terminates the program.
    EXPECT_EQ(Await(&value), 5u);
    // Below the one second timeout, so it was the answer and not the timeout that ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    answerer.join();
    EXPECT_EQ(value, (Bytes{0x62, 0xF1, 0x11, 0x41, 0x42}));
}

TEST_F(OutboundAnswers, NoAnswerEndsTheWaitEmptyAtTheBoundAndTheLateAnswerIsDropped) {
    Ask(0xF188);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Await(), 0u);
    // Leaves 100 ms of slack below the configured second.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    // The next request is for another DID; the late answer to the first must not end its wait.
    Ask(0xF113);
    Deliver(*MakeAnswer(0, 0xF188, kF188Value));
    EXPECT_TRUE(log.Contains("DID answer for AppID f188 came after its wait ended; dropped"));
    Deliver(*MakeAnswer(0, 0xF113, {0x62, 0xF1, 0x13, 0x07}));
    EXPECT_EQ(Await(), 4u);
    // Neither the late answer nor the one in time may reach the inventory thread.
    EXPECT_TRUE(dil.Drain().empty());
}

// A late refusal or a late "no answer" from the outbound service is no presence answer either.
TEST_F(OutboundAnswers, LateRefusalsOfAnExpiredWaitAreNotForwarded) {
    // With an AppID that was not expired, both forms would count as presence answers: a refusal of
    // service 0x22, and status 2 without data. The expired request has to be remembered for them
    // to be dropped.
    for (const Bytes& late : {Bytes{0x7F, 0x22, 0x31}, Bytes{}}) {
        Ask(0xF188);
        EXPECT_EQ(Await(), 0u);
        Deliver(*MakeAnswer(late.empty() ? 2 : 0, 0xF188, late));
        EXPECT_TRUE(dil.Drain().empty());
    }
    // Dropped once: the same AppID later, with no request out, is sorted as usual again.
    Deliver(*MakeAnswer(2, 0xF188, {}));
    // The same message was dropped in the second round above. The memory of the expired wait is
    // used up by one late answer, so this one is forwarded.
    EXPECT_EQ(dil.Drain().size(), 1u);
}

TEST_F(OutboundAnswers, AnEmptyMessageForwardsNothing) {
    // Short records are zero-filled, but a message of no bytes must not turn into a record of
    // zeros that is sorted and forwarded.
    Deliver(std::string());
    EXPECT_TRUE(dil.Drain().empty());
}

}  // namespace
