// The background map update with real parts: map packages made with GNU tar at test time and
// extracted member by member by the real tar, images moved into the module's "/fs/images/", the
// version record filed, the update record persisted, and the DID 419E states and voice-control
// messages read from the queues the test plays. "umount" is the stand-in, first on PATH.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/command_utils.h"
#include "common/module_state.h"
#include "common/msgq.h"
#include "common/persist.h"
#include "common/tiro_messages.h"
#include "common/tiro_result_codes.h"
#include "install/base/installer.h"
#include "install/map_update.h"
#include "inventory/diag_client/diag_client.h"
#include "packages/version_inf.h"
#include "packages/version_store.h"
#include "tests/install/stub_medium.h"
#include "tests/support/handler_dispatcher.h"
#include "tests/support/sandbox.h"
#include "tests/support/scoped_setting.h"
#include "tools/standins/standins.h"

namespace {

using tiro_test::ShellQuote;
using tiro_test::main_thread::PlayedQueue;

const char* const kArchive = "/fs/images/tiro_installcache/map.tar.gz";
const char* const kMpn = "MAP-4711";
const char* const kExtract = "/fs/images/tiro_installcache/.extract_images/";

struct MapFile {
    std::string name;
    std::string content;
    bool hashed = true;  // the record lists the file's SHA-256 (else an empty hash value)
};

class MapUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        TIRO_CreatePersistData();
        TIRORegisterImmediatePersistence(nullptr);
        TIRO_CloseMcHandle();  // every row opens afresh, to the queues of this sandbox
        *Obj_PersistData = PersistData();
        TIRO_Write_ImmPersist(PERSIST_SW_UPDATE);
        *ObjTrans_session = TransSessionData();
        g_eCallActive = 0;
        data().Pkg_index = 2;
        data().BgMap_flag = false;
        root.MakeDir("/fs/images/tiro_installcache");
        root.MakeDir("/fs/rwdata/.Pending");
        root.MakeDir("/fs/rwdata/.Version");
    }
    void TearDown() override {
        TIRO_SetFreeSpaceHook(nullptr);
        TIRO_CloseMcHandle();
        data().VersionINF[2] = nullptr;
        data().Pkg_index = 0;
        data().BgMap_flag = false;
        g_eCallActive = 0;
        *ObjTrans_session = TransSessionData();
        for (TIRO_VersionINF& r : g_ObjVersionINF) r = TIRO_VersionINF();
    }
    static InstallerData& data() { return *TIRO_Installer::get_dataObj(); }

    // The package in work: an archive of the files (and a version record, as every package
    // carries), its record listing them in order with their sizes and hashes, and the unsigned
    // record in "/tmp/" where filing takes it from.
    void MakePackage(const std::vector<MapFile>& files, bool transaction) {
        const std::string src = "/pkg";
        root.MakeDir(src);
        std::string names = "Version.der";
        root.WriteFile(src + "/Version.der", "signed record");
        record = TIRO_VersionINF();
        record.MPN = kMpn;
        record.Type = "Map";
        record.TargetName = std::string(kMpn) + "_Version.inf";
        record.FileCount = static_cast<uint32_t>(files.size());
        for (size_t i = 0; i < files.size(); ++i) {
            const MapFile& f = files[i];
            root.WriteFile(src + "/" + f.name, f.content);
            names += " " + ShellQuote(f.name);
            record.FileName[i] = f.name;
            record.FileSize[i] = f.content.size();
            if (f.hashed) {
                const std::string sum = tiro_test::ShellOutput("sha256sum " + ShellQuote(root.Host(src + "/" + f.name)));
                record.HashValue[i] = sum.substr(0, 64);
            }
            if (f.name == "map_new.img") record.MapIndex = static_cast<int32_t>(i);
        }
        ASSERT_EQ(tiro_test::Shell("tar -czf " + ShellQuote(root.Host(kArchive)) + " -C " +
                                   ShellQuote(root.Host(src)) + " " + names),
                  0);
        root.WriteFile("/tmp/" + record.TargetName, "Orvo Part Number = " + std::string(kMpn) + "\nType = Map\n");
        data().set_copy_path(2, kArchive);
        data().VersionINF[2] = &record;
        ObjTrans_session->Transaction_flag = transaction ? 1 : 0;
    }
    // Back to a fresh module tree for the next case of a table.
    void NextCase() {
        TearDown();
        // "/var" keeps the queues and the persisted records; only the call log goes.
        for (const std::string dir : {"/fs/images", "/fs/rwdata", "/fs/sd", "/fs/Voxa", "/tmp", "/pkg",
                                      standin::kCallLogModulePath})
            ASSERT_EQ(tiro_test::Shell("rm -rf " + ShellQuote(root.Host(dir))), 0);
        root.MakeDir("/tmp");
        SetUp();
    }
    void StandinsFirstOnPath() {
        // The settings are restored in the reverse order of their making.
        rootSetting.reset();
        path.reset();
        const std::string standins = standin::FolderBeside(TIRO_BINARY_DIR "/zuridiz_ora");
        path = std::make_unique<tiro_test::ScopedSetting>(
            "PATH", (standins + ":" + (getenv("PATH") ? getenv("PATH") : "")).c_str());
        rootSetting = std::make_unique<tiro_test::ScopedSetting>("TIRO_MODULE_ROOT", root.host().c_str());
    }
    // Free space of "/fs/images/" as the test sets it; other paths are measured.
    static void FreeSpaceOfImages(uint64_t bytes) {
        TIRO_SetFreeSpaceHook([bytes](const char* p, uint64_t* out) {
            if (std::string(p) != "/fs/images/") return false;
            *out = bytes;
            return true;
        });
    }
    // The DID 419E states sent so far.
    std::vector<int> DidStates() {
        std::vector<int> states;
        for (const PlayedQueue::Msg& m : diag.Drain()) {
            EXPECT_EQ(m.id, static_cast<uint32_t>(DIAG_ID_RESPONSE));
            DiagRoutineMessage r;
            if (m.payload.size() != sizeof r) continue;
            memcpy(&r, m.payload.data(), sizeof r);
            const uint32_t id = r.id;
            const unsigned length = r.messageLength;
            EXPECT_EQ(id, 191u);
            EXPECT_EQ(length, 1u);
            states.push_back(r.messageBuffer[0]);
        }
        return states;
    }
    // bstart_2ndPartofMap as a restart would read it back.
    static int StoredSecondPartFlag() {
        const PersistData live = *Obj_PersistData;
        *Obj_PersistData = PersistData();
        EXPECT_EQ(TIRO_ReadPersistedRecord(PERSIST_SW_UPDATE), FWK_SUCCESS);
        const int stored = Obj_PersistData->bstart_2ndPartofMap;
        *Obj_PersistData = live;
        return stored;
    }
    // The files of "/fs/images/" itself (not below it).
    std::vector<std::string> Images() {
        std::vector<std::string> out;
        for (const std::string& f : root.ListFiles()) {
            if (f.rfind("/fs/images/", 0) == 0 && f.find('/', std::strlen("/fs/images/")) == std::string::npos)
                out.push_back(f);
        }
        return out;
    }
    std::vector<std::string> Extracted() {
        std::vector<std::string> out;
        for (const std::string& f : root.ListFiles()) {
            if (f.rfind(kExtract, 0) == 0) out.push_back(f);
        }
        return out;
    }
    bool Filed() { return root.Exists("/fs/rwdata/.Pending/" + record.TargetName); }

    tiro_test::SandboxRoot root;
    tiro_test::LogCapture log;
    install_test::StubMedium medium{{0}};
    TIRO_VersionINF record;
    PlayedQueue vca{"VCA_MGR_QUEUE"};
    PlayedQueue diag{TIRO_DIAG_SERVICE};
    std::unique_ptr<tiro_test::ScopedSetting> path, rootSetting;
};

