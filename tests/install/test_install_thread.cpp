// The install thread as the update manager starts it: a framework child thread "InstallThread"
// with the engine's start and stop hooks, its three command tables (one per sender), messages
// sent by queue from the senders' names, and the answers it sends to the "TiroMgrThread" queue.
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/persist.h"
#include "common/tiro_messages.h"
#include "common/tiro_types.h"
#include "install/install_thread.h"
#include "install/installer_manager.h"
#include "platform/fwk.h"
#include "platform/mc.h"
#include "tests/install/stub_medium.h"
#include "tests/support/sandbox.h"
#include "tests/support/sentinel.h"
#include "tests/support/wait.h"

namespace {

using install_test::StubMedium;
using tiro_test::WaitUntil;

struct Answer {
    std::string src;
    uint32_t id = 0;
    std::string payload;
};

class InstallThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        TIRO_CreatePersistData();
        TIRORegisterImmediatePersistence(nullptr);
        data().set_Update_type(UPDATE_TYPE_NONE);
        data().set_UpdateMode_type(UPDATE_MODE_NONE);
        m_manager = McOpenReceiver(TIRO_MGR_THREAD_NAME);
        ASSERT_NE(m_manager, nullptr);
        m_thread = FwkCreateChildThread(nullptr, TIRO_INSTALL_THREAD_NAME, Tiro_InstallOnStart, Tiro_InstallOnStop);
        ASSERT_NE(m_thread, nullptr);
        const TiroMgrStartRecord start{Obj_PersistData, ObjTrans_session, ObjInstall_session, ObjSystem_date};
        ASSERT_EQ(FwkStartChildThread(nullptr, m_thread, sizeof start, &start), FWK_SUCCESS);
        ASSERT_TRUE(WaitUntil([this] { return Manager() != nullptr; })) << "start hook stored no manager";
        ASSERT_EQ(tiro_test::AttachSentinelFence(FwkGetChildAppHandle(m_thread)), FWK_SUCCESS);
    }
    void TearDown() override {
        if (m_thread != nullptr) {
            FwkStopChildThread(nullptr, m_thread, 2000, nullptr);
            FwkDestroyChildThread(nullptr, m_thread);
        }
        if (m_manager != nullptr) McCloseReceiver(m_manager);
        data().set_Update_type(UPDATE_TYPE_NONE);
        data().set_UpdateMode_type(UPDATE_MODE_NONE);
    }

    static InstallerData& data() { return *TIRO_Installer::get_dataObj(); }
    InstallerManager* Manager() const {
        return static_cast<InstallerManager*>(FwkGetThreadSpecificData(FwkGetChildAppHandle(m_thread)));
    }
    // Puts the stub media in the thread's table. Called before the first message, while the
    // thread waits on its queue.
    void PlugMedia() {
        InstallerManager* m = Manager();
        m->m_installers[0] = m->m_installers[1] = &usb;
        m->m_installers[4] = m->m_installers[5] = &wifi;
        m->m_installers[3] = &tether;
    }
    static void Send(const char* src, uint32_t id, const void* payload = nullptr, uint32_t length = 0) {
        HMCSENDER s = McOpenSender(TIRO_INSTALL_THREAD_NAME);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(McSend(s, src, id, length, payload), FWK_SUCCESS);
        McClose(s);
    }
    static void SendDownloadRequest(uint32_t id, uint32_t type, uint32_t resourceCase = 10) {
        const DownloadMediumInfo info{type, resourceCase};
        Send(TIRO_MGR_THREAD_NAME, id, &info, sizeof info);
    }
    // The next message the install thread sent to the manager queue; false after timeoutMs.
    bool NextAnswer(Answer& out, uint32_t timeoutMs = 3000) {
        char src[FWK_NAME_MAX] = {};
        char buf[256] = {};
        uint32_t id = 0;
        if (McReceiveTimed(m_manager, src, sizeof src, &id, buf, sizeof buf, timeoutMs) != 0) return false;
        out.src = src;
        out.id = id;
        out.payload.assign(buf, McGetLength(m_manager) < sizeof buf ? McGetLength(m_manager) : sizeof buf);
        return true;
    }
    // Ids of what the thread sent to the manager queue in answer to everything sent to it before
    // the call: a fence behind those makes the thread send the sentinel there.
    std::vector<uint32_t> AnswersBeforeFence() {
        EXPECT_TRUE(tiro_test::SendFence(TIRO_INSTALL_THREAD_NAME, TIRO_MGR_THREAD_NAME));
        return tiro_test::ReadUntilSentinel(m_manager);
    }
    bool WaitForLog(const std::string& fragment, size_t count = 1) {
        return WaitUntil([&] { return log.Count(fragment) >= count; });
    }
    static InstallErrorInfo ErrorOf(const Answer& a) {
        InstallErrorInfo e;
        EXPECT_EQ(a.payload.size(), sizeof e);
        memcpy(&e, a.payload.data(), std::min(a.payload.size(), sizeof e));
        return e;
    }

    tiro_test::SandboxRoot root;
    tiro_test::LogCapture log;
    StubMedium usb{{0, 1}};
    StubMedium wifi{{4, 5}};
    StubMedium tether{{3}};
    HMCRECEIVER m_manager = nullptr;
    HFWKTHREAD m_thread = nullptr;
};

