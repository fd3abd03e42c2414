// The phone-link installer medium: a cloud manifest parsed as the pre-installation parses it, the
// package requests to the phone app, the chunks the app writes into the download cache, the pause
// and the loss of the app, and what the app, the update manager, the install thread, the HMI and
// the persisted update record receive. The peers' queues, "InstallThread" included, are played by
// the test; the last tests run the real install thread's command routing.
#include "channels/tether_installer.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "channels/phone_link_service.h"
#include "common/command_utils.h"
#include "common/module_state.h"
#include "common/msgq.h"
#include "common/persist.h"
#include "common/tiro_messages.h"
#include "common/tiro_result_codes.h"
#include "common/tiro_types.h"
#include "common/vhm_notices.h"
#include "install/base/installer.h"
#include "install/install_thread.h"
#include "install/installer_manager.h"
#include "packages/manifest_selection.h"
#include "platform/fwk.h"
#include "platform/mc.h"
#include "tests/support/handler_dispatcher.h"
#include "tests/support/kept_records.h"
#include "tests/support/peer_queue.h"
#include "tests/support/sandbox.h"
#include "tests/support/sentinel.h"
#include "tests/support/wait.h"

namespace {

using tiro_test::main_thread::PlayedQueue;
using Msg = PlayedQueue::Msg;

const char* const kCuManifest = "/fs/images/tiro_cache/CU_BOM.lst";
constexpr uint32_t kAppId = 0x5A17;
constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = 1024 * 1024;

std::string Bytes(const void* data, size_t size) { return std::string(static_cast<const char*>(data), size); }

std::string Location(int i) { return "https://cloud.example/pkgs/p" + std::to_string(i) + ".tar.gz"; }
std::string Cached(int i) { return std::string(TIRO_DOWNLOAD_CACHE) + "p" + std::to_string(i) + ".tar.gz"; }

TetherDownloadRequest RequestOf(const Msg& m) {
    TetherDownloadRequest r;
    EXPECT_EQ(m.payload.size(), sizeof r);
    std::memcpy(&r, m.payload.data(), std::min(m.payload.size(), sizeof r));
    return r;
}

// The persisted records, the installer data's list and the phone app's id, as a cloud download
// through the phone link finds them.
class TetherModule : public ::testing::Test {
protected:
    void SetUp() override {
        TIRO_CreatePersistData();
        TIRORegisterImmediatePersistence(nullptr);
        TIRO_CloseMcHandle();  // every queue row opens afresh, to the queues of this sandbox
        *Obj_PersistData = PersistData();
        *ObjInstall_session = InstallSessionData();
        *ObjTrans_session = TransSessionData();
        for (int32_t i : {PERSIST_SW_UPDATE, PERSIST_TRANSACTION_SESSION, PERSIST_INSTALL_SESSION})
            TIRO_Write_ImmPersist(i);
        TIRO_SetErrorMessages("");
        TiroAppID = kAppId;
        data().Trans_lst_name.clear();
        for (const char* dir : {"/fs/images/tiro_cache", "/fs/images/tiro_installcache", "/tmp"}) root.MakeDir(dir);
    }
    void TearDown() override {
        TIRO_SetFreeSpaceHook(nullptr);
        TIRO_CloseMcHandle();
        TIRO_SetErrorMessages("");
        TiroAppID = 0;
        data().get_lstObj_pointer()->Reset_Lst_Sections();
        data().set_Update_type(UPDATE_TYPE_NONE);
        data().set_UpdateMode_type(UPDATE_MODE_NONE);
        data().Trans_lst_name.clear();
    }
    static InstallerData& data() { return *TIRO_Installer::get_dataObj(); }
    static TIRO_TetherInstaller& tether() { return *static_cast<TIRO_TetherInstaller*>(TIRO_TetherInstallerMedium()); }

