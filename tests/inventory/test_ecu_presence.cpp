// The presence and trouble-code phases over an ODL read from a real file (its presence requests
// and the trouble-code requests taken at a peer "VS_DiagService"), fed answers as the inventory
// thread hands them on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inventory/ecu_presence.h"
#include "tests/support/outbound_records.h"
#include "tests/support/sandbox.h"

namespace {

using tiro_test::MakeAnswer;
using tiro_test::RequestKey;
using Bytes = std::vector<uint8_t>;

// Builds the key expected for one trouble-code request: service 0x19, subfunction 0x02, status
// mask 0x08. The first field keeps only the low byte of the address and the last keeps it whole,
// so 0x7A1 gives {0xA1, 0x19, 0x02, 0x08, 0x7A1}.
RequestKey DtcRequest(uint32_t ecu) { return {static_cast<uint8_t>(ecu), 0x19, 0x02, 0x08, ecu}; }

class EcuPhases : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(diag.ok());
        // The phase flags and counters are globals that outlive a fixture, so they are cleared
        // both before and after each test; a leftover count would complete a phase too early or
        // too late.
        TIRO_ResetECUPhases();
    }
    void TearDown() override { TIRO_ResetECUPhases(); }

    // Reads an ODL of these addresses and takes the requests reading sent.
    void Read(const std::vector<std::string>& addresses) {
        std::string nodes;
        for (const std::string& a : addresses) nodes += "<Node Address=\"" + a + "\"/>";
        sandbox.WriteFile("/fs/images/odl.xml", "<OTAOptimizedDIDList><Network><SpecificationCategory>" + nodes +
                                                    "</SpecificationCategory></Network></OTAOptimizedDIDList>");
        ASSERT_EQ(TIRO_parse_ODL_xml(&odl, "/fs/images/odl.xml"), 0);
        // Reading sends one request per node and four more, so two addresses give six. Taking them
        // here empties the queue, and a later Requests() sees only what the answers caused.
        ASSERT_EQ(Requests().size(), addresses.size() + 4);
    }
    std::vector<RequestKey> Requests() { return tiro_test::TakeRequestKeys(diag); }
    // Read puts all nodes in one category of one network, so the index is the position in the
    // address list.
    ODLNodeRecord& NodeAt(size_t i) { return odl.networks.at(0).categories.at(0).nodes.at(i); }

    // Zero is expected even of an answer that is ignored, so a test has to look at the nodes,
    // counters and flags to tell whether an answer counted.
    void Presence(const VSOutboundDiagResponsetoApp& a) { EXPECT_EQ(TIRO_ProcessECUAvilability(&a, &odl), 0); }
    void Codes(const VSOutboundDiagResponsetoApp& a) { EXPECT_EQ(TIRO_DecodeOBbuf_UpdateDTCforECUs(&a, &odl), 0); }
    // A positive reply to a read of identifier 0xD100: 0x62 is 0x22 + 0x40, followed by the
    // identifier and one data byte.
    void Present(uint32_t ecu) { Presence(*MakeAnswer(0, ecu, {0x62, 0xD1, 0x00, 0x01})); }
    void Absent(uint32_t ecu) { Presence(*MakeAnswer(2, ecu, {})); }
    // The three header bytes of a trouble-code reply with no code behind them: a complete answer
    // that leaves the list empty.
    void NoCodes(uint32_t ecu) { Codes(*MakeAnswer(0, ecu, {0x59, 0x02, 0xFF})); }

    // {presence complete, trouble codes complete}
    std::pair<int, int> Phases() const { return {g_isEcuporcessComplete, g_isDTCprocessforallECUComplete}; }

    tiro_test::SandboxRoot sandbox;
    tiro_test::LogCapture log;
    tiro_test::PeerQueue diag{TIRO_DIAG_SERVICE};
    ODLParseResult odl;
};

TEST_F(EcuPhases, OnePresentOneAbsent) {
    Read({"7A1", "7A2"});
    Present(0x7A1);
    // The trouble-code request goes out as soon as the node answers, without waiting for the other
    // node.
    EXPECT_EQ(Requests(), std::vector<RequestKey>{DtcRequest(0x7A1)});
    EXPECT_EQ(Phases(), std::make_pair(0, 0));
    Absent(0x7A2);
    EXPECT_TRUE(Requests().empty());
    // The last presence answer closes the first phase only: 0x7A1 is present and still owes its
    // codes.
    EXPECT_EQ(Phases(), std::make_pair(1, 0));
    EXPECT_EQ(g_numPresentEcu, 1u);
    EXPECT_EQ(NodeAt(0).present, 1);
    EXPECT_EQ(NodeAt(1).present, 0);
    NoCodes(0x7A1);
    EXPECT_EQ(Phases(), std::make_pair(1, 1));
    EXPECT_TRUE(log.Contains("No. of ECU's present = 1"));
}

