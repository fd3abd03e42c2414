// Handlers of the main thread's tables on a real dispatcher, with the test playing the queues
// they talk to: resource-release answers, VIN, eCall, vehicle-health mode, Bluetooth and utility
// requests, persistence answers, the CAN-shadow session and the partition-checksum requests and
// answers. The phone-link handlers are tested beside them, in tests/channels.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "channels/wifi_client.h"
#include "common/cache_cleanup.h"
#include "common/last_update_check.h"
#include "common/msgq.h"
#include "common/persist.h"
#include "common/prov_flags.h"
#include "common/tiro_messages.h"
#include "core/globals.h"
#include "core/main_thread_handlers.h"
#include "core/main_thread_tables.h"
#include "core/partition_checksum.h"
#include "inventory/dil_request.h"
#include "inventory/diag_client/diag_client.h"
#include "inventory/data_blob.h"
#include "inventory/outbound_requests.h"
#include "platform/fwk.h"
#include "tests/support/handler_dispatcher.h"
#include "tests/support/sandbox.h"

namespace {

using tiro_test::main_thread::HandlerDispatcher;
using Played = tiro_test::main_thread::PlayedQueue;
using Msg = Played::Msg;

const char* const kNotify = "TestNotification";  // notification handlers, driven as commands
const char* const kMgr = "TiroMgrThread";

// The value goes out as its four raw bytes in the machine's own byte order, so both ends of a
// queue must run on the same kind of machine. U32(1) gives a four-byte string, also when some of
// those bytes are zero.
std::string U32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); }

template <typename T>
T As(const std::string& payload) {
    // Starting from a zeroed value and copying the smaller of the two sizes means a short payload
    // is never read past its end; the fields it does not reach stay zero. A short payload
    // therefore shows no error here, which is why the tests check the size first where it matters.
    T out{};
    std::memcpy(static_cast<void*>(&out), payload.data(), std::min(sizeof out, payload.size()));
    return out;
}

// ---- Resource-release answers ------------------------------------------------------------------

enum : uint32_t { kNav = 1, kVca = 2, kResetRelease = 3 };

// The reset is wrapped as a handler so that it travels through the dispatcher's queue like the
// answers do and keeps its place in their order.
eFwkStatus ResetRelease(HFWKAPP) {
    TIRO_ResetResourceReleaseStatus();
    return FWK_SUCCESS;
}

// One dispatcher with both sources: navigation and voice control share the command id, so each
// source gets its own table.
class ReleaseDispatcher {
public:
    // The same two commands are attached for each of the three sources. Only the release answer is
    // wrapped in Recorded, because only its result is compared; the reset's result is thrown away.
    ReleaseDispatcher()
        : d({{TIRO_RELEASE_RESOURCE_RES, HandlerDispatcher::Recorded<Route>}, {kResetRelease, ResetRelease}},
            {TIRO_SRC_NAV, TIRO_SRC_VCA, "TestDriver"}) {}
    eFwkStatus Nav(uint32_t status) { return d.Call(TIRO_SRC_NAV, TIRO_RELEASE_RESOURCE_RES, U32(status)); }
    eFwkStatus NavRaw(const std::string& bytes) { return d.Call(TIRO_SRC_NAV, TIRO_RELEASE_RESOURCE_RES, bytes); }
    eFwkStatus Vca() { return d.Call(TIRO_SRC_VCA, TIRO_RELEASE_RESOURCE_RES); }
    void NewRelease() { d.Call("TestDriver", kResetRelease); }

private:
    // The command id is the same for both senders, so only the source name can choose the handler.
    // The name is turned into a string first, since comparing the bare pointers would not compare
    // the text.
    static eFwkStatus Route(HFWKAPP hApp) {
        return std::string(FwkGetMsgSrc(hApp)) == TIRO_SRC_NAV ? tiroNAVReleaseResourceRes(hApp)
                                                               : tiroVCAReleaseResourceRes(hApp);
    }
    HandlerDispatcher d;
};