// One message per table reaches its handler, each only from its own sender.
TEST_F(InstallThreadTest, EachTableTakesItsSender) {
    PlugMedia();
    // "InstallThread" table.
    Send(TIRO_MGR_THREAD_NAME, ETIRO_Installer_DownloadNext);  // not a manager command: dropped
    Send(TIRO_INSTALL_THREAD_NAME, ETIRO_Installer_DownloadNext);
    ASSERT_TRUE(tether.WaitForCall("DownloadManager"));
    EXPECT_EQ(tether.Calls().size(), 2u) << "Initialize 3 and one DownloadManager";

    // "ZURIDIZ_ORA" table (the phone-link update is current now).
    char path[] = "/fs/images/tiro_cache/pkg1.tar.gz";
    Send(TIRO_MGR_THREAD_NAME, ETIRO_Installer_TetherChunkCopied, path, sizeof path);  // dropped
    Send(TIRO_APP_NAME, ETIRO_Installer_TetherChunkCopied, path, sizeof path);
    ASSERT_TRUE(tether.WaitForCall(std::string("HandleDownloadCallbacks ") + path));
    EXPECT_TRUE(log.Contains(std::string("Downloaded Package path = ") + path));

    // "TiroMgrThread" table: resource release for the USB medium answers with the same record.
    SendDownloadRequest(ETIRO_Installer_SetResourceReleaseResponse, 0, 6);
    Answer a;
    ASSERT_TRUE(NextAnswer(a));
    EXPECT_EQ(a.src, TIRO_INSTALL_THREAD_NAME);
    EXPECT_EQ(a.id, static_cast<uint32_t>(ETIRO_Manager_ResourceReleaseResponse_Go_to_Download));
    const DownloadMediumInfo sent{0, 6};
    EXPECT_EQ(a.payload, std::string(reinterpret_cast<const char*>(&sent), sizeof sent));
    EXPECT_TRUE(usb.m_bResourcesReleased.load());
    EXPECT_EQ(Manager()->m_current_update_type, 0);
    EXPECT_EQ(AnswersBeforeFence(), std::vector<uint32_t>{}) << "nothing else is sent";
}

// The session-record commands change and publish the records.
TEST_F(InstallThreadTest, SessionRecordCommands) {
    ObjInstall_session->install_status_flag = 1;
    ObjTrans_session->Transaction_flag = 1;
    ObjTrans_session->update_mode = UPDATE_MODE_WIFI_CU;
    strcpy(ObjTrans_session->lst_file_name, "CU_BOM.lst");
    Obj_PersistData->ObjSessionStatus.WCU_Success_Post_DIL = 1;
    Obj_PersistData->LST_Parse = 1;
    Obj_PersistData->downloaded_size = 99;

    Send(TIRO_MGR_THREAD_NAME, ETIRO_Manager_Activate_Transaction);
    ASSERT_TRUE(WaitForLog("Transaction info saved"));
    Send(TIRO_MGR_THREAD_NAME, ETIRO_Manager_ResetPostDIL);
    // A barrier: handled after both commands.
    PlugMedia();
    Send(TIRO_INSTALL_THREAD_NAME, ETIRO_Installer_DownloadNext);
    ASSERT_TRUE(tether.WaitForCall("DownloadManager"));

    EXPECT_EQ(ObjInstall_session->transaction_saved, 1);
    EXPECT_EQ(ObjInstall_session->install_status_flag, 1);
    EXPECT_EQ(ObjTrans_session->Transaction_flag, 0);
    EXPECT_EQ(ObjTrans_session->update_mode, 5u);
    EXPECT_STREQ(ObjTrans_session->lst_file_name, "");
    EXPECT_EQ(Obj_PersistData->ObjSessionStatus.WCU_Success_Post_DIL, 0);
    EXPECT_EQ(Obj_PersistData->LST_Parse, 1) << "the post-inventory reset touches nothing else";

    // What was published is what a restart reads back.
    ObjInstall_session->transaction_saved = 7;
    ASSERT_EQ(TIRO_ReadPersistedRecord(PERSIST_INSTALL_SESSION), FWK_SUCCESS);
    EXPECT_EQ(ObjInstall_session->transaction_saved, 1);

    // A new cloud manifest forgets the update under way.
    Send(TIRO_MGR_THREAD_NAME, ETIRO_Manager_Consider_NewManifest);
    tether.Clear();
    Send(TIRO_INSTALL_THREAD_NAME, ETIRO_Installer_DownloadNext);
    ASSERT_TRUE(tether.WaitForCall("DownloadManager"));
    EXPECT_EQ(ObjInstall_session->transaction_saved, 0);
    EXPECT_EQ(ObjInstall_session->install_status_flag, 0);
    EXPECT_EQ(Obj_PersistData->LST_Parse, 0);
    EXPECT_EQ(Obj_PersistData->downloaded_size, 0u);
    ObjInstall_session->transaction_saved = 7;
    ASSERT_EQ(TIRO_ReadPersistedRecord(PERSIST_INSTALL_SESSION), FWK_SUCCESS);
    EXPECT_EQ(ObjInstall_session->transaction_saved, 0);
}

