// Cloud manifest rotation and comparison in the download cache, the manifest answer of the cloud
// threads on a real "TiroMgrThread", and the resume of an interrupted package-list transaction.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/persist.h"
#include "common/tiro_messages.h"
#include "core/sm_events.h"
#include "core/update_manager.h"
#include "tests/core/mgr_thread_harness.h"
#include "tests/support/peer_queue.h"
#include "tests/support/kept_records.h"
#include "tests/support/sandbox.h"

namespace {

using tiro_test::KeepManager;
using tiro_test::LogCapture;
using tiro_test::PeerMessage;
using tiro_test::PeerQueue;
using tiro_test::SandboxRoot;
using tiro_test::mgr_thread::MgrThreadHarness;
using tiro_test::mgr_thread::PayloadAs;
using tiro_test::mgr_thread::WithId;

const std::string kCache = "/fs/images/tiro_cache/";
const std::string kBom = kCache + "CU_BOM.lst";
const std::string kBomCache = kBom + ".cache";
const std::string kBomPrev = kBom + ".prev";
const std::string kBomOld = kBom + ".old";

// The download cache of a module root, and a manager that is not on a thread (the rotation and
// the comparison touch only files).
class ManifestRotation : public ::testing::Test {
protected:
    void Write(const std::string& path, const std::string& content) { m_sandbox.WriteFile(path, content); }
    std::string Read(const std::string& path) { return m_sandbox.ReadFile(path); }
    bool Exists(const std::string& path) { return m_sandbox.Exists(path); }
    // The files of the download cache, by name.
    std::vector<std::string> CacheFiles() {
        // Names come in the order of ListFiles, and the tests compare whole vectors. An
        // expectation therefore lists capitals first, "CU_BOM.lst" before "a.tar.gz", and also
        // fails on a file too many.
        std::vector<std::string> names;
        for (const std::string& path : m_sandbox.ListFiles())
            if (path.rfind(kCache, 0) == 0) names.push_back(path.substr(kCache.size()));
        return names;
    }

