// The Wi-Fi consumer-update worker in a sandbox module against the stand-in HTTP server, which
// plays the consumer-update server: it takes the posted inventory apart (the module id of its
// frame) and answers with frames of the cloud-answer maker under the sandbox's packet keys. The
// update manager, the Wi-Fi service, the HMI and the worker's own thread are queues the test
// plays; the inventory's cloud form is the real one. The last tests run the worker on its real
// framework thread.
#include "channels/wifi_consumer_update.h"

#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "channels/cloud_answer.h"
#include "channels/download_manager.h"
#include "channels/korap/korap_codec.h"
#include "channels/korap/korap_ids.h"
#include "common/base64.h"
#include "common/cache_cleanup.h"
#include "common/config.h"
#include "common/file_utils.h"
#include "common/module_state.h"
#include "common/msgq.h"
#include "common/persist.h"
#include "common/prov_flags.h"
#include "common/tiro_messages.h"
#include "common/vhm_notices.h"
#include "inventory/dil_encoding.h"
#include "inventory/raw_store/raw_store.h"
#include "platform/fwk.h"
#include "tests/core/child_thread.h"
#include "tests/support/cloud_keys.h"
#include "tests/support/cu_worker_module.h"
#include "tests/support/cu_cache_files.h"
#include "tests/support/peer_queue.h"
#include "tests/support/sandbox.h"
#include "tests/support/wait.h"
#include "tools/cloud_answer/cloud_answer.h"
#include "tools/http_server/http_server.h"

namespace {

using tiro_test::MessageIds;
using tiro_test::PeerMessage;
using tiro_test::PeerQueue;
using tiro_tools::CloudAnswerBuilder;
using tiro_tools::HttpRequest;
using tiro_tools::HttpResponse;

constexpr char kCache[] = "/fs/images/tiro_cache/";
constexpr char kThread[] = "TiroWifiConsUpdatThread";
constexpr char kOdl[] = "<?xml version=\"1.0\"?><OTAOptimizedDIDList><ECU id=\"7D0\"/></OTAOptimizedDIDList>";
constexpr char kManifest[] = "[KORAGen3_CU]\nItem1=pkg_a.tar.gz\n";

const std::vector<std::string>& kIntermediate = tiro_test::CuIntermediateFiles();

// A cloud frame in security mode `mode`, opened by the module with the key of record 4.
const auto Mode = &tiro_test::CloudMode;

const std::string kOdlAndManifest = CloudAnswerBuilder().Odl(kOdl, Mode(2)).Manifest(kManifest, Mode(3)).Json();
const std::string kOdlOnly = CloudAnswerBuilder().Odl(kOdl, Mode(2)).Json();
const std::string kBusy = CloudAnswerBuilder().Status(2, Mode(0)).Json();

// The module id of the inventory frame in a posted {"data":["<base64>"]}; 0 when the body is not
// one readable frame.
uint32_t PostedModuleId(const std::string& body) {
    const std::string head = "{\"data\":[\"", tail = "\"]}";
    if (body.size() < head.size() + tail.size() || body.compare(0, head.size(), head) != 0) return 0;
    const std::string text = body.substr(head.size(), body.size() - head.size() - tail.size());
    int length = 0;
    uint8_t* bytes = Base64Decoding(text.data(), static_cast<int>(text.size()), &length);
    korap_packet_info info{};
    const bool ok = bytes != nullptr && korap_decode_header(bytes, static_cast<uint32_t>(length), &info) == 0;
    free(bytes);
    return ok ? info.msg_id_module : 0;
}

template <class Record>
bool Stored(const char* name, Record* out) {
    return NPSynchronousReadPersistentData(TIRO_APP_NAME, name, out, sizeof *out, TIRO_PERSIST_CATEGORY_DEFAULT) == 0;
}

class WifiConsumerUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        TIRO_HttpGlobalInit();
        ASSERT_NO_FATAL_FAILURE(module.Start());
        TIRO_SetPauseHook([](unsigned) {});  // a failed post retries without waiting
        sandbox.MakeDir("/srv");
        sandbox.MakeDir("/fs/mp/etc/system/config");