    // A manifest of `count` packages, parsed into the installation's list as the
    // pre-installation parses it.
    void Manifest(int count) {
        std::string text = "[KORAGen3.0_ALL]\n";
        for (int i = 0; i < count; ++i) {
            const std::string n = std::to_string(i + 1);
            text += "Item" + n + " = Voice\nOpen" + n + " = " + Location(i) + "\n";
        }
        root.WriteFile(kCuManifest, text);
        ASSERT_NE(tether().Initialize(UPDATE_TYPE_TETHER), nullptr);
        std::string path;
        ASSERT_EQ(tether().ManifestfilePath(path), 0);
        ASSERT_EQ(ParseManifestfile(&tether(), path, false), 0);
        ASSERT_EQ(data().get_copy_path(0), Cached(0));
    }
    // The chunk handler's counters of the package in download, as it publishes them.
    static void Counters(uint64_t total, uint64_t downloaded) {
        Obj_PersistData->total_pkg_size = total;
        Obj_PersistData->downloaded_size = downloaded;
        TIRO_Write_ImmPersist(PERSIST_SW_UPDATE);
    }
    static void Mark(uint8_t* entries, int i) {
        entries[i] = 1;
        TIRO_Write_ImmPersist(PERSIST_SW_UPDATE);
    }
    // Package i downloaded in an earlier step: its file in the cache and its Copy entry set.
    void Downloaded(int i) {
        root.WriteFile(Cached(i), std::string(100, 'd'));
        Mark(Obj_PersistData->Copy, i);
    }
    void FreeSpaceOfImages(uint64_t bytes) {
        TIRO_SetFreeSpaceHook([bytes](const char* p, uint64_t* out) {
            if (std::string(p) != "/fs/images/") return false;
            *out = bytes;
            return true;
        });
    }
    static PersistData Stored() { return tiro_test::StoredRecord(Obj_PersistData, PERSIST_SW_UPDATE); }

    tiro_test::SandboxRoot root;
    tiro_test::LogCapture log;
};

// The medium with its peers played: the phone app, the update manager, the install thread's own
// queue (where the medium posts ETIRO_Installer_DownloadNext) and the HMI.
class TetherInstallerTest : public TetherModule {
protected:
    // The HMI's messages: "progress N" for the cloud-update progress, else the id.
    std::vector<std::string> HmiView() {
        std::vector<std::string> out;
        for (const Msg& m : hmi.Drain()) {
            if (m.id == TIRO_HMI_CU_PROGRESS && m.payload.size() == 1) {
                out.push_back("progress " + std::to_string(static_cast<uint8_t>(m.payload[0])));
            } else {
                out.push_back("id " + std::to_string(m.id));
            }
        }
        return out;
    }
    // The install thread's queue: how many ETIRO_Installer_DownloadNext the medium posted (each
    // from "InstallThread"), and nothing else.
    size_t DownloadNextPosted() {
        size_t n = 0;
        for (const Msg& m : install.Drain()) {
            EXPECT_EQ(m.id, static_cast<uint32_t>(ETIRO_Installer_DownloadNext));
            EXPECT_EQ(m.src, TIRO_INSTALL_THREAD_NAME);
            EXPECT_TRUE(m.payload.empty());
            ++n;
        }
        return n;
    }
    // The requests the app received, as {location, total, remaining, offset}.
    struct Asked {
        std::string location;
        uint32_t total, remaining, offset;
        bool operator==(const Asked& o) const {
            return location == o.location && total == o.total && remaining == o.remaining && offset == o.offset;
        }
    };
    std::vector<Asked> AppRequests() {
        std::vector<Asked> out;
        for (const Msg& m : app.Drain()) {
            EXPECT_EQ(m.id, static_cast<uint32_t>(TETHER_DOWNLOAD_BINARY_REQ));
            EXPECT_EQ(m.src, TIRO_APP_NAME);
            const TetherDownloadRequest r = RequestOf(m);
            EXPECT_EQ(r.AppID, kAppId);
            EXPECT_STREQ(r.name, "Dummy_package.tar.gz");
            out.push_back({std::string(r.location, strnlen(r.location, sizeof r.location)), r.total_size, r.remaining,
                           r.offset});
        }
        return out;
    }
    // The update manager's messages: "success", "fail code/phase/type", else the id.
    std::vector<std::string> ManagerView() {
        std::vector<std::string> out;
        for (const Msg& m : mgr.Drain()) {
            EXPECT_EQ(m.src, TIRO_INSTALL_THREAD_NAME);
            if (m.id == ETIRO_Manager_DownloadSuccess && m.payload.empty()) {
                out.push_back("success");
            } else if (m.id == ETIRO_Manager_DownloadFail && m.payload.size() == sizeof(InstallErrorInfo)) {
                InstallErrorInfo e;
                std::memcpy(&e, m.payload.data(), sizeof e);
                out.push_back("fail " + std::to_string(e.result) + "/" + std::to_string(e.phase) + "/" +
                              std::to_string(e.update_type));
            } else {
                out.push_back("id " + std::to_string(m.id));
            }
        }
        return out;
    }
    // Package i requested: a scan with every package before it in the cache.
    void Requested(int i) {
        for (int k = 0; k < i; ++k) Downloaded(k);
        ASSERT_EQ(tether().DownloadManager(), 0);
        ASSERT_EQ(AppRequests().size(), 1u);
        ASSERT_EQ(tether().DownloadPkg_Index.load(), i);
        HmiView();
    }