// A phone-link transfer message while another update type is current is refused: the running
// update keeps its medium and nothing reaches the phone-link medium.
TEST_F(InstallThreadTest, PhoneLinkMessagesRefusedUnlessPhoneLinkIsCurrent) {
    PlugMedia();
    char path[] = "/fs/images/tiro_cache/stray.tar.gz";
    const uint8_t paused = 0;
    for (int current : {UPDATE_TYPE_NONE, UPDATE_TYPE_USB, UPDATE_TYPE_WIFI_CU}) {
        SCOPED_TRACE("current type " + std::to_string(current));
        log.Clear();
        usb.Clear();
        wifi.Clear();
        tether.Clear();
        if (current != UPDATE_TYPE_NONE) {
            SendDownloadRequest(ETIRO_Installer_SetResourceReleaseResponse, static_cast<uint32_t>(current));
            Answer a;
            ASSERT_TRUE(NextAnswer(a));
        }
        Send(TIRO_APP_NAME, ETIRO_Installer_TetherChunkCopied, path, sizeof path);
        Send(TIRO_APP_NAME, ETIRO_Installer_TetherPauseResult, &paused, 1);
        Send(TIRO_APP_NAME, DOWNLOAD_MediumDisconnected);
        ASSERT_TRUE(WaitForLog("DOWNLOAD_MediumDisconnected refused"));
        EXPECT_TRUE(log.Contains("ETIRO_Installer_TetherChunkCopied refused"));
        EXPECT_TRUE(log.Contains("ETIRO_Installer_TetherPauseResult refused"));
        EXPECT_TRUE(tether.Calls().empty()) << "the phone-link medium was not even looked up";
        for (StubMedium* m : {&usb, &wifi}) {
            for (const auto& c : m->Calls()) EXPECT_EQ(c.rfind("Initialize", 0), 0u) << c;
        }
        EXPECT_EQ(Manager()->m_current_update_type, current);
        EXPECT_EQ(data().get_Update_type(), current);
    }

    // With the phone-link update current the same messages reach its medium.
    SendDownloadRequest(ETIRO_Installer_SetResourceReleaseResponse, UPDATE_TYPE_TETHER);
    Answer a;
    ASSERT_TRUE(NextAnswer(a));
    const uint8_t timedOut = 1;
    Send(TIRO_APP_NAME, ETIRO_Installer_TetherPauseResult, &timedOut, 1);
    Send(TIRO_APP_NAME, DOWNLOAD_MediumDisconnected);
    ASSERT_TRUE(tether.WaitForCall("HandleDownloadMediaDisconnected"));
    EXPECT_TRUE(tether.WaitForCall("HandleDownloadPauseCallbacks 1"));
}

// The package path of a chunk message is read bounded: an overlong, unterminated path is cut.
TEST_F(InstallThreadTest, ChunkPathIsBounded) {
    PlugMedia();
    SendDownloadRequest(ETIRO_Installer_SetResourceReleaseResponse, UPDATE_TYPE_TETHER);
    Answer a;
    ASSERT_TRUE(NextAnswer(a));
    const std::string longPath(400, 'p');
    Send(TIRO_APP_NAME, ETIRO_Installer_TetherChunkCopied, longPath.data(), static_cast<uint32_t>(longPath.size()));
    EXPECT_TRUE(tether.WaitForCall("HandleDownloadCallbacks " + std::string(255, 'p')));
}

