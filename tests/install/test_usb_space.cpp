// The space check and the resume step of a USB update over fixture sticks: real tar.gz packages
// whose Version.der is signed with the throwaway test PKI, the install cache and the image
// partition in a sandbox module, and the free space of "/fs/images/" answered by the test so that
// the boundary (equal is not enough) is exact. The update manager's and the diagnostic service's
// queues are played by the test.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/command_utils.h"
#include "common/file_utils.h"
#include "common/module_state.h"
#include "common/persist.h"
#include "common/prov_flags.h"
#include "common/tiro_messages.h"
#include "common/tiro_result_codes.h"
#include "install/base/installer.h"
#include "install/base/installer_data.h"
#include "install/usb_space.h"
#include "inventory/diag_client/diag_client.h"
#include "packages/model/lst_model.h"
#include "tests/packages/version_test_util.h"
#include "tests/support/kept_records.h"
#include "tests/support/peer_queue.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_pki.h"

namespace {

using tiro_test::ShellQuote;
using tiro_test::TestPki;

const char* const kMount = "/fs/usb0/";

// The USB medium as far as these two steps go: its slots forward to them, and a package's size is
// its archive's size.
class SpaceMedium : public TIRO_Installer {
public:
    int ManifestfilePath(std::string&) override { return 0; }
    TIRO_Installer* Initialize(int) override { return this; }
    int validate_available_space() override { return TIRO_UsbValidateAvailableSpace(this); }
    int set_resume_copy_path() override { return TIRO_UsbSetResumeCopyPath(this); }
    uint64_t GetSizeofPkgsToBeInstalled(const std::string& path) override {
        return TIRO_GetFileSize(path.c_str());
    }
    int HandleDownloadMediaDisconnected() override { return 0; }
};

struct File {
    std::string name;
    uint64_t size;
};

// One package of a fixture stick.
struct Pkg {
    std::string type;              // "" = an archive without Version.der
    std::vector<File> files = {};  // the files its record lists
    bool onStick = true;
    bool copied = false;       // its Copy mark
    bool scripted = false;     // its PostScript_flag mark
    uint64_t residue = 0;      // bytes of an interrupted copy in the cache
    bool unknownSigner = false;
    bool emptyName = false;    // the record lists a file without a name
};

const std::vector<File> kMapFiles = {{"map_new.img", 5000000}, {"map_ext.img", 300000}, {"poi.img", 20000}};
const std::vector<File> kNavFiles = {{"voice_nav.img", 700000}, {"nav_prompts.bin", 4000}};

std::string Mpn(size_t i) { return "MPN" + std::to_string(i); }

// A stick, the module around it and the installer state of one update.
class Stick {
public:
    explicit Stick(const std::vector<Pkg>& pkgs) : m_pkgs(pkgs) {
        TestPki::Get().InstallBundles(sandbox);
        TIRO_CreatePersistData();
        TIRORegisterImmediatePersistence(nullptr);
        *Obj_PersistData = PersistData();
        *ObjTrans_session = TransSessionData();
        *ObjInstall_session = InstallSessionData();
        data = TIRO_Installer::get_dataObj();
        data->set_UpdateMode_type(UPDATE_MODE_USB);
        data->BgMap_flag = false;
        TIRO_Installer::m_bYetToActivate_flag = false;
        g_is8gbautotrigger = 0;
        medium.Map_Index = -1;
        medium.NavIndex = -1;
        TIRO_SetUsbMedium({kMount, ""});
        sandbox.MakeDir("/fs/rwdata/.Version");
        sandbox.MakeDir("/fs/images/tiro_installcache");

        TIRO_Lst* lst = data->get_lstObj_pointer();
        lst->Reset_Lst_Sections();
        TIRO_Section_tag* section = lst->new_section(LST_ALL);
        lst->set_Section_version_value(LST_ALL);
        section->Entry_count = static_cast<int32_t>(pkgs.size());
        for (size_t i = 0; i < pkgs.size(); ++i) {
            const int idx = static_cast<int>(i);
            const std::string name = "pkg" + std::to_string(i) + ".tar.gz";
            data->set_packagename(idx, name);
            data->set_source_path(idx, Source(i));
            data->set_copy_path(idx, Cache(i));
            if (pkgs[i].onStick) MakePackage(i);
            if (pkgs[i].residue > 0) sandbox.WriteFile(Cache(i), std::string(pkgs[i].residue, 'r'));
            Obj_PersistData->Copy[i] = pkgs[i].copied ? 1 : 0;
            Obj_PersistData->PostScript_flag[i] = pkgs[i].scripted ? 1 : 0;
        }
        TIRO_SetFreeSpaceHook([this](const char* path, uint64_t* bytes) {
            if (std::string(path) != "/fs/images/") return false;
            *bytes = freeSpace;
            ++measured;
            return true;
        });
    }
    ~Stick() {
        TIRO_SetFreeSpaceHook(nullptr);
        TIRO_SetUsbMedium({});
        TIRO_Installer::m_bYetToActivate_flag = false;
        g_is8gbautotrigger = 0;
        data->get_lstObj_pointer()->Reset_Lst_Sections();
    }