        server.SetPostHandler([this](const HttpRequest& r) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_posted.push_back(PostedModuleId(r.body));
            HttpResponse answer;
            if (!m_answers.empty()) {
                answer.body = m_answers.front();
                m_answers.pop_front();
            }
            return answer;
        });
        ASSERT_TRUE(server.Start());
        sandbox.WriteFile(TIRO_WCU_CONFIG_FILE, "127.0.0.1:" + std::to_string(server.Port()) + "/cu\n");
        ASSERT_TRUE(PrepareInventory()) << "the inventory to post carries module id 42";
        for (PeerQueue* q : {&mgr, &wifi, &hmi}) ASSERT_TRUE(q->ok());
        self = std::make_unique<PeerQueue>(kThread);
    }
    void TearDown() override {
        server.Stop();
        self.reset();
        TIRO_SetPauseHook(nullptr);
        module.Stop();
    }

    bool PrepareInventory() const { return module.PrepareInventory(); }
    void Answer(const std::string& json) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answers.push_back(json);
    }
    // The module ids of the inventories posted so far.
    std::vector<uint32_t> Posted() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_posted;
    }
    void WriteCacheFiles(const std::vector<std::string>& names) const { tiro_test::WriteCuCacheFiles(sandbox, names); }
    std::vector<std::string> CacheFilesLeft(const std::vector<std::string>& names) const {
        return tiro_test::CuCacheFilesLeft(sandbox, names);
    }

    tiro_test::SandboxRoot sandbox;
    tiro_test::CuWorkerModule module{sandbox};
    tiro_tools::HttpServer server{sandbox.Host("/srv")};
    PeerQueue mgr{"TiroMgrThread"};
    PeerQueue wifi{"WIFI_MID"};
    PeerQueue hmi{"HMI_MID"};
    std::unique_ptr<PeerQueue> self;  // the worker thread's own queue, played while no thread runs
    WifiConsumerUpdate worker;

private:
    std::mutex m_mutex;
    std::deque<std::string> m_answers;
    std::vector<uint32_t> m_posted;
};

TEST_F(WifiConsumerUpdateTest, TheUrlIsTheFirstLineOfTheFactoryFileWithoutItsLineEnd) {
    const std::string longLine(200, 'a');
    const struct {
        const char* name;
        const char* file;  // nullptr: no file
        eFwkStatus result;
        std::string url;
    } cases[] = {
        {"no line end", "10.0.0.5:8080/cu", FWK_SUCCESS, "http://10.0.0.5:8080/cu"},
        {"a line feed", "10.0.0.5:8080/cu\n", FWK_SUCCESS, "http://10.0.0.5:8080/cu"},
        {"a carriage return and a line feed", "10.0.0.5:8080/cu\r\n", FWK_SUCCESS, "http://10.0.0.5:8080/cu"},
        {"only the first line", "10.0.0.5:8080/cu\n10.0.0.6/other\n", FWK_SUCCESS, "http://10.0.0.5:8080/cu"},
        {"at most 149 characters", longLine.c_str(), FWK_SUCCESS, "http://" + longLine.substr(0, 149)},
        {"an empty file", "", FWK_FAILURE, "http://"},
        {"no file", nullptr, FWK_FAILURE, "http://"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TIRO_SetConsumerUpdateUrl("http://stale");
        if (c.file != nullptr) {
            sandbox.WriteFile(TIRO_WCU_CONFIG_FILE, c.file);
        } else {
            TIRO_RemoveFile(TIRO_WCU_CONFIG_FILE);
        }
        EXPECT_EQ(worker.TIRO_Create_URL(), c.result);
        EXPECT_EQ(TIRO_GetConsumerUpdateUrl(), c.url);
    }
}

// An answer with a manifest: the manager hears 1812 with the user byte, and a check the user
// started is over; nothing is queued to the worker's thread.
TEST_F(WifiConsumerUpdateTest, AManifestIsReportedToTheManagerWithTheUserByte) {
    const struct {
        const char* name;
        uint8_t userSelected;
        uint8_t triggeredAfter;  // ConsUpdt_triggered, set before the check
    } cases[] = {
        {"a check the user started", 1, 0},
        {"a triggered check", 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TIRO_Remove_Files(TIRO_CU_BOM_FILE);
        ASSERT_TRUE(PrepareInventory());
        gusersel_cu_triggered = c.userSelected;
        ConsUpdt_triggered = 1;
        Answer(kOdlAndManifest);
        EXPECT_EQ(worker.tiro_cu_getupdate_frm_cloud(nullptr), FWK_FAILURE) << "kept: -2 when a manifest was found";
        const std::vector<PeerMessage> toMgr = mgr.TakeQueued();
        ASSERT_EQ(toMgr.size(), 1u);
        EXPECT_EQ(toMgr[0].id, static_cast<uint32_t>(ETIRO_Manager_Found_BOM));
        EXPECT_EQ(toMgr[0].src, kThread);
        EXPECT_EQ(toMgr[0].payload, std::vector<uint8_t>{c.userSelected});
        EXPECT_EQ(gusersel_cu_triggered.load(), 0);
        EXPECT_EQ(ConsUpdt_triggered.load(), c.triggeredAfter);
        EXPECT_EQ(sandbox.ReadFile(TIRO_CU_BOM_FILE), kManifest);
        EXPECT_EQ(sandbox.ReadFile(TIRO_DECODED_ODL_FILE), kOdl);
        EXPECT_TRUE(self->TakeQueued().empty());
        EXPECT_TRUE(hmi.TakeQueued().empty());
    }
    EXPECT_EQ(server.Requests().size(), 2u);
    for (const HttpRequest& r : server.Requests()) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.path, "/cu");
    }
}