// Each answer marks its own half in g_objResourceStatus, and the map message leaves only when both
// halves are there. A navigation answer returns -2 both when it refuses and when it is merely the
// first half. The voice answer sends its NavVoice message at once, so when it comes second it
// yields two messages, NavVoice and then Map. After a complete pair the status is empty again, so
// the lone navigation 0 at the end of the last case gets -2.
TEST(ResourceReleaseAnswers, TheMapMessageNeedsBothAnswersAndEachPairStartsOver) {
    // One answer and everything it must cause. The status counts only for navigation steps,
    // because a voice answer is sent without a payload; voice rows just carry 0 there.
    struct Step {
        uint32_t who;       // kNav or kVca
        uint32_t status;    // navigation status
        eFwkStatus result;
        std::vector<uint32_t> toManager;
    };
    const struct Case {
        const char* name;
        std::vector<Step> steps;
        const char* logged;
    } cases[] = {
        {"voice first, then navigation 0",
         {{kVca, 0, 0, {ETIRO_Manager_ResourceReleaseResponse_NavVoice}},
          {kNav, 0, 0, {ETIRO_Manager_ResourceReleaseResponse_Map}}},
         "Resource release response received from both NAV and VCA Manger"},
        {"navigation 0 first waits for voice",
         {{kNav, 0, -2, {}},
          {kVca, 0, 0, {ETIRO_Manager_ResourceReleaseResponse_NavVoice, ETIRO_Manager_ResourceReleaseResponse_Map}}},
         "Message Sent: Resource release response of NAV and VCA sent from ZURIDIZ_ORA to TiroMgrThread [ID 71a]"},
        {"navigation 2 refuses",
         {{kVca, 0, 0, {ETIRO_Manager_ResourceReleaseResponse_NavVoice}}, {kNav, 2, -2, {}}},
         "DOZOZO:: Error- Resource is Not released, Background Map update can't be proceeded"},
        {"navigation 1 refuses, an unknown status is only refused",
         {{kNav, 1, -2, {}}, {kNav, 7, -2, {}}, {kVca, 0, 0, {ETIRO_Manager_ResourceReleaseResponse_NavVoice}}},
         "Resource release response received from NAV Manager with status = 7"},
        {"a second pair waits for both answers again",
         {{kVca, 0, 0, {ETIRO_Manager_ResourceReleaseResponse_NavVoice}},
          {kNav, 0, 0, {ETIRO_Manager_ResourceReleaseResponse_Map}},
          {kVca, 0, 0, {ETIRO_Manager_ResourceReleaseResponse_NavVoice}},
          {kNav, 0, 0, {ETIRO_Manager_ResourceReleaseResponse_Map}},
          {kNav, 0, -2, {}}},
         "Message Sent: Resource release response of VCA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tiro_test::SandboxRoot sandbox;
        tiro_test::LogCapture log;
        // The status is a global that outlives the dispatcher. A half pair left by one case, such
        // as the voice answer in "navigation 2 refuses", would otherwise complete the pair of the
        // next case too early.
        g_objResourceStatus = 0;
        Played mgr(kMgr);
        ReleaseDispatcher d;
        for (const Step& s : c.steps) {
            // The step must be handled before the manager's queue is drained; the list then holds
            // just what this step sent.
            EXPECT_EQ(s.who == kNav ? d.Nav(s.status) : d.Vca(), s.result);
            std::vector<uint32_t> got;
            for (const Msg& m : mgr.Drain()) {
                EXPECT_EQ(m.src, TIRO_APP_NAME);
                got.push_back(m.id);
            }
            // The whole list is compared after each step, so a message that is sent too early,
            // twice or in the wrong order fails at the step that caused it.
            EXPECT_EQ(got, s.toManager);
        }
        EXPECT_TRUE(log.Contains(c.logged)) << c.logged;
    }
    g_objResourceStatus = 0;
}

TEST(ResourceReleaseAnswers, ANewReleaseForgetsAHalfPairAndFailuresAreReported) {
    tiro_test::SandboxRoot sandbox;
    tiro_test::LogCapture log;
    g_objResourceStatus = 0;
    {
        // This queue lives only until the end of the block. The second half of the test depends on
        // its being gone, since that is what makes the sends fail.
        Played mgr(kMgr);
        ReleaseDispatcher d;
        EXPECT_EQ(d.Vca(), 0);
        d.NewRelease();  // the manager asks again: the earlier voice answer does not count
        // With the voice half forgotten, navigation is now the first half of a new pair and gets
        // -2, though its status 0 means released. Its bit stays set and is used again further
        // down.
        EXPECT_EQ(d.Nav(0), -2);
        EXPECT_EQ(mgr.DrainIds(), std::vector<uint32_t>{ETIRO_Manager_ResourceReleaseResponse_NavVoice});
        // Only four bytes are a navigation answer.
        EXPECT_EQ(d.NavRaw(std::string(3, '\0')), -2);
        // Three and five bytes bracket the one accepted length, four. Both are refused without
        // touching the navigation bit that is already set.
        EXPECT_EQ(d.NavRaw(std::string(5, '\0')), -2);
        EXPECT_EQ(log.Count("FwkGetMsgLength fail"), 2u);
    }
    // No manager queue: both messages fail and the bits stay for the next answer.
    ReleaseDispatcher d;
    // The new dispatcher does not clear the global status: the navigation bit from the first block
    // is still set, so this voice answer completes the pair and tries both messages.
    EXPECT_EQ(d.Vca(), -2);
    EXPECT_TRUE(log.Contains("Message couldn't send: Resource release response of NAV and VCA"));
    EXPECT_EQ(g_objResourceStatus.load(), static_cast<uint32_t>(TIRO_RESOURCE_BOTH_RELEASED));
    {
        Played mgr(kMgr);
        // With the queue back, repeating just the voice answer is enough: the kept bits still form
        // a full pair, so both messages go out and only then is the status cleared.
        EXPECT_EQ(d.Vca(), 0);
        EXPECT_EQ(mgr.DrainIds(), (std::vector<uint32_t>{ETIRO_Manager_ResourceReleaseResponse_NavVoice,
                                                         ETIRO_Manager_ResourceReleaseResponse_Map}));
    }
    EXPECT_EQ(g_objResourceStatus.load(), 0u);
}

// ---- VIN, eCall, VHM, Bluetooth, utility ---------------------------------------------------------

enum : uint32_t { kVin = 1, kECall = 2, kVhm = 3, kBt = 4, kGenDil = 5, kGenDilResp = 6, kStartCu = 7 };

// The dispatcher is declared last and is therefore destroyed first, while the sandbox and the log
// its handlers use still exist. Each handler is wrapped in Recorded so that Call returns the
// handler's own result.
class SmallHandlers : public ::testing::Test {
protected:
    tiro_test::SandboxRoot sandbox;
    tiro_test::LogCapture log;
    HandlerDispatcher d{{{kVin, HandlerDispatcher::Recorded<TIROGetVin>},
                         {kECall, HandlerDispatcher::Recorded<TIROeCallon>},
                         {kVhm, HandlerDispatcher::Recorded<tiro_entered_VHM_mode>},
                         {kBt, HandlerDispatcher::Recorded<TIRO_BTModuelAvailableCB>},
                         {kGenDil, HandlerDispatcher::Recorded<TIRO_Util_GenDIL>},
                         {kGenDilResp, HandlerDispatcher::Recorded<TIRO_Util_GenDILResp>},
                         {kStartCu, HandlerDispatcher::Recorded<TIRO_Util_Start_CU_Handler>}},
                        {kNotify}};
};

// The cases share one stored VIN and must stay in this order: the first one stores a VIN, and the
// four refused ones after it expect to find that same VIN. The path and the blank cases are both
// exactly seventeen characters long, so it is their content and not their length that gets them
// refused. A refused VIN still returns 0, so only the stored value and the log tell the outcomes
// apart.
TEST_F(SmallHandlers, OnlyAPlainSeventeenCharacterVinReplacesTheStoredOne) {
    TIRO_SetVin("OLDVIN00000000001");
    const struct Case {
        const char* name;
        std::string payload;
        const char* stored;
        const char* logged;
    } cases[] = {
        {"a VIN", "1FTEW1E50KFA12345", "1FTEW1E50KFA12345", "VIN got from GGC = 1FTEW1E50KFA12345"},
        {"first byte 0", std::string(1, '\0') + "2FTEW1E50KFA12345", "1FTEW1E50KFA12345", "Setting default value"},
        {"sixteen characters", "3FTEW1E50KFA1234", "1FTEW1E50KFA12345", "Invalid VIN received"},
        {"a path character", "../../rwdata/x123", "1FTEW1E50KFA12345", "Invalid VIN received"},
        {"a blank", "4FTEW1E50KFA 2345", "1FTEW1E50KFA12345", "Invalid VIN received"},
        {"eighteen bytes with a terminator", std::string("5FTEW1E50KFA12345") + '\0', "5FTEW1E50KFA12345",
         "VIN got from GGC = 5FTEW1E50KFA12345"},
        {"longer than a VIN: 17 are taken", "6FTEW1E50KFA12345XYZ", "6FTEW1E50KFA12345",
         "VIN got from GGC = 6FTEW1E50KFA12345"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Three cases expect the same "Invalid VIN received" line. Without clearing, the line of
        // the first would satisfy the check of the other two.
        log.Clear();
        EXPECT_EQ(d.Call(kNotify, kVin, c.payload), 0);
        EXPECT_EQ(TIRO_GetVin(), c.stored);
        EXPECT_TRUE(log.Contains(c.logged)) << c.logged;
    }
    TIRO_SetVin("");
}

TEST_F(SmallHandlers, ECallVhmAndBluetoothTellTheirPeers) {
    Played mgr(kMgr);
    Played bt("BT_MID");
    g_eCallActive = 0;
    // A zero byte while no emergency call is active must leave the flag at 0 and send nothing. The
    // second part is proved below, where the manager's queue is drained once for all three calls
    // and holds only two messages.
    EXPECT_EQ(d.Call(kNotify, kECall, std::string(1, '\0')), 0);
    EXPECT_EQ(g_eCallActive.load(), 0);
    EXPECT_TRUE(log.Contains("eCall callback hit but eCallActive is false"));
    EXPECT_EQ(d.Call(kNotify, kECall, std::string(1, '\1')), 0);
    EXPECT_EQ(g_eCallActive.load(), 1);
    EXPECT_EQ(d.Call(kNotify, kVhm), 0);
    EXPECT_EQ(mgr.DrainIds(), (std::vector<uint32_t>{ETIRO_Manager_eCALL_Activated, ETIRO_Manager_EnteredVHMMode}));
    // A zero byte later does not end the emergency call.
    EXPECT_EQ(d.Call(kNotify, kECall, std::string(1, '\0')), 0);
    EXPECT_EQ(g_eCallActive.load(), 1);

    TIRO_CloseMcHandle();
    EXPECT_EQ(d.Call(kNotify, kBt), 0);
    const auto toBt = bt.Drain();
    ASSERT_EQ(toBt.size(), 1u);
    EXPECT_EQ(toBt[0].id, static_cast<uint32_t>(BT_SERVICE_MAC_REQ));
    EXPECT_TRUE(toBt[0].payload.empty());
    EXPECT_TRUE(log.Contains("Requested BT for MAC"));
    TIRO_CloseMcHandle();
    g_eCallActive = 0;
}

TEST_F(SmallHandlers, UtilityRequestsAndTheInventoryAnswer) {
    TIRO_CloseMcHandle();
    Played dil(TIRO_DIL_THREAD_NAME);
    Played util("UTIL_MID");
    ConsUpdt_triggered = 0;
    EXPECT_EQ(d.Call(kNotify, kStartCu), 0);
    EXPECT_EQ(ConsUpdt_triggered.load(), 1);
    ConsUpdt_triggered = 0;

    EXPECT_EQ(d.Call(kNotify, kGenDil), 0);
    const auto requests = dil.Drain();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].id, static_cast<uint32_t>(TIRO_DIL_REQ));
    EXPECT_EQ(requests[0].src, TIRO_APP_NAME);
    // The inventory thread gets a four-byte value naming who asked, so the utility request can be
    // told from others that use the same command.
    EXPECT_EQ(requests[0].payload, U32(etiro_utility_dil_req));

    // A missing inventory file is not an error: the handler returns 0 and the peer still gets an
    // answer, with every byte zero. The file is written only afterwards, so the two answers differ
    // in that one condition.
    EXPECT_EQ(d.Call(kNotify, kGenDilResp), 0);  // no inventory file yet
    sandbox.WriteFile(TIRO_INTERROGATOR_LOG_FILE, "<dil/>");
    EXPECT_EQ(d.Call(kNotify, kGenDilResp), 0);
    const auto answers = util.Drain();
    ASSERT_EQ(answers.size(), 2u);
    for (const Msg& m : answers) {
        EXPECT_EQ(m.id, static_cast<uint32_t>(UTIL_CMD_DIL_RESULT));
        // One byte for the present flag and 256 for the path make 257. The size is fixed and does
        // not depend on the length of the path.
        ASSERT_EQ(m.payload.size(), 257u);
    }
    EXPECT_EQ(answers[0].payload, std::string(257, '\0'));
    const auto present = As<TiroUtilDilResult>(answers[1].payload);
    EXPECT_EQ(present.present, 1);
    EXPECT_STREQ(present.path, TIRO_INTERROGATOR_LOG_FILE);
    // EXPECT_STREQ stops at the first terminator and would not notice leftovers behind it. This
    // check starts right after the flag byte and the path text and wants zeros up to the end of
    // the 256-byte field.
    EXPECT_EQ(std::string(answers[1].payload.data() + 1 + strlen(TIRO_INTERROGATOR_LOG_FILE), 256 - strlen(TIRO_INTERROGATOR_LOG_FILE)),
              std::string(256 - strlen(TIRO_INTERROGATOR_LOG_FILE), '\0'));
    TIRO_CloseMcHandle();
}

