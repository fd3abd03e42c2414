// The download request as "InstallThread" takes it: the other medium family's directive files and
// caches cleared, the medium's pre-installation, and the outcome routed to the update manager, the
// navigation and voice-control services and the diagnostic service, whose queues the test plays.
// The handler runs on a real framework dispatcher; the medium is the test double.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/module_state.h"
#include "common/msgq.h"
#include "common/persist.h"
#include "common/tiro_messages.h"
#include "common/tiro_types.h"
#include "install/installer_manager.h"
#include "inventory/diag_client/diag_client.h"
#include "tests/install/stub_medium.h"
#include "tests/support/handler_dispatcher.h"
#include "tests/support/sandbox.h"
#include "tests/support/scoped_setting.h"
#include "tools/standins/standins.h"

namespace {

using install_test::StubMedium;
using tiro_test::main_thread::HandlerDispatcher;
using tiro_test::main_thread::PlayedQueue;
using Msg = PlayedQueue::Msg;

const char* const kList = "/tmp/install.lst";
// Five packages; the medium names the second the map package and the fourth the
// navigation-voice package.
const char* const kListText =
    "[KORAGen3.0_ALL]\n"
    "Item1 = Application\nOpen1 = Lumo/apps/app.tar.gz\n"
    "Item2 = Map\nOpen2 = Lumo/maps/map.tar.gz\n"
    "Item3 = Voice\nOpen3 = Lumo/voice/voice.tar.gz\n"
    "Item4 = Navigation voice\nOpen4 = Lumo/navvoice/nav.tar.gz\n"
    "Item5 = Utility\nOpen5 = Lumo/util/util.tar.gz\n"
    "Options = SilentInstall\n";

InstallerManager* g_manager = nullptr;
eFwkStatus CallOnDownload(HFWKAPP hApp) { return g_manager->OnDownload(hApp); }

std::string Bytes(const void* data, size_t size) { return std::string(static_cast<const char*>(data), size); }
std::string U32(uint32_t v) { return Bytes(&v, sizeof v); }
std::string Error(int32_t code, int32_t phase) {
    const InstallErrorInfo e{code, phase, 0};
    return Bytes(&e, sizeof e);
}

std::vector<uint32_t> Ids(const std::vector<Msg>& msgs) {
    std::vector<uint32_t> ids;
    for (const Msg& m : msgs) ids.push_back(m.id);
    return ids;
}

class DownloadRequest : public ::testing::Test {
protected:
    void SetUp() override {
        TIRO_CreatePersistData();
        TIRORegisterImmediatePersistence(nullptr);
        TIRO_CloseMcHandle();  // every row opens afresh, to the queues of this sandbox
        *Obj_PersistData = PersistData();
        *ObjInstall_session = InstallSessionData();
        *ObjTrans_session = TransSessionData();
        data().set_Update_type(UPDATE_TYPE_NONE);
        data().set_UpdateMode_type(UPDATE_MODE_NONE);
        TIRO_SetVin("");
        B_Wakeup = 1;
        root.WriteFile(kList, kListText);
        for (StubMedium* m : {&usb, &wifi}) {
            m->listPath = kList;
            m->Map_Index = 1;
            m->NavIndex = 3;
        }
        g_manager = &manager;
    }
    void TearDown() override {
        TIRO_CloseMcHandle();
        g_manager = nullptr;
        data().get_lstObj_pointer()->Reset_Lst_Sections();
        data().set_Update_type(UPDATE_TYPE_NONE);
        data().set_UpdateMode_type(UPDATE_MODE_NONE);
    }
    static InstallerData& data() { return *TIRO_Installer::get_dataObj(); }

    eFwkStatus Request(uint32_t type, uint32_t resourceCase = 10) {
        const DownloadMediumInfo info{type, resourceCase};
        return dispatcher.Call(TIRO_MGR_THREAD_NAME, ETIRO_Manager_DownloadRequest, &info, sizeof info);
    }
    // The update record as a restart would read it back.
    static PersistData Stored() {
        const PersistData live = *Obj_PersistData;
        *Obj_PersistData = PersistData();
        EXPECT_EQ(TIRO_ReadPersistedRecord(PERSIST_SW_UPDATE), FWK_SUCCESS);
        const PersistData stored = *Obj_PersistData;
        *Obj_PersistData = live;
        return stored;
    }
    // The install-status answer (DID 419E) that every request with a medium sends first.
    static void ExpectInstallStatusZero(const std::vector<Msg>& diag) {
        ASSERT_FALSE(diag.empty());
        const Msg& m = diag.front();
        EXPECT_EQ(m.id, static_cast<uint32_t>(DIAG_ID_RESPONSE));
        ASSERT_EQ(m.payload.size(), sizeof(DiagRoutineMessage));
        DiagRoutineMessage r;
        memcpy(&r, m.payload.data(), sizeof r);
        // Copies of the packed fields: a reference to one may be misaligned.
        const uint32_t id = r.id, status = r.statusCode;
        const unsigned transaction = r.transactionId, length = r.messageLength;
        EXPECT_EQ(id, 191u);
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(transaction, 0u);
        EXPECT_EQ(length, 1u) << "exactly one byte";
        EXPECT_EQ(r.messageBuffer[0] + 0, 0);
        EXPECT_EQ(r.messageBuffer[1] + 0, 0);
    }