TEST_F(EcuPhases, AnEcuThatRefusesThePresenceDidHasAnsweredAndIsPresent) {
    Read({"7A1"});
    // 0x7F 0x22 0x31 is a negative response to the read. Status 0 with data shows that something
    // replied, which is all that presence needs.
    Presence(*MakeAnswer(0, 0x7A1, {0x7F, 0x22, 0x31}));
    EXPECT_EQ(NodeAt(0).present, 1);
    EXPECT_EQ(Requests(), std::vector<RequestKey>{DtcRequest(0x7A1)});
    Codes(*MakeAnswer(0, 0x7A1, {0x7F, 0x19, 0x31}));
    EXPECT_TRUE(NodeAt(0).troubleCodes.empty());
    EXPECT_EQ(Phases(), std::make_pair(1, 1));
}

TEST_F(EcuPhases, OneAbsentEcuCompletesBothPhasesAtOnce) {
    Read({"7A1"});
    Absent(0x7A1);
    // With no ECU present no trouble-code answer can ever arrive, so the last absence has to close
    // the second phase too.
    EXPECT_EQ(Phases(), std::make_pair(1, 1));
    EXPECT_TRUE(Requests().empty());
    EXPECT_TRUE(log.Contains("No ECu's are present, so can skip DTC processing"));
}

