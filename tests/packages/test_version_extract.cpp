// Version-record extraction from real tar.gz packages carrying a Version.der signed with the
// throwaway test PKI: extract, unsign, parse, check the part number, move; and the validation
// step over the packages of a selected list section with its persisted bookkeeping.
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/persist.h"
#include "common/tiro_result_codes.h"
#include "install/base/installer.h"
#include "install/base/installer_data.h"
#include "packages/model/lst_model.h"
#include "packages/version_extract.h"
#include "packages/version_inf.h"
#include "tests/packages/version_test_util.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_pki.h"

namespace {

using tiro_test::InfText;
using tiro_test::PkiIdentity;
using tiro_test::TestPki;

using tiro_test::ShellQuote;

// Builds real signed package archives in a sandbox and runs them through record extraction, then
// through the validation step that handles a whole list section. The base fixture makes the
// packages, and the extraction tests compare the returned code, the filled record and the files
// left in /tmp. VersionValidateTest adds the process-wide state that validation reads and changes:
// the selected list section, the persisted flags, the transaction session and the
// pending-activation flag. That state outlives a test, so SetUp and TearDown must put it back, and
// Section has to run before a validation call.
class VersionExtractTest : public ::testing::Test {
protected:
    // Installs both trust bundles by default, so prod and dev signatures verify unless a test
    // installs another choice.
    void SetUp() override { TestPki::Get().InstallBundles(sandbox); }

    // A package archive at the module path holding the signed record (unless signer is null)
    // and one payload file. Made with tar as a package builder would.
    void MakePackage(const std::string& modulePath, const std::string& infText,
                     const PkiIdentity* signer) {
        // A new stage directory per package keeps the files of one package out of the next, also
        // when a test builds several.
        const std::string stage = "/var/stage" + std::to_string(m_stages++);
        sandbox.WriteFile(stage + "/data.img", "payload");
        std::string members = "data.img";
        if (signer != nullptr) {
            // An ASSERT leaves only the function it stands in, which therefore has to return void.
            // After a failure here the calling test goes on without its archive.
            ASSERT_TRUE(TestPki::SignText(sandbox, infText, stage + "/Version.der", *signer));
            members += " Version.der";
        }
        // The directory is the part before the last slash, so modulePath must contain one. tar
        // does not create missing directories for its output file.
        sandbox.MakeDir(modulePath.substr(0, modulePath.rfind('/')));
        // The -C switch makes tar store bare names such as Version.der instead of the stage path.
        // Both host paths are quoted for the shell; the member names are fixed words that need no
        // quoting.
        ASSERT_EQ(tiro_test::Shell("tar -czf " + ShellQuote(sandbox.Host(modulePath)) + " -C " +
                                   ShellQuote(sandbox.Host(stage)) + " " + members),
                  0);
    }

    // Lists two files of sizes 7 and 3, so a parsed record has FileCount 2 and TotalSize 10. The
    // second has an empty hash, which parsing accepts. The listed sizes need not match the payload
    // in the archive, as extraction looks at the record only.
    static std::string Inf(const std::string& mpn, const std::string& type = "Voice") {
        return InfText({{"Orvo Part Number", mpn},
                        {"Version Number", "V_1.0"},
                        {"Type", type},
                        {"Save Location", "/fs/images/"}},
                       {{"data.img", std::string(64, 'a'), "7"}, {"more.bin", "", "3"}});
    }