// An answer with only an ODL queues 8375 to the worker's thread; its handling (slot 5) tells the
// manager, resets the update record's update and cloud parts, removes the intermediate files and
// records this check's date and ignition count.
TEST_F(WifiConsumerUpdateTest, AnOdlAloneEndsInNoUpdateForTheManager) {
    {
        TIRO_PersistLock lock(PERSIST_SW_UPDATE);
        Obj_PersistData->Copy_to_cache_flag = 1;
        Obj_PersistData->PostScript_flag[2] = 1;
        Obj_PersistData->ObjSessionStatus.Binary_Download_Failure = 1;
        Obj_PersistData->downloaded_size = 4096;
    }
    {
        TIRO_PersistLock lock(PERSIST_SYSTEM_DATE);
        ObjSystem_date->trigger_cons_updt_next_cycle = 1;
    }
    {
        std::lock_guard<std::mutex> lock(TIRO_DateMutex());
        date = TiroDate{2026, 12, 27, 10, 30, 0, 0};
    }
    boot_count = 17;
    gusersel_cu_triggered = 1;
    ConsUpdt_triggered = 1;
    Answer(kOdlOnly);

    EXPECT_EQ(worker.tiro_cu_getupdate_frm_cloud(nullptr), FWK_SUCCESS);
    const std::vector<PeerMessage> queued = self->TakeQueued();
    ASSERT_EQ(MessageIds(queued), std::vector<uint32_t>{ETIRO_CU_OdlOnly});
    EXPECT_EQ(queued[0].src, kThread);
    EXPECT_TRUE(mgr.TakeQueued().empty()) << "the manager hears it from the queued message";
    EXPECT_FALSE(sandbox.Exists(TIRO_ENCODED_DIL_FILE)) << "an ODL came: the posted inventory goes";

    WriteCacheFiles(kIntermediate);
    EXPECT_EQ(worker.tiro_cu_handle_odl_only(nullptr), FWK_SUCCESS);
    const std::vector<PeerMessage> toMgr = mgr.TakeQueued();
    ASSERT_EQ(MessageIds(toMgr), std::vector<uint32_t>{ETIRO_Manager_NoSWUpdateAvailable});
    EXPECT_EQ(toMgr[0].src, kThread);
    EXPECT_EQ(toMgr[0].payload, std::vector<uint8_t>{1});
    EXPECT_EQ(gusersel_cu_triggered.load(), 0);
    EXPECT_EQ(ConsUpdt_triggered.load(), 0);
    EXPECT_TRUE(CacheFilesLeft(kIntermediate).empty());
    EXPECT_EQ(sandbox.ReadFile(TIRO_DECODED_ODL_FILE), kOdl) << "the ODL stays for the next inventory";

    PersistData update;
    ASSERT_TRUE(Stored(TIRO_NTFY_PERSIST_SW_UPDATE, &update));
    EXPECT_EQ(update.Copy_to_cache_flag, 0);
    EXPECT_EQ(update.PostScript_flag[2], 0);
    EXPECT_EQ(update.ObjSessionStatus.Binary_Download_Failure, 0);
    EXPECT_EQ(update.downloaded_size, 0u);
    SystemDate checked;
    ASSERT_TRUE(Stored(TIRO_NTFY_PERSIST_SYSTEM_DATE, &checked));
    EXPECT_EQ(checked.Year, 2026);
    EXPECT_EQ(checked.Month, 12);
    EXPECT_EQ(checked.Day, 27);
    EXPECT_EQ(checked.trigger_cons_updt_next_cycle, 0) << "no consumer update is left to complete";
    uint64_t ignitions = 0;
    ASSERT_TRUE(Stored(TIRO_NTFY_PERSIST_IGNITION_COUNT, &ignitions));
    EXPECT_EQ(ignitions, 17u);
    EXPECT_TRUE(hmi.TakeQueued().empty());
}