    PlayedQueue app{"TetherService"};
    PlayedQueue mgr{TIRO_MGR_THREAD_NAME};
    PlayedQueue install{TIRO_INSTALL_THREAD_NAME};
    PlayedQueue hmi{"HMI_MID"};
};

// ---- The medium's type, manifest and request steps ----------------------------------------------

TEST_F(TetherInstallerTest, TakesThePhoneLinkTypeOnly) {
    EXPECT_EQ(TIRO_TetherInstallerMedium(), TIRO_TetherInstallerMedium()) << "one object for the process";
    EXPECT_EQ(TIRO_TetherInstaller().DownloadPkg_Index.load(), -1) << "nothing requested after construction";
    EXPECT_EQ(tether().Initialize(UPDATE_TYPE_TETHER), &tether());
    EXPECT_EQ(data().get_Update_type(), UPDATE_TYPE_TETHER);
    EXPECT_EQ(data().get_UpdateMode_type(), UPDATE_MODE_TETHER);
    EXPECT_EQ(Obj_PersistData->update_type, static_cast<uint32_t>(UPDATE_TYPE_TETHER));
    for (int type : {0, 1, 2, 4, 5, 11, -1}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(tether().Initialize(type), nullptr);
        EXPECT_EQ(data().get_Update_type(), UPDATE_TYPE_TETHER) << "a refused type changes nothing";
    }
    TIRO_ReleasePersistData();
    EXPECT_EQ(tether().Initialize(UPDATE_TYPE_TETHER), nullptr) << "no update record";
    TIRO_CreatePersistData();
    // No space check, no size, no resume work for this medium.
    EXPECT_EQ(tether().validate_available_space(), 0);
    EXPECT_EQ(tether().GetSizeofPkgsToBeInstalled(Cached(0)), 0u);
    EXPECT_EQ(tether().PreInstallMediumSpecific(true), 0);
    EXPECT_FALSE(tether().isVHMToBeStarted());
}

TEST_F(TetherInstallerTest, ManifestIsTheCloudManifestInTheCache) {
    const char* const kTransList = "/fs/images/tiro_cache/CU_BOM.lst.trans";
    struct Row {
        const char* what;
        bool present;
        uint32_t transMode;  // update mode of the transaction session record
        int result;
        bool takesTransName;
    };
    const Row rows[] = {
        {"manifest there", true, UPDATE_MODE_NONE, 0, false},
        {"manifest there, transaction of a cloud update", true, UPDATE_MODE_WIFI_CU, 0, true},
        {"manifest missing", false, UPDATE_MODE_WIFI_CU, TIRO_ERROR, false},
    };
    ASSERT_NE(tether().Initialize(UPDATE_TYPE_TETHER), nullptr);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::remove(root.Host(kCuManifest).c_str());
        if (row.present) root.WriteFile(kCuManifest, "[KORAGen3.0_ALL]\nItem1 = Voice\nOpen1 = " + Location(0) + "\n");
        *ObjTrans_session = TransSessionData();
        ObjTrans_session->update_mode = row.transMode;
        std::memcpy(ObjTrans_session->lst_file_name, kTransList, std::strlen(kTransList));
        data().Trans_lst_name = "before";
        std::string path = "untouched";
        if (row.present) {
            std::string first;
            ASSERT_EQ(tether().ManifestfilePath(first), 0);
            ASSERT_EQ(ParseManifestfile(&tether(), first, false), 0);
            ASSERT_NE(data().get_lstObj_pointer()->current_section(), nullptr);
        }
        EXPECT_EQ(tether().ManifestfilePath(path), row.result);
        EXPECT_EQ(path, row.result == 0 ? kCuManifest : "untouched");
        if (row.result == 0) {
            EXPECT_EQ(data().get_lstObj_pointer()->current_section(), nullptr) << "sections reset";
        }
        EXPECT_EQ(data().Trans_lst_name, row.takesTransName ? kTransList : "before");
    }
    EXPECT_TRUE(log.Contains("TIRO via Tether Update is started .."));
}

