// The phone-link handlers of the main thread on a real dispatcher, with the test playing the phone
// app ("TetherService" sends the commands) and the threads they forward to: "TiroMgrThread",
// "InstallThread" and "TiroAppConsUpdatThread".
#include "channels/phone_link_service.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/msgq.h"
#include "common/persist.h"
#include "common/tiro_messages.h"
#include "common/tiro_types.h"
#include "platform/fwk.h"
#include "tests/support/handler_dispatcher.h"
#include "tests/support/sandbox.h"

namespace {

using tiro_test::main_thread::HandlerDispatcher;
using Played = tiro_test::main_thread::PlayedQueue;
using Msg = Played::Msg;

constexpr char kTetherService[] = "TetherService";
constexpr char kTimer[] = "TIMER";
// The app id that Connect announces by default. Where a test needs a second app, it writes 78.
constexpr uint32_t kApp = 77;
constexpr uint32_t kUnregistered = 1;  // the notification, driven as a command

// Gives the value's four bytes in host order. The length is passed explicitly, so NUL bytes
// survive: on a little-endian machine 77 becomes 4D 00 00 00, where a plain C-string conversion
// would stop after the first byte.
std::string U32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); }

// Reads a payload as a message struct by copying bytes, which needs no alignment of the string's
// buffer but does need a trivially copyable T. A payload shorter than T leaves the rest zero, and
// surplus bytes are ignored, so a caller that cares about the size checks it separately.
template <typename T>
T As(const std::string& payload) {
    T out{};
    std::memcpy(static_cast<void*>(&out), payload.data(), std::min(sizeof out, payload.size()));
    return out;
}

// A 185 as the app sends it: the app id and the path, padded to `size` bytes (or cut to it).
std::string Packet(uint32_t appId, const std::string& path, size_t size = sizeof(TetherFileMessage)) {
    // The path starts at byte 4. "/fs/a" fills 9 of the 260 bytes and the resize adds 251 NULs. A
    // path of 256 characters or more leaves no terminator in the message.
    std::string bytes = U32(appId) + path;
    bytes.resize(size, '\0');
    return bytes;
}

// A 186: length, offset, total and the name, padded to 268 bytes.
std::string Chunk(uint32_t length, uint32_t offset, uint32_t total, const std::string& name) {
    // The name starts at byte 12 and has 256 bytes. A name of 255 characters still gets one NUL
    // from the resize; a longer one loses its terminator, and anything beyond 256 is cut.
    std::string bytes = U32(length) + U32(offset) + U32(total) + name;
    bytes.resize(sizeof(TetherChunkMessage), '\0');
    return bytes;
}

// Builds the expected form of a fixed-size name field, so that a comparison covers the fill bytes
// after the name as well as the name itself.
std::string Padded(const std::string& text, size_t size) {
    std::string bytes = text;
    bytes.resize(size, '\0');
    return bytes;
}

// The handlers keep their state in globals: the connected app's id, the packet flag, the
// persistent data and the open pause request. The fixture therefore resets them around each test,
// and its queues stand in for the receiving threads.
class PhoneLinkService : public ::testing::Test {
protected:
    void SetUp() override {
        TiroAppID = 0;
        g_bDeferMessage = false;
        // The chunk tests go through Obj_PersistData, so it must exist before a handler runs. If
        // this assertion fails, the test body is skipped but TearDown still runs.
        ASSERT_NE(TIRO_CreatePersistData(), nullptr);
        // An earlier test may have left a pause request waiting: its result goes nowhere.
        d.Call(kTimer, ETIRO_TetherPauseTimeout);
        // Throws away what the expiry above may have sent, and the log text with it. Otherwise a
        // leftover pause result would count as the test's own, and an old log line could satisfy a
        // Contains or Count check.
        install.Drain();
        log.Clear();
    }
    void TearDown() override {
        TIRO_ReleasePersistData();
        TiroAppID = 0;
        g_bDeferMessage = false;
    }
    // Makes the given app the connected one and removes the resulting message to the manager, so
    // that a later drain shows what the test itself caused. A failed assertion leaves this helper
    // but not the calling test.
    void Connect(uint32_t appId = kApp) {
        ASSERT_EQ(d.Call(kTetherService, TETHER_APP_CONNECTED, U32(appId)), FWK_SUCCESS);
        mgr.Drain();
    }
    // The chunk counters as published.
    struct Counters {
        uint64_t total, downloaded, remaining;
        bool operator==(const Counters& o) const {
            return total == o.total && downloaded == o.downloaded && remaining == o.remaining;
        }
    };
    // Reads the counters back from the persistent store instead of from Obj_PersistData. A handler
    // that changed the memory copy without writing it out would be noticed here.
    static Counters Published() {
        PersistData stored;
        EXPECT_EQ(NPSynchronousReadPersistentData(TIRO_APP_NAME, TIRO_NTFY_PERSIST_SW_UPDATE, &stored, sizeof stored,
                                                  TIRO_PERSIST_CATEGORY_DEFAULT),
                  0);
        return {stored.total_pkg_size, stored.downloaded_size, stored.remaining_size};
    }