TEST_F(EcuPhases, TroubleCodesAreStoredBigEndian) {
    // Each code is four bytes after the three-byte header, first byte highest: 12 34 56 08 becomes
    // 0x12345608. Five bytes after the header give one code and the fifth is dropped. A status
    // other than 0 yields no codes even when well-formed data comes with it, yet each row still
    // completes the phase.
    const struct {
        const char* name;
        uint32_t status;
        Bytes data;
        std::vector<uint32_t> codes;
    } cases[] = {
        {"three codes", 0, {0x59, 0x02, 0xFF, 0x12, 0x34, 0x56, 0x08, 0xAB, 0xCD, 0xEF, 0x2F, 0x00, 0x00, 0x01, 0x09},
         {0x12345608, 0xABCDEF2F, 0x00000109}},
        {"header alone", 0, {0x59, 0x02, 0xFF}, {}},
        {"a partial code is not one", 0, {0x59, 0x02, 0xFF, 0x01, 0x02, 0x03, 0x04, 0x05}, {0x01020304}},
        {"refused", 0, {0x7F, 0x19, 0x31}, {}},
        {"no answer", 2, {}, {}},
        {"failed with data", 5, {0x59, 0x02, 0xFF, 0x01, 0x02, 0x03, 0x04}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TIRO_ResetECUPhases();
        Read({"7A1"});
        Present(0x7A1);
        // This also takes the trouble-code request off the queue; left there, it would upset the
        // exact count that Read checks in the next round.
        ASSERT_EQ(Requests().size(), 1u);
        Codes(*MakeAnswer(c.status, 0x7A1, c.data));
        EXPECT_EQ(NodeAt(0).troubleCodes, c.codes);
        EXPECT_EQ(Phases(), std::make_pair(1, 1));
    }
}

TEST_F(EcuPhases, CodesBeforeTheLastPresenceAnswerCountOnceInEachPhase) {
    for (bool secondPresent : {true, false}) {
        SCOPED_TRACE(secondPresent ? "second present" : "second absent");
        TIRO_ResetECUPhases();
        Read({"7A1", "7A2"});
        Present(0x7A1);
        NoCodes(0x7A1);
        // The only present ECU so far has delivered its codes, but the second phase must stay open
        // while 0x7A2 may still turn out to be present.
        EXPECT_EQ(Phases(), std::make_pair(0, 0));
        // A repeated answer for a node already answered changes nothing.
        Present(0x7A1);
        // Exactly one request is queued after two presence answers, so the repeat did not ask for
        // the codes again.
        EXPECT_EQ(Requests(), std::vector<RequestKey>{DtcRequest(0x7A1)});
        if (secondPresent) {
            Present(0x7A2);
            EXPECT_EQ(Requests(), std::vector<RequestKey>{DtcRequest(0x7A2)});
            EXPECT_EQ(Phases(), std::make_pair(1, 0));
            NoCodes(0x7A2);
        } else {
            // The codes of 0x7A1 were counted earlier, so this one absence closes both phases
            // together.
            Absent(0x7A2);
        }
        EXPECT_EQ(Phases(), std::make_pair(1, 1));
    }
}

TEST_F(EcuPhases, NoDataAnswerCountsForTheCodesOfANodeAwaitingThem) {
    Read({"7A1", "7A2"});
    Present(0x7A1);
    Absent(0x7A1);  // the failed trouble-code answer, forwarded as a presence answer
    EXPECT_TRUE(NodeAt(0).troubleCodes.empty());
    // The failed answer ends the wait for codes but does not take back the presence already
    // established.
    EXPECT_EQ(NodeAt(0).present, 1);
    EXPECT_EQ(Phases(), std::make_pair(0, 0));
    Absent(0x7A1);  // nothing is awaited of that node any more
    Absent(0x7A2);
    EXPECT_EQ(Phases(), std::make_pair(1, 1));
    // Only the first presence answer caused a request; neither the failed answer nor its repeat
    // did.
    EXPECT_EQ(Requests().size(), 1u);
}

TEST_F(EcuPhases, AnswersForNodesNotAwaitingThemChangeNothing) {
    Read({"7A1", "7A2"});
    Absent(0x7A2);
    Codes(*MakeAnswer(0, 0x7A2, {0x59, 0x02, 0xFF, 1, 2, 3, 4}));  // not present
    Codes(*MakeAnswer(0, 0x7A1, {0x59, 0x02, 0xFF, 1, 2, 3, 4}));  // not answered yet
    Present(0x7B0);                                                // no such node
    EXPECT_TRUE(NodeAt(0).troubleCodes.empty());
    EXPECT_TRUE(NodeAt(1).troubleCodes.empty());
    EXPECT_EQ(g_numDtcAnswered, 0u);
    // Only the absence of 0x7A2 has counted, one of two. Had the unknown 0x7B0 counted as well,
    // the presence phase would be complete here.
    EXPECT_EQ(Phases(), std::make_pair(0, 0));
    Present(0x7A1);
    // The codes that came too early were not kept: 0x7A1 is now present and its codes are awaited
    // afresh.
    EXPECT_EQ(Phases(), std::make_pair(1, 0));
}

TEST_F(EcuPhases, NodesSharingAnAddressAllTakeTheAnswer) {
    // The two spellings differ in case only and mean the same number, so one answer matches both
    // nodes.
    Read({"7A1", "7a1"});
    EXPECT_EQ(odl.ecuCount, 2u);
    Present(0x7A1);
    // Requests are sent per node, not per address, hence two equal ones from a single presence
    // answer.
    EXPECT_EQ(Requests(), (std::vector<RequestKey>{DtcRequest(0x7A1), DtcRequest(0x7A1)}));
    EXPECT_EQ(Phases(), std::make_pair(1, 0));
    Codes(*MakeAnswer(0, 0x7A1, {0x59, 0x02, 0xFF, 1, 2, 3, 4}));
    EXPECT_EQ(NodeAt(0).troubleCodes, std::vector<uint32_t>{0x01020304});
    EXPECT_EQ(NodeAt(1).troubleCodes, std::vector<uint32_t>{0x01020304});
    EXPECT_EQ(Phases(), std::make_pair(1, 1));
    // The second trouble-code request's answer finds nothing awaiting it.
    NoCodes(0x7A1);
    EXPECT_EQ(Phases(), std::make_pair(1, 1));
}

TEST_F(EcuPhases, TwoGenerationsCompleteAfterExactlyTheirAnswers) {
    const struct {
        std::vector<std::string> addresses;
        std::vector<uint32_t> present;
        std::vector<uint32_t> absent;
    } generations[] = {
        {{"7A1", "7A2", "7A3"}, {0x7A1, 0x7A2, 0x7A3}, {}},
        {{"7B1", "7B2", "7B3", "7B4"}, {0x7B2, 0x7B4}, {0x7B1, 0x7B3}},
    };
    for (const auto& g : generations) {
        SCOPED_TRACE(g.present.size());
        Read(g.addresses);
        for (uint32_t e : g.absent) Absent(e);
        for (uint32_t e : g.present) Present(e);
        EXPECT_EQ(Requests().size(), g.present.size());
        EXPECT_EQ(Phases(), std::make_pair(1, 0));
        for (size_t i = 0; i < g.present.size(); ++i) {
            // Checked before each answer: with three present ECUs the flag must still be 0 after
            // the second and turn 1 with the third.
            EXPECT_EQ(g_isDTCprocessforallECUComplete, 0) << i;
            NoCodes(g.present[i]);
        }
        EXPECT_EQ(Phases(), std::make_pair(1, 1));
        // The inventory thread sets the state back once the document is written.
        TIRO_ResetECUPhases();
    }
}

}  // namespace