TEST_F(TetherInstallerTest, UsbListsGoUnlessADownloadIsToBeResumed) {
    const char* const kUsbList = "/fs/images/tiro_cache/install.lst";
    for (uint8_t failure : {0, 1}) {
        SCOPED_TRACE(failure);
        root.WriteFile(kUsbList, "[KORAGen3.0_ALL]\n");
        Obj_PersistData->ObjSessionStatus.Binary_Download_Failure = failure;
        EXPECT_EQ(tether().PreDownloadMediumSpecific(), 0);
        EXPECT_EQ(root.Exists(kUsbList), failure != 0);
    }
}

// The download request starts the chain: the write patrol stops, the install thread is told to
// request the first package, and the request ends with 31; nothing counts as requested yet.
TEST_F(TetherInstallerTest, DownloadStartsTheChainOnTheInstallThread) {
    Manifest(2);
    Requested(1);
    EXPECT_EQ(tether().DownloadPackages(), DWNLD_CALLBACK_PENDING);
    EXPECT_EQ(DownloadNextPosted(), 1u);
    EXPECT_EQ(tether().DownloadPkg_Index.load(), -1);
    EXPECT_TRUE(AppRequests().empty());
    EXPECT_TRUE(ManagerView().empty());
}

// ---- Requesting the next package ----------------------------------------------------------------