    // Members are built in this order and destroyed in reverse. The sandbox is there before the
    // queues and outlives them, and the dispatcher, declared last, goes first, while the queues
    // its handlers send to still exist.
    tiro_test::SandboxRoot sandbox;
    tiro_test::LogCapture log;
    Played mgr{TIRO_MGR_THREAD_NAME};
    Played install{TIRO_INSTALL_THREAD_NAME};
    // Held by pointer so that a test can take the receiver away and bring it back under the same
    // name.
    std::unique_ptr<Played> consumerUpdate = std::make_unique<Played>(TIRO_TETHER_CONS_UPD_THREAD_NAME);
    // Maps each command to the real handler, wrapped by Recorded. The second list holds the sender
    // names the tests pass to Call: the app, the module itself for replay and drop, and the timer.
    HandlerDispatcher d{{{TETHER_APP_CONNECTED, HandlerDispatcher::Recorded<TIRO_TETHER_Connected>},
                         {TETHER_KORAP_PKT_AVAILABLE, HandlerDispatcher::Recorded<TIRO_TETHER_KORA_PktAvailable>},
                         {TETHER_BINARY_PKG_AVAILABLE, HandlerDispatcher::Recorded<TIRO_TETHER_BinaryPackageAvilable>},
                         {TETHER_DOWNLOAD_PAUSE_RES, HandlerDispatcher::Recorded<TIRO_TETHER_DownloadPauseRes>},
                         {ETIRO_TetherPauseTimeout, HandlerDispatcher::Recorded<TIRO_TETHER_DownloadPauseTimeout>},
                         {kUnregistered, HandlerDispatcher::Recorded<tiro_tether_disconnected>},
                         {TIRO_TCU_RETRV_KORAP_CMD, HandlerDispatcher::Recorded<TIRO_TCU_RETRV_KORAP>},
                         {TIRO_TCU_CLEAR_DEFERRED_CMD, HandlerDispatcher::Recorded<TIRO_TCU_Clear_defrdQ>}},
                        {kTetherService, TIRO_APP_NAME, kTimer}};
};

// ---- Arrival and departure of the app --------------------------------------------------------------

TEST_F(PhoneLinkService, TheAppsArrivalIsMediumThreeAndANewOneReplacesIt) {
    // The second id arrives while the first is still connected. One message per arrival shows that
    // replacing an app reports no disconnection of the old one.
    for (uint32_t appId : {kApp, 78u}) {
        SCOPED_TRACE(appId);
        EXPECT_EQ(d.Call(kTetherService, TETHER_APP_CONNECTED, U32(appId)), FWK_SUCCESS);
        EXPECT_EQ(TiroAppID.load(), appId);
        const std::vector<Msg> toMgr = mgr.Drain();
        ASSERT_EQ(toMgr.size(), 1u);
        EXPECT_EQ(toMgr[0].id, static_cast<uint32_t>(ETIRO_Manager_MediumConnected));
        EXPECT_EQ(toMgr[0].src, TIRO_APP_NAME);
        ASSERT_EQ(toMgr[0].payload.size(), sizeof(MediumInfo));
        const auto medium = As<MediumInfo>(toMgr[0].payload);
        EXPECT_EQ(medium.medium, 3u);
        EXPECT_EQ(medium.kind, 2u);
        // The first 8 bytes are the two fields checked above, and the other 100 must be zero. The
        // size assertion comes earlier because substr throws when the start lies beyond the end.
        EXPECT_EQ(toMgr[0].payload.substr(8), std::string(100, '\0'));
    }
}