// ---- Persistence answers -------------------------------------------------------------------------

enum : uint32_t { kAskPersisted = 1, kFlush = 2 };

// Asks the framework for a kept value on the dispatcher's own thread; the answer (24 or 33)
// arrives behind the request.
eFwkStatus AskPersisted(HFWKAPP hApp) {
    // The buffer starts as zeros and one byte less than its size is read, so the name is
    // terminated even when the message fills it.
    char name[FWK_NAME_MAX] = {};
    FwkGetMsgData(hApp, name, sizeof name - 1);
    return FwkNPReadPersistedData(hApp, name);
}

class PersistenceAnswers : public ::testing::Test {
protected:
    // The two pairs get four different numbers, so a test can tell an untouched pair from a
    // delivered one, from the defaults and from the other pair. They are process-wide, which is
    // why TearDown puts both back to their defaults.
    void SetUp() override {
        ASSERT_EQ(FwkNPRegisterNotifications(nullptr, TIRO_PublishedNotifications, 4), 0);
        TIRO_SetKoraPIDs(false, {11, 12});
        TIRO_SetKoraPIDs(true, {21, 22});
    }
    void TearDown() override {
        TIRO_SetDefaultKoraPMIDSID(false);
        TIRO_SetDefaultKoraPMIDSID(true);
    }
    void Ask(const char* name) {
        // Two calls are needed because the first returns once the request is handled, which is
        // before its answer is. No handler is attached for kFlush; it matters only for its place
        // in the queue, since the answer ahead of it must be finished when it returns.
        d.Call("TestDriver", kAskPersisted, std::string(name));
        d.Call("TestDriver", kFlush);  // the answer was queued before this one
    }
    void Keep(const char* name, const std::string& value) {
        // A failed ASSERT leaves only this helper, not the test that called it; the test would run
        // on with the value not kept.
        ASSERT_EQ(FwkNPPublishNotification(nullptr, name, value.data(), static_cast<uint32_t>(value.size())), 0);
    }