    // googletest builds a new fixture object for each test, so the sandbox, the captured log and
    // the stage counter are not shared between tests.
    tiro_test::SandboxRoot sandbox;
    tiro_test::LogCapture log;
    int m_stages = 0;
};

TEST_F(VersionExtractTest, SignedRecordIsExtractedVerifiedParsedAndMoved) {
    const TestPki& pki = TestPki::Get();
    // The expired signer is expected to pass like the other two: an expired certificate alone does
    // not refuse a record. All passes use the same archive and target paths, so a later pass also
    // shows that an existing /tmp/PN-1_Version.inf is replaced.
    for (const PkiIdentity* signer : {&pki.prodSigner, &pki.devSigner, &pki.expiredSigner}) {
        SCOPED_TRACE(signer->cert);
        const std::string text = Inf("PN-1");
        MakePackage("/fs/images/tiro_installcache/voice.tar.gz", text, signer);
        TIRO_VersionINF record;
        ASSERT_EQ(TIRO_ExtractVersionRecord("/fs/images/tiro_installcache/voice.tar.gz", &record),
                  0u);
        EXPECT_EQ(record.MPN, "PN-1");
        EXPECT_EQ(record.Type, "Voice");
        EXPECT_EQ(record.FileCount, 2u);
        EXPECT_EQ(record.TotalSize, 10u);
        EXPECT_EQ(record.TargetName, "PN-1_Version.inf");
        // The text in the moved file must equal the signed text byte for byte, so unsigning may
        // not change line ends or add anything.
        EXPECT_EQ(sandbox.ReadFile("/tmp/PN-1_Version.inf"), text);
        // The unsigned record is moved to its final name, not copied, so the intermediate file has
        // to be gone.
        EXPECT_FALSE(sandbox.Exists("/tmp/Version.inf"));
        struct stat st {};
        ASSERT_EQ(stat(sandbox.Host("/fs/rwdata/.Version").c_str(), &st), 0);
        // The mask drops the file type bits of st_mode and keeps the permissions. Both record
        // directories are expected to exist with 0755 once a record has been extracted.
        EXPECT_EQ(st.st_mode & 0777, 0755u);
        ASSERT_EQ(stat(sandbox.Host("/fs/rwdata/.Pending").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0755u);
    }
    EXPECT_TRUE(log.Contains("Success in extracting the Version.der from pkg "
                             "/fs/images/tiro_installcache/voice.tar.gz"));
    EXPECT_TRUE(log.Contains("Target Version File Name PN-1_Version.inf"));
}

TEST_F(VersionExtractTest, RefusedSignaturesAndMissingBundles) {
    const TestPki& pki = TestPki::Get();
    struct Case {
        const char* what;
        const PkiIdentity* signer;
        // Which trust bundles the unit has for this row. The dev signer fails with the prod bundle
        // alone, so the two do not stand in for each other.
        bool prod, dev;
        uint32_t result;
    };
    // With a bundle present, a signature that does not verify gives UNSIGN_ERROR. Having no bundle
    // is reported under its own code, even for a good prod signature.
    const std::vector<Case> cases = {
        {"unknown CA", &pki.unknownSigner, true, true, UNSIGN_ERROR},
        {"self-signed", &pki.selfSigned, true, true, UNSIGN_ERROR},
        {"dev signer, prod bundle only", &pki.devSigner, true, false, UNSIGN_ERROR},
        {"no bundle at all", &pki.prodSigner, false, false, SIGN_CERTS_NOT_PRESENT_ON_KORA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Runs for every row, since the choice made for one row would otherwise still hold for the
        // next.
        pki.InstallBundles(sandbox, c.prod, c.dev);
        MakePackage("/fs/images/tiro_installcache/p.tar.gz", Inf("PN-2"), c.signer);
        TIRO_VersionINF record;
        EXPECT_EQ(TIRO_ExtractVersionRecord("/fs/images/tiro_installcache/p.tar.gz", &record),
                  c.result);
        // A refused signature must leave the caller's record empty, so that no unverified part
        // number can be used by mistake.
        EXPECT_TRUE(record.MPN.empty());
        EXPECT_FALSE(sandbox.Exists("/tmp/PN-2_Version.inf"));
    }
}

// Extraction works through fixed names in /tmp, so a leftover Version.der could be taken for the
// record of a package that has none. The second package must fail with the not-found code, not
// return FIRST, even though the leftover carries a valid signature.
TEST_F(VersionExtractTest, ARecordLeftByAnEarlierPackageNeverStandsIn) {
    const TestPki& pki = TestPki::Get();
    MakePackage("/fs/images/tiro_installcache/first.tar.gz", Inf("FIRST"), &pki.prodSigner);
    TIRO_VersionINF first;
    ASSERT_EQ(TIRO_ExtractVersionRecord("/fs/images/tiro_installcache/first.tar.gz", &first), 0u);
    // Leave a valid signed record in /tmp as an interrupted earlier run would.
    ASSERT_TRUE(TestPki::SignText(sandbox, Inf("FIRST"), "/tmp/Version.der", pki.prodSigner));

    MakePackage("/fs/images/tiro_installcache/second.tar.gz", Inf("SECOND"), nullptr);
    TIRO_VersionINF second;
    EXPECT_EQ(TIRO_ExtractVersionRecord("/fs/images/tiro_installcache/second.tar.gz", &second),
              uint32_t{VER_UNABLE_TO_FIND_VER_FILE});
    EXPECT_TRUE(second.MPN.empty());
    // The leftover itself has to be removed, or the next package without a record would meet it
    // again.
    EXPECT_FALSE(sandbox.Exists("/tmp/Version.der"));
    EXPECT_TRUE(log.Contains("Unable to extract the Version.der from pkg "
                             "/fs/images/tiro_installcache/second.tar.gz"));
}

// A broken archive, a missing one, an empty path and a null path share one code, so callers cannot
// tell them apart by the result.
TEST_F(VersionExtractTest, PackagesThatGiveNoRecord) {
    sandbox.WriteFile("/fs/images/tiro_installcache/garbage.tar.gz", "not an archive");
    for (const char* path : {"/fs/images/tiro_installcache/garbage.tar.gz",
                             "/fs/images/tiro_installcache/absent.tar.gz", ""}) {
        TIRO_VersionINF record;
        EXPECT_EQ(TIRO_ExtractVersionRecord(path, &record), uint32_t{VER_UNABLE_TO_FIND_VER_FILE})
            << path;
    }
    TIRO_VersionINF record;
    EXPECT_EQ(TIRO_ExtractVersionRecord(nullptr, &record), uint32_t{VER_UNABLE_TO_FIND_VER_FILE});
}

TEST_F(VersionExtractTest, RecordContentRefusals) {
    const TestPki& pki = TestPki::Get();
    std::string tenFiles = "Orvo Part Number = TEN\n";
    // Writes File1 to File10. Ten file entries are refused as a parse error instead of being cut
    // to the number a record can hold.
    for (int n = 1; n <= 10; ++n) tenFiles += "File" + std::to_string(n) + " = f\n";
    struct Case {
        const char* what;
        std::string text;
        uint32_t result;
    };
    // These records are all properly signed, so each refusal comes from the content. The part
    // number becomes a file name: ../../fs/mp/evil joined to /tmp would resolve to
    // /fs/mp/evil_Version.inf. The control character literal is split because B is a hex digit and
    // would otherwise be read as part of the escape.
    const std::vector<Case> cases = {
        {"no part number", "Type = Voice\nSave Location = /fs/images/\n", VER_MPN_EMPTY},
        {"part number with a slash", Inf("../../fs/mp/evil"), VER_MPN_EMPTY},
        {"part number with a blank", InfText({{"Orvo Part Number", "A B"}}), VER_MPN_EMPTY},
        {"part number dot", Inf("."), VER_MPN_EMPTY},
        {"part number dot dot", Inf(".."), VER_MPN_EMPTY},
        {"part number with a control character", Inf("A\x01" "B"), VER_MPN_EMPTY},
        {"ten files", tenFiles, VER_ERR_PARSE_VER_INF},
        {"hash without a name", "Orvo Part Number = H\nFile1 Hash Value = abc\n",
         VER_FILENAME_EMPTY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MakePackage("/fs/images/tiro_installcache/p.tar.gz", c.text, &pki.prodSigner);
        TIRO_VersionINF record;
        EXPECT_EQ(TIRO_ExtractVersionRecord("/fs/images/tiro_installcache/p.tar.gz", &record),
                  c.result);
        // No target name may be set on a refusal, because later steps use it to find and file the
        // record.
        EXPECT_TRUE(record.TargetName.empty());
    }
    EXPECT_TRUE(log.Contains("MPN Parameter is NULL"));
    EXPECT_FALSE(sandbox.Exists("/fs/mp/evil_Version.inf"));
    // Searches the whole sandbox, so the record is also caught if it landed somewhere other than
    // the expected path.
    for (const auto& f : sandbox.ListFiles()) EXPECT_EQ(f.find("evil"), std::string::npos) << f;
}

// The signature and the content are good here, so only the last step can fail. Its failure must
// reach the caller, who would otherwise go on with a record whose file is not in place.
TEST_F(VersionExtractTest, AFailedFinalMoveIsAFailure) {
    MakePackage("/fs/images/tiro_installcache/p.tar.gz", Inf("PN-3"), &TestPki::Get().prodSigner);
    sandbox.WriteFile("/tmp/PN-3_Version.inf/occupied", "x");  // a non-empty directory in the way
    TIRO_VersionINF record;
    EXPECT_EQ(TIRO_ExtractVersionRecord("/fs/images/tiro_installcache/p.tar.gz", &record),
              uint32_t{TIRO_ERROR});
}

// The third argument is a set of single characters, not a substring: with backslash and colon in
// the set, both separators of the second text become slashes. An empty set or an empty text comes
// back unchanged.
TEST(VersionReplaceStrChar, ReplacesEveryCharacterOfTheSet) {
    EXPECT_EQ(TIRO_ReplaceStrChar(nullptr, "a\\b\\c", "\\", '/'), "a/b/c");
    EXPECT_EQ(TIRO_ReplaceStrChar(nullptr, "a\\b:c", "\\:", '/'), "a/b/c");
    EXPECT_EQ(TIRO_ReplaceStrChar(nullptr, "abc", "\\", '/'), "abc");
    EXPECT_EQ(TIRO_ReplaceStrChar(nullptr, "a\\b", "", '/'), "a\\b");
    EXPECT_EQ(TIRO_ReplaceStrChar(nullptr, "", "\\", '/'), "");
}

// ---- the validation step over a section -----------------------------------------------------

class StubInstaller : public TIRO_Installer {
public:
    // The overrides return fixed values and touch nothing, so the outcome of a validation test
    // depends on the installer data and the persisted flags.
    int ManifestfilePath(std::string&) override { return 0; }
    TIRO_Installer* Initialize(int) override { return this; }
    uint64_t GetSizeofPkgsToBeInstalled(const std::string&) override { return 0; }
    int HandleDownloadMediaDisconnected() override { return 0; }
};

class VersionValidateTest : public VersionExtractTest {
protected:
    // The base SetUp must run too, or no trust bundle would be installed and every signed package
    // would be refused. The rest brings persisted data, session, update type and activation flag
    // to known values, as they live outside the fixture.
    void SetUp() override {
        VersionExtractTest::SetUp();
        TIRO_CreatePersistData();
        TIRORegisterImmediatePersistence(nullptr);
        *ObjTrans_session = TransSessionData();
        data = TIRO_Installer::get_dataObj();
        ASSERT_NE(data, nullptr);
        data->set_Update_type(UPDATE_TYPE_USB);
        TIRO_Installer::m_bYetToActivate_flag = false;
    }
    // The flag is static and the sections belong to the shared installer data, so a test that
    // changed them would otherwise affect the tests after it.
    void TearDown() override {
        TIRO_Installer::m_bYetToActivate_flag = false;
        data->get_lstObj_pointer()->Reset_Lst_Sections();
    }

    // A selected section of packages in the install cache; types given per package ("" = a
    // package without Version.der).
    void Section(const std::vector<std::string>& types) {
        TIRO_Lst* lst = data->get_lstObj_pointer();
        lst->Reset_Lst_Sections();
        // Creating the section is not enough: the version value set below has to name the same
        // section for validation to pick it.
        TIRO_Section_tag* section = lst->new_section(LST_ALL);
        ASSERT_NE(section, nullptr);
        lst->set_Section_version_value(LST_ALL);
        // Sets how many packages validation goes through; an empty type list gives a section with
        // no entries.
        section->Entry_count = static_cast<int32_t>(types.size());
        for (size_t i = 0; i < types.size(); ++i) {
            const std::string name = "pkg" + std::to_string(i) + ".tar.gz";
            const std::string path = std::string("/fs/images/tiro_installcache/") + name;
            // The part number carries the index, so a test can tell that slot 2 of VersionINF got
            // the record of package 2 and not of a neighbour.
            MakePackage(path, Inf("PN-" + std::to_string(i), types[i]),
                        types[i].empty() ? nullptr : &TestPki::Get().prodSigner);
            data->set_packagename(static_cast<int>(i), name);
            data->set_copy_path(static_cast<int>(i), path);
            // Marks the package as already copied, the state validation starts from. A failure
            // test can then see which marks are taken back.
            Obj_PersistData->Copy[i] = 1;
        }
        Obj_PersistData->Copy_to_cache_flag = 1;
    }

    // Points to the installer's shared data and is not owned by the fixture. It is null until
    // SetUp has run.
    InstallerData* data = nullptr;
    StubInstaller installer;
};

TEST_F(VersionValidateTest, EveryPackageGetsItsRecord) {
    Section({"Voice", "Application", "Map"});
    Obj_PersistData->PostScript_flag[1] = 1;  // installed earlier in this update
    EXPECT_EQ(tiro_instlprocess_valdiate_version(&installer), 0);
    EXPECT_EQ(data->VersionINF[0]->MPN, "PN-0");
    // The package installed earlier is skipped, so its slot stays empty and its flag stays 0,
    // while the packages on either side are still handled.
    EXPECT_TRUE(data->VersionINF[1]->MPN.empty());
    EXPECT_EQ(data->VersionINF[2]->MPN, "PN-2");
    EXPECT_EQ(Obj_PersistData->VersionInfo_flag[0], 1);
    EXPECT_EQ(Obj_PersistData->VersionInfo_flag[1], 0);
    EXPECT_EQ(Obj_PersistData->VersionInfo_flag[2], 1);
    EXPECT_EQ(Obj_PersistData->Version_Validation_Flag, 1);
    EXPECT_EQ(Obj_PersistData->Copy_to_cache_flag, 1);
    EXPECT_TRUE(sandbox.Exists("/tmp/PN-0_Version.inf"));
    EXPECT_TRUE(sandbox.Exists("/tmp/PN-2_Version.inf"));
    EXPECT_TRUE(log.Contains("DOZOZO:: Installation already done for Pkg pkg1.tar.gz"));
    EXPECT_TRUE(log.Contains("DOZOZO:: Version Validation is successful"));

    // The loop ends at a last package that was installed before.
    Section({"Voice", "Voice"});
    Obj_PersistData->PostScript_flag[1] = 1;
    EXPECT_EQ(TIRO_Version_Validate(&installer), 0u);
}

// A section without packages counts as a failure, not as nothing to do: the cache flag is taken
// back and the validation flag stays 0.
TEST_F(VersionValidateTest, EmptySectionFails) {
    Section({});
    EXPECT_EQ(tiro_instlprocess_valdiate_version(&installer), TIRO_ERROR);
    EXPECT_EQ(Obj_PersistData->Copy_to_cache_flag, 0);
    EXPECT_EQ(Obj_PersistData->Version_Validation_Flag, 0);
}

TEST_F(VersionValidateTest, AFailedPackageUndoesTheCopyAndTheTransaction) {
    Section({"Voice", "", "Map"});
    // Session and list flags get values other than their defaults first, so that the checks below
    // can see the reset.
    ObjTrans_session->Transaction_flag = 1;
    ObjTrans_session->update_mode = UPDATE_MODE_USB;
    std::strcpy(ObjTrans_session->lst_file_name, "/fs/images/tiro_cache/install.lst");
    Obj_PersistData->LST_Parse = 1;
    Obj_PersistData->LST_Validation = 1;

    EXPECT_EQ(tiro_instlprocess_valdiate_version(&installer), VER_UNABLE_TO_FIND_VER_FILE);
    EXPECT_EQ(Obj_PersistData->VersionInfo_flag[0], 1);
    // Validation stops at package 1. Only the mark of the failing package is cleared; 0 and 2 keep
    // theirs, and the overall cache flag drops to 0.
    EXPECT_EQ(Obj_PersistData->Copy[0], 1);
    EXPECT_EQ(Obj_PersistData->Copy[1], 0);
    EXPECT_EQ(Obj_PersistData->Copy[2], 1);
    EXPECT_EQ(Obj_PersistData->VersionInfo_flag[2], 0);  // never reached
    EXPECT_EQ(Obj_PersistData->Copy_to_cache_flag, 0);
    EXPECT_EQ(ObjTrans_session->Transaction_flag, 0);
    EXPECT_EQ(ObjTrans_session->update_mode, uint32_t{UPDATE_MODE_NONE});
    EXPECT_STREQ(ObjTrans_session->lst_file_name, "");
    EXPECT_EQ(Obj_PersistData->LST_Parse, 0);
    EXPECT_EQ(Obj_PersistData->LST_Validation, 0);
    // The cached archives are all removed, including package 0, which had passed, and package 2,
    // which was never reached.
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(sandbox.Exists("/fs/images/tiro_installcache/pkg" + std::to_string(i) +
                                    ".tar.gz"));
    EXPECT_TRUE(log.Contains("DOZOZO:: Version Info is not obtained"));
    EXPECT_TRUE(log.Contains("Transaction Session is reset"));
}

// A map or navigation-voice package is installed from the stick: a failed validation removes the
// copies in the cache, never the stick's own file.
TEST_F(VersionValidateTest, AFailedValidationKeepsTheStickFiles) {
    // The last package has no record, so validation passes the first three and then fails, which
    // starts the cleanup with all kinds of path in place.
    Section({"Voice", "Map", "Nav_Voice", ""});
    for (int i : {1, 2}) {
        const std::string stick = "/fs/usb0/Lumo/pkg" + std::to_string(i) + ".tar.gz";
        MakePackage(stick, Inf("PN-" + std::to_string(i), i == 1 ? "Map" : "Nav_Voice"),
                    &TestPki::Get().prodSigner);
        data->set_source_path(i, stick);
        // Source and copy path are now the same file, as for a package installed directly from the
        // stick. Cleanup has to notice this, or it would delete the user's original.
        data->set_copy_path(i, stick);
    }
    // Package 0 keeps its copy path in the cache, so its source and copy differ and the copy is
    // removed.
    data->set_source_path(0, "/fs/usb0/Lumo/pkg0.tar.gz");

    EXPECT_EQ(tiro_instlprocess_valdiate_version(&installer), VER_UNABLE_TO_FIND_VER_FILE);
    EXPECT_TRUE(sandbox.Exists("/fs/usb0/Lumo/pkg1.tar.gz"));
    EXPECT_TRUE(sandbox.Exists("/fs/usb0/Lumo/pkg2.tar.gz"));
    EXPECT_FALSE(sandbox.Exists("/fs/images/tiro_installcache/pkg0.tar.gz"));
    EXPECT_FALSE(sandbox.Exists("/fs/images/tiro_installcache/pkg3.tar.gz"));
    // Section does not set source paths, so these would stay in the shared data and reach later
    // tests.
    for (int i = 0; i < 3; ++i) data->set_source_path(i, "");
}

TEST_F(VersionValidateTest, PendingActivationRefusesCloudImagePackages) {
    TIRO_Installer::m_bYetToActivate_flag = true;
    struct Case {
        int updateType;
        std::vector<std::string> types;
        uint32_t result;
    };
    // While an activation is pending, one package that is not a utility type is enough to refuse a
    // cloud update: Utility passes, then Voice gives 1. Two utility types pass, and a USB update
    // is not held back even with Voice.
    const std::vector<Case> cases = {
        {UPDATE_TYPE_WIFI_CU, {"Utility", "Voice"}, 1},
        {UPDATE_TYPE_TETHER, {"Application"}, 1},
        {UPDATE_TYPE_WIFI_CU, {"Utility", "PopUpUtility"}, 0},
        {UPDATE_TYPE_USB, {"Voice"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.updateType);
        Section(c.types);
        // Overrides the USB type from SetUp. It has to be set before the call below, since the
        // refusal depends on it.
        data->set_Update_type(c.updateType);
        EXPECT_EQ(TIRO_Version_Validate(&installer), c.result);
    }
    EXPECT_TRUE(log.Contains("Current BOM file contains image package and activation is "
                             "pending. Hence this BOM will not be processed."));
}

}  // namespace
