// Activation of installed software over pending records in a sandbox module, with the partition
// library's state files read back afterwards: "/var/mmcfg/toggle" (the switch at the next start)
// and the image-update flag.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/persist.h"
#include "install/base/installer.h"
#include "install/toggling.h"
#include "platform/fwk_types.h"
#include "platform/mmcfg.h"
#include "tests/install/stub_medium.h"
#include "tests/packages/version_test_util.h"
#include "tests/support/kept_records.h"
#include "tests/support/sandbox.h"

namespace {

// The trailing slash matters: record names are appended to this directly.
const char* const kPending = "/fs/rwdata/.Pending/";
const char* const kToggleFile = "/var/mmcfg/toggle";

// Fixture for calls of CheckInstallTypeAndToggle. Members are built in the order declared and
// destroyed in reverse, so kept is there before the sandbox and goes after it.
class Toggling : public ::testing::Test {
protected:
    void SetUp() override {
        // The object has to exist before the next line assigns through Obj_PersistData; that
        // assignment clears fields an earlier test may have set, such as bstart_2ndPartofMap.
        TIRO_CreatePersistData();
        *Obj_PersistData = PersistData();
        // This state and the flag below belong to the process, not to the sandbox, so a new root
        // does not clear them. They are reset before and after each test.
        TIRO_ResetAppsToggleForTests();
        TIRO_Installer::m_bYetToActivate_flag = false;
        root.MakeDir(kPending);
    }
    void TearDown() override {
        TIRO_ResetAppsToggleForTests();
        TIRO_Installer::m_bYetToActivate_flag = false;
    }
    // Writes one record into the sandbox of the fixture. The part of the file name before the
    // first underscore goes into the record: "APP-1_Version.inf" gives "APP-1". A name without an
    // underscore would be used whole.
    void Pending(const std::string& name, const std::string& type) {
        root.WriteFile(kPending + name, tiro_test::SimpleInf(name.substr(0, name.find('_')), type));
    }
    bool Switched() const { return root.ReadFile(kToggleFile) == "1\n"; }
    // Counts log lines since the capture began or was last cleared, so the result spans several
    // calls unless the test clears the log between them.
    size_t Toggles() const { return log.Count("DOZOZO:: Success in Toggle App & IFS"); }

