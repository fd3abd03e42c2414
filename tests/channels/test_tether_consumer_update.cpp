// The phone-link consumer-update worker in a sandbox module. The test plays the phone app
// ("TetherService"): it takes the file messages (164), writes the cloud's answer into the cache
// itself, with frames of the cloud-answer maker under the sandbox's packet keys, and announces
// it. The update manager, the HMI and, while no thread runs, the worker's own thread are queues
// the test plays; the later tests run the worker on its real framework thread, with the
// main-thread handler of the app's announcement on a real dispatcher in front of it.
#include "channels/tether_consumer_update.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "channels/cloud_answer.h"
#include "channels/korap/korap_ids.h"
#include "common/file_utils.h"
#include "common/module_state.h"
#include "common/msgq.h"
#include "common/persist.h"
#include "common/tiro_messages.h"
#include "platform/fwk.h"
#include "tests/core/child_thread.h"
#include "tests/support/cloud_keys.h"
#include "tests/support/cu_worker_module.h"
#include "tests/support/handler_dispatcher.h"
#include "tests/support/peer_queue.h"
#include "tests/support/sandbox.h"
#include "tools/cloud_answer/cloud_answer.h"

namespace {

using tiro_test::CloudMode;
using tiro_test::MessageIds;
using tiro_test::PeerMessage;
using tiro_test::PeerQueue;
using tiro_test::main_thread::HandlerDispatcher;
using tiro_tools::CloudAnswerBuilder;

constexpr char kThread[] = "TiroAppConsUpdatThread";
constexpr char kTetherService[] = "TetherService";
constexpr char kAnswerFile[] = "/fs/images/tiro_cache/tether_answer.txt";
constexpr uint32_t kApp = 0x01020304;
constexpr char kOdl[] = "<?xml version=\"1.0\"?><OTAOptimizedDIDList><ECU id=\"7D0\"/></OTAOptimizedDIDList>";
constexpr char kManifest[] = "[KORAGen3_CU]\nItem1=pkg_a.tar.gz\n";

const std::string kOdlAndManifest =
    CloudAnswerBuilder().Odl(kOdl, CloudMode(2)).Manifest(kManifest, CloudMode(3)).Json();
const std::string kBusy = CloudAnswerBuilder().Status(2, CloudMode(0)).Json();

std::string U32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); }

// A file message as the module and the app exchange it: the app id and the NUL-padded path.
std::vector<uint8_t> FileMessage(uint32_t appId, const std::string& path) {
    std::string bytes = U32(appId) + path;
    bytes.resize(sizeof(TetherFileMessage), '\0');
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

class TetherConsumerUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(module.Start());
        TiroAppID = kApp;
        g_bDeferMessage = false;
        for (PeerQueue* q : {&mgr, tether.get(), &hmi}) ASSERT_TRUE(q->ok());
        self = std::make_unique<PeerQueue>(kThread);
    }
    void TearDown() override {
        self.reset();
        module.Stop();
        TiroAppID = 0;
        g_bDeferMessage = false;
    }

    bool PrepareInventory() const { return module.PrepareInventory(); }
    // The next message the app gets (a test failure when none comes).
    PeerMessage ToApp(int timeoutMs = 10000) {
        PeerMessage m;
        EXPECT_TRUE(tether->Next(m, timeoutMs)) << "nothing reached the app";
        return m;
    }
    static void SetPostDilPending(uint8_t pending) {
        TIRO_PersistLock lock(PERSIST_SW_UPDATE);
        Obj_PersistData->ObjSessionStatus.WCU_Success_Post_DIL = pending;
        TIRO_Write_ImmPersist(PERSIST_SW_UPDATE);
    }
    static uint8_t StoredPostDilPending() {
        PersistData stored;
        EXPECT_EQ(NPSynchronousReadPersistentData(TIRO_APP_NAME, TIRO_NTFY_PERSIST_SW_UPDATE, &stored, sizeof stored,
                                                  TIRO_PERSIST_CATEGORY_DEFAULT),
                  0);
        return stored.ObjSessionStatus.WCU_Success_Post_DIL;
    }

    tiro_test::SandboxRoot sandbox;
    tiro_test::CuWorkerModule module{sandbox};
    PeerQueue mgr{"TiroMgrThread"};
    std::unique_ptr<PeerQueue> tether = std::make_unique<PeerQueue>(kTetherService);
    PeerQueue hmi{"HMI_MID"};
    std::unique_ptr<PeerQueue> self;  // the worker thread's own queue, played while no thread runs
    TetherConsumerUpdate worker;
};

// ---- The file messages to the app -----------------------------------------------------------------