    static std::string Source(size_t i) { return std::string(kMount) + "Lumo/pkg" + std::to_string(i) + ".tar.gz"; }
    static std::string Cache(size_t i) { return "/fs/images/tiro_installcache/pkg" + std::to_string(i) + ".tar.gz"; }
    uint64_t ArchiveSize(size_t i) const { return TIRO_GetFileSize(Source(i).c_str()); }
    void Installed(const std::string& mpn) const {
        sandbox.WriteFile("/fs/rwdata/.Version/" + mpn + "_Version.inf", tiro_test::SimpleInf(mpn, "Map"));
    }

    tiro_test::SandboxRoot sandbox;
    tiro_test::LogCapture log;
    tiro_test::PeerQueue manager{TIRO_MGR_THREAD_NAME};
    tiro_test::PeerQueue diag{TIRO_DIAG_SERVICE};
    tiro_test::KeptRecords kept;
    InstallerData* data = nullptr;
    SpaceMedium medium;
    uint64_t freeSpace = 0;
    int measured = 0;

private:
    void MakePackage(size_t i) {
        const Pkg& p = m_pkgs[i];
        const std::string stage = "/var/stage" + std::to_string(i);
        sandbox.WriteFile(stage + "/payload.bin", "payload of " + std::to_string(i));
        std::string members = "payload.bin";
        if (!p.type.empty()) {
            std::vector<tiro_test::InfFile> files;
            for (const File& f : p.files) files.push_back({f.name, std::string(64, 'a'), std::to_string(f.size)});
            if (files.empty()) files.push_back({"payload.bin", std::string(64, 'a'), "12"});
            if (p.emptyName) files.push_back({"", std::string(64, 'b'), "5"});
            const std::string text = tiro_test::InfText({{"Orvo Part Number", Mpn(i)},
                                                         {"Version Number", "V_1.0"},
                                                         {"Type", p.type},
                                                         {"Save Location", "/fs/images/"}},
                                                        files);
            const TestPki& pki = TestPki::Get();
            ASSERT_TRUE(TestPki::SignText(sandbox, text, stage + "/Version.der",
                                          p.unknownSigner ? pki.unknownSigner : pki.prodSigner));
            members += " Version.der";
        }
        sandbox.MakeDir(std::string(kMount) + "Lumo");
        ASSERT_EQ(tiro_test::Shell("tar -czf " + ShellQuote(sandbox.Host(Source(i))) + " -C " +
                                   ShellQuote(sandbox.Host(stage)) + " " + members),
                  0);
    }

