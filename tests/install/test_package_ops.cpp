// Installer support operations with real parts: package archives made with GNU tar at test time
// and extracted by the real tar, the block copy stopped from another thread, the install-cache
// clean-up and the install-time report.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/module_state.h"
#include "common/persist.h"
#include "common/tiro_result_codes.h"
#include "install/base/installer.h"
#include "install/install_report.h"
#include "install/package_ops.h"
#include "packages/version_inf.h"
#include "tests/install/stub_medium.h"
#include "tests/support/sandbox.h"
#include "tests/support/scoped_setting.h"

namespace {

using tiro_test::ShellQuote;

const char* const kDir = "/fs/images/tiro_installcache/.extract_apps";
const char* const kArchive = "/fs/images/tiro_installcache/pkg.tar.gz";

class Extraction : public ::testing::Test {
protected:
    void SetUp() override {
        root.MakeDir(kDir);
        g_eCallActive = 0;
    }
    void TearDown() override { g_eCallActive = 0; }

    // Makes the archive with Python's tarfile, which writes member names, link targets and owner
    // names exactly as given: each entry is "file:NAME", "dir:NAME", "sym:NAME:TARGET[:OWNER]" or
    // "hard:NAME:TARGET[:OWNER]".
    void MakeArchive(const std::vector<std::string>& entries) {
        root.WriteFile("/make_archive.py",
                       "import io, sys, tarfile\n"
                       "with tarfile.open(sys.argv[1], 'w:gz', format=tarfile.GNU_FORMAT) as t:\n"
                       "    for entry in sys.argv[2:]:\n"
                       "        kind, name, *rest = entry.split(':')\n"
                       "        i = tarfile.TarInfo(name)\n"
                       "        if kind == 'file':\n"
                       "            data = (name + '\\n').encode()\n"
                       "            i.size = len(data)\n"
                       "            t.addfile(i, io.BytesIO(data))\n"
                       "            continue\n"
                       "        i.type = {'dir': tarfile.DIRTYPE, 'sym': tarfile.SYMTYPE, 'hard': tarfile.LNKTYPE}[kind]\n"
                       "        i.mode = 0o755\n"
                       "        if rest: i.linkname = rest[0]\n"
                       "        if len(rest) > 1: i.uname = i.gname = rest[1]\n"
                       "        t.addfile(i)\n");
        std::string line = "python3 " + ShellQuote(root.Host("/make_archive.py")) + " " + ShellQuote(root.Host(kArchive));
        for (const std::string& entry : entries) line += " " + ShellQuote(entry);
        ASSERT_EQ(tiro_test::Shell(line), 0);
    }
    // Everything under the install cache (the extraction folder and what lies beside it).
    std::vector<std::string> CacheTree() {
        const std::string out = tiro_test::ShellOutput("cd " + ShellQuote(root.Host("/fs/images")) + " && find . | sort");
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
            lines.push_back(out.substr(start, nl - start));
        return lines;
    }