// Without a built medium every request takes the no-installer path: logged, no answer, and
// certainly no success.
TEST_F(InstallThreadTest, NoMediumNoAnswer) {
    Manager()->m_installers[0] = Manager()->m_installers[1] = nullptr;  // the program's USB medium out
    for (uint32_t type : {0u, 1u, 2u, 3u, 4u, 5u}) {
        SendDownloadRequest(ETIRO_Manager_DownloadRequest, type);
        ASSERT_TRUE(WaitForLog("Failed to get Installer Object for Given UpdateType=" + std::to_string(type)));
    }
    const uint8_t resume = 0;
    Send(TIRO_MGR_THREAD_NAME, ETIRO_Manager_InstallRequest, &resume, 1);
    ASSERT_TRUE(WaitForLog("FwkGetMsgData Is resume Update :0"));
    const uint8_t resumeSet = 1;
    Obj_PersistData->update_type = UPDATE_TYPE_USB;
    Send(TIRO_MGR_THREAD_NAME, ETIRO_Manager_InstallRequest, &resumeSet, 1);
    ASSERT_TRUE(WaitForLog("FwkGetMsgData l_InstallObj or InstallerData_pointer is NULL"));
    SendDownloadRequest(ETIRO_Installer_SetResourceReleaseResponse, 0, 6);
    ASSERT_TRUE(WaitForLog("Failed to get Installer Object for Given UpdateType=0", 2));
    EXPECT_EQ(AnswersBeforeFence(), std::vector<uint32_t>{});
}

// A medium that finds no directive file fails the pre-installation of a download request, and an
// installation request then finds no package whose version record it could validate.
TEST_F(InstallThreadTest, RequestsWithAMediumReportFailure) {
    PlugMedia();
    SendDownloadRequest(ETIRO_Manager_DownloadRequest, UPDATE_TYPE_USB);
    Answer a;
    ASSERT_TRUE(NextAnswer(a));
    EXPECT_EQ(a.id, static_cast<uint32_t>(ETIRO_Manager_DownloadFail));
    InstallErrorInfo e = ErrorOf(a);
    EXPECT_EQ(e.result, 36);
    EXPECT_EQ(e.phase, 4);
    EXPECT_EQ(e.update_type, 0);

    SendDownloadRequest(ETIRO_Manager_DownloadRequest, UPDATE_TYPE_WIFI_CU);
    ASSERT_TRUE(NextAnswer(a));
    const uint8_t resume = 0;
    Send(TIRO_MGR_THREAD_NAME, ETIRO_Manager_InstallRequest, &resume, 1);
    ASSERT_TRUE(NextAnswer(a));
    EXPECT_EQ(a.id, static_cast<uint32_t>(ETIRO_Manager_InstallFail));
    e = ErrorOf(a);
    EXPECT_EQ(e.result, 36);
    EXPECT_EQ(e.phase, 3);
    EXPECT_EQ(e.update_type, UPDATE_TYPE_WIFI_CU);
    EXPECT_EQ(data().get_UpdateMode_type(), UPDATE_MODE_WIFI_CU);

    // A truncated download request is not taken for update type 0.
    const uint32_t half = 0;
    Send(TIRO_MGR_THREAD_NAME, ETIRO_Manager_DownloadRequest, &half, sizeof half);
    ASSERT_TRUE(WaitForLog("Download medium info is not available"));
    EXPECT_EQ(AnswersBeforeFence(), std::vector<uint32_t>{});
    EXPECT_EQ(Manager()->m_current_update_type, UPDATE_TYPE_WIFI_CU);
}

// The stop hook frees the manager and detaches the thread's own table; the media stay.
TEST_F(InstallThreadTest, StopFreesTheManagerNotTheMedia) {
    PlugMedia();
    ASSERT_EQ(FwkStopChildThread(nullptr, m_thread, 2000, nullptr), FWK_SUCCESS);
    EXPECT_EQ(Manager(), nullptr);
    EXPECT_TRUE(usb.Calls().empty()) << "the medium is still a live object";
    FwkDestroyChildThread(nullptr, m_thread);
    m_thread = nullptr;
    EXPECT_EQ(Tiro_InstallOnStart(nullptr), 2);
    EXPECT_EQ(Tiro_InstallOnStop(nullptr), 2);
}

}  // namespace