    tiro_test::SandboxRoot sandbox;
    tiro_test::LogCapture log;
    // The request comes from the test and the answers from the persistence service, so the table
    // is attached for both sources. None of these handlers is wrapped in Recorded, so the tests
    // judge them by the globals and the log.
    HandlerDispatcher d{{{kAskPersisted, AskPersisted},
                         {NPS_GET_PERS_DATA_ACK, TIRO_GetPersDataAckCb},
                         {NPS_GET_PERS_DATA_FAILED_ACK, TIRO_GetPersDataFailedCb}},
                        {"TestDriver", TIRO_PERSIST_SERVICE}};
};

// A pair is two four-byte ids, eight bytes together, and is taken only at exactly that size. The
// two names must each reach their own global, hence 1000 and 7 for one and 2000 and 9 for the
// other.
TEST_F(PersistenceAnswers, DeliveredIdPairsReplaceTheirGlobalOnlyWhenWhole) {
    const TIRO_KoraPIDs ids{1000, 7}, status{2000, 9};
    Keep(TIRO_NTFY_KORAP_MIDSID, std::string(reinterpret_cast<const char*>(&ids), 8));
    Keep(TIRO_NTFY_KORAP_SM_MIDSID, std::string(reinterpret_cast<const char*>(&status), 8));
    Ask(TIRO_NTFY_KORAP_MIDSID);
    Ask(TIRO_NTFY_KORAP_SM_MIDSID);
    EXPECT_EQ(TIRO_GetKoraPIDs(false).moduleId, 1000u);
    EXPECT_EQ(TIRO_GetKoraPIDs(false).serverId, 7u);
    EXPECT_EQ(TIRO_GetKoraPIDs(true).moduleId, 2000u);
    EXPECT_EQ(TIRO_GetKoraPIDs(true).serverId, 9u);
    EXPECT_TRUE(log.Contains("Ack :: NPS_GET_PERS_DATA_ACK RECEIVED for TIRO/TIRO_NTFY_KoraPMIDSID"));
    EXPECT_TRUE(log.Contains("Persistence: Module ID = 2000\t Server ID = 9"));

    // A kept value of another size leaves the pair alone.
    Keep(TIRO_NTFY_KORAP_MIDSID, std::string(4, '\x01'));
    Ask(TIRO_NTFY_KORAP_MIDSID);
    // Copying the four bytes that did arrive would have overwritten the module id with 0x01010101.
    // That it is still 1000 shows the size is checked before anything is written.
    EXPECT_EQ(TIRO_GetKoraPIDs(false).moduleId, 1000u);
    EXPECT_TRUE(log.Contains("Error: Mismatch in size of persisted data [4 bytes] [required data = 8 bytes]"));

    // The last-update check is acknowledged and changes nothing.
    LastUpdateCheckData check{};
    std::strcpy(check.date, "20240101");
    Keep(TIRO_NTFY_LAST_UPDATE_CHECK, std::string(reinterpret_cast<const char*>(&check), sizeof check));
    // The snapshot is taken before the answer is delivered and compared as raw bytes, so a change
    // to any field shows, not only one to the date.
    const LastUpdateCheckData before = g_LastUpdateCheckData;
    Ask(TIRO_NTFY_LAST_UPDATE_CHECK);
    EXPECT_TRUE(log.Contains("Ack :: NPS_GET_PERS_DATA_ACK RECEIVED for TIRO/TIRO_LastUpdateCheck"));
    EXPECT_EQ(std::memcmp(&before, &g_LastUpdateCheckData, sizeof before), 0);
}