    tiro_test::SandboxRoot root;
    tiro_test::LogCapture log;
    install_test::StubMedium medium{{0}};
};

TEST_F(Extraction, PlainArchiveExtractsNamesAsTheyAre) {
    MakeArchive({"file:./a b\"q'.txt", "dir:sub", "file:sub/f", "sym:link:sub/f", "sym:sub/up:../sub/f",
                 "hard:sub/g:sub/f", "file:$(touch PWNED)"});
    EXPECT_EQ(TIRO_Untar_Files(&medium, kArchive, kDir), TIRO_OK);
    EXPECT_EQ(root.ReadFile(std::string(kDir) + "/a b\"q'.txt"), "./a b\"q'.txt\n");
    EXPECT_EQ(root.ReadFile(std::string(kDir) + "/link"), "sub/f\n");
    EXPECT_EQ(root.ReadFile(std::string(kDir) + "/sub/up"), "sub/f\n");
    EXPECT_EQ(root.ReadFile(std::string(kDir) + "/sub/g"), "sub/f\n");
    EXPECT_TRUE(root.Exists(std::string(kDir) + "/$(touch PWNED)"));
    EXPECT_TRUE(log.Contains("Success in Untarring."));
}

// Each archive has one member that would land outside the folder: refused with 21 before tar
// extracts anything, so neither the folder nor what lies beside it changes.
TEST_F(Extraction, MembersLeavingTheFolderAreRefusedAndNothingIsWritten) {
    struct Case {
        const char* what;
        std::vector<std::string> entries;
    };
    const Case cases[] = {
        {"../x", {"file:ok", "file:../x"}},
        {"inner ..", {"file:ok", "file:sub/../../x"}},
        {"/abs", {"file:ok", "file:/abs/x"}},
        {"link to /etc", {"file:ok", "sym:etc:/etc"}},
        {"link to ../..", {"file:ok", "sym:up:../.."}},
        {"link out from a folder", {"file:ok", "dir:d", "sym:d/out:../../x"}},
        {"link through a link", {"file:ok", "dir:d", "sym:d/self:.", "sym:d/out:self/../../x"}},
        {"hard link to ../x", {"file:ok", "hard:h:../x"}},
        {"hard link to /etc/passwd", {"file:ok", "hard:h:/etc/passwd"}},
        // sub/l leads to the folder itself; a second name for it one level up leads out.
        {"hard link to a link", {"file:ok", "dir:sub", "sym:sub/l:..", "hard:h:sub/l"}},
        // An owner name that reads like the end of one listing line and the start of another
        // would hide that sub/evil is a link, and l2 would seem to stay inside.
        {"owner name posing as a listing line",
         {"file:ok", "dir:sub", "sym:sub/evil:.:\"n\" -> \"t\"\n-", "sym:l2:sub/evil/../.."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeArchive(c.entries);
        const std::vector<std::string> before = CacheTree();
        EXPECT_EQ(TIRO_Untar_Files(&medium, kArchive, kDir), PKG_UNTAR_FAILURE);
        EXPECT_EQ(CacheTree(), before);
        EXPECT_FALSE(root.Exists("/fs/images/x"));
        EXPECT_FALSE(root.Exists("/abs"));
    }
}

// During an emergency call tar is not even started (a recording tar first on PATH stays silent);
// a missing folder is refused as well.
TEST_F(Extraction, EmergencyCallAndMissingFolderRefuseWithoutTar) {
    MakeArchive({"file:f"});
    const std::string bin = root.Host("/bin");
    root.MakeDir("/bin");
    root.WriteFile("/bin/tar", "#!/bin/sh\necho \"$@\" >> " + ShellQuote(root.Host("/tar.calls")) + "\nexit 1\n");
    ASSERT_EQ(::chmod(root.Host("/bin/tar").c_str(), 0755), 0);
    const std::string path = bin + ":" + (getenv("PATH") ? getenv("PATH") : "");
    tiro_test::ScopedSetting onPath("PATH", path.c_str());

    g_eCallActive = 1;
    EXPECT_EQ(TIRO_Untar_Files(&medium, kArchive, kDir), PKG_UNTAR_FAILURE);
    EXPECT_TRUE(log.Contains("DOZOZO:: eCall is activated, can't execute untar"));
    g_eCallActive = 0;
    EXPECT_EQ(TIRO_Untar_Files(&medium, kArchive, "/fs/images/tiro_installcache/missing"), PKG_UNTAR_FAILURE);
    EXPECT_TRUE(log.Contains("Directory for Untarring does not exist."));
    EXPECT_FALSE(root.Exists("/tar.calls")) << "tar was started";

    EXPECT_EQ(TIRO_Untar_Files(&medium, kArchive, kDir), PKG_UNTAR_FAILURE) << "the recording tar fails";
    EXPECT_TRUE(root.Exists("/tar.calls")) << "the recording tar is the one on PATH";
}

// A copy stopped from another thread returns -2 and leaves its partial file; the next copy works.
TEST(LargeCopy, StoppedCopyFailsAndTheNextOneWorks) {
    tiro_test::SandboxRoot root;
    ASSERT_EQ(::mkfifo(root.Host("/tmp/source").c_str(), 0600), 0);
    eFwkStatus stopped = FWK_SUCCESS;
    std::thread copier([&] { stopped = TIRO_CopyLargeFile("/tmp/source", "/fs/images/partial"); });
    const int writer = ::open(root.Host("/tmp/source").c_str(), O_WRONLY);  // waits for the copier
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "a", 1), 1);
    g_Copy_Cache_NSFileCopier.stopRequest();
    ASSERT_EQ(::write(writer, "b", 1), 1);  // wakes a copier that waits for data
    copier.join();
    ::close(writer);
    EXPECT_EQ(stopped, FWK_FAILURE);
    EXPECT_TRUE(root.Exists("/fs/images/partial"));

    root.WriteFile("/tmp/whole", std::string(300000, 'w'));
    EXPECT_EQ(TIRO_CopyLargeFile("/tmp/whole", "/fs/images/whole"), FWK_SUCCESS);
    EXPECT_EQ(root.ReadFile("/fs/images/whole"), std::string(300000, 'w'));
    EXPECT_EQ(TIRO_CopyLargeFile(nullptr, "/fs/images/whole"), FWK_FAILURE);
}

// The package archives of the install cache go only after a completed installation.
TEST(InstallCache, PackagesRemovedOnlyAfterACompletedInstallation) {
    tiro_test::SandboxRoot root;
    TIRO_CreatePersistRecord(PERSIST_INSTALL_SESSION);
    install_test::StubMedium medium{{0}};
    for (const char* f : {"a.tar.gz", "B.TAR.GZ", "keep.img"}) root.WriteFile(std::string(TIRO_INSTALL_CACHE) + f, "x");
    ObjInstall_session->install_status_flag = 0;
    EXPECT_EQ(tiro_remove_InstalledPacks(&medium), 0);
    EXPECT_TRUE(root.Exists("/fs/images/tiro_installcache/a.tar.gz"));
    ObjInstall_session->install_status_flag = 1;
    EXPECT_EQ(tiro_remove_InstalledPacks(&medium), 0);
    EXPECT_FALSE(root.Exists("/fs/images/tiro_installcache/a.tar.gz"));
    EXPECT_FALSE(root.Exists("/fs/images/tiro_installcache/B.TAR.GZ"));
    EXPECT_TRUE(root.Exists("/fs/images/tiro_installcache/keep.img"));
    ObjInstall_session->install_status_flag = 0;
}

// The installer data is the process's: the report tests start and end with no package names.
class InstallReport : public ::testing::Test {
protected:
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }
    static void Clear() {
        InstallerData& data = *TIRO_Installer::get_dataObj();
        for (int i = 0; i < TIRO_MAX_PACKAGES; ++i) {
            data.set_packagename(i, "");
            data.VersionINF[i] = nullptr;
        }
        data.time_record = InstallerData::InstallTimeRecord();
    }
    tiro_test::SandboxRoot root;
    install_test::StubMedium medium{{0}};
};

