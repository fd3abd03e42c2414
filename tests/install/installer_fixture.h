// A sandbox module for the installer tests: the throwaway PKI's bundles, the install cache and the
// record folders, the partition images of the boot loader, "/sbin/update_part" and the stand-ins
// first on PATH. Packages are real: made with tar and signed by the test PKI, their records read
// back by the version-record extraction as pre-installation reads them, left in "/tmp/" for filing.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/command_utils.h"
#include "common/module_state.h"
#include "common/persist.h"
#include "install/base/installer.h"
#include "packages/version_extract.h"
#include "packages/version_inf.h"
#include "platform/linux/sandbox.h"
#include "platform/nslog.h"
#include "tests/install/stub_medium.h"
#include "tests/support/sandbox.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/test_pki.h"
#include "tools/standins/standins.h"
#include "tools/test_pki/usb_update.h"

namespace install_test {

using tiro_test::ShellQuote;

// Adds to a package description its VIN entry and its scripts, "pre<index>.sh" and
// "post<index>.sh" with the given texts, carried as files of the package ("" for none).
inline void AddVinAndScripts(tiro_tools::SignedPackage& package, int index, const std::string& vin,
                             const std::string& preScript, const std::string& postScript) {
    if (!vin.empty()) package.entries.push_back({"VIN", vin});
    if (!preScript.empty()) {
        package.preScript = "pre" + std::to_string(index) + ".sh";
        package.files.push_back({package.preScript, 0, preScript});
    }
    if (!postScript.empty()) {
        package.postScript = "post" + std::to_string(index) + ".sh";
        package.files.push_back({package.postScript, 0, postScript});
    }
}

class InstallerFixture : public ::testing::Test {
protected:
    static constexpr uint64_t kPartitionBytes = 1 << 20;

    void SetUp() override {
        tiro_test::TestPki::Get().InstallBundles(root);
        TIRO_CreatePersistData();
        TIRORegisterImmediatePersistence(nullptr);
        *Obj_PersistData = PersistData();
        *ObjTrans_session = TransSessionData();
        // Each case of a table starts with empty caches, record folders and call log, and fresh
        // fail counts.
        for (const char* dir : {"/fs/images", "/fs/rwdata", "/tmp", "/var"})
            ASSERT_EQ(tiro_test::Shell("rm -rf " + ShellQuote(root.Host(dir))), 0);
        for (const char* dir : {"/fs/images/tiro_installcache", "/fs/rwdata/.Pending", "/fs/rwdata/.Version", "/tmp",
                                "/sbin", "/var"})
            root.MakeDir(dir);
        ASSERT_EQ(plat::PreparePartitions(kPartitionBytes), 0);
        ASSERT_EQ(tiro_test::Shell("cp " + ShellQuote(Standins() + "/update_part") + " " +
                                   ShellQuote(root.Host("/sbin/update_part"))),
                  0);
        TIRO_SetPartitions("/dev/hd0t177", "/dev/hd0t178");
        TIRO_SetAppPath("/fs/mp/");
        g_eCallActive = 0;
        data().Pkg_index = 1;
        StandinsOnPath(true);
    }
    void TearDown() override {
        NsLogSetSink(nullptr);
        TIRO_SetFreeSpaceHook(nullptr);
        for (int i = 0; i < TIRO_MAX_PACKAGES; ++i) data().VersionINF[i] = nullptr;
        data().Pkg_index = 0;
        g_eCallActive = 0;
        TIRO_SetAppPath("/fs/mp/");
    }
    static InstallerData& data() { return *TIRO_Installer::get_dataObj(); }
    static std::string Standins() { return standin::FolderBeside(TIRO_BINARY_DIR "/zuridiz_ora"); }

    // The stand-ins' folder first on PATH, or (false) a PATH of the host's own programs only.
    void StandinsOnPath(bool first) {
        rootSetting.reset();
        path.reset();
        const std::string host = "/usr/local/bin:/usr/bin:/bin";
        path = std::make_unique<tiro_test::ScopedSetting>("PATH", ((first ? Standins() + ":" : "") + host).c_str());
        rootSetting = std::make_unique<tiro_test::ScopedSetting>("TIRO_MODULE_ROOT", root.host().c_str());
    }

    // Packs the package into the install cache as package `index` and reads its signed record
    // into records[index], which the installer data then points at.
    void AddPackage(int index, const tiro_tools::SignedPackage& package) {
        const std::string archive = "/fs/images/tiro_installcache/package" + std::to_string(index) + ".tar.gz";
        tiro_tools::MakeSignedPackage(package, root.Host("/var/stage"), root.Host(archive),
                                      tiro_test::TestPki::Get().prodSigner, 7u * static_cast<uint32_t>(index + 1));
        records[index] = TIRO_VersionINF();
        ASSERT_EQ(TIRO_ExtractVersionRecord(archive.c_str(), &records[index]), 0u);
        data().set_copy_path(index, archive);
        data().VersionINF[index] = &records[index];
    }
    TIRO_VersionINF& record() { return records[data().Pkg_index]; }

    // Free space of "/fs/images/" as the test sets it; other paths are measured.
    static void FreeSpaceOfImages(uint64_t bytes) {
        TIRO_SetFreeSpaceHook([bytes](const char* p, uint64_t* out) {
            if (std::string(p) != "/fs/images/") return false;
            *out = bytes;
            return true;
        });
    }

    // An emergency call that starts the moment the installer logs the line holding `fragment`:
    // between two of its steps, as the main thread would set it.
    void EmergencyCallAt(const std::string& fragment) {
        NsLogEnableAll(true);
        NsLogSetSink([fragment](unsigned, const char*, const std::string& text) {
            if (text.find(fragment) != std::string::npos) g_eCallActive = 1;
        });
    }

    // The calls of one stand-in (its result lines left out).
    static std::vector<std::string> CallsOf(const std::string& name) {
        std::vector<std::string> out;
        for (const std::string& line : standin::ReadCalls())
            if (line.rfind(name + " ", 0) == 0 || line == name) out.push_back(line);
        return out;
    }
    // Files below a module folder.
    std::vector<std::string> FilesBelow(const std::string& folder) {
        std::vector<std::string> out;
        for (const std::string& f : root.ListFiles())
            if (f.rfind(folder, 0) == 0) out.push_back(f);
        return out;
    }

    tiro_test::SandboxRoot root;
    tiro_test::LogCapture log;
    StubMedium medium{{0}};
    TIRO_VersionINF records[TIRO_MAX_PACKAGES];
    std::unique_ptr<tiro_test::ScopedSetting> path, rootSetting;
};

}  // namespace install_test