    tiro_test::SandboxRoot root;
    tiro_test::LogCapture log;
    StubMedium usb{{0, 1}};
    StubMedium wifi{{4, 5}};
    StubMedium tether{{3}};
    InstallerManager manager{&usb, &wifi, &tether};
    PlayedQueue mgr{TIRO_MGR_THREAD_NAME};
    PlayedQueue hmi{"HMI_MID"};
    PlayedQueue nav{"NAV_FRAMEWORK_IF"};
    std::unique_ptr<PlayedQueue> vca = std::make_unique<PlayedQueue>("VCA_MGR_QUEUE");
    PlayedQueue diag{TIRO_DIAG_SERVICE};
    HandlerDispatcher dispatcher{{{ETIRO_Manager_DownloadRequest, HandlerDispatcher::Recorded<CallOnDownload>}},
                                 {TIRO_MGR_THREAD_NAME}};
};

// One row per routed result of the medium's space check and copy.
TEST_F(DownloadRequest, EachResultIsRoutedToItsPeers) {
    struct Row {
        const char* what;
        uint32_t type;
        int space;
        int download;
        bool alreadyCopied;
        std::vector<uint32_t> toManager;
        std::string lastPayload;  // of the last manager message
        std::vector<uint32_t> toNav, toVca;
        bool downloaded;
        bool parseKept;
        bool dtc6;
    };
    const uint32_t kVhm = ETIRO_Manager_StartVHM, kOk = ETIRO_Manager_DownloadSuccess,
                   kFail = ETIRO_Manager_DownloadFail, kWait = ETIRO_Manager_WaitforResourceReleaseResponse,
                   kRel = TIRO_MSG_RELEASE_RESOURCES;
    const Row rows[] = {
        {"copied", 0, 0, 0, false, {kVhm, kOk}, "", {}, {}, true, true, false},
        {"list processed already", 0, 1, 0, false, {ETIRO_Manager_LSTAlreadyProcessed}, "", {}, {}, false, true, false},
        {"map needs NAV and VCA", 0, 32, 0, false, {kWait}, U32(6), {kRel}, {kRel}, false, true, false},
        {"navigation voice needs VCA", 0, 34, 0, false, {kWait}, U32(7), {}, {kRel}, false, true, false},
        {"no space", 0, 14, 0, false, {kFail}, Error(14, 4), {}, {}, false, true, false},
        {"package missing, USB", 0, 0, 6, false, {kVhm, kFail}, Error(6, 1), {}, {}, true, true, false},
        {"package missing, USB provisioning", 1, 0, 6, false, {kVhm, kFail}, Error(6, 1), {}, {}, true, false, true},
        {"copy flag set already", 0, 0, 0, true, {kFail}, Error(36, 1), {}, {}, false, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        usb.Clear();
        usb.spaceResult = row.space;
        usb.downloadResult = row.download;
        Obj_PersistData->Copy_to_cache_flag = row.alreadyCopied ? 1 : 0;
        memset(Obj_PersistData->Copy, 1, 5);

        EXPECT_EQ(Request(row.type), FWK_SUCCESS);
        const std::vector<Msg> toManager = mgr.Drain();
        EXPECT_EQ(Ids(toManager), row.toManager);
        if (!row.lastPayload.empty() && !toManager.empty()) {
            EXPECT_EQ(toManager.back().payload, row.lastPayload);
        }
        for (const Msg& m : toManager) EXPECT_EQ(m.src, TIRO_INSTALL_THREAD_NAME);
        EXPECT_EQ(nav.DrainIds(), row.toNav);
        EXPECT_EQ(vca->DrainIds(), row.toVca);
        EXPECT_TRUE(hmi.DrainIds().empty());
        const std::vector<Msg> toDiag = diag.Drain();
        ExpectInstallStatusZero(toDiag);
        if (row.dtc6) {
            ASSERT_EQ(toDiag.size(), 2u);
            const DiagDtcBitMessage bit{6, 1};
            EXPECT_EQ(toDiag[1].id, static_cast<uint32_t>(DIAG_DTC_BIT_REQ));
            EXPECT_EQ(toDiag[1].payload, Bytes(&bit, sizeof bit));
        } else {
            EXPECT_EQ(toDiag.size(), 1u);
        }
        bool downloaded = false;
        for (const std::string& c : usb.Calls()) downloaded |= c == "DownloadPackages";
        EXPECT_EQ(downloaded, row.downloaded);

        const PersistData stored = Stored();
        EXPECT_EQ(stored.LST_Parse, row.parseKept ? 1 : 0);
        EXPECT_EQ(stored.LST_Validation, row.parseKept ? 1 : 0);
        EXPECT_EQ(stored.SilentInstall_flag, 1) << "the section's SilentInstall";
        EXPECT_EQ(Obj_PersistData->WakeUp_flag, 1) << "the start's wake-up mark";
        EXPECT_EQ(B_Wakeup.load(), 0);
        if (row.download == 0 && row.downloaded) {
            EXPECT_EQ(stored.Copy_to_cache_flag, 1);
            EXPECT_EQ(stored.ObjSessionStatus.Binary_Download_Failure, 0);
            const uint8_t marks[5] = {1, 0, 1, 0, 1};  // map and navigation voice stay on the stick
            EXPECT_EQ(memcmp(stored.Copy, marks, 5), 0);
        } else if (row.downloaded) {
            EXPECT_EQ(stored.Copy_to_cache_flag, 0);
            EXPECT_EQ(stored.ObjSessionStatus.Binary_Download_Failure, 1) << "set while the copy runs";
        }
        if (row.downloaded) {
            InstallSessionData session = *ObjInstall_session;
            *ObjInstall_session = InstallSessionData();
            ASSERT_EQ(TIRO_ReadPersistedRecord(PERSIST_INSTALL_SESSION), FWK_SUCCESS);
            EXPECT_EQ(ObjInstall_session->update_mode, static_cast<uint32_t>(row.type == 0 ? 3 : 0));
            EXPECT_EQ(ObjInstall_session->install_status_flag, 0);
            *ObjInstall_session = session;
        }
        TearDown();
    }
}

// A map package whose release request cannot reach voice control: -2; the manager was told to
// wait before the services were asked, and navigation was asked all the same.
TEST_F(DownloadRequest, MapReleaseWithVoiceControlAbsentFails) {
    vca.reset();
    usb.spaceResult = 32;
    EXPECT_EQ(Request(0), FWK_FAILURE);
    EXPECT_EQ(mgr.DrainIds(), std::vector<uint32_t>{ETIRO_Manager_WaitforResourceReleaseResponse});
    EXPECT_EQ(nav.DrainIds(), std::vector<uint32_t>{TIRO_MSG_RELEASE_RESOURCES});
    EXPECT_TRUE(log.Contains("Could not send the NAV/VCA Resource Release request"));
}

// The second request after the release (case 6) skips the parse; with the resources released
// already, a map answer of the space check sends nothing.
TEST_F(DownloadRequest, SecondRequestAfterReleaseSkipsTheParse) {
    usb.spaceResult = 32;
    EXPECT_EQ(Request(0), FWK_SUCCESS);
    EXPECT_EQ(mgr.DrainIds(), std::vector<uint32_t>{ETIRO_Manager_WaitforResourceReleaseResponse});
    nav.Drain();
    vca->Drain();

    usb.Clear();
    usb.m_bResourcesReleased = true;
    EXPECT_EQ(Request(0, 6), FWK_SUCCESS);
    EXPECT_TRUE(log.Contains("LST/BOM File is already parsed !!"));
    EXPECT_EQ(usb.Calls(), (std::vector<std::string>{"Initialize 0", "PreDownloadMediumSpecific",
                                                     "validate_available_space"}));
    EXPECT_TRUE(mgr.DrainIds().empty());
    EXPECT_TRUE(nav.DrainIds().empty());
    EXPECT_TRUE(vca->DrainIds().empty());

    usb.spaceResult = 0;
    EXPECT_EQ(Request(0, 6), FWK_SUCCESS);
    EXPECT_EQ(mgr.DrainIds(),
              (std::vector<uint32_t>{ETIRO_Manager_StartVHM, ETIRO_Manager_DownloadSuccess}));
}

// A navigation-voice package without space: the mounted image is unmounted (the stand-in of
// "umount", first on PATH, records the call), the image deleted and voice control restarted.
// Without the image the request fails, but the copy still runs.
TEST_F(DownloadRequest, NavigationVoiceCaseDeletesTheImageFirst) {
    const std::string standins = standin::FolderBeside(TIRO_BINARY_DIR "/zuridiz_ora");
    const std::string path = standins + ":" + (getenv("PATH") ? getenv("PATH") : "");
    tiro_test::ScopedSetting onPath("PATH", path.c_str());
    tiro_test::ScopedSetting rootSetting("TIRO_MODULE_ROOT", root.host().c_str());
    root.MakeDir("/fs/Voxa");
    root.WriteFile("/fs/images/voice_nav.img", "voices");

    EXPECT_EQ(Request(0, 7), FWK_SUCCESS);
    EXPECT_EQ(standin::ReadCalls(), std::vector<std::string>{"umount -f /fs/Voxa/"});
    EXPECT_FALSE(root.Exists("/fs/images/voice_nav.img"));
    EXPECT_EQ(vca->DrainIds(), std::vector<uint32_t>{TIRO_MSG_RESTART_VCA});
    EXPECT_EQ(mgr.DrainIds(), (std::vector<uint32_t>{ETIRO_Manager_StartVHM, ETIRO_Manager_DownloadSuccess}));

    SetUp();
    EXPECT_EQ(Request(0, 7), FWK_FAILURE) << "the image is gone already";
    EXPECT_TRUE(vca->DrainIds().empty());
    EXPECT_EQ(mgr.DrainIds(), (std::vector<uint32_t>{ETIRO_Manager_StartVHM, ETIRO_Manager_DownloadSuccess}));
}

// The medium's own checks stop the request (it reports its own outcome); a type without a medium
// is looked up, becomes current and fails. Neither reaches the pre-installation.
TEST_F(DownloadRequest, MediumChecksAndMissingMediumStopTheRequest) {
    usb.preDownloadResult = 35;
    EXPECT_EQ(Request(0), FWK_FAILURE);
    EXPECT_EQ(usb.Calls(), (std::vector<std::string>{"Initialize 0", "PreDownloadMediumSpecific"}));
    ExpectInstallStatusZero(diag.Drain());

    EXPECT_EQ(Request(2), FWK_FAILURE);
    EXPECT_EQ(manager.m_current_update_type, 2);
    EXPECT_TRUE(log.Contains("DOZOZO:: Failed to get Installer Object for Given UpdateType=2"));
    EXPECT_TRUE(mgr.DrainIds().empty());
    EXPECT_TRUE(diag.DrainIds().empty());
}

// A failed parse of a cloud list forgets the transaction under way.
TEST_F(DownloadRequest, FailedParseResetsTheTransaction) {
    wifi.listPath = "/tmp/missing.lst";
    ObjTrans_session->Transaction_flag = 1;
    ObjTrans_session->update_mode = UPDATE_MODE_WIFI_CU;
    strcpy(ObjTrans_session->lst_file_name, "/fs/images/tiro_cache/CU_BOM.lst");
    EXPECT_EQ(Request(5), FWK_SUCCESS);
    const std::vector<Msg> toManager = mgr.Drain();
    ASSERT_EQ(Ids(toManager), std::vector<uint32_t>{ETIRO_Manager_DownloadFail});
    InstallErrorInfo e;
    ASSERT_EQ(toManager[0].payload.size(), sizeof e);
    memcpy(&e, toManager[0].payload.data(), sizeof e);
    EXPECT_NE(e.result, 0);
    EXPECT_EQ(e.phase, 4);
    EXPECT_EQ(e.update_type, 0);
    EXPECT_EQ(Stored().ObjSessionStatus.Binary_Download_Failure, 1);
    *ObjTrans_session = TransSessionData();
    ObjTrans_session->Transaction_flag = 9;
    ASSERT_EQ(TIRO_ReadPersistedRecord(PERSIST_TRANSACTION_SESSION), FWK_SUCCESS);
    EXPECT_EQ(ObjTrans_session->Transaction_flag, 0);
    EXPECT_EQ(ObjTrans_session->update_mode, 5u);
    EXPECT_STREQ(ObjTrans_session->lst_file_name, "");
}

// ---- directive files ------------------------------------------------------------------------

const char* const kVin = "1FTEW1E50KFA12345";
const char* const kLists[] = {"install.lst", "autoinstall.lst", "1FTEW1E50KFA12345.lst", "CU_BOM.lst",
                              "Prov_BOM.lst"};

// The files of the download cache, sorted.
std::vector<std::string> CacheFiles(const tiro_test::SandboxRoot& root) {
    std::vector<std::string> files;
    for (const std::string& f : root.ListFiles())
        if (f.rfind("/fs/images/tiro_cache/", 0) == 0) files.push_back(f);
    return files;
}

void PlantLists(const tiro_test::SandboxRoot& root) {
    for (const char* list : kLists)
        for (const char* companion : {"", ".trans", ".old"})
            root.WriteFile(std::string("/fs/images/tiro_cache/") + list + companion, "list");
}

// What remains of the five lists (with both companions each) after a request of each type.
TEST(DirectiveFiles, EachTypeKeepsOnlyItsOwnLists) {
    tiro_test::SandboxRoot root;
    struct Row {
        int type;
        std::vector<std::string> kept;
    };
    const Row rows[] = {
        {0, {"install.lst", "autoinstall.lst"}}, {1, {"1FTEW1E50KFA12345.lst"}}, {3, {"CU_BOM.lst"}},
        {4, {"Prov_BOM.lst"}},                   {5, {"CU_BOM.lst"}},           {2, {}},
        {11, {}},
    };
    TIRO_SetVin(kVin);
    InstallerManager manager(nullptr, nullptr, nullptr);
    for (const Row& row : rows) {
        SCOPED_TRACE("type " + std::to_string(row.type));
        PlantLists(root);
        manager.RemoveDirectiveFilesExcept(row.type);
        std::vector<std::string> expected;
        for (const std::string& kept : row.kept)
            for (const char* companion : {"", ".old", ".trans"})
                expected.push_back("/fs/images/tiro_cache/" + kept + companion);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(CacheFiles(root), expected);
        for (const std::string& f : CacheFiles(root)) ::remove(root.Host(f).c_str());
    }
    TIRO_SetVin("");
}

// A VIN that cannot name a file names no list: what it would name stays, the skip is logged.
TEST(DirectiveFiles, InvalidVinLeavesItsListAlone) {
    tiro_test::SandboxRoot root;
    tiro_test::LogCapture log;
    const std::string vin = "../tiro_installca";  // 17 characters, with '.' and '/'
    root.WriteFile("/fs/images/tiro_installca.lst", "list");
    root.WriteFile("/fs/images/tiro_cache/CU_BOM.lst", "list");
    TIRO_SetVin(vin);
    InstallerManager manager(nullptr, nullptr, nullptr);
    manager.RemoveDirectiveFilesExcept(0);
    TIRO_SetVin("");
    EXPECT_TRUE(root.Exists("/fs/images/tiro_installca.lst"));
    EXPECT_FALSE(root.Exists("/fs/images/tiro_cache/CU_BOM.lst"));
    EXPECT_TRUE(log.Contains("The VIN cannot name a directive file"));
}

// From a Wi-Fi update to a USB stick: the cloud lists and the VIN list go with their companions,
// the cloud-to-USB clean-up runs and the parse is forgotten.
TEST_F(DownloadRequest, SwitchFromWifiToUsbClearsTheCloudCache) {
    TIRO_SetVin(kVin);
    PlantLists(root);
    manager.GetInstaller(UPDATE_TYPE_WIFI_CU);
    Obj_PersistData->LST_Parse = 1;
    usb.spaceResult = 14;  // stop after the pre-installation
    EXPECT_EQ(Request(0), FWK_SUCCESS);
    TIRO_SetVin("");
    EXPECT_TRUE(log.Contains("Packages and directive files copied during WCU / TCU updation are cleared from "
                             "/fs/images/tiro_cache/"));
    EXPECT_EQ(CacheFiles(root), (std::vector<std::string>{
                                    "/fs/images/tiro_cache/autoinstall.lst", "/fs/images/tiro_cache/autoinstall.lst.old",
                                    "/fs/images/tiro_cache/autoinstall.lst.trans", "/fs/images/tiro_cache/install.lst",
                                    "/fs/images/tiro_cache/install.lst.old", "/fs/images/tiro_cache/install.lst.trans"}));
    EXPECT_TRUE(usb.Calls().size() >= 3u && usb.Calls()[2] == "ManifestfilePath") << "parsed afresh";
}

}  // namespace