// One scan over three packages: the first one not in the cache (and not installed) is asked for,
// with the progress of the packages before it; with none left the download is done.
TEST_F(TetherInstallerTest, ScanRequestsTheFirstMissingPackageOrReportsDone) {
    struct Row {
        const char* what;
        std::function<void()> prepare;
        int requested;  // index asked for, -1 none
        std::vector<std::string> hmi;
        std::vector<std::string> manager;
    };
    const Row rows[] = {
        {"nothing there yet", [] {}, 0, {"progress 0"}, {}},
        {"first in the cache", [this] { Downloaded(0); }, 1, {"progress 16"}, {}},
        {"marked but its file gone", [this] { Mark(Obj_PersistData->Copy, 0); }, 0,
         {"progress 0"}, {}},
        {"first installed, second in the cache",
         [this] {
             Mark(Obj_PersistData->PostScript_flag, 0);
             Downloaded(1);
         },
         2, {"progress 33"}, {}},
        {"all in the cache",
         [this] {
             for (int i = 0; i < 3; ++i) Downloaded(i);
         },
         -1, {}, {"success"}},
        {"last one installed, the others in the cache",
         [this] {
             Downloaded(0);
             Downloaded(1);
             Mark(Obj_PersistData->PostScript_flag, 2);
         },
         -1, {}, {"success"}},
        {"all installed",
         [this] {
             for (int i = 0; i < 3; ++i) Mark(Obj_PersistData->PostScript_flag, i);
         },
         -1, {}, {"success"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        *Obj_PersistData = PersistData();
        for (int i = 0; i < 3; ++i) std::remove(root.Host(Cached(i)).c_str());
        Manifest(3);
        tether().DownloadPkg_Index = -1;
        row.prepare();
        EXPECT_EQ(tether().DownloadManager(), 0);
        const std::vector<Asked> asked = AppRequests();
        if (row.requested < 0) {
            EXPECT_TRUE(asked.empty());
        } else {
            EXPECT_EQ(asked, (std::vector<Asked>{{Location(row.requested), 0, 0, 0}}));
        }
        EXPECT_EQ(tether().DownloadPkg_Index.load(), row.requested);
        EXPECT_EQ(HmiView(), row.hmi);
        EXPECT_EQ(ManagerView(), row.manager);
        EXPECT_EQ(DownloadNextPosted(), 0u);
    }
    data().get_lstObj_pointer()->Reset_Lst_Sections();
    EXPECT_EQ(tether().DownloadManager(), -2) << "no section";
    EXPECT_TRUE(ManagerView().empty());
}

// The request carries what the package's file already holds: the total and remainder of the
// counters and the file's size as the offset, each cut to 32 bits; a remainder never goes below 0.
TEST_F(TetherInstallerTest, RequestContinuesFromTheFileSize) {
    constexpr uint64_t k4G = uint64_t{1} << 32;
    struct Row {
        const char* what;
        int64_t fileBytes;  // -1: no file
        uint64_t total, downloaded;
        Asked expected;
    };
    const Row rows[] = {
        {"no file yet", -1, 10000, 0, {Location(0), 0, 0, 0}},
        {"resume at 4096 of 10000", 4096, 10000, 4096, {Location(0), 10000, 5904, 4096}},
        {"counters beyond 32 bits", 4096, k4G + 10000, k4G + 4096, {Location(0), 10000, 5904, 4096}},
        {"more downloaded than the total", 4096, 10000, 12000, {Location(0), 10000, 0, 4096}},
        {"an empty file with no total", 0, 0, 0, {Location(0), 0, 0, 0}},
    };
    Manifest(1);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::remove(root.Host(Cached(0)).c_str());
        if (row.fileBytes >= 0) root.WriteFile(Cached(0), std::string(static_cast<size_t>(row.fileBytes), 'p'));
        Counters(row.total, row.downloaded);
        EXPECT_EQ(tether().DownloadManager(), 0);
        const std::vector<Msg> sent = app.Drain();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].payload.size(), 624u);
        const TetherDownloadRequest r = RequestOf(sent[0]);
        EXPECT_EQ(r.total_size, row.expected.total);
        EXPECT_EQ(r.remaining, row.expected.remaining);
        EXPECT_EQ(r.offset, row.expected.offset);
        EXPECT_EQ(r.AppID, kAppId);
        EXPECT_STREQ(r.name, "Dummy_package.tar.gz");
        EXPECT_STREQ(r.location, Location(0).c_str());
        EXPECT_EQ(Stored().Copy[0], 0);
        EXPECT_EQ(DownloadNextPosted(), 0u);
    }
}

// A location that does not fit the request is cut to 349 characters, the field stays terminated.
TEST_F(TetherInstallerTest, LongLocationIsCutInsideItsField) {
    const std::string fits(349, 'f');
    const std::string overlong(400, 'o');
    for (const std::string& location : {fits, overlong}) {
        EXPECT_EQ(tether().SendReqstToDownLoad(location.c_str(), Cached(0).c_str()), 0);
        const std::vector<Msg> sent = app.Drain();
        ASSERT_EQ(sent.size(), 1u);
        const TetherDownloadRequest r = RequestOf(sent[0]);
        EXPECT_EQ(std::string(r.location, strnlen(r.location, sizeof r.location)), location.substr(0, 349));
    }
}

// A package whose file already has the total when its request is due (cut off after its last
// chunk, before it was marked) completes there: marked, no request, the next scan posted.
TEST_F(TetherInstallerTest, PackageCompleteWhenRequestedCountsAsACompletedChunk) {
    Manifest(2);
    root.WriteFile(Cached(0), std::string(10000, 'c'));
    Counters(10000, 10000);
    EXPECT_EQ(tether().DownloadManager(), 0);
    EXPECT_TRUE(AppRequests().empty());
    EXPECT_EQ(Stored().Copy[0], 1);
    EXPECT_EQ(DownloadNextPosted(), 1u);
    // The posted scan goes on with the next package.
    EXPECT_EQ(tether().DownloadManager(), 0);
    EXPECT_EQ(AppRequests(), (std::vector<Asked>{{Location(1), 0, 0, 0}}));
    EXPECT_TRUE(ManagerView().empty());
}

// ---- Chunks -------------------------------------------------------------------------------------

