// The application installer with real parts: a signed application package made with tar, the
// real extraction and hash check, the "/sbin/update_part" stand-in writing the sandbox's passive
// partition image and the "update_boot" stand-in replacing its boot images, the record filed in
// "/fs/rwdata/.Pending/".
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/command_utils.h"
#include "common/module_state.h"
#include "common/tiro_result_codes.h"
#include "install/app_installer.h"
#include "packages/version_store.h"
#include "platform/mmcfg.h"
#include "tests/install/installer_fixture.h"

namespace {

using install_test::InstallerFixture;
using tiro_test::ScopedSetting;
using tiro_test::ShellQuote;

// Thirteen characters, so it fits the 24 that APP_MPN keeps and is read back unshortened.
const char* const kMpn = "APP-14C001-AB";
// The fixture passes both names to TIRO_SetPartitions. An installation must write this one and
// leave kActive as it was.
const char* const kPassive = "/dev/hd0t178";
const char* const kActive = "/dev/hd0t177";

// Builds the package shared by these tests. The order of its files matters: "apps.tar.gz" comes
// first, so its expected hash is HashValue[0] in the record.
tiro_tools::SignedPackage AppPackage(const std::string& postScript = "") {
    tiro_tools::SignedPackage package{kMpn, "Application", "/fs/mp/", "", "", {}, {}};
    package.files = {{"apps.tar.gz", 96 * 1024, ""}, {"QNX-IFS", 0, "new image file system\n"}, {"MLO", 0, "new boot loader\n"}};
    if (!postScript.empty()) {
        package.postScript = "post.sh";
        package.files.push_back({"post.sh", 0, postScript});
    }
    return package;
}

// APP_MPN and APP_OS_VERSION outlive a test, so each set-up clears them. An empty APP_MPN
// afterwards then shows that the installation stored no part number.
class AppInstaller : public InstallerFixture {
protected:
    void SetUp() override {
        InstallerFixture::SetUp();
        APP_MPN.Set("");
        APP_OS_VERSION.Set("");
    }
    std::string Extracted(const std::string& name) { return root.ReadFile(std::string(TIRO_APPS_EXTRACT_DIR) + name); }
    // Takes the name from the record at Pkg_index, which the fixture sets to 1, so AddPackage(1,
    // ...) has to come first.
    bool Filed() { return root.Exists("/fs/rwdata/.Pending/" + record().TargetName); }
};

TEST_F(AppInstaller, WritesThePassivePartitionAndTheBootImagesAndFilesTheRecord) {
    AddPackage(1, AppPackage());
    // The partition and both checksums are read before the installation, because the checks below
    // compare against these values.
    const std::string active = root.ReadFile(kActive);
    const uint32_t ifsBefore = mmc_get_ifs_checksum();
    const uint32_t mloBefore = mmc_get_mlo_checksum();
    // The application image as the package carries it, for comparing with the partition.
    ASSERT_EQ(tiro_test::Shell("mkdir -p " + ShellQuote(root.Host("/var/expect")) + " && tar -xzf " +
                               ShellQuote(root.Host(data().get_copy_path(1))) + " -C " +
                               ShellQuote(root.Host("/var/expect")) + " apps.tar.gz"),
              0);
    const std::string image = root.ReadFile("/var/expect/apps.tar.gz");
    // An empty image would make the prefix comparison below pass without proving anything.
    ASSERT_EQ(image.size(), 96u * 1024);

    EXPECT_EQ(TIRO_Install_Apps(&medium), TIRO_OK);

    const std::string passive = root.ReadFile(kPassive);
    // The image fills 98,304 of the partition's 1,048,576 bytes, so only that prefix is compared.
    // The unchanged size shows that the partition was written in place and not cut to the image's
    // length.
    EXPECT_EQ(passive.size(), kPartitionBytes) << "the partition keeps its size";
    EXPECT_EQ(passive.substr(0, image.size()), image);
    EXPECT_EQ(root.ReadFile(kActive), active) << "the running system is never written";
    // The path was "/fs/mp/" after set-up, so this shows the switch to the partition just written.
    EXPECT_EQ(TIRO_GetAppPath(), kPassive);
    EXPECT_NE(mmc_get_ifs_checksum(), ifsBefore);
    EXPECT_NE(mmc_get_mlo_checksum(), mloBefore);
    EXPECT_EQ(root.ReadFile("/dev/ifs.img"), "new image file system\n");
    EXPECT_EQ(root.ReadFile("/dev/mlo.img"), "new boot loader\n");
    EXPECT_TRUE(medium.m_bBootLoaderCopied);
    EXPECT_TRUE(Filed());
    EXPECT_EQ(APP_MPN.Get(), kMpn);
    EXPECT_EQ(APP_OS_VERSION.Get(), "V_1.0");
    EXPECT_TRUE(FilesBelow(TIRO_APPS_EXTRACT_DIR).empty()) << "the extraction folder is emptied";
    const std::string dir = TIRO_APPS_EXTRACT_DIR;
    // Comparing the whole list checks the arguments and also that the tool ran exactly once.
    EXPECT_EQ(CallsOf("update_part"), std::vector<std::string>{"update_part " + std::string(kPassive) + " " + dir + "apps.tar.gz"});
    EXPECT_EQ(CallsOf("update_boot"), std::vector<std::string>{"update_boot -i " + dir + "QNX-IFS -m " + dir + "MLO"});
}

// The limit is strict: TotalSize bytes free are refused and TotalSize + 1 are enough. The second
// attempt uses the same package, so a refusal must leave it installable.
TEST_F(AppInstaller, EqualFreeSpaceIsNotEnough) {
    AddPackage(1, AppPackage());
    FreeSpaceOfImages(record().TotalSize);
    EXPECT_EQ(TIRO_Install_Apps(&medium), MEM_NOSPACE_TO_EXTRACT);
    EXPECT_TRUE(FilesBelow(TIRO_APPS_EXTRACT_DIR).empty()) << "nothing extracted";
    FreeSpaceOfImages(record().TotalSize + 1);
    EXPECT_EQ(TIRO_Install_Apps(&medium), TIRO_OK);
}

TEST_F(AppInstaller, HashMismatchStopsBeforeThePartition) {
    AddPackage(1, AppPackage());
    // Only the expected value in memory changes; the archive stays as it was signed. The failure
    // therefore comes from comparing the extracted file with its record.
    record().HashValue[0] = std::string(64, '0');  // apps.tar.gz
    const std::string passive = root.ReadFile(kPassive);
    EXPECT_EQ(TIRO_Install_Apps(&medium), SIGN_HASH_VALUE_MISMATCH);
    EXPECT_TRUE(log.Contains("DOZOZO:: Hash Values do not match"));
    EXPECT_TRUE(CallsOf("update_part").empty());
    EXPECT_TRUE(CallsOf("update_boot").empty());
    EXPECT_EQ(root.ReadFile(kPassive), passive);
    EXPECT_FALSE(Filed());
}

// With two failures the third attempt succeeds; with three there is no fourth. Both rows therefore
// count three calls, and only the result and the boot tool's call tell them apart.
TEST_F(AppInstaller, PartitionToolHasThreeAttempts) {
    struct Row {
        const char* failures;
        int32_t result;
        size_t bootCalls;
    };
    for (const Row& row : {Row{"2", TIRO_OK, 1}, Row{"3", TIRO_ERROR, 0}}) {
        SCOPED_TRACE(row.failures);
        // The framework runs SetUp once per test, not once per row. Without this pair the second
        // row would also count the first row's calls.
        TearDown();
        SetUp();
        ScopedSetting fail("TIRO_STANDIN_UPDATE_PART_FAIL", row.failures);
        AddPackage(1, AppPackage());
        EXPECT_EQ(TIRO_Install_Apps(&medium), row.result);
        EXPECT_EQ(CallsOf("update_part").size(), 3u);
        EXPECT_EQ(CallsOf("update_boot").size(), row.bootCalls);
        EXPECT_EQ(Filed(), row.result == TIRO_OK);
    }
}

// The number at the start of the tool's output decides: "  12" is read past its blanks as 12 and
// fails, while text without a number counts as 0 and succeeds.
TEST_F(AppInstaller, BootToolPrintedValueDecides) {
    struct Row {
        const char* printed;  // nullptr: the stand-in's own "0"
        bool onPath;
        int32_t result;
    };
    const Row rows[] = {
        {"0", true, TIRO_OK},
        {"3", true, TIRO_ERROR},
        {"  12\n", true, TIRO_ERROR},
        {"installed", true, TIRO_OK},  // does not begin with a number: 0
        {"", true, TIRO_OK},           // nothing printed: 0
        {nullptr, false, TIRO_ERROR},  // the tool cannot be started
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.printed != nullptr ? row.printed : "(missing)");
        TearDown();
        SetUp();
        StandinsOnPath(row.onPath);
        // Held by pointer because the last row must leave the variable unset, which differs from
        // setting it to "". It lasts until the row ends.
        std::unique_ptr<ScopedSetting> print;
        if (row.printed != nullptr) print = std::make_unique<ScopedSetting>("TIRO_STANDIN_UPDATE_BOOT_PRINT", row.printed);
        AddPackage(1, AppPackage());
        EXPECT_EQ(TIRO_Install_Apps(&medium), row.result);
        EXPECT_EQ(medium.m_bBootLoaderCopied, row.result == TIRO_OK);
        EXPECT_EQ(Filed(), row.result == TIRO_OK);
        EXPECT_EQ(CallsOf("update_part").size(), 1u) << "the partition is written before the boot images";
        // The medium belongs to the fixture and SetUp does not renew it, so a success would
        // otherwise show in the next row.
        medium.m_bBootLoaderCopied = false;
    }
}