    SandboxRoot m_sandbox;
    LogCapture m_log;
    // Members are initialised in declaration order, so the sandbox and the log capture are in
    // place before the manager is constructed. The null argument is enough because the tests call
    // its file methods directly.
    UPDMGR_Mgr* m_mgr = KeepManager(new UPDMGR_Mgr(nullptr));
};

TEST_F(ManifestRotation, FirstCloudUpdateHasNothingToCompareAndKeepsTheCache) {
    m_sandbox.MakeDir(kCache);
    m_mgr->RenameWAManifestFile();
    EXPECT_TRUE(m_log.Contains("no /fs/images/tiro_cache/CU_BOM.lst present in cache"));
    EXPECT_TRUE(CacheFiles().empty());

    Write(kBom, "[ALL]\nItem1=a.tar.gz\n");
    Write(kCache + "a.tar.gz", "pkg");
    // Success means the cached packages may stay. With no ".cache" file that is the answer too, so
    // a first download does not lose a.tar.gz.
    EXPECT_EQ(m_mgr->CompareManifestUpdateCache(), FWK_SUCCESS);
    EXPECT_TRUE(m_log.Contains("Hash values are empty !!"));
    EXPECT_EQ(CacheFiles(), (std::vector<std::string>{"CU_BOM.lst", "a.tar.gz"}));
}

TEST_F(ManifestRotation, AnEqualManifestRestoresTheLiveOneAndKeepsThePackages) {
    Write(kBom, "manifest A\n");
    Write(kCache + "a.tar.gz", "pkg");
    m_mgr->RenameWAManifestFile();
    // The live name must be free now, because the cloud's answer is written under it and would
    // otherwise overwrite the manifest it is to be compared with.
    EXPECT_EQ(CacheFiles(), (std::vector<std::string>{"CU_BOM.lst.cache", "a.tar.gz"}));

    Write(kBom, "manifest A\n");  // the cloud's answer
    EXPECT_EQ(m_mgr->CompareManifestUpdateCache(), FWK_SUCCESS);
    EXPECT_TRUE(m_log.Contains("DOZOZO::hashed values of cache BOM file and Downloaded BOM match"));
    EXPECT_EQ(CacheFiles(), (std::vector<std::string>{"CU_BOM.lst", "a.tar.gz"}));
    EXPECT_EQ(Read(kBom), "manifest A\n");
}

TEST_F(ManifestRotation, AnEqualOldManifestGoesAroundThroughPrevAndOld) {
    // An earlier equal comparison left the set-aside manifest as ".old" beside the live one.
    Write(kBomOld, "manifest A\n");
    Write(kBom, "manifest B\n");
    // Two manifests have to survive the check. A moves from ".old" to ".cache" to be compared, and
    // B moves from the live name to ".prev", which frees the live name for the download.
    m_mgr->RenameWAManifestFile();
    EXPECT_EQ(Read(kBomCache), "manifest A\n");
    EXPECT_EQ(Read(kBomPrev), "manifest B\n");
    EXPECT_FALSE(Exists(kBom));
    EXPECT_FALSE(Exists(kBomOld));

    Write(kBom, "manifest A\n");
    EXPECT_EQ(m_mgr->CompareManifestUpdateCache(), FWK_SUCCESS);
    // The download A equals ".cache", so B returns from ".prev" to the live name and A is kept as
    // ".old". The downloaded manifest does not stay live although it matched.
    EXPECT_EQ(Read(kBom), "manifest B\n");
    EXPECT_EQ(Read(kBomOld), "manifest A\n");
    EXPECT_EQ(CacheFiles(), (std::vector<std::string>{"CU_BOM.lst", "CU_BOM.lst.old"}));

    // The next cloud check brings ".old" back for the comparison.
    m_mgr->RenameWAManifestFile();
    EXPECT_EQ(CacheFiles(), (std::vector<std::string>{"CU_BOM.lst.cache", "CU_BOM.lst.prev"}));
}

TEST_F(ManifestRotation, ADifferentManifestDiscardsTheSetAsideOnesAndEveryPackageArchive) {
    Write(kBomCache, "manifest A\n");
    Write(kBomPrev, "manifest B\n");
    Write(kBom, "manifest C\n");
    // The suffix ".tar.gz" decides, in capitals or small letters: b.TAR.GZ goes as well, while
    // keep.tar lacks the ".gz" and stays along with the list and the message file.
    for (const char* name : {"a.tar.gz", "b.TAR.GZ", "keep.lst", "keep.tar", "Tiro_cloud_msg.txt"})
        Write(kCache + name, "x");
    EXPECT_EQ(m_mgr->CompareManifestUpdateCache(), FWK_FAILURE);
    EXPECT_EQ(CacheFiles(), (std::vector<std::string>{"CU_BOM.lst", "Tiro_cloud_msg.txt", "keep.lst", "keep.tar"}));
    EXPECT_EQ(Read(kBom), "manifest C\n");
}

// An empty file differs here from a missing one. A missing ".cache" gives success and keeps the
// packages, whereas an empty one, or an empty download, counts as a change; even two empty files,
// which are equal byte for byte, give failure.
TEST_F(ManifestRotation, AnEmptyDigestBesideAnotherManifestNeverCountsAsNoChange) {
    const struct {
        const char* cached;
        const char* fresh;
    } cases[] = {{"", "manifest A\n"}, {"manifest A\n", ""}, {"", ""}};
    for (const auto& c : cases) {
        Write(kBomCache, c.cached);
        Write(kBom, c.fresh);
        Write(kCache + "a.tar.gz", "pkg");
        EXPECT_EQ(m_mgr->CompareManifestUpdateCache(), FWK_FAILURE) << c.cached << "|" << c.fresh;
        EXPECT_FALSE(Exists(kBomCache));
        EXPECT_FALSE(Exists(kCache + "a.tar.gz"));
        EXPECT_TRUE(Exists(kBom));  // the new manifest stays live
    }
}

// The rotation moves ".old" first and sets the live manifest aside only if that worked. In the
// other order a failure would leave no manifest under the live name.
TEST_F(ManifestRotation, AFailedMoveOfOldEndsTheRotation) {
    Write(kBomOld, "manifest A\n");
    Write(kBom, "manifest B\n");
    Write(kBomCache + "/blocker", "x");  // ".cache" is a folder that is not empty: the move fails
    m_mgr->RenameWAManifestFile();
    EXPECT_TRUE(m_log.Contains("Error: Unable to move /fs/images/tiro_cache/CU_BOM.lst.old"));
    EXPECT_EQ(Read(kBomOld), "manifest A\n");
    EXPECT_EQ(Read(kBom), "manifest B\n");  // not set aside as ".prev"
    EXPECT_FALSE(Exists(kBomPrev));
}

// ---- The cloud's manifest answer on the manager thread ---------------------------------------------

const char* const kInstall = "InstallThread";
const char* const kWifiCu = "TiroWifiConsUpdatThread";
const char* const kTetherCu = "TiroAppConsUpdatThread";
const std::vector<std::string> kPeers = {kInstall, kWifiCu, kTetherCu, "HMI_MID", "PowerManager", "TetherService"};

// A consumer update triggered by an inventory, on the given cloud medium, up to the moment the
// cloud thread was asked: a live manifest of the last update has been set aside.
void ToCloudCheck(MgrThreadHarness& h, uint32_t medium, const char* cloudThread, uint32_t requestId) {
    // Drives the machine by messages up to the cloud request. The assertions return from this
    // helper only, so after a failure here the calling test still goes on with its own steps.
    h.Send("ZURIDIZ_ORA", ETIRO_ManagerCU_Triggered);
    // The medium is set before the event because the transition depends on it: with a triggered
    // consumer update on Wi-Fi or tether the machine goes to sInitiation, while USB in the resume
    // test at the end leads to sDownload.
    h.Run([medium](UPDMGR_Mgr& m) {
        m.m_prioritizedMedium = medium;
        m.FwkPostEvent(boost::make_shared<CEventData>(evswitchMedium));
    });
    ASSERT_EQ(h.ActiveState(), "sInitiation");
    h.Send("TiroDILReqHandlerThread", TIRO_DIL_RESP);
    ASSERT_EQ(h.ActiveState(), "sPreConsumerUpdate");
    ASSERT_EQ(WithId(h.Take(cloudThread), requestId).size(), 1u);
    ASSERT_FALSE(h.sandbox.Exists(kBom));
}

TEST(ManifestAnswer, ADifferentManifestRestartsTheDownloadFromIt) {
    MgrThreadHarness h(kPeers);
    h.sandbox.WriteFile(kBom, "manifest of the last update\n");
    ToCloudCheck(h, TIRO_MEDIUM_WIFI, kWifiCu, ETIRO_Manager_WIFI_UpdateRequest);
    ASSERT_EQ(h.sandbox.ReadFile(kBomCache), "manifest of the last update\n");

    h.sandbox.WriteFile(kBom, "a new manifest\n");
    h.sandbox.WriteFile(kCache + "old_pkg.tar.gz", "p");
    const uint8_t userSelected = 1;
    h.SendRecord(kWifiCu, ETIRO_Manager_Found_BOM, userSelected);
    EXPECT_EQ(h.ActiveState(), "sDownload");

    const auto toInstall = h.Take(kInstall);
    // The order counts, so the messages are checked by position: the notice of the new manifest
    // has to reach the install thread before the download request.
    ASSERT_EQ(toInstall.size(), 2u);
    EXPECT_EQ(toInstall[0].id, static_cast<uint32_t>(ETIRO_Manager_Consider_NewManifest));
    EXPECT_EQ(toInstall[0].src, TIRO_MGR_THREAD_NAME);
    EXPECT_TRUE(toInstall[0].payload.empty());
    EXPECT_EQ(toInstall[1].id, static_cast<uint32_t>(ETIRO_Manager_DownloadRequest));
    EXPECT_EQ(PayloadAs<DownloadMediumInfo>(toInstall[1]).update_type, 5u);

    EXPECT_FALSE(h.sandbox.Exists(kBomCache));
    EXPECT_FALSE(h.sandbox.Exists(kCache + "old_pkg.tar.gz"));
    EXPECT_EQ(h.sandbox.ReadFile(kBom), "a new manifest\n");
    // Each local starts with the opposite of the value expected, so a read that did not happen
    // fails the test. The fields are read through Run, on the manager's own thread, to avoid a
    // data race.
    bool userSel = false, cuTriggered = true;
    h.Run([&](UPDMGR_Mgr& m) {
        userSel = m.m_isUserSelCUTriggered;
        cuTriggered = m.m_cuTriggered;
    });
    EXPECT_TRUE(userSel);
    EXPECT_FALSE(cuTriggered);
}

TEST(ManifestAnswer, TheSameManifestResumesWithThePackagesInTheCache) {
    MgrThreadHarness h(kPeers);
    h.sandbox.WriteFile(kBom, "the manifest\n");
    ToCloudCheck(h, TIRO_MEDIUM_TETHER, kTetherCu, ETIRO_Manager_TETHER_UpdateRequest);
    ASSERT_TRUE(h.sandbox.Exists(kBomCache));

    h.sandbox.WriteFile(kBom, "the manifest\n");
    h.sandbox.WriteFile(kCache + "pkg.tar.gz", "p");
    // Set to true first, so that false at the end shows that the byte 0 of the message was taken
    // over and not an old value left standing.
    h.Run([](UPDMGR_Mgr& m) { m.m_isUserSelCUTriggered = true; });
    const uint8_t userSelected = 0;
    h.SendRecord(kTetherCu, ETIRO_Manager_Found_BOM, userSelected);
    EXPECT_EQ(h.ActiveState(), "sDownload");

    const auto toInstall = h.Take(kInstall);
    ASSERT_EQ(toInstall.size(), 1u);
    EXPECT_EQ(toInstall[0].id, static_cast<uint32_t>(ETIRO_Manager_DownloadRequest));
    EXPECT_EQ(PayloadAs<DownloadMediumInfo>(toInstall[0]).update_type, 3u);
    EXPECT_TRUE(h.sandbox.Exists(kCache + "pkg.tar.gz"));
    EXPECT_FALSE(h.sandbox.Exists(kBomCache));
    EXPECT_EQ(h.sandbox.ReadFile(kBom), "the manifest\n");
    bool userSel = true;
    h.Run([&](UPDMGR_Mgr& m) { userSel = m.m_isUserSelCUTriggered; });
    EXPECT_FALSE(userSel);
    EXPECT_TRUE(h.log.Contains("BOM files are same, resuming from the current BOM"));
}

TEST(ManifestAnswer, AnUnreadableAnswerStillValidatesAndIsNotUserSelected) {
    MgrThreadHarness h(kPeers);
    ToCloudCheck(h, TIRO_MEDIUM_WIFI, kWifiCu, ETIRO_Manager_WIFI_UpdateRequest);
    // A missing payload must not leave the earlier choice standing: the flag is true before the
    // message and has to be false after it, while the manifest is handled as usual.
    h.Run([](UPDMGR_Mgr& m) { m.m_isUserSelCUTriggered = true; });
    h.sandbox.WriteFile(kBom, "manifest\n");
    h.Send(kWifiCu, ETIRO_Manager_Found_BOM);  // no byte
    EXPECT_EQ(h.ActiveState(), "sDownload");
    bool userSel = true;
    h.Run([&](UPDMGR_Mgr& m) { userSel = m.m_isUserSelCUTriggered; });
    EXPECT_FALSE(userSel);
    EXPECT_TRUE(h.log.Contains("Error isUserSelCUTriggered info not available"));
}

// ---- Transaction resume ----------------------------------------------------------------------------

class TransactionResume : public ::testing::Test {
protected:
    void SetUp() override {
        TIRO_CreatePersistRecord(PERSIST_TRANSACTION_SESSION);
        m_trans.Transaction_flag = 1;
        m_trans.Trans_Install_flag = 1;
        TiroMgrStartRecord record;
        // The manager is given the pointer to the shared session record. The tests later change
        // the flags through m_trans and rely on the manager seeing the same record.
        record.transSession = ObjTrans_session;
        m_mgr->SetPersistentObjsInMgr(&record);
        m_sandbox.MakeDir(kCache);
    }