    std::vector<Pkg> m_pkgs;
};

uint64_t Listed(const std::vector<File>& files, bool (*counts)(const File&) = nullptr) {
    uint64_t sum = 0;
    for (const File& f : files) {
        if (counts == nullptr || counts(f)) sum += f.size;
    }
    return sum;
}
bool FirstImage(const File& f) { return f.name == "map_new.img"; }
bool LaterImages(const File& f) { return f.name != "map_new.img"; }

// ---- the space check ----------------------------------------------------------------------------

struct SpaceCase {
    const char* what;
    std::vector<Pkg> pkgs;
    // What the update needs: listed bytes plus the archive sizes of these packages.
    uint64_t listed;
    std::vector<size_t> archives;
    int64_t delta;  // free space of "/fs/images/" = need + delta - the residues in the cache
    int result;
    // The module and the update.
    bool transaction = false;
    bool secondPart = false;
    bool released = false;
    bool yetToActivate = false;
    bool is8gb = false;
    int mode = UPDATE_MODE_USB;
    std::vector<std::string> installed = {};  // part numbers with a filed record
    int64_t navImage = -1;                    // size of "/fs/images/voice_nav.img"; -1 none
    bool bgMap = false;                       // BgMap_flag afterwards
    bool dtc = false;                         // trouble-code bit 7 sent
};

TEST(UsbSpace, ValidationOverFixtureSticks) {
    const Pkg map{"Map", kMapFiles};
    const Pkg nav{"Nav_Voice", kNavFiles};
    const Pkg voice{"Voice"};
    const Pkg app{"Application"};
    const uint64_t mapAll = Listed(kMapFiles), navAll = Listed(kNavFiles);
    const uint64_t mapFirst = Listed(kMapFiles, FirstImage), mapLater = Listed(kMapFiles, LaterImages);

    std::vector<SpaceCase> cases = {
        // Sizes: copied packages count with their archive, stick packages with their files, once.
        {"archives fit", {voice, app}, 0, {0, 1}, 1, TIRO_OK},
        {"archives equal: not enough", {voice, app}, 0, {0, 1}, 0, MEM_NOSPACE_TO_COPY},
        {"equal in USB provisioning sets DTC bit 7", {voice, app}, 0, {0, 1}, 0, MEM_NOSPACE_TO_COPY,
         false, false, false, false, false, UPDATE_MODE_USB_PROV, {}, -1, false, true},
        {"map and nav voice counted once, fits", {map, voice, nav}, mapAll + navAll, {1}, 1, TIRO_OK,
         false, false, false, false, false, UPDATE_MODE_USB, {}, -1, true},
        {"map and nav voice counted once, equal: map outside a transaction", {map, voice, nav},
         mapAll + navAll, {1}, 0, BGMAP_ERROR, false, false, false, false, false, UPDATE_MODE_USB, {}, -1, true},
        // An interrupted copy's residue is free space; it is overwritten by the next copy.
        {"residue counts as free, fits", {Pkg{"Voice", {}, true, false, false, 100}}, 0, {0}, 1, TIRO_OK},
        {"residue counts as free, equal", {Pkg{"Voice", {}, true, false, false, 100}}, 0, {0}, 0,
         MEM_NOSPACE_TO_COPY},
        {"copied and processed earlier: not read, not counted",
         {Pkg{"Utility", {}, false, true, true}, voice}, 0, {1}, 1, TIRO_OK},
        {"copied, not yet installed: read and counted", {Pkg{"Voice", {}, true, true}, voice}, 0, {0, 1}, 0,
         MEM_NOSPACE_TO_COPY},
        // Map in the first section of a transaction: only its first image; none listed: the archive.
        {"transaction first section fits", {map}, mapFirst, {}, 1, TIRO_OK, true, false, false, false, false,
         UPDATE_MODE_USB, {}, -1, true},
        {"transaction first section short: release asked", {map}, mapFirst, {}, 0, RES_RELEASE_NAV_VCA, true,
         false, false, false, false, UPDATE_MODE_USB, {}, -1, true},
        {"transaction first section short, released", {map}, mapFirst, {}, 0, TIRO_OK, true, false, true,
         false, false, UPDATE_MODE_USB, {}, -1, true},
        {"transaction map already installed", {map}, mapFirst, {}, 0, TIRO_OK, true, false, false, false,
         false, UPDATE_MODE_USB, {Mpn(0)}, -1, false},
        {"first section without map_new.img counts the archive",
         {Pkg{"Map", {{"map_ext.img", 300000}}}}, 0, {0}, 1, TIRO_OK, true, false, false, false, false,
         UPDATE_MODE_USB, {}, -1, true},
        {"first section without map_new.img, equal", {Pkg{"Map", {{"map_ext.img", 300000}}}}, 0, {0}, 0,
         RES_RELEASE_NAV_VCA, true, false, false, false, false, UPDATE_MODE_USB, {}, -1, true},
        {"map outside a transaction, short", {map}, mapAll, {}, -1, BGMAP_ERROR, false, false, true, false,
         false, UPDATE_MODE_USB, {}, -1, true},
        // The second part brings every image but the first, and asks nobody to release.
        {"second part fits", {map}, mapLater, {}, 1, TIRO_OK, true, true, false, false, false, UPDATE_MODE_USB,
         {}, -1, true},
        {"second part equal: full", {map}, mapLater, {}, 0, MEM_NOSPACE_TO_COPY, true, true, false, false,
         false, UPDATE_MODE_USB, {}, -1, true},
        // Navigation voice: the old "voice_nav.img" is the room a release makes.
        {"nav voice fits", {nav}, navAll, {}, 1, TIRO_OK},
        {"nav voice short, image would free it", {nav}, navAll, {}, 0, RES_RELEASE_VCA, false, false, false,
         false, false, UPDATE_MODE_USB, {}, 1},
        {"nav voice short, released", {nav}, navAll, {}, 0, TIRO_OK, false, false, true, false, false,
         UPDATE_MODE_USB, {}, 1},
        {"nav voice short, image too small", {nav}, navAll, {}, -10, MEM_NOSPACE_NAV_VOICE, false, false, false,
         false, false, UPDATE_MODE_USB, {}, 10},
        {"nav voice short, no image", {nav}, navAll, {}, 0, MEM_NOSPACE_NAV_VOICE},
        {"nav voice already installed", {nav}, navAll, {}, 0, TIRO_OK, false, false, false, false, false,
         UPDATE_MODE_USB, {Mpn(0)}},
        // An image while another waits for activation; utilities may still go.
        {"image while an activation is pending", {Pkg{"Utility"}, voice}, 0, {0, 1}, 1, LST_ALREADY_PROCESSED,
         false, false, false, true},
        {"utility while an activation is pending", {Pkg{"PopUpUtility"}}, 0, {0}, 1, TIRO_OK, false, false,
         false, true},
        // The 8 GB module would give up its music data; without that, it is full.
        {"8 GB module, music data not removed", {voice}, 0, {0}, 0, MEM_NOSPACE_TO_COPY, false, false, false,
         false, true},
        // Failures of one package stop the check.
        {"package not on the stick", {voice, Pkg{"Voice", {}, false}}, 0, {}, 1, LST_PKG_FILE_NOT_FOUND},
        {"archive without Version.der", {Pkg{""}}, 0, {}, 1, UNSIGN_ERROR},
        {"record of an unknown signer", {Pkg{"Voice", {}, true, false, false, 0, true}}, 0, {}, 1, UNSIGN_ERROR},
        {"record with a nameless file", {Pkg{"Voice", {}, true, false, false, 0, false, true}}, 0, {}, 1,
         VER_FILENAME_EMPTY},
        {"empty section", {}, 0, {}, 1, TIRO_ERROR},
    };

    for (const SpaceCase& c : cases) {
        SCOPED_TRACE(c.what);
        Stick stick(c.pkgs);
        ASSERT_TRUE(stick.manager.ok() && stick.diag.ok());
        stick.data->set_UpdateMode_type(c.mode);
        ObjTrans_session->Transaction_flag = c.transaction ? 1 : 0;
        Obj_PersistData->bstart_2ndPartofMap = c.secondPart ? 1 : 0;
        stick.medium.m_bResourcesReleased = c.released;
        TIRO_Installer::m_bYetToActivate_flag = c.yetToActivate;
        g_is8gbautotrigger = c.is8gb ? 1 : 0;
        for (const std::string& mpn : c.installed) stick.Installed(mpn);
        if (c.navImage >= 0) stick.sandbox.WriteFile("/fs/images/voice_nav.img", std::string(c.navImage, 'n'));
        uint64_t need = c.listed;
        for (size_t i : c.archives) need += stick.ArchiveSize(i);
        uint64_t residue = 0;
        for (const Pkg& p : c.pkgs) residue += p.residue;
        stick.freeSpace = need + c.delta - residue;

        EXPECT_EQ(stick.medium.validate_available_space(), c.result);

        EXPECT_EQ(stick.measured, 1);
        EXPECT_EQ(stick.data->BgMap_flag, c.bgMap);
        int32_t mapIndex = -1, navIndex = -1;
        for (size_t i = 0; i < c.pkgs.size(); ++i) {
            const bool fromStick = c.pkgs[i].type == "Map" || c.pkgs[i].type == "Nav_Voice";
            if (c.pkgs[i].type == "Map") mapIndex = static_cast<int32_t>(i);
            if (c.pkgs[i].type == "Nav_Voice") navIndex = static_cast<int32_t>(i);
            // Map and navigation voice are installed from the stick, the others copied.
            EXPECT_EQ(stick.data->get_copy_path(static_cast<int>(i)), fromStick ? Stick::Source(i) : Stick::Cache(i));
            EXPECT_EQ(Obj_PersistData->Copy[i], (fromStick || c.pkgs[i].copied) ? 1 : 0) << i;
        }
        EXPECT_EQ(stick.medium.Map_Index, mapIndex);
        EXPECT_EQ(stick.medium.NavIndex, navIndex);
        EXPECT_EQ(stick.manager.TakeQueuedIds(),
                  mapIndex >= 0 ? std::vector<uint32_t>{ETIRO_Manager_MapTypeFound} : std::vector<uint32_t>{});
        EXPECT_EQ(stick.diag.TakeQueuedIds(),
                  c.dtc ? std::vector<uint32_t>{DIAG_DTC_BIT_REQ} : std::vector<uint32_t>{});
        EXPECT_EQ(stick.log.Contains("DOZOZO: Space not available for 8GB, deleting MD"), c.is8gb);
        // The record read last stays unsigned in "/tmp/", where the single-utility test reads it.
        if (c.result == TIRO_OK && !c.pkgs.empty() && !c.pkgs.back().scripted) {
            EXPECT_NE(stick.sandbox.ReadFile("/tmp/Version.inf").find("Orvo Part Number = " + Mpn(c.pkgs.size() - 1)),
                      std::string::npos);
        }
    }
}

// The 8 GB module that does not fit gives up its music data and goes on without measuring again;
// no trouble code, even in USB provisioning.
TEST(UsbSpace, An8GbModuleDropsItsMusicData) {
    Stick stick({Pkg{"Voice"}});
    stick.data->set_UpdateMode_type(UPDATE_MODE_USB_PROV);
    g_is8gbautotrigger = 1;
    stick.sandbox.WriteFile("/fs/images/musicdata.img", "music");
    stick.freeSpace = stick.ArchiveSize(0);  // equal: not enough
    EXPECT_EQ(stick.medium.validate_available_space(), TIRO_OK);
    EXPECT_FALSE(stick.sandbox.Exists("/fs/images/musicdata.img"));
    EXPECT_EQ(stick.measured, 1);
    EXPECT_TRUE(stick.log.Contains("DOZOZO:: [8GB KORA] Success in deleting MD"));
    EXPECT_TRUE(stick.diag.TakeQueuedIds().empty());
}

TEST(UsbSpace, ARecordLeftByAnEarlierPackageNeverStandsIn) {
    // The first package's record stays in "/tmp/"; the second has none of its own.
    Stick stick({Pkg{"Voice"}, Pkg{""}});
    stick.freeSpace = 1ull << 40;
    EXPECT_EQ(stick.medium.validate_available_space(), UNSIGN_ERROR);
    EXPECT_TRUE(stick.log.Contains("Unable to extract the Version.der from pkg " + Stick::Source(1)));
}

// A map and a navigation voice are installed from the stick: the space check records them as in
// place in the stored update record, so that the copy step after a restart leaves them there too.
TEST(UsbSpace, StickPackagesAreMarkedInTheStoredRecord) {
    Stick stick({Pkg{"Map", kMapFiles}, Pkg{"Voice"}, Pkg{"Nav_Voice", kNavFiles}});
    stick.freeSpace = 1ull << 40;
    ASSERT_EQ(stick.medium.validate_available_space(), TIRO_OK);
    const PersistData live = *Obj_PersistData;
    *Obj_PersistData = PersistData();
    ASSERT_EQ(TIRO_ReadPersistedRecord(PERSIST_SW_UPDATE), FWK_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(Obj_PersistData->Copy, Obj_PersistData->Copy + 3),
              (std::vector<uint8_t>{1, 0, 1}));
    *Obj_PersistData = live;
}

// ---- the resume step ----------------------------------------------------------------------------

TEST(UsbSpace, ResumePointsMapAndNavVoiceAtTheStick) {
    const Pkg map{"Map", kMapFiles};
    const Pkg nav{"Nav_Voice", kNavFiles};
    // 0 in the cache; 1 map and 2 nav voice not; 3 a voice package copied again later.
    Stick stick({Pkg{"Application"}, map, nav, Pkg{"Voice"}});
    stick.sandbox.WriteFile(Stick::Cache(0), "cached");
    Obj_PersistData->Copy[1] = 1;
    Obj_PersistData->Copy[2] = 1;
    EXPECT_EQ(stick.medium.set_resume_copy_path(), TIRO_OK);
    EXPECT_EQ(stick.data->get_copy_path(0), Stick::Cache(0));
    EXPECT_EQ(stick.data->get_copy_path(1), Stick::Source(1));
    EXPECT_EQ(stick.data->get_copy_path(2), Stick::Source(2));
    EXPECT_EQ(stick.data->get_copy_path(3), Stick::Cache(3));
    EXPECT_EQ(stick.medium.Map_Index, 1);
    EXPECT_EQ(stick.medium.NavIndex, 2);
    // The marks stay as recorded; nothing is measured, nobody is told.
    EXPECT_EQ(std::vector<uint8_t>(Obj_PersistData->Copy, Obj_PersistData->Copy + 4),
              (std::vector<uint8_t>{0, 1, 1, 0}));
    EXPECT_EQ(stick.measured, 0);
    EXPECT_TRUE(stick.manager.TakeQueuedIds().empty());
}

TEST(UsbSpace, ResumeOutcomes) {
    struct Case {
        const char* what;
        std::vector<Pkg> pkgs;
        bool stick;
        int result;
        bool reset;  // the update record's step and package flags cleared
    };
    const std::vector<Case> cases = {
        {"no stick, a package missing from the cache", {Pkg{"Voice"}}, false, LST_PKG_FILE_NOT_FOUND, true},
        {"processed earlier: no stick needed, not read", {Pkg{"Utility", {}, false, true, true}}, false, TIRO_OK,
         false},
        {"neither in the cache nor on the stick", {Pkg{"Voice", {}, false}}, true, LST_PKG_FILE_NOT_FOUND, false},
        {"record does not extract", {Pkg{""}}, true, UNSIGN_ERROR, false},
        {"record of an unknown signer", {Pkg{"Voice", {}, true, false, false, 0, true}}, true, UNSIGN_ERROR, false},
        {"empty section", {}, true, TIRO_ERROR, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Stick stick(c.pkgs);
        if (!c.stick) TIRO_SetUsbMedium({});
        Obj_PersistData->LST_Parse = 1;
        Obj_PersistData->VersionInfo_flag[0] = 1;
        EXPECT_EQ(stick.medium.set_resume_copy_path(), c.result);
        EXPECT_EQ(Obj_PersistData->LST_Parse, c.reset ? 0 : 1);
        EXPECT_EQ(Obj_PersistData->VersionInfo_flag[0], c.reset ? 0 : 1);
        EXPECT_EQ(stick.log.Contains("Type of pkg is"), false);
        for (size_t i = 0; i < c.pkgs.size(); ++i) EXPECT_EQ(stick.data->get_copy_path(static_cast<int>(i)), Stick::Cache(i));
    }
}

}  // namespace