// An encoded inventory that is there but cannot be read whole counts as missing: the body of the
// last post (json_msg, loaded for an earlier check) never goes out in its place.
TEST_F(WifiConsumerUpdateTest, WithoutAnEncodedInventoryTheCheckEndsAtOnce) {
    const struct {
        const char* name;
        bool folderInItsPlace;
    } cases[] = {
        {"no file", false},
        {"a folder in its place", true},
    };
    TIRO_SetJsonMsg("{\"data\":[\"stale\"]}");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TIRO_Remove_Files(TIRO_ENCODED_DIL_FILE);
        if (c.folderInItsPlace) sandbox.MakeDir(TIRO_ENCODED_DIL_FILE);
        WriteCacheFiles(kIntermediate);
        gusersel_cu_triggered = 1;
        EXPECT_EQ(worker.tiro_cu_getupdate_frm_cloud(nullptr), FWK_FAILURE);
        EXPECT_TRUE(CacheFilesLeft(kIntermediate).empty());
        EXPECT_TRUE(server.Requests().empty());
        EXPECT_TRUE(mgr.TakeQueued().empty());
        EXPECT_TRUE(self->TakeQueued().empty());
        const std::vector<PeerMessage> toHmi = hmi.TakeQueued();
        ASSERT_EQ(MessageIds(toHmi), std::vector<uint32_t>{TIRO_USER_SELECT_CU_START_RES});
        EXPECT_EQ(toHmi[0].payload, std::vector<uint8_t>{0}) << "the user hears that the check failed";
        EXPECT_EQ(gusersel_cu_triggered.load(), 0);
    }
}