// Chunks of the requested package: nothing until its file has the total, then it is marked and
// the next scan posted; the last package's completion leads to the download's success.
TEST_F(TetherInstallerTest, LastChunkCompletesThePackage) {
    Manifest(2);
    Requested(0);
    const std::string source(10000, 'x');
    Counters(10000, 3000);
    root.WriteFile(Cached(0), source.substr(0, 3000));
    EXPECT_EQ(tether().HandleDownloadCallbacks(Cached(0).c_str()), 0);
    EXPECT_EQ(Stored().Copy[0], 0) << "a smaller file changes nothing";
    EXPECT_EQ(DownloadNextPosted(), 0u);

    Counters(10000, 10000);
    root.WriteFile(Cached(0), source);
    // The app may spell the path its own way: it is the same file.
    EXPECT_EQ(tether().HandleDownloadCallbacks("/fs/images//tiro_cache/./p0.tar.gz"), 0);
    EXPECT_EQ(Stored().Copy[0], 1);
    EXPECT_EQ(DownloadNextPosted(), 1u);

    EXPECT_EQ(tether().DownloadManager(), 0);
    EXPECT_EQ(AppRequests(), (std::vector<Asked>{{Location(1), 0, 0, 0}})) << "no file of p1 yet";
    root.WriteFile(Cached(1), std::string(777, 'y'));
    Counters(777, 777);
    EXPECT_EQ(tether().HandleDownloadCallbacks(Cached(1).c_str()), 0);
    EXPECT_EQ(DownloadNextPosted(), 1u);
    EXPECT_EQ(tether().DownloadManager(), 0);
    EXPECT_EQ(ManagerView(), std::vector<std::string>{"success"});
    EXPECT_TRUE(AppRequests().empty());
    const PersistData stored = Stored();
    EXPECT_EQ(stored.Copy[0], 1);
    EXPECT_EQ(stored.Copy[1], 1);
}