// Only the connected app's notice of exactly 104 bytes ends the medium and the download;
// TiroAppID stays.
TEST_F(PhoneLinkService, OnlyTheConnectedAppsUnregistrationEndsTheMedium) {
    Connect();
    // The length decides the result and the id decides the effect. A foreign notice of 104 bytes
    // succeeds without doing anything, while 4, 105 and 0 bytes fail even when the id is right.
    const struct {
        const char* name;
        std::string notice;
        eFwkStatus result;
    } ignored[] = {
        {"another app", U32(78) + std::string(100, '\0'), FWK_SUCCESS},
        {"only the app id", U32(kApp), FWK_FAILURE},
        {"one byte too many", U32(kApp) + std::string(101, '\0'), FWK_FAILURE},
        {"nothing", "", FWK_FAILURE},
    };
    for (const auto& c : ignored) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(d.Call(kTetherService, kUnregistered, c.notice), c.result);
        EXPECT_TRUE(mgr.Drain().empty());
        EXPECT_TRUE(install.Drain().empty());
    }
    // One log line for each of the three wrong lengths; the foreign notice, whose length is right,
    // adds none.
    EXPECT_EQ(log.Count("FwkGetMsgLength fail"), 3u);

    // The 100 bytes after the id are filled with a nonzero value to show that their content does
    // not matter.
    EXPECT_EQ(d.Call(kTetherService, kUnregistered, U32(kApp) + std::string(100, '\x5a')), FWK_SUCCESS);
    const std::vector<Msg> toMgr = mgr.Drain();
    ASSERT_EQ(toMgr.size(), 1u);
    EXPECT_EQ(toMgr[0].id, static_cast<uint32_t>(ETIRO_Manager_MediumDisconnected));
    EXPECT_EQ(As<MediumInfo>(toMgr[0].payload).medium, 3u);
    EXPECT_EQ(As<MediumInfo>(toMgr[0].payload).kind, 2u);
    const std::vector<Msg> toInstall = install.Drain();
    ASSERT_EQ(toInstall.size(), 1u);
    EXPECT_EQ(toInstall[0].id, static_cast<uint32_t>(DOWNLOAD_MediumDisconnected));
    EXPECT_EQ(toInstall[0].src, TIRO_APP_NAME);
    EXPECT_TRUE(toInstall[0].payload.empty());
    EXPECT_EQ(TiroAppID.load(), kApp);
}

// ---- Pause results -----------------------------------------------------------------------------------