TEST_F(AppInstaller, BootToolEndedBySignalFailsWhateverItPrinted) {
    // A boot tool that prints success and is then killed has installed nothing to rely on.
    root.WriteFile("/var/killed/update_boot", "#!/bin/sh\necho 0\nkill -KILL $$\n");
    ASSERT_EQ(tiro_test::Shell("chmod +x " + ShellQuote(root.Host("/var/killed/update_boot"))), 0);
    // The old setting has to end before the new one is made. Assigning directly would destroy it
    // last, and its restoring of PATH would undo the new value.
    path.reset();
    path = std::make_unique<ScopedSetting>("PATH", (root.Host("/var/killed") + ":" + Standins() + ":/usr/bin:/bin").c_str());
    AddPackage(1, AppPackage());
    EXPECT_EQ(TIRO_Install_Apps(&medium), TIRO_ERROR);
    EXPECT_FALSE(medium.m_bBootLoaderCopied);
    EXPECT_FALSE(Filed());
    EXPECT_TRUE(log.Contains("DOZOZO:: Failed to execute boot utility"));
}

TEST_F(AppInstaller, EmergencyCallBeforeTheHashCheckGives18AndAfterIt36) {
    struct Row {
        const char* startsAt;  // the log line during which the call starts
        int32_t result;
        size_t partitionCalls;
    };
    // The rows follow the order of the installation. A call before the hash check ends as a hash
    // mismatch, a later one as TIRO_ERROR, and the partition tool has run only in the last two
    // rows.
    const Row rows[] = {
        {"..is done", SIGN_HASH_VALUE_MISMATCH, 0},
        {"Hash Values of all the files are verified", TIRO_ERROR, 0},
        {"Success in executing pre-script", TIRO_ERROR, 0},
        {"Image Update Part was executed successfully", TIRO_ERROR, 1},
        {"Success in executing post-script", TIRO_ERROR, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.startsAt);
        TearDown();
        SetUp();
        // Both scripts succeed, so the log lines that the third and fifth rows wait for are
        // written.
        tiro_tools::SignedPackage package = AppPackage("#!/bin/sh\nexit 0\n");
        package.preScript = "pre.sh";
        package.files.push_back({"pre.sh", 0, "#!/bin/sh\nexit 0\n"});
        AddPackage(1, package);
        // Set only after the package is made and its record read, so that a line logged during
        // that work cannot start the call early.
        EmergencyCallAt(row.startsAt);
        EXPECT_EQ(TIRO_Install_Apps(&medium), row.result);
        EXPECT_EQ(CallsOf("update_part").size(), row.partitionCalls);
        EXPECT_FALSE(Filed());
        EXPECT_EQ(APP_MPN.Get(), "");
    }
}