const std::vector<MapFile> kThreeFiles = {
    {"map_ext.img", "extension tiles"}, {"map_new.img", "the new map"}, {"map_poi.img", "points of interest"}};

TEST_F(MapUpdate, TransactionInstallsTheMapFirstAndTheRestInTheNextCycle) {
    MakePackage(kThreeFiles, true);

    EXPECT_EQ(TIRO_Install_MapImages(&medium), TIRO_OK);
    EXPECT_EQ(Images(), std::vector<std::string>{"/fs/images/map_new.img"});
    EXPECT_EQ(root.ReadFile("/fs/images/map_new.img"), "the new map");
    EXPECT_EQ(StoredSecondPartFlag(), 1);
    EXPECT_TRUE(data().BgMap_flag);
    EXPECT_TRUE(medium.m_bImageInstalled);
    EXPECT_FALSE(Filed()) << "the record is filed with the second part";
    EXPECT_EQ(DidStates(), std::vector<int>{1});
    EXPECT_TRUE(vca.DrainIds().empty());
    EXPECT_TRUE(Extracted().empty());

    // The next installation cycle.
    medium.m_bImageInstalled = false;
    EXPECT_EQ(TIRO_Install_MapImages(&medium), TIRO_OK);
    EXPECT_EQ(Images(), (std::vector<std::string>{"/fs/images/map_ext.img", "/fs/images/map_new.img",
                                                  "/fs/images/map_poi.img"}));
    EXPECT_EQ(root.ReadFile("/fs/images/map_poi.img"), "points of interest");
    EXPECT_TRUE(Filed());
    EXPECT_EQ(StoredSecondPartFlag(), 0);
    EXPECT_FALSE(data().BgMap_flag);
    EXPECT_TRUE(medium.m_bImageInstalled);
    EXPECT_EQ(DidStates(), std::vector<int>{2});
    EXPECT_EQ(vca.DrainIds(), std::vector<uint32_t>{TIRO_MSG_BG_MAP_UPDATE_DONE});
    EXPECT_TRUE(Extracted().empty());
}