// Nothing is kept in this test, so each question ends in the failure answer. That answer carries
// the name, and the name decides the fallback: default ids for the matching pair, or the date file
// for the last-update check. The newline at the end of the file must not end up in the date.
TEST_F(PersistenceAnswers, UndeliveredValuesFallBackToTheDefaultsAndTheFactoryDate) {
    sandbox.WriteFile("/fs/mp/usr/share/date.txt", "20230405\n");
    Ask(TIRO_NTFY_KORAP_MIDSID);
    EXPECT_EQ(TIRO_GetKoraPIDs(false).moduleId, TIRO_KORAP_DEFAULT_MODULE_ID);
    EXPECT_EQ(TIRO_GetKoraPIDs(false).serverId, TIRO_KORAP_DEFAULT_SERVER_ID);
    EXPECT_EQ(TIRO_GetKoraPIDs(true).moduleId, 21u);  // the other pair stays
    Ask(TIRO_NTFY_KORAP_SM_MIDSID);
    EXPECT_EQ(TIRO_GetKoraPIDs(true).moduleId, TIRO_KORAP_DEFAULT_MODULE_ID);
    EXPECT_EQ(TIRO_GetKoraPIDs(true).serverId, TIRO_KORAP_DEFAULT_SERVER_ID);
    // The text stops at the part both id names share, so a count of two means one failure line for
    // each pair.
    EXPECT_EQ(log.Count("Failed ack [Persistency] = TIRO/TIRO_NTFY_KoraP"), 2u);

    Ask(TIRO_NTFY_LAST_UPDATE_CHECK);
    EXPECT_TRUE(log.Contains("Failed notification : TIRO/TIRO_LastUpdateCheck"));
    EXPECT_TRUE(log.Contains("Notification matched"));
    EXPECT_STREQ(g_LastUpdateCheckData.date, "20230405");
}