// The script runs after both tools, so its failure finds the partition and boot images already
// written and only keeps the record from being filed.
TEST_F(AppInstaller, FailingPostScriptGives25AfterThePartitionIsWritten) {
    AddPackage(1, AppPackage("#!/bin/sh\nexit 1\n"));
    // Makes sure the record really announces the script; otherwise the test would not reach the
    // case it is about.
    ASSERT_EQ(record().PostScriptSet, 1);
    EXPECT_EQ(TIRO_Install_Apps(&medium), SCRIPT_INSTALL_ERROR);
    EXPECT_EQ(CallsOf("update_part").size(), 1u);
    EXPECT_EQ(CallsOf("update_boot").size(), 1u);
    EXPECT_FALSE(Filed());
}

// The installer files a new part number on "InstallThread" while the main and inventory threads
// read it for their answers: every read is one whole value, never a mix of two.
TEST(ApplicationTexts, AreReadWholeWhileAnotherThreadWritesThem) {
    // The two texts differ in length and from the first letter on, so a mixture of them equals
    // neither.
    const std::string a = "AAAA-14C100-AAAAAAAAAAAA";  // 24 characters: the whole room
    const std::string b = "BB-1";
    APP_MPN.Set(a);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // Starts with b because a is already set, and ends with a, as the last index, 19999, is
        // odd.
        for (int i = 0; i < 20000; ++i) APP_MPN.Set(i % 2 == 0 ? b : a);
        done = true;
    });
    size_t torn = 0;
    while (!done) {
        const std::string seen = APP_MPN.Get();
        if (seen != a && seen != b) ++torn;
    }
    // The checks below set the text themselves, so the writer must have finished first.
    writer.join();
    EXPECT_EQ(torn, 0u);
    APP_MPN.Set(a + "EXTRA");
    EXPECT_EQ(APP_MPN.Get(), a) << "at most 24 characters are kept";
    // The length is given because a plain literal would already end at the NUL, and Set would
    // never receive the "CD" behind it.
    APP_MPN.Set(std::string("AB\0CD", 5));
    EXPECT_EQ(APP_MPN.Get(), "AB") << "a text ends at its first NUL";
    APP_MPN.Set("");
}

}  // namespace