    tiro_test::KeptRecords kept;
    tiro_test::SandboxRoot root;
    tiro_test::LogCapture log;
    install_test::StubMedium medium{{0}};
};

// One scenario and its expected outcome. switched and flag are separate because the image-update
// flag can be set without a partition switch, as with voice or music data.
struct Row {
    const char* what;
    std::vector<std::pair<std::string, std::string>> records;  // file name, Type
    bool secondPartOfMap;
    eFwkStatus result;
    bool switched;
    int flag;  // image-update flag afterwards
    bool yetToActivate;
};

TEST_F(Toggling, PendingRecordsArmTheNextStart) {
    const std::vector<Row> rows = {
        {"nothing pending", {}, false, FWK_SUCCESS, false, 0, false},
        {"application and voice", {{"APP-1_Version.inf", "Application"}, {"VOX-1_Version.inf", "Voice"}}, false,
         FWK_SUCCESS, true, 1, true},
        {"first part of a map, no record", {}, true, FWK_SUCCESS, false, 1, true},
        {"a utility record counts and toggles nothing", {{"UTL-1_Version.inf", "Utility"}}, false, FWK_SUCCESS,
         false, 0, false},
        {"a utility record while a map part is installed", {{"UTL-1_Version.inf", "Utility"}}, true, FWK_SUCCESS,
         false, 1, true},
        {"names without Version.inf are not records", {{"APP-1_notes.txt", "Application"}}, false, FWK_SUCCESS,
         false, 0, false},
        {"music data and navigation voice", {{"MUS-1_Version.inf", "Musicdata"}, {"NAV-1_Version.inf", "Nav_Voice"}},
         false, FWK_SUCCESS, false, 1, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Pending() and Switched() work on the fixture's root, so the loop writes its records and
        // reads the toggle file through fresh instead.
        tiro_test::SandboxRoot fresh;  // a module of its own per row
        fresh.MakeDir(kPending);
        for (const auto& rec : r.records)
            fresh.WriteFile(kPending + rec.first,
                            tiro_test::SimpleInf(rec.first.substr(0, rec.first.find('_')), rec.second));
        // This field lives in memory and survives the change of sandbox, so it is set in both
        // directions for each row.
        Obj_PersistData->bstart_2ndPartofMap = r.secondPartOfMap ? 1 : 0;
        TIRO_ResetAppsToggleForTests();
        TIRO_Installer::m_bYetToActivate_flag = false;
        // Without this, the toggle line logged by the application row would still be counted in
        // the rows after it.
        log.Clear();

        EXPECT_EQ(CheckInstallTypeAndToggle(&medium), r.result);
        EXPECT_EQ(fresh.ReadFile(kToggleFile) == "1\n", r.switched);
        EXPECT_EQ(Toggles(), r.switched ? 1u : 0u);
        EXPECT_EQ(mmc_get_image_update(), r.flag);
        EXPECT_EQ(TIRO_Installer::m_bYetToActivate_flag.load(), r.yetToActivate);
        if (r.flag == 0 && !r.switched) {
            // No library call changed anything: the state files were never written.
            EXPECT_FALSE(fresh.Exists("/var/mmcfg/image_update"));
            EXPECT_FALSE(fresh.Exists(kToggleFile));
        }
    }
}

TEST_F(Toggling, AtMostSixtyFourRecordsAreRead) {
    for (int i = 0; i < 70; ++i) Pending("VOX-" + std::to_string(i) + "_Version.inf", "Voice");
    EXPECT_EQ(CheckInstallTypeAndToggle(&medium), FWK_SUCCESS);
    // One line is logged per voice record, so 70 files give 64 lines. The six left over do not
    // turn the result into a failure.
    EXPECT_EQ(log.Count("DOZOZO:: Image package toggled successfully"), 64u);
    EXPECT_TRUE(log.Contains("No. of inf files @ /fs/rwdata/.Pending/ = 64"));
}

TEST_F(Toggling, FailuresEndTheScan) {
    // A record that does not parse (a hash without a file name).
    root.WriteFile(std::string(kPending) + "BAD-1_Version.inf", "Type = Voice\nFile1 Hash Value = 00\n");
    EXPECT_EQ(CheckInstallTypeAndToggle(&medium), FWK_FAILURE);
    EXPECT_EQ(mmc_get_image_update(), 0);
    EXPECT_FALSE(TIRO_Installer::m_bYetToActivate_flag.load());

    // No pending folder at all.
    ASSERT_EQ(tiro_test::Shell("rm -rf " + tiro_test::ShellQuote(root.Host(kPending))), 0);
    // A missing folder is a failure, while an empty one is a success (the "nothing pending" row).
    // The bad record went with the folder, so it cannot be the cause here.
    EXPECT_EQ(CheckInstallTypeAndToggle(&medium), FWK_FAILURE);
    EXPECT_EQ(mmc_get_image_update(), 0);
}

// A switch flips the partition to boot: a second one before the next start would undo the first.
TEST_F(Toggling, TheApplicationPartitionsSwitchOncePerProcess) {
    Pending("APP-1_Version.inf", "Application");
    EXPECT_EQ(CheckInstallTypeAndToggle(&medium), FWK_SUCCESS);
    // APP-1 is still pending, so this call meets the same record again; the third call meets a new
    // one as well. Both succeed without another switch.
    EXPECT_EQ(CheckInstallTypeAndToggle(&medium), FWK_SUCCESS);
    Pending("APP-2_Version.inf", "Application");
    EXPECT_EQ(CheckInstallTypeAndToggle(&medium), FWK_SUCCESS);
    EXPECT_EQ(Toggles(), 1u);
    EXPECT_TRUE(Switched());
    EXPECT_EQ(mmc_get_image_update(), 1);
}

TEST_F(Toggling, AFailedSwitchIsTriedAgain) {
    Pending("APP-1_Version.inf", "Application");
    // The library cannot store its mark while a folder stands in the way.
    root.MakeDir(std::string(kToggleFile) + "/blocked");
    // The toggle path is now a non-empty folder, so it can neither be opened for writing nor be
    // replaced by renaming a file over it.
    EXPECT_EQ(CheckInstallTypeAndToggle(&medium), FWK_FAILURE);
    EXPECT_TRUE(log.Contains("DOZOZO:: Error in toggling application package"));
    // The flag stays clear when the switch fails, so no update is announced for a partition that
    // was not switched.
    EXPECT_EQ(mmc_get_image_update(), 0);

    ASSERT_EQ(tiro_test::Shell("rm -rf " + tiro_test::ShellQuote(root.Host(kToggleFile))), 0);
    // Nothing is reset between the two calls: a failed attempt must not use up the one switch
    // allowed per process.
    EXPECT_EQ(CheckInstallTypeAndToggle(&medium), FWK_SUCCESS);
    EXPECT_EQ(Toggles(), 1u);
    EXPECT_TRUE(Switched());
    EXPECT_EQ(mmc_get_image_update(), 1);
}

}  // namespace