TEST_F(PersistenceAnswers, APeerNameIsReadBoundedAndTerminated) {
    // A failure answer whose name fills more than the name field.
    const std::string longName(200, 'N');
    // The answer is sent straight to the handler, without a question before it. The handler does
    // run, as the log shows; the result is kNotCalled because it was attached without Recorded. Of
    // the 200 characters 63 are kept, which with the terminator fills 64 bytes. The name matches
    // no known value, so the ids stay as SetUp left them.
    EXPECT_EQ(d.Call(TIRO_PERSIST_SERVICE, NPS_GET_PERS_DATA_FAILED_ACK, longName), HandlerDispatcher::kNotCalled);
    EXPECT_TRUE(log.Contains("Failed notification : " + std::string(63, 'N')));
    EXPECT_FALSE(log.Contains(std::string(64, 'N')));
    EXPECT_EQ(TIRO_GetKoraPIDs(false).moduleId, 11u);
}

// ---- CAN-shadow session ---------------------------------------------------------------------------

enum : uint32_t { kAvailability = 1 };

TEST(CanShadow, TheServiceIsOpenedOnceAndItsSessionCallbacksFollowAvailability) {
    tiro_test::SandboxRoot sandbox;
    tiro_test::LogCapture log;
    // The handle is a global and decides whether the service is opened. A value left by another
    // test would make the first call skip the open.
    vs_g_hCANShadow = nullptr;
    HandlerDispatcher d({{kAvailability, HandlerDispatcher::Recorded<TIRO_OnCanShadowAvailability>}}, {kNotify});

    // Not there yet: nothing to open.
    EXPECT_EQ(d.Call(kNotify, kAvailability, U32(1)), 2);
    EXPECT_TRUE(log.Contains("CAN SHADOW FwkOpenService failed"));
    EXPECT_EQ(vs_g_hCANShadow, nullptr);

    // From here on the service has a queue, so the same availability message that failed above can
    // now open it.
    Played service(TIRO_CANSHADOW_SERVICE);
    // Counting drains the queue, so each call reports only the requests since the one before. That
    // is why the count after the reopening further down is 1 again and not 2.
    auto sessionRequests = [&] {
        size_t n = 0;
        for (const Msg& m : service.Drain()) n += m.id == FWK_SESSION_OPEN_REQ ? 1 : 0;
        return n;
    };
    EXPECT_EQ(d.Call(kNotify, kAvailability, U32(1)), 0);
    // The second announcement finds the handle set and must not open the service again, hence one
    // session request for two calls.
    EXPECT_EQ(d.Call(kNotify, kAvailability, U32(1)), 0);
    EXPECT_EQ(sessionRequests(), 1u);
    EXPECT_NE(vs_g_hCANShadow, nullptr);
    EXPECT_EQ(log.Count("CAN SHADOW FwkOpenService is done"), 1u);

    // The service's session answers reach the two callbacks.
    const uint32_t session = 5;
    // The dispatcher was built with the availability command alone, so these answers can only be
    // handled by callbacks that opening the service attached.
    d.Call(TIRO_CANSHADOW_SERVICE, FWK_SESSION_OPENED, U32(session));
    d.Call(TIRO_CANSHADOW_SERVICE, FWK_SESSION_CLOSED, U32(session));
    EXPECT_TRUE(log.Contains("CAN SHADOW session opened"));
    EXPECT_TRUE(log.Contains("CAN SHADOW session closed"));

    // Gone: closed and detached; its answers are dropped from now on.
    EXPECT_EQ(d.Call(kNotify, kAvailability, U32(0)), 0);
    EXPECT_EQ(vs_g_hCANShadow, nullptr);
    log.Clear();
    d.Call(TIRO_CANSHADOW_SERVICE, FWK_SESSION_OPENED, U32(session));
    EXPECT_FALSE(log.Contains("CAN SHADOW session opened"));
    EXPECT_TRUE(log.Contains("no callback for VS_CANShadow/1, dropped"));

    // Back: opened again.
    EXPECT_EQ(d.Call(kNotify, kAvailability, U32(1)), 0);
    EXPECT_EQ(sessionRequests(), 1u);
    // A payload shorter than the value is not read.
    EXPECT_EQ(d.Call(kNotify, kAvailability, std::string(2, '\0')), -2);
    EXPECT_NE(vs_g_hCANShadow, nullptr);
    EXPECT_EQ(d.Call(kNotify, kAvailability, U32(0)), 0);
    EXPECT_EQ(vs_g_hCANShadow, nullptr);
}