// A transaction with only the map, and a package outside a transaction, end in the first cycle:
// every listed file whose name holds ".img" is moved, others are skipped, an empty hash value
// skips the check, and the record is filed.
TEST_F(MapUpdate, OneCycleWhenThereIsNoSecondPart) {
    struct Case {
        const char* what;
        std::vector<MapFile> files;
        bool transaction;
        std::vector<std::string> images;
    };
    const Case cases[] = {
        {"transaction, map only", {{"map_new.img", "the new map"}}, true, {"/fs/images/map_new.img"}},
        {"no transaction",
         {{"map_ext.img", "extension tiles", false}, {"readme.txt", "not an image"}, {"map_new.img", "the new map"}},
         false,
         {"/fs/images/map_ext.img", "/fs/images/map_new.img"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NextCase();
        MakePackage(c.files, c.transaction);
        EXPECT_EQ(TIRO_Install_MapImages(&medium), TIRO_OK);
        EXPECT_EQ(Images(), c.images);
        EXPECT_TRUE(Filed());
        EXPECT_EQ(StoredSecondPartFlag(), 0);
        EXPECT_FALSE(data().BgMap_flag);
        EXPECT_EQ(DidStates(), std::vector<int>{1});
        EXPECT_TRUE(vca.DrainIds().empty());
        EXPECT_TRUE(Extracted().empty());
    }
    EXPECT_TRUE(log.Contains("DOZOZO:: File readme.txt is not of img type"));
    EXPECT_TRUE(log.Contains("Hash Values of map is empty in Version file. Not calculating hash value"));
}

// After the release of navigation and voice control, the live images go before the map is
// installed. Without "/fs/sd/MAP/" the map extension cannot be unmounted and stays; the others
// are deleted with their installed records, and voice control is restarted.
TEST_F(MapUpdate, SpaceRecoveryDeletesTheLiveImagesThatCanGo) {
    struct Case {
        const char* what;
        bool mapMounted;
        std::vector<std::string> umounts;
    };
    const Case cases[] = {
        {"map folder absent", false, {"umount -f /fs/Voxa/", "umount -f /fs/Voxa/musicdata/"}},
        {"map folder present", true, {"umount -f /fs/sd/MAP/", "umount -f /fs/Voxa/", "umount -f /fs/Voxa/musicdata/"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NextCase();
        StandinsFirstOnPath();
        root.MakeDir("/fs/Voxa/musicdata");
        if (c.mapMounted) root.MakeDir("/fs/sd/MAP");
        for (const char* image : {"map_ext.img", "voice_nav.img", "musicdata.img", "nav_vca.img"})
            root.WriteFile(std::string("/fs/images/") + image, "live");
        root.WriteFile("/fs/rwdata/.Version/NV-1_Version.inf", "Orvo Part Number = NV-1\nType = Nav_Voice\n");
        root.WriteFile("/fs/rwdata/.Version/MD-1_Version.inf", "Orvo Part Number = MD-1\nType = Musicdata\n");
        root.WriteFile("/fs/rwdata/.Version/VO-1_Version.inf", "Orvo Part Number = VO-1\nType = Voice\n");
        ASSERT_EQ(TIRO_read_InfFiles(), 0);
        MakePackage({{"map_new.img", "the new map"}}, false);
        medium.m_bResourcesReleased = true;

        EXPECT_EQ(TIRO_Install_MapImages(&medium), TIRO_OK);
        EXPECT_FALSE(medium.m_bResourcesReleased);
        EXPECT_EQ(standin::ReadCalls(), c.umounts);
        std::vector<std::string> images;
        if (!c.mapMounted) images.push_back("/fs/images/map_ext.img");
        images.push_back("/fs/images/map_new.img");
        EXPECT_EQ(Images(), images);
        EXPECT_FALSE(root.Exists("/fs/rwdata/.Version/NV-1_Version.inf"));
        EXPECT_FALSE(root.Exists("/fs/rwdata/.Version/MD-1_Version.inf"));
        EXPECT_TRUE(root.Exists("/fs/rwdata/.Version/VO-1_Version.inf"));
        EXPECT_EQ(vca.DrainIds(), std::vector<uint32_t>{TIRO_MSG_RESTART_VCA});
        EXPECT_EQ(DidStates(), std::vector<int>{1});
        EXPECT_TRUE(Filed());
    }
}

// Free space equal to the need is not enough, in the recovery of the first part (transaction:
// the map's listed size counts) as in the second part (every other file counts): 15, DID state 3,
// nothing extracted, and the second-part flag as it was.
TEST_F(MapUpdate, SpaceEqualToTheNeedGivesFifteen) {
    MakePackage(kThreeFiles, true);
    StandinsFirstOnPath();
    FreeSpaceOfImages(record.FileSize[1]);
    medium.m_bResourcesReleased = true;
    EXPECT_EQ(TIRO_Install_MapImages(&medium), MEM_NOSPACE_TO_EXTRACT);
    EXPECT_EQ(DidStates(), std::vector<int>{3});
    EXPECT_FALSE(data().BgMap_flag);
    EXPECT_EQ(StoredSecondPartFlag(), 0);

    FreeSpaceOfImages(record.FileSize[1] + 1);
    medium.m_bResourcesReleased = true;
    EXPECT_EQ(TIRO_Install_MapImages(&medium), TIRO_OK) << "one byte more is enough";
    EXPECT_EQ(DidStates(), std::vector<int>{1});

    FreeSpaceOfImages(record.FileSize[0] + record.FileSize[2]);
    EXPECT_EQ(TIRO_Install_MapImages(&medium), MEM_NOSPACE_TO_EXTRACT);
    EXPECT_EQ(DidStates(), std::vector<int>{3});
    EXPECT_FALSE(data().BgMap_flag);
    EXPECT_EQ(StoredSecondPartFlag(), 1);
    EXPECT_EQ(Images(), std::vector<std::string>{"/fs/images/map_new.img"});
    EXPECT_FALSE(Filed());
    EXPECT_TRUE(vca.DrainIds().empty());
}

// A second part whose record cannot be filed, or that meets an emergency call, has failed: DID
// state 3, the flag stays for the clean-up, and voice control hears nothing.
TEST_F(MapUpdate, SecondPartFailsWhenTheRecordIsNotFiled) {
    for (const char* what : {"no record to file", "emergency call"}) {
        SCOPED_TRACE(what);
        NextCase();
        MakePackage({{"map_new.img", "the new map"}, {"map_ext.img", "tiles", false}}, true);
        ASSERT_EQ(TIRO_Install_MapImages(&medium), TIRO_OK);
        ASSERT_EQ(DidStates(), std::vector<int>{1});
        if (std::string(what) == "emergency call") {
            g_eCallActive = 1;
        } else {
            ASSERT_EQ(std::remove(root.Host("/tmp/" + record.TargetName).c_str()), 0);
        }
        EXPECT_EQ(TIRO_Install_MapImages(&medium), TIRO_ERROR);
        EXPECT_EQ(DidStates(), std::vector<int>{3});
        EXPECT_EQ(StoredSecondPartFlag(), 1);
        EXPECT_FALSE(data().BgMap_flag);
        EXPECT_FALSE(Filed());
        EXPECT_TRUE(vca.DrainIds().empty());
        EXPECT_TRUE(log.Contains("DOZOZO:: Error in installing second part of Map Update"));
    }
}

// Member names that tar could read as an option or that lead out of the extraction folder are
// refused before tar runs (a recording tar first on PATH stays silent); so is a transaction
// record without "map_new.img".
TEST_F(MapUpdate, UnsafeMemberNamesAndAMissingMapAreRefusedWithoutTar) {
    MakePackage({{"map_ext.img", "tiles"}}, true);
    root.MakeDir("/bin");
    root.WriteFile("/bin/tar", "#!/bin/sh\necho \"$@\" >> " + ShellQuote(root.Host("/tar.calls")) + "\nexit 0\n");
    ASSERT_EQ(::chmod(root.Host("/bin/tar").c_str(), 0755), 0);
    tiro_test::ScopedSetting onPath("PATH", (root.Host("/bin") + ":" + getenv("PATH")).c_str());

    for (const char* name : {"", "/fs/images/x.img", "../x.img", "sub/../../x.img", "..", "-x.img",
                             "--to-command=sh -c id.img", "--checkpoint-action=exec=id.img"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(tiro_part_bkgrnd_mapupdate_installation(&medium, kArchive, name), BGMAP_EXTRACT_FAILURE);
    }
    EXPECT_EQ(TIRO_Install_MapImages(&medium), TIRO_ERROR);
    EXPECT_EQ(DidStates(), std::vector<int>{3});
    EXPECT_FALSE(root.Exists("/tar.calls"));
    EXPECT_TRUE(Images().empty());
}

// A hash that differs, or any hash check during an emergency call, gives 18 and the image stays
// out of "/fs/images/"; an archive without the member gives 33.
TEST_F(MapUpdate, HashMismatchAndMissingMember) {
    MakePackage({{"map_new.img", "the new map"}}, false);
    record.HashValue[0] = std::string(64, '0');
    EXPECT_EQ(TIRO_Install_MapImages(&medium), SIGN_HASH_VALUE_MISMATCH);
    EXPECT_EQ(DidStates(), std::vector<int>{3});

    MakePackage({{"map_new.img", "the new map"}}, false);
    g_eCallActive = 1;
    EXPECT_EQ(TIRO_Install_MapImages(&medium), SIGN_HASH_VALUE_MISMATCH);
    g_eCallActive = 0;
    EXPECT_TRUE(Images().empty());
    EXPECT_FALSE(Filed());

    record.FileName[0] = "absent.img";
    EXPECT_EQ(TIRO_Install_MapImages(&medium), BGMAP_EXTRACT_FAILURE);
    record.FileCount = 0;
    EXPECT_EQ(TIRO_Install_MapImages(&medium), TIRO_ERROR) << "a record without files";
    EXPECT_EQ(DidStates(), (std::vector<int>{3, 3, 3}));
}

TEST_F(MapUpdate, MusicDataIsDeletedOnce) {
    StandinsFirstOnPath();
    root.MakeDir("/fs/Voxa/musicdata");
    root.WriteFile("/fs/images/musicdata.img", "music");
    root.WriteFile("/fs/rwdata/.Version/MD-1_Version.inf", "Orvo Part Number = MD-1\nType = Musicdata\n");
    ASSERT_EQ(TIRO_read_InfFiles(), 0);

    EXPECT_EQ(DeleteMDPkgFr8GB(&medium), FWK_SUCCESS);
    EXPECT_EQ(standin::ReadCalls(), std::vector<std::string>{"umount -f /fs/Voxa/musicdata/"});
    EXPECT_FALSE(root.Exists("/fs/images/musicdata.img"));
    EXPECT_FALSE(root.Exists("/fs/rwdata/.Version/MD-1_Version.inf"));
    EXPECT_EQ(DeleteMDPkgFr8GB(&medium), FWK_FAILURE);
}

}  // namespace
