// Utility packages and package scripts with real parts: packages signed with the throwaway test
// PKI and packed with tar at test time, their records read back through the version-record
// extraction, extracted by the real tar into the sandbox module's "/tmp/" and their scripts run
// as host programs that leave marks beside themselves.
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/command_utils.h"
#include "common/module_state.h"
#include "common/persist.h"
#include "common/tiro_result_codes.h"
#include "install/base/installer.h"
#include "install/utility_scripts.h"
#include "packages/model/lst_model.h"
#include "packages/version_extract.h"
#include "packages/version_inf.h"
#include "tests/install/installer_fixture.h"
#include "tests/install/stub_medium.h"
#include "tests/support/kept_records.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_pki.h"
#include "tools/test_pki/usb_update.h"

namespace {

using tiro_test::ShellQuote;
using tiro_test::TestPki;

const char* const kMount = "/fs/usb0/";
const char* const kVin = "1ORVO00TESTVIN017";

// Scripts that append "<what> <their argument>" to "utility_marker" beside themselves.
std::string MarkingScript(const std::string& what) {
    return "#!/bin/sh\necho \"" + what + " $1\" >> \"$(dirname \"$0\")/utility_marker\"\n";
}
const std::string kFailingScript = "#!/bin/sh\nexit 3\n";

// One package of a section.
struct Pkg {
    std::string type;
    std::string preScript = {};   // script text; "" none
    std::string postScript = {};  // script text; "" none
    std::string vin = {};         // the record's VIN; "" any vehicle
};

// A section of real packages in the install cache, their records extracted and verified as the
// version validation does, and the installer data pointing at them.
class Section {
public:
    explicit Section(const std::vector<Pkg>& pkgs) {
        TestPki::Get().InstallBundles(root);
        TIRO_CreatePersistData();
        TIRORegisterImmediatePersistence(nullptr);
        *Obj_PersistData = PersistData();
        TIRO_Write_ImmPersist(PERSIST_SW_UPDATE);
        TIRO_SetVin(kVin);
        TIRO_SetUsbMedium({kMount, ""});
        g_eCallActive = 0;
        root.MakeDir("/fs/images/tiro_installcache");
        root.MakeDir("/fs/rwdata/.Version");
        data().Utility_flag = false;
        *data().TimeRecord = InstallerData::InstallTimeRecord();
        TIRO_Lst* lst = data().get_lstObj_pointer();
        lst->Reset_Lst_Sections();
        lst->new_section(LST_ALL)->Entry_count = static_cast<int32_t>(pkgs.size());
        lst->set_Section_version_value(LST_ALL);
        for (size_t i = 0; i < pkgs.size(); ++i) Make(static_cast<int>(i), pkgs[i]);
        TIRO_SetFreeSpaceHook([this](const char* path, uint64_t* bytes) {
            if (std::string(path) != "/tmp/") return false;
            *bytes = tmpFree;
            return true;
        });
    }
    ~Section() {
        TIRO_SetFreeSpaceHook(nullptr);
        TIRO_SetUsbMedium({});
        TIRO_SetVin("");
        for (TIRO_VersionINF*& r : data().VersionINF) r = nullptr;
        data().get_lstObj_pointer()->Reset_Lst_Sections();
        data().Utility_flag = false;
        *data().TimeRecord = InstallerData::InstallTimeRecord();
    }

    static InstallerData& data() { return *TIRO_Installer::get_dataObj(); }
    static std::string Cache(int i) { return "/fs/images/tiro_installcache/pkg" + std::to_string(i) + ".tar.gz"; }
    TIRO_VersionINF& Record(int i) { return records[i]; }
    std::string Marker() const { return root.ReadFile("/tmp/utility_marker"); }
    // The PostScript_flag marks as a restart would read them back.
    std::vector<int> StoredMarks(size_t count) const {
        const PersistData live = *Obj_PersistData;
        *Obj_PersistData = PersistData();
        EXPECT_EQ(TIRO_ReadPersistedRecord(PERSIST_SW_UPDATE), FWK_SUCCESS);
        std::vector<int> marks(Obj_PersistData->PostScript_flag, Obj_PersistData->PostScript_flag + count);
        *Obj_PersistData = live;
        return marks;
    }
    std::vector<bool> Archives(size_t count) const {
        std::vector<bool> out;
        for (size_t i = 0; i < count; ++i) out.push_back(root.Exists(Cache(static_cast<int>(i))));
        return out;
    }