// An answer the decoder cannot take: the intermediate files go, the manager hears nothing and the
// user is told 0, once by the decode step and, on the check after a re-encode only, once more.
TEST_F(WifiConsumerUpdateTest, AnUndecodableAnswerEndsTheCheckWithTheUserTold) {
    const struct {
        const char* name;
        bool replay;
        size_t toldUser;
    } cases[] = {
        {"the check", false, 1},
        {"the check again after a re-encode", true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(PrepareInventory());
        WriteCacheFiles(kIntermediate);
        gusersel_cu_triggered = 1;
        Answer("no packets here");
        const eFwkStatus result =
            c.replay ? worker.tiro_cu_handle_reply_attack(nullptr) : worker.tiro_cu_getupdate_frm_cloud(nullptr);
        EXPECT_EQ(result, FWK_FAILURE);
        EXPECT_TRUE(CacheFilesLeft(kIntermediate).empty());
        EXPECT_FALSE(sandbox.Exists(TIRO_CU_BOM_FILE));
        EXPECT_TRUE(mgr.TakeQueued().empty());
        EXPECT_TRUE(self->TakeQueued().empty());
        const std::vector<PeerMessage> toHmi = hmi.TakeQueued();
        EXPECT_EQ(MessageIds(toHmi), std::vector<uint32_t>(c.toldUser, TIRO_USER_SELECT_CU_START_RES));
        for (const PeerMessage& m : toHmi) EXPECT_EQ(m.payload, std::vector<uint8_t>{0});
    }
    EXPECT_EQ(Posted().size(), 2u);
}

// A busy service: the decoder advances the ids and has the inventory re-encoded (slot 0), which
// queues 8374; its handling (slot 4) posts the new inventory, whose frame carries the next
// module id, and takes the manifest of the second answer.
TEST_F(WifiConsumerUpdateTest, ABusyServiceGetsTheInventoryAgainWithTheNextModuleId) {
    Answer(kBusy);
    Answer(kOdlAndManifest);
    EXPECT_EQ(worker.tiro_cu_getupdate_frm_cloud(nullptr), FWK_FAILURE) << "a status alone decodes to nothing";
    const std::vector<PeerMessage> queued = self->TakeQueued();
    ASSERT_EQ(MessageIds(queued), std::vector<uint32_t>{TIRO_EVENT_TCU_REPLY_ATTACK});
    EXPECT_EQ(queued[0].src, kThread);
    EXPECT_TRUE(mgr.TakeQueued().empty());
    ASSERT_TRUE(sandbox.Exists(TIRO_ENCODED_DIL_FILE)) << "the re-encoded inventory outlives the clean-up";

    EXPECT_EQ(worker.tiro_cu_handle_reply_attack(nullptr), FWK_FAILURE) << "a manifest was found";
    // The busy notice advanced the ids once, the re-encode once more.
    EXPECT_EQ(Posted(), (std::vector<uint32_t>{42, 44}));
    EXPECT_EQ(TIRO_GetKoraPIDs(false).moduleId, 44u);
    EXPECT_EQ(MessageIds(mgr.TakeQueued()), std::vector<uint32_t>{ETIRO_Manager_Found_BOM});
    EXPECT_TRUE(self->TakeQueued().empty());
}

// Kept as the system does it: an inventory that cannot be rebuilt for the re-post only logs, and
// no re-post is queued.
TEST_F(WifiConsumerUpdateTest, AnInventoryThatCannotBeRebuiltIsNotPostedAgain) {
    TIRO_Remove_Files(TIRO_DIL_FILE);
    Answer(kBusy);
    EXPECT_EQ(worker.tiro_cu_getupdate_frm_cloud(nullptr), FWK_FAILURE);
    EXPECT_TRUE(self->TakeQueued().empty());
    EXPECT_FALSE(sandbox.Exists(TIRO_ENCODED_DIL_FILE));
    EXPECT_EQ(Posted().size(), 1u);
}

// The post after an installed update: the Wi-Fi service hears 8215 twice when it went, and the
// persisted post flags say how it ended.
TEST_F(WifiConsumerUpdateTest, ThePostAfterAnInstalledUpdate) {
    const struct {
        const char* name;
        bool serverUp;
        bool configured;
        size_t requests;
        std::vector<uint32_t> toWifi;
        uint8_t failure, pending;  // Post_DIL_Failure, WCU_Success_Post_DIL afterwards
        bool fileKept;
    } cases[] = {
        {"posted", true, true, 1, {WIFI_SERVICE_CU_DIL_POSTED, WIFI_SERVICE_CU_DIL_POSTED}, 0, 0, false},
        {"no server address: no transfer", true, false, 0, {}, 0, 1, true},
        {"the server cannot be reached (last: the server stays down)", false, true, 0, {}, 1, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(PrepareInventory());
        const std::string inventory = sandbox.ReadFile(TIRO_ENCODED_DIL_FILE);
        sandbox.WriteFile(TIRO_WCU_SESSION_STATUS_FILE, "status");
        {
            TIRO_PersistLock lock(PERSIST_SW_UPDATE);
            Obj_PersistData->ObjSessionStatus.Post_DIL_Failure = 0;
            Obj_PersistData->ObjSessionStatus.WCU_Success_Post_DIL = 1;
            TIRO_Write_ImmPersist(PERSIST_SW_UPDATE);
        }
        if (c.configured) {
            sandbox.WriteFile(TIRO_WCU_CONFIG_FILE, "127.0.0.1:" + std::to_string(server.Port()) + "/cu\n");
        } else {
            TIRO_RemoveFile(TIRO_WCU_CONFIG_FILE);
        }
        if (!c.serverUp) server.Stop();
        server.ClearRequests();

        EXPECT_EQ(worker.tiro_cu_activation_post_dil(nullptr), FWK_SUCCESS);
        const std::vector<HttpRequest> requests = server.Requests();
        ASSERT_EQ(requests.size(), c.requests);
        if (!requests.empty()) {
            EXPECT_EQ(requests[0].body, inventory);
        }
        const std::vector<PeerMessage> toWifi = wifi.TakeQueued();
        EXPECT_EQ(MessageIds(toWifi), c.toWifi);
        for (const PeerMessage& m : toWifi) EXPECT_EQ(m.src, TIRO_APP_NAME);
        PersistData stored;
        ASSERT_TRUE(Stored(TIRO_NTFY_PERSIST_SW_UPDATE, &stored));
        EXPECT_EQ(stored.ObjSessionStatus.Post_DIL_Failure, c.failure);
        EXPECT_EQ(stored.ObjSessionStatus.WCU_Success_Post_DIL, c.pending);
        EXPECT_EQ(sandbox.Exists(TIRO_ENCODED_DIL_FILE), c.fileKept);
        EXPECT_EQ(sandbox.Exists(TIRO_WCU_SESSION_STATUS_FILE), c.fileKept);
    }
}

TEST_F(WifiConsumerUpdateTest, TheServiceTypeOneFileIsPostedInTheJsonFrame) {
    ASSERT_EQ(worker.TIRO_Create_URL(), FWK_SUCCESS);
    sandbox.WriteFile(TIRO_SRVTYPE1_BASE64_FILE, "QUJD");
    EXPECT_EQ(worker.PostKorapEncodedServiceType1Msgs(nullptr), FWK_SUCCESS);
    TIRO_Remove_Files(TIRO_SRVTYPE1_BASE64_FILE);
    EXPECT_EQ(worker.PostKorapEncodedServiceType1Msgs(nullptr), FWK_SUCCESS) << "a missing file reads as empty";
    const std::vector<HttpRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, "{\"data\":[\"QUJD\"]}");
    EXPECT_EQ(requests[1].body, "{\"data\":[\"\"]}");
    server.Stop();
    EXPECT_EQ(worker.PostKorapEncodedServiceType1Msgs(nullptr), FWK_FAILURE);
}

// ---- On the worker's own thread ----------------------------------------------------------------

TEST_F(WifiConsumerUpdateTest, TheThreadRunsTheManagersCheckToItsEnd) {
    self.reset();
    tiro_test::ChildThread thread(kThread, &Tiro_WifiConUpdateOnStart, &Tiro_WifiConUpdateOnStop);
    ASSERT_TRUE(thread.ok());
    thread.SetStopTimeout(10000);
    gusersel_cu_triggered = 1;
    ConsUpdt_triggered = 1;
    Answer(kBusy);
    Answer(kOdlOnly);
    const uint32_t request = 5;
    // From another sender the request is not taken.
    ASSERT_TRUE(PeerQueue::SendAs("InstallThread", kThread, ETIRO_Manager_WIFI_UpdateRequest, &request, 4));
    ASSERT_TRUE(PeerQueue::SendAs("TiroMgrThread", kThread, ETIRO_Manager_WIFI_UpdateRequest, &request, 4));

    // 1813, the re-post the busy answer queued (8374), then the "no update" of the second answer
    // (8375), one after the other on the thread.
    PeerMessage m;
    ASSERT_TRUE(mgr.Next(m, 30000));
    EXPECT_EQ(m.id, static_cast<uint32_t>(ETIRO_Manager_NoSWUpdateAvailable));
    EXPECT_EQ(m.src, kThread);
    EXPECT_EQ(m.payload, std::vector<uint8_t>{1});
    EXPECT_EQ(Posted(), (std::vector<uint32_t>{42, 44}));
    // The last step of the "no update" handling, after its clean-up.
    EXPECT_TRUE(tiro_test::WaitUntil([] { return ConsUpdt_triggered.load() == 0; }, 10000));
}

TEST_F(WifiConsumerUpdateTest, TheThreadPostsTheInventoryAfterAnInstalledUpdate) {
    self.reset();
    tiro_test::ChildThread thread(kThread, &Tiro_WifiConUpdateOnStart, &Tiro_WifiConUpdateOnStop);
    ASSERT_TRUE(thread.ok());
    ASSERT_TRUE(PeerQueue::SendAs("TiroMgrThread", kThread, ETIRO_Manager_CUSuccess_PostDilREQ));
    PeerMessage first, second;
    ASSERT_TRUE(wifi.Next(first, 30000));
    ASSERT_TRUE(wifi.Next(second, 10000));
    EXPECT_EQ(first.id, static_cast<uint32_t>(WIFI_SERVICE_CU_DIL_POSTED));
    EXPECT_EQ(second.id, static_cast<uint32_t>(WIFI_SERVICE_CU_DIL_POSTED));
    EXPECT_EQ(Posted(), std::vector<uint32_t>{42});
}

TEST(WifiConsumerUpdateHooks, ANullHandleGivesTwo) {
    EXPECT_EQ(Tiro_WifiConUpdateOnStart(nullptr), 2);
    EXPECT_EQ(Tiro_WifiConUpdateOnStop(nullptr), 2);
}

}  // namespace