// The report of an installation in which nothing was installed: only the not-installed part
// (same-version marked) and the warning line.
TEST_F(InstallReport, NothingInstalledWritesTheNotInstalledPartAndTheWarning) {
    InstallerData& data = *TIRO_Installer::get_dataObj();
    data.set_packagename(0, "app.tar.gz");
    data.set_packagename(1, "map.tar.gz");
    TIRO_VersionINF same;
    same.AlreadyInstalled[1] = 1;
    data.VersionINF[1] = &same;
    medium.m_bAll_pckgs_installed = false;

    char* text = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&text, &size);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(TIRO_Pkg_InstallTime(&medium, stream), 0);
    fclose(stream);
    const std::string report(text, size);
    free(text);
    Clear();  // `same` goes now

    EXPECT_EQ(report,
              "\n############################################################## \n"
              "############# Details of the Packages Not Installed ##############\n"
              "############################################################## \n\n"
              "1. Package/Image app.tar.gz is not installed\n"
              "2. Package/Image map.tar.gz is not installed(Same Version)\n"
              "\n!!!!!! Packages not activated as installation of some of the packages failed !!!!!!!\n");
}

// Installed packages: the times are summed into the record, the copy time counted once.
TEST_F(InstallReport, InstalledPackagesWithTheirTimes) {
    InstallerData& data = *TIRO_Installer::get_dataObj();
    InstallerData::InstallTimeRecord& r = data.time_record;
    data.set_packagename(0, "app.tar.gz");
    data.set_packagename(2, "util.tar.gz");
    r.status[0] = r.status[2] = 1;
    r.install_time[0] = 2.0;
    r.second_time[0] = 0.5;
    r.pkgs_copied = 2;
    r.copy_time = 1.25;
    medium.m_bAll_pckgs_installed = true;

    char* text = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&text, &size);
    ASSERT_NE(stream, nullptr);
    TIRO_Pkg_InstallTime(&medium, stream);
    fclose(stream);
    const std::string report(text, size);
    free(text);

    EXPECT_NE(report.find("Time Taken for Copying Packages [2 pkgs] to cache .........1.25 sec \n"), std::string::npos);
    EXPECT_NE(report.find("1. app.tar.gz .......2.50 sec\n\n2. util.tar.gz \n\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Total time taken for Installation is 3.75 sec\n"), std::string::npos) << report;
    EXPECT_EQ(report.find("Not Installed"), std::string::npos);
    EXPECT_EQ(report.find("!!!!!!"), std::string::npos);
}

}  // namespace