    tiro_test::KeptRecords kept;
    tiro_test::SandboxRoot root;
    tiro_test::LogCapture log;
    install_test::StubMedium medium{{0}};
    uint64_t tmpFree = 1ULL << 30;
    TIRO_VersionINF records[TIRO_MAX_PACKAGES];

private:
    void Make(int i, const Pkg& p) {
        tiro_tools::SignedPackage package;
        package.partNumber = "UTIL-" + std::to_string(i);
        package.type = p.type;
        package.saveLocation = p.type.find("Utility") != std::string::npos ? "/tmp/" : "/fs/images/";
        install_test::AddVinAndScripts(package, i, p.vin, p.preScript, p.postScript);
        package.files.push_back({"payload" + std::to_string(i) + ".bin", 2048, ""});
        tiro_tools::MakeSignedPackage(package, root.Host("/var/stage"), root.Host(Cache(i)), TestPki::Get().prodSigner,
                                      static_cast<uint32_t>(i + 1));
        data().set_packagename(i, "pkg" + std::to_string(i) + ".tar.gz");
        data().set_copy_path(i, Cache(i));
        ASSERT_EQ(TIRO_ExtractVersionRecord(Cache(i).c_str(), &records[i]), 0u) << i;
        data().VersionINF[i] = &records[i];
    }
};

// ---- the two passes -----------------------------------------------------------------------------

struct PassCase {
    const char* what;
    std::vector<Pkg> pkgs;
    int pre, post;                      // results of the two passes
    std::string afterPre, afterPost;    // the marker after each pass
    std::vector<bool> archivesAfterPre, archivesAfterPost;
    std::vector<int> marks;             // PostScript_flag after both passes, as stored
    bool utilityFlag;
};

TEST(UtilityPasses, OneSectionPerRow) {
    const std::string m = std::string(" ") + "HOST" + kMount;  // the argument, with the root put in below
    const Pkg both{"Utility", MarkingScript("pre"), MarkingScript("post")};
    const Pkg preOnly{"Utility", MarkingScript("pre")};
    const Pkg failing{"Utility", kFailingScript};
    const Pkg app{"Application"};
    const Pkg voice{"Voice"};
    const Pkg popUp{"PopUpUtility", MarkingScript("popup"), MarkingScript("popup")};
    const Pkg failingBoth{"Utility", kFailingScript, MarkingScript("failed-pre post")};
    const Pkg otherVehicle{"Utility", MarkingScript("pre"), "", "1ORVO00OTHERVN017"};
    const std::vector<PassCase> cases = {
        {"no utility", {app, voice}, TIRO_OK, TIRO_OK, "", "", {true, true}, {true, true}, {0, 0}, false},
        {"both scripts: the archive goes after the post-script", {both}, TIRO_OK, TIRO_OK, "pre" + m + "\n",
         "pre" + m + "\npost" + m + "\n", {true}, {false}, {1}, true},
        {"pre-script only: the archive goes after it", {preOnly, app}, TIRO_OK, TIRO_OK, "pre" + m + "\n",
         "pre" + m + "\n", {false, true}, {false, true}, {1, 0}, true},
        {"failed pre-script, then an application", {failing, app}, TIRO_OK, TIRO_OK, "", "", {true, true},
         {true, true}, {0, 0}, false},
        {"failed pre-script as the last entry", {app, failing}, SCRIPT_INSTALL_ERROR, TIRO_OK, "", "",
         {true, true}, {true, true}, {0, 0}, false},
        // The post-script of a utility whose pre-script failed runs and ends the pass: a later
        // utility's post-script does not run, and its archive stays.
        {"failed pre-script of a utility with both scripts", {failingBoth, both}, TIRO_OK, TIRO_OK,
         "pre" + m + "\n", "pre" + m + "\nfailed-pre post" + m + "\n", {true, true}, {true, true}, {0, 1}, true},
        {"pop-up utilities are the loop's", {popUp}, TIRO_OK, TIRO_OK, "", "", {true}, {true}, {0}, false},
        {"another vehicle's utility", {otherVehicle}, VER_VIN_MISMATCH, TIRO_OK, "", "", {true}, {true}, {0},
         false},
    };
    for (const PassCase& c : cases) {
        SCOPED_TRACE(c.what);
        Section s(c.pkgs);
        auto host = [&](std::string text) {
            for (size_t at = 0; (at = text.find("HOST", at)) != std::string::npos; at += s.root.host().size())
                text.replace(at, 4, s.root.host());
            return text;
        };
        EXPECT_EQ(TIRO_PreProcessingScript_Utility(&s.medium), c.pre);
        EXPECT_EQ(s.Marker(), host(c.afterPre));
        EXPECT_EQ(s.Archives(c.pkgs.size()), c.archivesAfterPre);
        EXPECT_EQ(TIRO_PostProcessingScript_Utility(&s.medium), c.post);
        EXPECT_EQ(s.Marker(), host(c.afterPost));
        EXPECT_EQ(s.Archives(c.pkgs.size()), c.archivesAfterPost);
        EXPECT_EQ(s.StoredMarks(c.pkgs.size()), c.marks);
        EXPECT_EQ(Section::data().Utility_flag, c.utilityFlag);
    }
}

TEST(UtilityPasses, SectionWithoutEntriesGivesTheGeneralFailure) {
    Section s({});
    EXPECT_EQ(TIRO_PreProcessingScript_Utility(&s.medium), TIRO_ERROR);
    EXPECT_EQ(TIRO_PostProcessingScript_Utility(&s.medium), TIRO_ERROR);
}

// A failed extraction is not checked by itself: the hash check fails, because what an earlier
// extraction left in "/tmp/" (here the very files of this package, which would pass) is removed
// before tar runs, and the script left there never runs.
TEST(UtilityPackage, FailedExtractionFailsTheHashCheckAndNoStaleScriptRuns) {
    Section s({{"Utility", MarkingScript("pre")}});
    ASSERT_EQ(tiro_test::Shell("tar -xzf " + ShellQuote(s.root.Host(Section::Cache(0))) + " -C " +
                               ShellQuote(s.root.Host("/tmp"))),
              0);
    ASSERT_TRUE(s.root.Exists("/tmp/pre0.sh"));
    s.root.WriteFile(Section::Cache(0), "not a gzip archive");
    EXPECT_EQ(TIRO_Process_Utility(&s.medium, 0, 0), SIGN_HASH_VALUE_MISMATCH);
    EXPECT_EQ(s.Marker(), "");
    EXPECT_FALSE(s.root.Exists("/tmp/pre0.sh"));
    EXPECT_FALSE(s.root.Exists("/tmp/payload0.bin"));
}

TEST(UtilityPackage, ChecksBeforeExtraction) {
    struct Case {
        const char* what;
        std::string sectionEsn, recordEsn;
        bool roomEqualsSize;
        int result;
    } cases[] = {
        {"ESN differs from the section's", "ESN00001", "ESN00002", false, VER_ESN_MISMATCH},
        {"room in /tmp/ equal to the size is not enough", "", "", true, MEM_NOSPACE_TO_EXTRACT},
        {"room for one byte more runs the script", "", "", false, TIRO_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Section s({{"Utility", MarkingScript("pre")}});
        Section::data().get_lstObj_pointer()->current_section()->ESN = c.sectionEsn;
        s.Record(0).ESN = c.recordEsn;
        s.tmpFree = s.Record(0).TotalSize + (c.roomEqualsSize ? 0 : 1);
        EXPECT_EQ(TIRO_Process_Utility(&s.medium, 0, 0), c.result);
        EXPECT_EQ(s.Marker().empty(), c.result != TIRO_OK);
        EXPECT_EQ(s.root.Exists("/tmp/pre0.sh"), c.result == TIRO_OK);
    }
}

// ---- scripts ------------------------------------------------------------------------------------

// A record naming a script in `dir`, as the installers hold it at package index 0.
class Script : public ::testing::Test {
protected:
    void SetUp() override {
        record.MPN = "SCRIPT-1";
        Section::data().VersionINF[0] = &record;
    }
    void TearDown() override {
        Section::data().VersionINF[0] = nullptr;
        TIRO_SetUsbMedium({});
    }
    void Put(const std::string& dir, const std::string& type, const std::string& name, const std::string& text) {
        record.Type = type;
        record.PreScript = record.PostScript = name;
        record.FileName[0] = name;  // a listed file, as a package's scripts are
        record.FileCount = 1;
        root.MakeDir(dir);
        root.WriteFile(dir + name, text);
    }

    tiro_test::SandboxRoot root;
    tiro_test::LogCapture log;
    install_test::StubMedium medium{{0}};
    TIRO_VersionINF record;
};

// The script's argument count and each argument on a line of the marker.
const std::string kArgumentsScript =
    "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } > \"$(dirname \"$0\")/utility_marker\"\n";

TEST_F(Script, TheMountPathIsOneArgumentWhateverItHolds) {
    const struct {
        std::string mount;
        std::string expected;  // "" : no argument
    } cases[] = {
        {"/fs/usb0/", "/fs/usb0/"},
        {"/fs/usb 0/it's \"a\" $(touch PWNED); x/", "/fs/usb 0/it's \"a\" $(touch PWNED); x/"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mount);
        Put("/tmp/", "Utility", "args.sh", kArgumentsScript);
        TIRO_SetUsbMedium({c.mount, ""});
        EXPECT_EQ(ExecuteScript(&medium, "/tmp/", 0, 0), TIRO_OK);
        // The mount path is a module path: the script, a host program, gets it under the root.
        EXPECT_EQ(root.ReadFile("/tmp/utility_marker"),
                  c.expected.empty() ? "0\n" : "1\n" + root.host() + c.expected + "\n");
    }
    EXPECT_NE(::access("PWNED", F_OK), 0);
}

TEST_F(Script, AScriptWithoutInterpreterLineRunsUnderTheShell) {
    Put("/tmp/", "Utility", "plain.sh", "echo \"plain $#\" > \"$(dirname \"$0\")/utility_marker\"\n");
    TIRO_SetUsbMedium({kMount, ""});
    EXPECT_EQ(ExecuteScript(&medium, "/tmp/", 1, 0), TIRO_OK);
    EXPECT_EQ(root.ReadFile("/tmp/utility_marker"), "plain 1\n");
}

TEST_F(Script, FailuresGiveTwentyFive) {
    Put("/tmp/", "Utility", "fails.sh", kFailingScript);
    EXPECT_EQ(ExecuteScript(&medium, "/tmp/", 0, 0), SCRIPT_INSTALL_ERROR);
    EXPECT_TRUE(log.Contains("DOZOZO:: Error in executing the script"));
    record.PreScript = record.FileName[0] = "missing.sh";
    EXPECT_EQ(ExecuteScript(&medium, "/tmp/", 0, 0), SCRIPT_INSTALL_ERROR);
    EXPECT_TRUE(log.Contains("DOZOZO:: File is not present"));
}

// A script runs only when the signed record lists it among its hash-checked files, and only from
// the folder it was extracted to: an unlisted script of the archive, or a name that leaves the
// folder, never runs.
TEST_F(Script, OnlyAListedScriptInsideTheFolderRuns) {
    const std::string marking = "#!/bin/sh\necho ran > \"$(dirname \"$0\")/utility_marker\"\n";
    Put("/tmp/", "Utility", "unlisted.sh", marking);
    record.FileName[0] = "other.bin";
    EXPECT_EQ(ExecuteScript(&medium, "/tmp/", 0, 0), SCRIPT_INSTALL_ERROR);
    EXPECT_TRUE(log.Contains("DOZOZO:: Script unlisted.sh is not among the verified files of the package"));

    root.WriteFile("/fs/outside.sh", marking);
    for (const char* name : {"../fs/outside.sh", "/fs/outside.sh"}) {
        SCOPED_TRACE(name);
        record.PreScript = record.FileName[0] = name;
        EXPECT_EQ(ExecuteScript(&medium, "/tmp/", 0, 0), SCRIPT_INSTALL_ERROR);
    }
    EXPECT_FALSE(root.Exists("/tmp/utility_marker"));
    EXPECT_FALSE(root.Exists("/fs/utility_marker"));
}

// An image or application package's post-script ends its installation: the extraction folder is
// emptied whatever the script did. A pre-script, and any script of a utility, leave it.
TEST_F(Script, PostScriptOfAnImageEmptiesItsExtractionFolder) {
    const std::string dir = "/fs/images/tiro_installcache/.extract_images/";
    const struct {
        const char* type;
        int which;
        std::string text;
        int result;
        bool emptied;
    } cases[] = {
        {"Voice", 1, kFailingScript, SCRIPT_INSTALL_ERROR, true},
        {"Voice", 1, MarkingScript("post"), TIRO_OK, true},
        {"Voice", 0, kFailingScript, SCRIPT_INSTALL_ERROR, false},
        {"Utility", 1, kFailingScript, SCRIPT_INSTALL_ERROR, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.which));
        Put(dir, c.type, "post.sh", c.text);
        root.WriteFile(dir + "voice_new.img", "image");
        EXPECT_EQ(ExecuteScript(&medium, dir, c.which, 0), c.result);
        EXPECT_EQ(root.Exists(dir + "voice_new.img"), !c.emptied);
        EXPECT_EQ(root.Exists(dir + "post.sh"), !c.emptied);
        EXPECT_TRUE(root.Exists(dir));
    }
}

}  // namespace