// ---- Partition checksums ----------------------------------------------------------------------------

std::string DiagRequest(uint8_t transaction, const std::string& data) {
    // Bytes 0 to 7 stay zero, byte 8 is the transaction, 9 and 10 hold the data length and the
    // data starts at 11. The length sits at an odd offset and is therefore copied bytewise. The
    // data must fit into what remains behind byte 11. The answers checked below use the same
    // layout, with id and status in the first eight bytes.
    std::string msg(TIRO_DIAG_MSG_SIZE, '\0');
    msg[8] = static_cast<char>(transaction);
    const uint16_t len = static_cast<uint16_t>(data.size());
    std::memcpy(&msg[9], &len, 2);
    std::memcpy(&msg[11], data.data(), data.size());
    return msg;
}

std::string Result(const char* requester, uint32_t transaction, uint32_t request, uint32_t checksum, uint8_t ok) {
    PartitionChecksumResult r;
    // Clearing the whole struct also settles bytes that belong to no field, and leaves the
    // requester terminated, because the copy stops one byte short of the field.
    std::memset(&r, 0, sizeof r);
    std::strncpy(r.requester, requester, sizeof r.requester - 1);
    r.transaction_id = transaction;
    r.request_id = request;
    r.checksum = checksum;
    r.result = ok;
    return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

// For request 31 the first data byte selects the partition type; 179 has the fixed type 3, so its
// data byte 5 must not show up. Transaction 0xFE must arrive as 254: widened as a signed char it
// would become 0xFFFFFFFE. The job records who asked, and at this stage another requester is
// accepted too. The short request ends right after its transaction byte, so its type reads as 0.
TEST(PartitionChecksumRequests, EachRequestBecomesAJobForTheBackgroundWorker) {
    tiro_test::SandboxRoot sandbox;
    tiro_test::LogCapture log;
    Played worker(TIRO_BGWORKER_THREAD_NAME);
    HandlerDispatcher d({{31, HandlerDispatcher::Recorded<TIRO_PartitionChecksumCB>},
                         {179, HandlerDispatcher::Recorded<TIRO_PartitionChecksumCB>}},
                        {TIRO_DIAG_SERVICE, "SomeOtherDiagnosticClient"});
    EXPECT_EQ(d.Call(TIRO_DIAG_SERVICE, 31, DiagRequest(0x42, std::string(1, '\x05'))), 0);
    EXPECT_EQ(d.Call(TIRO_DIAG_SERVICE, 179, DiagRequest(0xFE, std::string(1, '\x05'))), 0);
    EXPECT_EQ(d.Call("SomeOtherDiagnosticClient", 31, DiagRequest(7, std::string(1, '\x01'))), 0);
    // A request cut short: what did not arrive reads as zero.
    EXPECT_EQ(d.Call(TIRO_DIAG_SERVICE, 31, DiagRequest(9, "").substr(0, 9)), 0);
    const auto jobs = worker.Drain();
    ASSERT_EQ(jobs.size(), 4u);
    const struct {
        const char* requester;
        uint32_t transaction, request;
        uint8_t type;
    } expected[] = {{TIRO_DIAG_SERVICE, 0x42, 31, 5},
                    {TIRO_DIAG_SERVICE, 0xFE, 179, 3},
                    {"SomeOtherDiagnosticClient", 7, 31, 1},
                    {TIRO_DIAG_SERVICE, 9, 31, 0}};
    for (size_t i = 0; i < jobs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(jobs[i].id, static_cast<uint32_t>(TIRO_BG_PARTITION_CKSUM_REQ));
        EXPECT_EQ(jobs[i].src, TIRO_APP_NAME);
        ASSERT_EQ(jobs[i].payload.size(), 76u);
        const auto job = As<PartitionChecksumJob>(jobs[i].payload);
        EXPECT_STREQ(job.requester, expected[i].requester);
        EXPECT_EQ(job.transaction_id, expected[i].transaction);
        EXPECT_EQ(job.request_id, expected[i].request);
        EXPECT_EQ(job.partition_type, expected[i].type);
    }
    EXPECT_TRUE(log.Contains("Posted the message to TIRO Background worker thread "));
}

// The job's four-byte transaction returns as one byte, so 0x142 is answered as 0x42. Request 31 is
// answered under its own id with eight data bytes, the checksum and four zeros; 179 is answered as
// DIAG_ID_RESPONSE with the checksum alone. On failure the status is 128 and the data keeps its
// length but is all zero, even though the worker supplied a checksum. An unsupported requester or
// request returns 0 without an answer, whereas a result cut to 76 bytes is refused with -2.
TEST(PartitionChecksumRequests, WorkerResultsAreAnsweredToTheDiagnosticServiceOnly) {
    tiro_test::SandboxRoot sandbox;
    tiro_test::LogCapture log;
    Played diag(TIRO_DIAG_SERVICE);
    HandlerDispatcher d({{TIRO_BG_PARTITION_CKSUM_RESP, HandlerDispatcher::Recorded<TIRO_PartitionChecksumResponder>}},
                        {TIRO_APP_NAME});
    const struct Case {
        const char* name;
        std::string result;
        eFwkStatus status;
        bool answered;
        uint32_t command, id, answerStatus;
        uint8_t transaction;
        std::string data;
    } cases[] = {
        {"31 valid", Result(TIRO_DIAG_SERVICE, 0x142, 31, 0xCAFEBABE, 1), 0, true, 31, 31, 0, 0x42,
         U32(0xCAFEBABE) + U32(0)},
        {"31 failed", Result(TIRO_DIAG_SERVICE, 3, 31, 0x1234, 0), 0, true, 31, 31, 128, 3, std::string(8, '\0')},
        {"179 valid", Result(TIRO_DIAG_SERVICE, 4, 179, 0x01020304, 1), 0, true, DIAG_ID_RESPONSE, 179, 0, 4,
         U32(0x01020304)},
        {"179 failed", Result(TIRO_DIAG_SERVICE, 5, 179, 0x55, 0), 0, true, DIAG_ID_RESPONSE, 179, 128, 5,
         std::string(4, '\0')},
        {"another requester", Result("SomeOtherDiagnosticClient", 6, 31, 1, 1), 0, false, 0, 0, 0, 0, ""},
        {"another request id", Result(TIRO_DIAG_SERVICE, 7, 55, 1, 1), 0, false, 0, 0, 0, 0, ""},
        {"a result cut short", Result(TIRO_DIAG_SERVICE, 8, 31, 1, 1).substr(0, 76), -2, false, 0, 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(d.Call(TIRO_APP_NAME, TIRO_BG_PARTITION_CKSUM_RESP, c.result), c.status);
        const auto answers = diag.Drain();
        if (!c.answered) {
            EXPECT_TRUE(answers.empty());
            continue;
        }
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].id, c.command);
        // The answer carries the diagnostic service's own name as its source, not the daemon's,
        // although the daemon's handler sends it.
        EXPECT_EQ(answers[0].src, TIRO_DIAG_SERVICE);
        ASSERT_EQ(answers[0].payload.size(), TIRO_DIAG_MSG_SIZE);
        const std::string& p = answers[0].payload;
        EXPECT_EQ(As<uint32_t>(p.substr(0, 4)), c.id);
        EXPECT_EQ(As<uint32_t>(p.substr(4, 4)), c.answerStatus);
        EXPECT_EQ(static_cast<uint8_t>(p[8]), c.transaction);
        EXPECT_EQ(As<uint16_t>(p.substr(9, 2)), c.data.size());
        EXPECT_EQ(p.substr(11, c.data.size()), c.data);
        // The message always has its full size, so everything behind the data must be zero and
        // carry nothing left over from memory.
        EXPECT_EQ(p.substr(11 + c.data.size()), std::string(TIRO_DIAG_MSG_SIZE - 11 - c.data.size(), '\0'));
    }
    EXPECT_TRUE(log.Contains("Requester (SomeOtherDiagnosticClient) not supported at this time"));
    EXPECT_TRUE(log.Contains("Message ID (55) not supported at this time"));
    EXPECT_TRUE(log.Contains("Diag NACK  is successfully sent to Diag module"));
}

}  // namespace