    SandboxRoot m_sandbox;
    LogCapture m_log;
    tiro_test::KeptRecords m_kept;
    // Bound to *ObjTrans_session while the fixture is constructed, which is before SetUp runs. The
    // pointer must be valid by then, and the record must not be replaced while the reference is in
    // use.
    TransSessionData& m_trans = *ObjTrans_session;
    UPDMGR_Mgr* m_mgr = KeepManager(new UPDMGR_Mgr(nullptr));
};

TEST_F(TransactionResume, TheTransListReplacesItsListAndTheInstallThreadIsTold) {
    PeerQueue install(kInstall);
    ASSERT_TRUE(install.ok());
    m_sandbox.WriteFile(kCache + "install.lst", "first phase\n");
    m_sandbox.WriteFile(kCache + "install.lst.trans", "second phase\n");
    EXPECT_TRUE(m_mgr->HandleTransaction());
    EXPECT_EQ(m_sandbox.ReadFile(kCache + "install.lst"), "second phase\n");
    EXPECT_FALSE(m_sandbox.Exists(kCache + "install.lst.trans"));
    PeerMessage m;
    ASSERT_TRUE(install.Next(m, 2000));
    EXPECT_EQ(m.id, static_cast<uint32_t>(ETIRO_Manager_Activate_Transaction));
    EXPECT_EQ(m.src, TIRO_MGR_THREAD_NAME);
    EXPECT_TRUE(m.payload.empty());
}

TEST_F(TransactionResume, NothingIsResumedWithoutBothFlagsTheFirstIdleEntryAndAProperName) {
    PeerQueue install(kInstall);
    m_sandbox.WriteFile(kCache + "a.lst.trans", "second phase\n");
    // Each case breaks one condition and keeps the other two; {1, 0, true}, for example, has just
    // Trans_Install_flag clear. The list file is valid throughout, so the broken condition alone
    // explains the false.
    const struct {
        uint8_t transaction, installed;
        bool startup;
    } cases[] = {{0, 1, true}, {1, 0, true}, {1, 1, false}};
    for (const auto& c : cases) {
        m_trans.Transaction_flag = c.transaction;
        m_trans.Trans_Install_flag = c.installed;
        m_mgr->m_startupResumeCheck = c.startup;
        EXPECT_FALSE(m_mgr->HandleTransaction()) << int(c.transaction) << int(c.installed) << c.startup;
    }
    EXPECT_TRUE(m_sandbox.Exists(kCache + "a.lst.trans"));

    m_trans = TransSessionData();
    m_trans.Transaction_flag = 1;
    m_trans.Trans_Install_flag = 1;
    m_mgr->m_startupResumeCheck = true;
    // This manager never got SetPersistentObjsInMgr, so it has no record to read the flags from,
    // although a fitting list is still in the cache.
    UPDMGR_Mgr* noRecord = KeepManager(new UPDMGR_Mgr(nullptr));
    EXPECT_FALSE(noRecord->HandleTransaction());

    // A name that goes on after ".trans" is no transaction list.
    ASSERT_EQ(::remove(m_sandbox.Host(kCache + "a.lst.trans").c_str()), 0);
    m_sandbox.WriteFile(kCache + "list.trans.bak", "x");
    EXPECT_FALSE(m_mgr->HandleTransaction());
    EXPECT_TRUE(m_log.Contains("is not exactly ends with .trans"));
    EXPECT_TRUE(m_sandbox.Exists(kCache + "list.trans.bak"));
    EXPECT_TRUE(install.Drain(200).empty());
}

TEST_F(TransactionResume, AnUnreachableInstallThreadIsNoResume) {
    // No queue named "InstallThread" is opened here. The list is renamed before the message is
    // sent and the rename is not undone, so false does not mean that the cache is unchanged.
    m_sandbox.WriteFile(kCache + "b.lst.trans", "second phase\n");
    EXPECT_FALSE(m_mgr->HandleTransaction());
    EXPECT_TRUE(m_log.Contains("Failed to send ETIRO_Manager_Activate_Transaction msg to Installer Manager"));
    EXPECT_EQ(m_sandbox.ReadFile(kCache + "b.lst"), "second phase\n");  // renamed all the same
}

TEST(TransactionResumeAtStart, OnlyTheFirstIdleEntryAfterStartResumesTheTransaction) {
    // The flags and the list have to be there before the manager first enters sIdle, which happens
    // while the harness starts, so they are prepared in this callback and not after the
    // constructor.
    MgrThreadHarness h(kPeers, [](MgrThreadHarness& self) {
        self.trans.Transaction_flag = 1;
        self.trans.Trans_Install_flag = 1;
        self.sandbox.WriteFile(kCache + "autoinstall.lst.trans", "second phase\n");
    });
    h.Sync();
    EXPECT_EQ(WithId(h.Take(kInstall), ETIRO_Manager_Activate_Transaction).size(), 1u);
    EXPECT_EQ(h.sandbox.ReadFile(kCache + "autoinstall.lst"), "second phase\n");

    // A USB list already processed brings the machine back to rest: no second resume.
    h.sandbox.WriteFile(kCache + "autoinstall.lst.trans", "another\n");
    h.Run([](UPDMGR_Mgr& m) {
        m.m_prioritizedMedium = TIRO_MEDIUM_USB;
        m.FwkPostEvent(boost::make_shared<CEventData>(evswitchMedium));
    });
    ASSERT_EQ(h.ActiveState(), "sDownload");
    h.Send(kInstall, ETIRO_Manager_LSTAlreadyProcessed);
    ASSERT_EQ(h.ActiveState(), "sIdle");
    EXPECT_TRUE(WithId(h.Take(kInstall), ETIRO_Manager_Activate_Transaction).empty());
    EXPECT_TRUE(h.sandbox.Exists(kCache + "autoinstall.lst.trans"));
}

}  // namespace