// One pause result per pause request: the first of the app's positive answer and the timer's
// expiry reaches the install thread; a negative or foreign answer leaves it to the timer.
TEST_F(PhoneLinkService, EachPauseRequestHasOneResult) {
    Connect();
    enum Step { kArm, kYes, kNo, kForeignYes, kTwelveBytes, kExpired };
    const struct {
        const char* name;
        std::vector<Step> steps;
        // A 0 byte stands for the app's positive answer and a 1 byte for the expiry. The strings
        // are built with an explicit length, since a literal starting with NUL would otherwise
        // come out empty.
        std::string results;  // the bytes of the 1830s, in order
    } cases[] = {
        {"answered, then expired", {kArm, kYes, kExpired}, std::string(1, '\0')},
        {"expired, then answered late", {kArm, kExpired, kYes}, std::string(1, '\1')},
        {"a negative answer leaves the timer", {kArm, kNo, kExpired}, std::string(1, '\1')},
        {"another app's answer leaves the timer", {kArm, kForeignYes, kExpired}, std::string(1, '\1')},
        {"an answer of 12 bytes is refused", {kArm, kTwelveBytes, kExpired}, std::string(1, '\1')},
        {"answered twice", {kArm, kYes, kYes}, std::string(1, '\0')},
        {"no request", {kYes, kExpired}, ""},
        {"two requests", {kArm, kYes, kExpired, kArm, kExpired, kYes}, std::string("\0\1", 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one pause state with no reset between them. This works because every
        // armed request is settled within its own case, so "no request" really starts with none
        // open.
        for (Step step : c.steps) {
            switch (step) {
                case kArm: TIRO_ArmTetherPauseResult(); break;
                case kYes:
                    EXPECT_EQ(d.Call(kTetherService, TETHER_DOWNLOAD_PAUSE_RES, U32(kApp) + U32(1)), FWK_SUCCESS);
                    break;
                case kNo:
                    EXPECT_EQ(d.Call(kTetherService, TETHER_DOWNLOAD_PAUSE_RES, U32(kApp) + U32(0)), FWK_SUCCESS);
                    break;
                case kForeignYes:
                    EXPECT_EQ(d.Call(kTetherService, TETHER_DOWNLOAD_PAUSE_RES, U32(78) + U32(1)), FWK_SUCCESS);
                    break;
                case kTwelveBytes:
                    // The first 8 bytes are a valid positive answer from the connected app, so the
                    // refusal comes from the length alone. The request stays open and the expiry
                    // then settles it with 1.
                    EXPECT_EQ(d.Call(kTetherService, TETHER_DOWNLOAD_PAUSE_RES, U32(kApp) + U32(1) + U32(0)),
                              FWK_FAILURE);
                    break;
                case kExpired: EXPECT_EQ(d.Call(kTimer, ETIRO_TetherPauseTimeout), FWK_SUCCESS); break;
            }
        }
        std::string results;
        // Joins the payloads in order of arrival, so a single comparison checks how many results
        // were sent, their values and their sequence. An extra result from a late or repeated
        // answer would lengthen the string.
        for (const Msg& m : install.Drain()) {
            EXPECT_EQ(m.id, static_cast<uint32_t>(ETIRO_Installer_TetherPauseResult));
            EXPECT_EQ(m.src, TIRO_APP_NAME);
            EXPECT_EQ(m.payload.size(), 1u);
            results += m.payload;
        }
        EXPECT_EQ(results, c.results);
    }
    EXPECT_TRUE(log.Contains("Got Negative response for Tether Pause, download will not be interrupted"));
    EXPECT_TRUE(log.Contains("DOZOZO:: TCU download pause request timer: timeout reached"));
}

// ---- Cloud answers from the app ------------------------------------------------------------------------

// The connected app's packet goes whole (260 bytes, a shorter one zero-filled) to the phone-link
// consumer update; anything else is dropped and holds nothing back.
TEST_F(PhoneLinkService, OnlyTheConnectedAppsPacketIsForwarded) {
    const std::string answer = "/fs/images/tiro_cache/answer.txt";
    const struct {
        const char* name;
        // Written straight into TiroAppID, with 0 meaning no app. In that state a packet with id 0
        // matches by value, and an empty message reads as id 0 once zero-filled, yet both must be
        // dropped with success.
        uint32_t connected;
        std::string packet;
        eFwkStatus result;
        bool forwarded;
    } cases[] = {
        {"the connected app's", kApp, Packet(kApp, answer), FWK_SUCCESS, true},
        {"a shorter message", kApp, Packet(kApp, answer, 4 + answer.size()), FWK_SUCCESS, true},
        {"another app's", kApp, Packet(78, answer), FWK_SUCCESS, false},
        {"app id 0 while none is connected", 0, Packet(0, answer), FWK_SUCCESS, false},
        {"nothing at all while none is connected", 0, "", FWK_SUCCESS, false},
        {"a path that does not end in its field", kApp, U32(kApp) + std::string(256, 'p'), FWK_FAILURE, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TiroAppID = c.connected;
        // A forwarded packet leaves the flag set. Without this reset the next case's packet would
        // be put in the waiting queue instead of being judged.
        g_bDeferMessage = false;
        EXPECT_EQ(d.Call(kTetherService, TETHER_KORAP_PKT_AVAILABLE, c.packet), c.result);
        const std::vector<Msg> forwarded = consumerUpdate->Drain();
        EXPECT_EQ(g_bDeferMessage.load(), c.forwarded);
        if (!c.forwarded) {
            EXPECT_TRUE(forwarded.empty());
            continue;
        }
        ASSERT_EQ(forwarded.size(), 1u);
        EXPECT_EQ(forwarded[0].id, static_cast<uint32_t>(ETIRO_TCU_KoraPPktAvailable));
        EXPECT_EQ(forwarded[0].src, TIRO_APP_NAME);
        // Holds for the shorter message too: its 36 bytes (4 of id, 32 of path) carry no
        // terminator, and the zero fill up to 260 supplies it.
        EXPECT_EQ(forwarded[0].payload, Packet(kApp, answer));
    }
    EXPECT_TRUE(log.Contains("File ODL+manifest filename is " + answer));
}

// A packet that cannot be forwarded is not in work: the next one is handled at once.
TEST_F(PhoneLinkService, APacketThatCannotBeForwardedHoldsNothingBack) {
    Connect();
    consumerUpdate.reset();  // nobody receives on "TiroAppConsUpdatThread"
    // The flag must not remain set after a failed send. No worker has the packet, so nobody would
    // ask for a replay, and later packets would wait behind it.
    EXPECT_EQ(d.Call(kTetherService, TETHER_KORAP_PKT_AVAILABLE, Packet(kApp, "/fs/a")), FWK_FAILURE);
    EXPECT_FALSE(g_bDeferMessage.load());
    consumerUpdate = std::make_unique<Played>(TIRO_TETHER_CONS_UPD_THREAD_NAME);
    EXPECT_EQ(d.Call(kTetherService, TETHER_KORAP_PKT_AVAILABLE, Packet(kApp, "/fs/b")), FWK_SUCCESS);
    const std::vector<Msg> forwarded = consumerUpdate->Drain();
    ASSERT_EQ(forwarded.size(), 1u);
    EXPECT_EQ(forwarded[0].payload, Packet(kApp, "/fs/b"));
}

// Follows three packets through the flag and the waiting queue: the first is forwarded at once,
// the second waits and is replayed, the third waits and is dropped. g_bDeferMessage is true while
// a forwarded packet is in work.
TEST_F(PhoneLinkService, PacketsWaitWhileOneIsInWorkUntilReplayedOrDropped) {
    Connect();
    EXPECT_EQ(d.Call(kTetherService, TETHER_KORAP_PKT_AVAILABLE, Packet(kApp, "/fs/first")), FWK_SUCCESS);
    EXPECT_TRUE(g_bDeferMessage.load());
    EXPECT_EQ(consumerUpdate->Drain().size(), 1u);

    // In work: the next two wait, the count logged.
    EXPECT_EQ(d.Call(kTetherService, TETHER_KORAP_PKT_AVAILABLE, Packet(kApp, "/fs/second")), FWK_SUCCESS);
    EXPECT_EQ(d.Call(kTetherService, TETHER_KORAP_PKT_AVAILABLE, Packet(kApp, "/fs/third")), FWK_SUCCESS);
    EXPECT_TRUE(log.Contains("Number of deferred messages: 2."));
    EXPECT_TRUE(consumerUpdate->Drain().empty());

    // A replay hands the oldest back to its handler with the flag cleared; forwarded, it is in
    // work in turn.
    EXPECT_EQ(d.Call(TIRO_APP_NAME, TIRO_TCU_RETRV_KORAP_CMD), FWK_SUCCESS);
    // This id has no entry in the handler table and its result is not looked at. The call serves
    // as a barrier: when it returns, the replayed packet has been through its handler and the
    // queue can be drained.
    d.Call(TIRO_APP_NAME, 0xDEAD);  // the replayed packet is handled before this one
    EXPECT_TRUE(log.Contains("FwkIsDeferQueueEmpty is not empty"));
    std::vector<Msg> forwarded = consumerUpdate->Drain();
    ASSERT_EQ(forwarded.size(), 1u);
    EXPECT_EQ(forwarded[0].payload, Packet(kApp, "/fs/second"));
    // The third packet is still waiting at this point, which gives the drop below something to
    // remove.
    EXPECT_TRUE(g_bDeferMessage.load());

    // Dropping the rest clears the flag; with an empty queue the flag stays as it is.
    EXPECT_EQ(d.Call(TIRO_APP_NAME, TIRO_TCU_CLEAR_DEFERRED_CMD), FWK_SUCCESS);
    EXPECT_TRUE(log.Contains("Success - Cleared TCU deferredQ"));
    EXPECT_FALSE(g_bDeferMessage.load());
    // Set by hand because the drop has just cleared it. Starting from false, the check could not
    // tell an untouched flag from a cleared one.
    g_bDeferMessage = true;
    EXPECT_EQ(d.Call(TIRO_APP_NAME, TIRO_TCU_CLEAR_DEFERRED_CMD), FWK_SUCCESS);
    EXPECT_TRUE(log.Contains("FwkIsDeferQueueEmpty is already empty"));
    EXPECT_TRUE(g_bDeferMessage.load());

    // A replay with nothing waiting only clears the flag.
    EXPECT_EQ(d.Call(TIRO_APP_NAME, TIRO_TCU_RETRV_KORAP_CMD), FWK_SUCCESS);
    EXPECT_TRUE(log.Contains("FwkIsDeferQueueEmpty is empty, can't read the data"));
    // Replay and drop differ on an empty queue: the replay clears the flag, the drop leaves it.
    EXPECT_FALSE(g_bDeferMessage.load());
    EXPECT_TRUE(consumerUpdate->Drain().empty());
}

// ---- Package chunks --------------------------------------------------------------------------------------

// The counters of each chunk are published before its name reaches the install thread. A chunk
// at offset 0 starts a package; the remaining bytes never go below 0.
TEST_F(PhoneLinkService, ChunksAreCountedPerPackage) {
    const std::string first = "/fs/images/tiro_installcache/pkg_a.tar.gz";
    const std::string second = "/fs/images/tiro_installcache/pkg_b.tar.gz";
    // The rows build on each other, so their order matters. 1000 + 5000 gives 6000 of 3000, with 0
    // remaining instead of an unsigned wrap. At offset 4096 a total of 20000 differs from the
    // stored 3000, so the count becomes 4096 + 1000 = 5096; the next row has the same total and
    // adds its 1000, giving 6096.
    const struct {
        const char* name;
        uint32_t length, offset, total;
        const std::string& file;
        Counters after;
    } steps[] = {
        {"first chunk", 4096, 0, 10000, first, {10000, 4096, 5904}},
        {"second chunk", 4096, 4096, 10000, first, {10000, 8192, 1808}},
        {"last chunk", 1808, 8192, 10000, first, {10000, 10000, 0}},
        {"the next package starts from 0", 1000, 0, 3000, second, {3000, 1000, 2000}},
        {"more than announced stops at 0", 5000, 1000, 3000, second, {3000, 6000, 0}},
        {"a start without a size keeps the size", 100, 0, 0, second, {3000, 100, 2900}},
        {"a resumed package whose start was never counted takes its total", 1000, 4096, 20000, first,
         {20000, 5096, 14904}},
        {"a later chunk of the same total adds its length", 1000, 5096, 20000, first, {20000, 6096, 13904}},
        {"a later chunk without a size keeps the size", 100, 6096, 0, first, {20000, 6196, 13804}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(d.Call(kTetherService, TETHER_BINARY_PKG_AVAILABLE, Chunk(s.length, s.offset, s.total, s.file)),
                  FWK_SUCCESS);
        EXPECT_TRUE(Published() == s.after);
        {
            // Checks the memory copy against the same numbers as the stored one. The inner block
            // releases the lock before the next chunk's handler has to update these counters.
            TIRO_PersistLock lock(PERSIST_SW_UPDATE);
            EXPECT_TRUE((Counters{Obj_PersistData->total_pkg_size, Obj_PersistData->downloaded_size,
                                  Obj_PersistData->remaining_size} == s.after));
        }
        const std::vector<Msg> toInstall = install.Drain();
        ASSERT_EQ(toInstall.size(), 1u);
        EXPECT_EQ(toInstall[0].id, static_cast<uint32_t>(ETIRO_Installer_TetherChunkCopied));
        EXPECT_EQ(toInstall[0].src, TIRO_APP_NAME);
        EXPECT_EQ(toInstall[0].payload, Padded(s.file, TIRO_TETHER_CHUNK_NAME_BYTES));
    }
    // Comes from the row that starts a package with total 0. Despite this text the handler
    // returned success, counted the chunk and forwarded its name.
    EXPECT_TRUE(log.Contains("DOZOZO:: TIRO Tether - Size of Pkg[" + second +
                             "] [from App/Tether] = 0, can't proceed with downloading"));
    EXPECT_TRUE(log.Contains("Pkg[" + first + "]: chunk at offset 4096 of a package of 20000 bytes not counted"));
}

// The name reaches the install thread whole or the chunk is not taken; a shorter message is
// zero-filled. The AppID is not part of a chunk.
TEST_F(PhoneLinkService, AChunkIsTakenOnlyWithANameThatFitsTheForward) {
    // The forward holds 255 bytes including the terminator, one fewer than the name field of a
    // chunk. So 254 characters is the limit: a name of 255 still ends within the chunk but would
    // lose its NUL in the forward.
    const std::string longest(TIRO_TETHER_CHUNK_NAME_BYTES - 1, 'n');
    const struct {
        const char* name;
        std::string message;
        bool taken;
        std::string forwardedName;
    } cases[] = {
        {"254 characters", Chunk(10, 0, 100, longest), true, longest},
        {"a shorter message", (U32(10) + U32(0) + U32(100) + "/fs/x").append(1, '\0'), true, "/fs/x"},
        {"a message of 12 bytes: no name", U32(10) + U32(0) + U32(100), true, ""},
        {"255 characters", Chunk(10, 0, 100, longest + "n"), false, ""},
        {"no terminator in 256", U32(10) + U32(0) + U32(100) + std::string(256, 'n'), false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            TIRO_PersistLock lock(PERSIST_SW_UPDATE);
            // Start values that no accepted chunk here produces. A refused chunk must leave 7, 3
            // and 4 alone, while an accepted one at offset 0 restarts the count: 10 of 100 with 90
            // remaining, not 3 + 10.
            Obj_PersistData->total_pkg_size = 7;
            Obj_PersistData->downloaded_size = 3;
            Obj_PersistData->remaining_size = 4;
        }
        EXPECT_EQ(d.Call(kTetherService, TETHER_BINARY_PKG_AVAILABLE, c.message), c.taken ? FWK_SUCCESS : FWK_FAILURE);
        const std::vector<Msg> toInstall = install.Drain();
        // Taken after the handler has returned and held to the end of the iteration. The continue
        // below releases it as well, before the next case locks again.
        TIRO_PersistLock lock(PERSIST_SW_UPDATE);
        const Counters now{Obj_PersistData->total_pkg_size, Obj_PersistData->downloaded_size,
                           Obj_PersistData->remaining_size};
        if (!c.taken) {
            EXPECT_TRUE(toInstall.empty());
            EXPECT_TRUE((now == Counters{7, 3, 4}));
            continue;
        }
        EXPECT_TRUE((now == Counters{100, 10, 90}));
        ASSERT_EQ(toInstall.size(), 1u);
        // For the 12-byte message the expected name is empty, so the forward is 255 NUL bytes: a
        // missing name is accepted, unlike one that is too long.
        EXPECT_EQ(toInstall[0].payload, Padded(c.forwardedName, TIRO_TETHER_CHUNK_NAME_BYTES));
    }
}

}  // namespace