// Every 164 is 260 bytes: the connected app's id, then the path and NUL bytes to the end. The
// update check and its repetition after a re-encode clear the packet flag, so that the app's
// answer is taken at once; the check also ends a pending post after an installation.
TEST_F(TetherConsumerUpdateTest, EveryFileMessageCarriesTheAppAndTheNulPaddedPath) {
    using Slot = eFwkStatus (TetherConsumerUpdate::*)(HFWKAPP);
    const struct {
        const char* name;
        Slot slot;
        const char* path;
        bool clearsPacketFlag;
        uint8_t postDilPendingAfter;
    } cases[] = {
        {"the update check", &TetherConsumerUpdate::tiro_cu_getupdate_frm_cloud, TIRO_ENCODED_DIL_FILE, true, 0},
        {"the check again after a re-encode", &TetherConsumerUpdate::tiro_cu_handle_reply_attack,
         TIRO_ENCODED_DIL_FILE, true, 1},
        {"the service-type-1 messages", &TetherConsumerUpdate::PostKorapEncodedServiceType1Msgs,
         TIRO_SRVTYPE1_BASE64_FILE, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetPostDilPending(1);
        g_bDeferMessage = true;
        EXPECT_EQ((worker.*c.slot)(nullptr), FWK_SUCCESS);
        const std::vector<PeerMessage> toApp = tether->TakeQueued();
        ASSERT_EQ(toApp.size(), 1u);
        EXPECT_EQ(toApp[0].id, static_cast<uint32_t>(TETHER_POST_TO_CLOUD_REQ));
        EXPECT_EQ(toApp[0].src, TIRO_APP_NAME);
        EXPECT_EQ(toApp[0].payload, FileMessage(kApp, c.path));
        EXPECT_EQ(g_bDeferMessage.load(), !c.clearsPacketFlag);
        EXPECT_EQ(StoredPostDilPending(), c.postDilPendingAfter);
        EXPECT_TRUE(mgr.TakeQueued().empty());
    }
}

// Without the app's queue the check fails; the repetition after a re-encode only logs.
TEST_F(TetherConsumerUpdateTest, AFileMessageThatCannotBeSentIsAFailureOfTheCheck) {
    tether.reset();
    TIRO_CloseMcHandle();
    EXPECT_EQ(worker.tiro_cu_getupdate_frm_cloud(nullptr), FWK_FAILURE);
    EXPECT_EQ(worker.tiro_cu_handle_reply_attack(nullptr), FWK_SUCCESS);
    EXPECT_EQ(worker.PostKorapEncodedServiceType1Msgs(nullptr), FWK_FAILURE);
    EXPECT_TRUE(mgr.TakeQueued().empty());
}

// ---- The answer without an update, and the slots shared with the Wi-Fi worker -------------------------

TEST_F(TetherConsumerUpdateTest, NoUpdateIsQueuedToItselfThenToldToTheManager) {
    gusersel_cu_triggered = 1;
    ConsUpdt_triggered = 1;
    EXPECT_EQ(worker.TIRO_CU_Noupdate(nullptr), FWK_SUCCESS);
    const std::vector<PeerMessage> queued = self->TakeQueued();
    ASSERT_EQ(MessageIds(queued), std::vector<uint32_t>{ETIRO_CU_OdlOnly});
    EXPECT_EQ(queued[0].src, kThread);

    EXPECT_EQ(worker.tiro_cu_handle_odl_only(nullptr), FWK_FAILURE) << "kept: -2 where the Wi-Fi worker gives 0";
    const std::vector<PeerMessage> toMgr = mgr.TakeQueued();
    ASSERT_EQ(MessageIds(toMgr), std::vector<uint32_t>{ETIRO_Manager_NoSWUpdateAvailable});
    EXPECT_EQ(toMgr[0].src, kThread);
    EXPECT_EQ(toMgr[0].payload, std::vector<uint8_t>{1});
    EXPECT_EQ(gusersel_cu_triggered.load(), 0);
    EXPECT_EQ(ConsUpdt_triggered.load(), 0);

    // Slot 3 is attached to no message and sends nothing.
    EXPECT_EQ(worker.tiro_cu_activation_post_dil(nullptr), FWK_SUCCESS);
    EXPECT_TRUE(tether->TakeQueued().empty());
    EXPECT_TRUE(mgr.TakeQueued().empty());
}

TEST_F(TetherConsumerUpdateTest, TheRepostOfTheInventoryIsQueuedToThisThread) {
    ASSERT_TRUE(PrepareInventory());
    EXPECT_EQ(worker.TIRO_Kora_RepostDIL2Cloud(nullptr), FWK_SUCCESS);
    const std::vector<PeerMessage> queued = self->TakeQueued();
    ASSERT_EQ(MessageIds(queued), std::vector<uint32_t>{TIRO_EVENT_TCU_REPLY_ATTACK});
    EXPECT_EQ(queued[0].src, kThread);
    EXPECT_TRUE(sandbox.Exists(TIRO_ENCODED_DIL_FILE));
}

// ---- On the worker's own thread ---------------------------------------------------------------------

class TetherConsumerUpdateThread : public TetherConsumerUpdateTest {
protected:
    void SetUp() override {
        TetherConsumerUpdateTest::SetUp();
        self.reset();
        thread = std::make_unique<tiro_test::ChildThread>(kThread, &Tiro_TetherUpdateOnStart, &Tiro_TetherUpdateOnStop);
        ASSERT_TRUE(thread->ok());
        thread->SetStopTimeout(10000);
    }
    void TearDown() override {
        mainThread.reset();
        thread.reset();
        TetherConsumerUpdateTest::TearDown();
    }
    // The manager asks for a check (1815 with the update type 3) or the post after an installation (1816).
    void Request(uint32_t id) {
        const uint32_t updateType = 3;
        ASSERT_TRUE(PeerQueue::SendAs("TiroMgrThread", kThread, id, &updateType,
                                      id == ETIRO_Manager_TETHER_UpdateRequest ? 4 : 0));
    }
    // The app's part of an exchange: the inventory's path arrives, the app writes the cloud's
    // answer and announces it to the main thread.
    void AppAnswers(const std::string& answer) {
        const PeerMessage request = ToApp();
        EXPECT_EQ(request.id, static_cast<uint32_t>(TETHER_POST_TO_CLOUD_REQ));
        EXPECT_EQ(request.payload, FileMessage(kApp, TIRO_ENCODED_DIL_FILE));
        sandbox.WriteFile(kAnswerFile, answer);
        const std::vector<uint8_t> packet = FileMessage(kApp, kAnswerFile);
        EXPECT_EQ(MainThread().Call(kTetherService, TETHER_KORAP_PKT_AVAILABLE, packet.data(),
                                    static_cast<uint32_t>(packet.size())),
                  FWK_SUCCESS);
    }
    // The main-thread handler of the app's announcement, on a dispatcher of its own.
    HandlerDispatcher& MainThread() {
        if (!mainThread) {
            mainThread = std::make_unique<HandlerDispatcher>(
                std::vector<_FwkProtocolCallbackHandler>{
                    {TETHER_KORAP_PKT_AVAILABLE, HandlerDispatcher::Recorded<TIRO_TETHER_KORA_PktAvailable>}},
                std::vector<std::string>{kTetherService});
        }
        return *mainThread;
    }
    // The worker's answer to the app's announcement, then what it reports to the manager.
    void ExpectAcknowledged() {
        const PeerMessage ack = ToApp();
        EXPECT_EQ(ack.id, static_cast<uint32_t>(TETHER_PKG_AVAILABILITY_TO_TIRO));
        EXPECT_EQ(ack.src, TIRO_APP_NAME);
        EXPECT_TRUE(ack.payload.empty());
    }
    void ExpectManifestReported(uint8_t userSelected) {
        PeerMessage m;
        ASSERT_TRUE(mgr.Next(m, 20000));
        EXPECT_EQ(m.id, static_cast<uint32_t>(ETIRO_Manager_Found_BOM));
        EXPECT_EQ(m.src, kThread);
        EXPECT_EQ(m.payload, std::vector<uint8_t>{userSelected});
    }

    std::unique_ptr<tiro_test::ChildThread> thread;
    std::unique_ptr<HandlerDispatcher> mainThread;
};

// The check works more than once: the flag the first answer set does not hold the second back.
// The post after an installation sends the same 164 as a check and ends the pending post.
TEST_F(TetherConsumerUpdateThread, TwoConsecutiveChecksEachGetTheirAnswerHandled) {
    SetPostDilPending(1);
    for (uint32_t request : {ETIRO_Manager_TETHER_UpdateRequest, ETIRO_Manager_CUSuccess_PostDilREQ}) {
        SCOPED_TRACE(request);
        TIRO_Remove_Files(TIRO_CU_BOM_FILE);
        Request(request);
        AppAnswers(kOdlAndManifest);
        ExpectAcknowledged();
        ExpectManifestReported(0);
        EXPECT_EQ(sandbox.ReadFile(TIRO_CU_BOM_FILE), kManifest);
        EXPECT_EQ(sandbox.ReadFile(TIRO_DECODED_ODL_FILE), kOdl);
    }
    EXPECT_EQ(StoredPostDilPending(), 0);
}

// A busy service: the answer has the inventory re-encoded and sent to the app again; the packet
// flag is cleared with it, so that the second answer is handled.
TEST_F(TetherConsumerUpdateThread, ABusyServiceGetsTheInventoryAgainThroughTheApp) {
    ASSERT_TRUE(PrepareInventory());
    Request(ETIRO_Manager_TETHER_UpdateRequest);
    AppAnswers(kBusy);
    ExpectAcknowledged();
    AppAnswers(kOdlAndManifest);
    ExpectAcknowledged();
    ExpectManifestReported(0);
    EXPECT_EQ(TIRO_GetKoraPIDs(false).moduleId, 44u) << "advanced by the busy notice and by the re-encode";
    EXPECT_EQ(sandbox.ReadFile(TIRO_CU_BOM_FILE), kManifest);
}

// A manifest already in the cache: the announcement is acknowledged, the answer not opened, and
// the manifest reported again.
TEST_F(TetherConsumerUpdateThread, AnAnswerWhileAManifestIsCachedIsReportedAgainUndecoded) {
    const std::string cached = "[KORAGen3_CU]\nItem1=cached.tar.gz\n";
    sandbox.WriteFile(TIRO_CU_BOM_FILE, cached);
    gusersel_cu_triggered = 1;
    ConsUpdt_triggered = 1;
    Request(ETIRO_Manager_TETHER_UpdateRequest);
    AppAnswers(kOdlAndManifest);
    ExpectAcknowledged();
    ExpectManifestReported(1);
    EXPECT_EQ(sandbox.ReadFile(TIRO_CU_BOM_FILE), cached);
    EXPECT_FALSE(sandbox.Exists(TIRO_DECODED_ODL_FILE));
    EXPECT_EQ(gusersel_cu_triggered.load(), 0);
    EXPECT_EQ(ConsUpdt_triggered.load(), 0);
    EXPECT_TRUE(hmi.Drain(300).empty());
}

// An answer that cannot be decoded: acknowledged, nothing to the manager, and the user told 0
// when the user started the check.
TEST_F(TetherConsumerUpdateThread, AnUndecodableAnswerTellsOnlyTheUser) {
    const struct {
        const char* name;
        uint8_t userSelected;
        std::vector<uint32_t> toHmi;
    } cases[] = {
        {"a check the user started", 1, {TIRO_USER_SELECT_CU_START_RES}},
        {"a triggered check", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gusersel_cu_triggered = c.userSelected;
        Request(ETIRO_Manager_TETHER_UpdateRequest);
        AppAnswers("no packets here");
        ExpectAcknowledged();
        PeerMessage m;
        if (!c.toHmi.empty()) {
            ASSERT_TRUE(hmi.Next(m, 10000));
            EXPECT_EQ(m.id, static_cast<uint32_t>(TIRO_USER_SELECT_CU_START_RES));
            EXPECT_EQ(m.payload, std::vector<uint8_t>{0});
        }
        EXPECT_TRUE(hmi.Drain(300).empty());
        EXPECT_TRUE(mgr.Drain(300).empty());
        EXPECT_FALSE(sandbox.Exists(TIRO_CU_BOM_FILE));
    }
}

// The worker takes the announcement from the main thread only, and reads a shorter one
// zero-filled.
TEST_F(TetherConsumerUpdateThread, TheAnnouncementComesFromTheMainThreadAndAShorterOneIsZeroFilled) {
    sandbox.WriteFile(kAnswerFile, kOdlAndManifest);
    const std::string shorter = U32(kApp) + kAnswerFile;  // no terminator, no padding
    ASSERT_TRUE(PeerQueue::SendAs(kTetherService, kThread, ETIRO_TCU_KoraPPktAvailable, shorter.data(),
                                  static_cast<uint32_t>(shorter.size())));
    ASSERT_TRUE(PeerQueue::SendAs(TIRO_APP_NAME, kThread, ETIRO_TCU_KoraPPktAvailable, shorter.data(),
                                  static_cast<uint32_t>(shorter.size())));
    ExpectAcknowledged();
    ExpectManifestReported(0);
    EXPECT_TRUE(tether->Drain(300).empty()) << "one acknowledgement: the other sender's message is not taken";
    EXPECT_EQ(sandbox.ReadFile(TIRO_CU_BOM_FILE), kManifest);
}

TEST(TetherConsumerUpdateHooks, ANullHandleGivesTwo) {
    EXPECT_EQ(Tiro_TetherUpdateOnStart(nullptr), 2);
    EXPECT_EQ(Tiro_TetherUpdateOnStop(nullptr), 2);
}

}  // namespace