// A chunk counts only for the requested package's own file: before any request, or naming any
// other file (even one of the right size), it changes nothing.
TEST_F(TetherInstallerTest, ChunkOfAnotherFileChangesNothing) {
    Manifest(2);
    struct Row {
        const char* what;
        bool requestFirst;
        std::string path;
    };
    const Row rows[] = {
        {"before any request", false, Cached(0)},
        {"another package of the section", true, Cached(1)},
        {"the same name outside the cache", true, "/tmp/p0.tar.gz"},
        {"a file that does not exist", true, "/fs/images/tiro_cache/p7.tar.gz"},
        {"no name", true, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        *Obj_PersistData = PersistData();
        for (const std::string& f : {Cached(0), Cached(1), std::string("/tmp/p0.tar.gz")}) {
            root.WriteFile(f, std::string(5000, 'z'));
        }
        tether().DownloadPkg_Index = -1;
        if (row.requestFirst) {
            std::remove(root.Host(Cached(0)).c_str());
            ASSERT_EQ(tether().DownloadManager(), 0);
            ASSERT_EQ(tether().DownloadPkg_Index.load(), 0);
            root.WriteFile(Cached(0), std::string(10, 'z'));
            app.Drain();
            hmi.Drain();
        }
        Counters(5000, 5000);
        EXPECT_EQ(tether().HandleDownloadCallbacks(row.path.c_str()), 0);
        const PersistData stored = Stored();
        EXPECT_EQ(stored.Copy[0], 0);
        EXPECT_EQ(stored.Copy[1], 0);
        EXPECT_EQ(DownloadNextPosted(), 0u);
        EXPECT_TRUE(ManagerView().empty());
    }
}

// A chunk of the requested package with no total announced (0) never completes it, however
// small its file.
TEST_F(TetherInstallerTest, NoTotalNeverCompletes) {
    Manifest(1);
    Requested(0);
    Counters(0, 0);
    for (size_t bytes : {0u, 10u}) {
        root.WriteFile(Cached(0), std::string(bytes, 'n'));
        EXPECT_EQ(tether().HandleDownloadCallbacks(Cached(0).c_str()), 0);
    }
    EXPECT_EQ(Stored().Copy[0], 0);
    EXPECT_EQ(DownloadNextPosted(), 0u);
}

// ---- Pause and the loss of the app --------------------------------------------------------------

// Either pause result (0 the app paused, 1 its answer timed out) stops the download: the
// requested package is kept for the resume and the manager told {30, 1, 0}.
TEST_F(TetherInstallerTest, PauseOfEitherKindStopsTheDownload) {
    for (uint8_t timedOut : {0, 1}) {
        SCOPED_TRACE(static_cast<int>(timedOut));
        *Obj_PersistData = PersistData();
        for (int i = 0; i < 3; ++i) std::remove(root.Host(Cached(i)).c_str());
        Manifest(3);
        Requested(1);
        EXPECT_EQ(tether().HandleDownloadPauseCallbacks(timedOut), -2);
        EXPECT_EQ(ManagerView(), std::vector<std::string>{"fail 30/1/0"});
        const PersistData stored = Stored();
        EXPECT_EQ(stored.ObjSessionStatus.Binary_Download_Failure, 1);
        EXPECT_EQ(stored.ObjSessionStatus.Pckg_No_Resume_Download, 1u);
        EXPECT_TRUE(AppRequests().empty());
        EXPECT_EQ(DownloadNextPosted(), 0u);
    }
}

// The app went away: {16, 1, 0}, the progress at its end, and "Cache Full" only under 1 MiB free.
TEST_F(TetherInstallerTest, LostAppFailsTheDownload) {
    struct Row {
        uint64_t freeBytes;
        const char* errors;
    };
    const Row rows[] = {{512 * kKiB, "Cache Full"}, {kMiB - 1, "Cache Full"}, {kMiB, ""}, {2 * kMiB, ""}};
    Manifest(1);
    Requested(0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.freeBytes);
        TIRO_SetErrorMessages("");
        FreeSpaceOfImages(row.freeBytes);
        EXPECT_EQ(tether().HandleDownloadMediaDisconnected(), 0);
        EXPECT_EQ(TIRO_GetErrorMessages(), row.errors);
        EXPECT_EQ(ManagerView(), std::vector<std::string>{"fail 16/1/0"});
        EXPECT_EQ(HmiView(), std::vector<std::string>{"progress 100"});
        EXPECT_EQ(t_ConsCurrentStatus.load(), 100);
    }
}

// ---- Through the install thread -----------------------------------------------------------------

// The real install thread with this medium for update type 3: its own DownloadNext runs the scan,
// the main thread's chunk message reaches the chunk handler, and a completed package makes the
// thread scan again by itself, to the next request and finally the download's success.
class TetherThroughInstallThread : public TetherModule {
protected:
    void SetUp() override {
        TetherModule::SetUp();
        data().set_Update_type(UPDATE_TYPE_NONE);
        m_thread = FwkCreateChildThread(nullptr, TIRO_INSTALL_THREAD_NAME, Tiro_InstallOnStart, Tiro_InstallOnStop);
        ASSERT_NE(m_thread, nullptr);
        const TiroMgrStartRecord start{Obj_PersistData, ObjTrans_session, ObjInstall_session, ObjSystem_date};
        ASSERT_EQ(FwkStartChildThread(nullptr, m_thread, sizeof start, &start), FWK_SUCCESS);
        ASSERT_TRUE(tiro_test::WaitUntil([this] { return Manager() != nullptr; })) << "start hook stored no manager";
        ASSERT_EQ(tiro_test::AttachSentinelFence(FwkGetChildAppHandle(m_thread)), FWK_SUCCESS);
        Manager()->m_installers[UPDATE_TYPE_TETHER] = TIRO_TetherInstallerMedium();  // before the first message
    }
    void TearDown() override {
        if (m_thread != nullptr) {
            FwkStopChildThread(nullptr, m_thread, 2000, nullptr);
            FwkDestroyChildThread(nullptr, m_thread);
        }
        TetherModule::TearDown();
    }
    InstallerManager* Manager() const {
        return static_cast<InstallerManager*>(FwkGetThreadSpecificData(FwkGetChildAppHandle(m_thread)));
    }
    static void Send(const char* src, uint32_t id, const void* payload = nullptr, uint32_t length = 0) {
        EXPECT_TRUE(tiro_test::PeerQueue::SendAs(src, TIRO_INSTALL_THREAD_NAME, id, payload, length));
    }
    // The main thread's chunk message: the name in a 255-byte field.
    static void SendChunk(const std::string& path) {
        char name[255] = {};
        std::memcpy(name, path.data(), std::min(path.size(), sizeof name - 1));
        Send(TIRO_APP_NAME, ETIRO_Installer_TetherChunkCopied, name, sizeof name);
    }
    // The next request the app receives.
    TetherDownloadRequest NextRequest() {
        tiro_test::PeerMessage m;
        TetherDownloadRequest r;
        EXPECT_TRUE(appQueue.Next(m));
        EXPECT_EQ(m.id, static_cast<uint32_t>(TETHER_DOWNLOAD_BINARY_REQ));
        EXPECT_EQ(m.payload.size(), sizeof r);
        std::memcpy(&r, m.payload.data(), std::min(m.payload.size(), sizeof r));
        return r;
    }

    tiro_test::PeerQueue appQueue{"TetherService"};
    tiro_test::PeerQueue mgrQueue{TIRO_MGR_THREAD_NAME};
    tiro_test::PeerQueue hmiQueue{"HMI_MID"};
    HFWKTHREAD m_thread = nullptr;
};

TEST_F(TetherThroughInstallThread, ChunksDriveTheDownloadToItsEnd) {
    Manifest(2);
    root.WriteFile(Cached(0), std::string(4096, 'a'));
    Counters(10000, 4096);
    Send(TIRO_INSTALL_THREAD_NAME, ETIRO_Installer_DownloadNext);
    TetherDownloadRequest r = NextRequest();
    EXPECT_EQ(r.total_size, 10000u);
    EXPECT_EQ(r.offset, 4096u);
    EXPECT_STREQ(r.location, Location(0).c_str());
    EXPECT_EQ(Manager()->m_current_update_type, UPDATE_TYPE_TETHER);

    // The app writes the rest; the main thread forwards the chunk after publishing the counters.
    root.WriteFile(Cached(0), std::string(10000, 'a'));
    Counters(10000, 10000);
    SendChunk(Cached(0));
    r = NextRequest();
    EXPECT_STREQ(r.location, Location(1).c_str()) << "the thread asked for the next package by itself";
    EXPECT_EQ(r.offset, 0u);

    root.WriteFile(Cached(1), std::string(300, 'b'));
    Counters(300, 300);
    SendChunk(Cached(1));
    tiro_test::PeerMessage done;
    ASSERT_TRUE(mgrQueue.Next(done));
    EXPECT_EQ(done.id, static_cast<uint32_t>(ETIRO_Manager_DownloadSuccess));
    EXPECT_EQ(done.src, TIRO_INSTALL_THREAD_NAME);
    const PersistData stored = Stored();
    EXPECT_EQ(stored.Copy[0], 1);
    EXPECT_EQ(stored.Copy[1], 1);
}

// A pause result and the app's departure reach the medium through the thread: the download
// fails as stopped (30) and as lost (16).
TEST_F(TetherThroughInstallThread, PauseAndDepartureReachTheMedium) {
    Manifest(1);
    Send(TIRO_INSTALL_THREAD_NAME, ETIRO_Installer_DownloadNext);
    NextRequest();
    const uint8_t timedOut = 1;
    Send(TIRO_APP_NAME, ETIRO_Installer_TetherPauseResult, &timedOut, 1);
    Send(TIRO_APP_NAME, DOWNLOAD_MediumDisconnected);
    for (int32_t code : {DWNLD_STOPPED, PKG_DWNLD_FAILURE}) {
        tiro_test::PeerMessage m;
        ASSERT_TRUE(mgrQueue.Next(m));
        EXPECT_EQ(m.id, static_cast<uint32_t>(ETIRO_Manager_DownloadFail));
        const InstallErrorInfo expected{code, 1, 0};
        EXPECT_EQ(std::string(m.payload.begin(), m.payload.end()), Bytes(&expected, sizeof expected));
    }
    EXPECT_EQ(Stored().ObjSessionStatus.Pckg_No_Resume_Download, 0u);
}

}  // namespace
