// The core installation over a section of real packages: the installers, the script passes and
// the toggling run for real on the sandbox module, and what the installation leaves is read back
// (install cache, new images, pending records, persisted marks, the partition library's files,
// the messages at the HMI, the Wi-Fi and diagnostic services).
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/module_state.h"
#include "common/persist.h"
#include "common/prov_flags.h"
#include "common/tiro_messages.h"
#include "common/tiro_result_codes.h"
#include "install/app_installer.h"
#include "install/install_loop.h"
#include "install/map_update.h"
#include "inventory/diag_client/diag_client.h"
#include "platform/mmcfg.h"
#include "tests/install/install_section.h"
#include "tests/support/keyed_raw_store.h"

namespace {

using install_test::InstallSection;
using install_test::kFailingScript;
using install_test::MarkingScript;
using install_test::SectionPackage;
using tiro_test::main_thread::PlayedQueue;

using InstallLoop = InstallSection;

std::string Bytes(const void* data, size_t size) { return std::string(static_cast<const char*>(data), size); }

// A section of one package, of each kind the loop hands to an installer: installed, its archive
// gone from the cache, marked installed, toggled; the HMI heard "1 of 1".
TEST_F(InstallLoop, OnePackageIsInstalledAndToggled) {
    struct Case {
        const char* type;
        bool partitionsSwitch;
    };
    for (const Case& c : {Case{"Application", true}, Case{"Voice", false}}) {
        SCOPED_TRACE(c.type);
        MakeSection({{c.type}});
        Validate();
        EXPECT_EQ(tiro_instlprocess_core_installation(Usb()), TIRO_OK);

        EXPECT_FALSE(root.Exists(Archive(0)));
        EXPECT_TRUE(root.Exists(PendingRecord(0)));
        EXPECT_EQ(Toggled(), c.partitionsSwitch);
        EXPECT_EQ(mmc_get_image_update(), 1);
        EXPECT_TRUE(TIRO_Installer::m_bYetToActivate_flag.load());
        const PersistData stored = Stored();
        EXPECT_EQ(stored.Install_flag, 1);
        EXPECT_EQ(stored.PostScript_flag[0], 1);
        const InstallSessionData session = StoredSession();
        EXPECT_EQ(session.install_status_flag, 1);
        EXPECT_EQ(session.update_mode, static_cast<uint32_t>(UPDATE_MODE_USB));
        EXPECT_EQ(StatusOf(hmi->Drain()), std::vector<std::string>{"1/1"});
        EXPECT_TRUE(log.Contains("DOZOZO:: Installing package pkg0.tar.gz 50 % complete"));
        if (c.partitionsSwitch) {
            EXPECT_EQ(root.ReadFile(install_test::kPassivePartition).size(), kPartitionBytes) << "the partition keeps its size";
        } else {
            EXPECT_TRUE(root.Exists("/fs/images/" + Image(0)));
        }
        NextCase();
    }
}

// A resumed run passes over a package marked installed without calling its installer, but the
// revoke list still applies to it.
TEST_F(InstallLoop, AnInstalledPackageIsSkippedButStillRevokeChecked) {
    for (bool revoked : {false, true}) {
        SCOPED_TRACE(revoked ? "revoked" : "not revoked");
        MakeSection({{"Voice"}, {"Voice"}});
        Validate();
        MarkInstalled(0);
        if (revoked) data().RevokeList.push_back(Mpn(0));
        const int32_t result = tiro_instlprocess_core_installation(Usb());
        EXPECT_FALSE(root.Exists("/fs/images/" + Image(0))) << "no installer ran for the installed package";
        // A section installed in full leaves no archive in the cache, a revoked one stops first.
        EXPECT_EQ(root.Exists(Archive(0)), revoked);
        if (revoked) {
            EXPECT_EQ(result, PKG_REVOKED);
            EXPECT_TRUE(log.Contains("DOZOZO:: " + Mpn(0) + " is revoked, aborting installation!"));
            EXPECT_FALSE(root.Exists("/fs/images/" + Image(1)));
        } else {
            EXPECT_EQ(result, TIRO_OK);
            EXPECT_TRUE(log.Contains("DOZOZO:: Pkg pkg0.tar.gz is already installed"));
            EXPECT_TRUE(root.Exists("/fs/images/" + Image(1)));
            EXPECT_EQ(Stored().Install_flag, 1);
        }
        data().RevokeList.clear();
        NextCase();
    }
}

// A package that fails in its installer ends the section: its marks go so that the next run
// copies and validates it again, its extraction folder is emptied, nothing of the section waits
// for activation and no later package, its pop-up utility included, runs.
TEST_F(InstallLoop, AnInstallerFailureUndoesTheSection) {
    MakeSection({{"Voice"}, {"Voice", kFailingScript}, {"PopUpUtility", MarkingScript("popup")}, {"Voice"}});
    Validate();
    {
        TIRO_PersistLock lock(PERSIST_SW_UPDATE);
        Obj_PersistData->Copy_to_cache_flag = 1;
        Obj_PersistData->Version_Validation_Flag = 1;
        memset(Obj_PersistData->Copy, 1, 4);
        memset(Obj_PersistData->VersionInfo_flag, 1, 4);
        TIRO_Write_ImmPersist(PERSIST_SW_UPDATE);
    }
    EXPECT_EQ(tiro_instlprocess_core_installation(Usb()), SCRIPT_INSTALL_ERROR);

    const PersistData stored = Stored();
    EXPECT_EQ(stored.Copy_to_cache_flag, 0);
    EXPECT_EQ(stored.Version_Validation_Flag, 0);
    EXPECT_EQ(std::vector<int>(stored.Copy, stored.Copy + 4), (std::vector<int>{1, 0, 1, 1}));
    EXPECT_EQ(std::vector<int>(stored.VersionInfo_flag, stored.VersionInfo_flag + 4), (std::vector<int>{1, 0, 1, 1}));
    EXPECT_EQ(stored.Install_flag, 0);
    EXPECT_EQ(FilesBelow(TIRO_MAP_EXTRACT_DIR), std::vector<std::string>{});
    EXPECT_EQ(NewImages(), std::vector<std::string>{}) << "the first package's new image went too";
    EXPECT_EQ(FilesBelow("/fs/rwdata/.Pending/"), std::vector<std::string>{});
    EXPECT_EQ(Marker(), "") << "no pop-up utility after the failure";
    EXPECT_FALSE(Toggled());
    EXPECT_EQ(mmc_get_image_update(), 0);
    EXPECT_FALSE(log.Contains("DOZOZO:: Installing package pkg2.tar.gz"));
    EXPECT_TRUE(log.Contains("DOZOZO:: Failure in installation(25/TIRO_Error)"));
    EXPECT_EQ(StoredSession().install_status_flag, 0);
    // The status of the entry after the failed one still went out before the loop ended.
    EXPECT_EQ(StatusOf(hmi->Drain()), (std::vector<std::string>{"1/4", "2/4", "3/4"}));
}

// An emergency call that stops the walk while a package is left uninstalled: the section counts
// as failed, and what the packages before the call installed no longer waits for activation.
TEST_F(InstallLoop, AnEmergencyCallMidSectionFailsIt) {
    // The call begins at the first space check after the first package is installed: the pop-up
    // utility's; the utility then cannot be extracted, and the voice package after it is never
    // reached.
    MakeSection({{"Voice"}, {"PopUpUtility", MarkingScript("popup")}, {"Voice"}});
    Validate();
    TIRO_SetFreeSpaceHook([this](const char*, uint64_t* bytes) {
        if (root.Exists(PendingRecord(0))) g_eCallActive = 1;
        *bytes = 1ULL << 30;
        return true;
    });
    EXPECT_EQ(tiro_instlprocess_core_installation(Usb()), TIRO_ERROR);
    EXPECT_TRUE(log.Contains("DOZOZO:: pkg0.tar.gz Image Package is installed successfully from the Section"))
        << "the first package installed before the call";
    EXPECT_FALSE(root.Exists("/fs/images/" + Image(2)));
    EXPECT_EQ(NewImages(), std::vector<std::string>{}) << "the first package's new image went too";
    EXPECT_EQ(FilesBelow("/fs/rwdata/.Pending/"), std::vector<std::string>{});
    EXPECT_FALSE(Toggled());
    EXPECT_EQ(mmc_get_image_update(), 0);
    EXPECT_EQ(Stored().Install_flag, 0);
    EXPECT_EQ(StoredSession().install_status_flag, 0);
}

// Packages that are not installed by this run: one filed already counts as installed wherever it
// stands; a mismatched one is passed over, the section still succeeds but is not toggled.
TEST_F(InstallLoop, FiledAndMismatchedPackages) {
    struct Case {
        const char* what;
        std::vector<SectionPackage> packages;
        std::vector<int> filed;      // records filed before the run
        std::vector<int> installed;  // marked installed before the run
        bool allInstalled;           // every package counts as installed: the section is toggled
        int imageFlag;               // the pending record of the package installed now is armed
    };
    const Case cases[] = {
        {"filed, last", {{"Voice"}, {"Voice"}}, {1}, {}, true, 1},
        {"filed, then installed ones only", {{"Voice"}, {"Voice"}, {"Voice"}}, {0}, {1, 2}, true, 0},
        {"VIN mismatch, then one that installs", {{"Voice", "", "", "1ORVO00OTHERVIN99"}, {"Voice"}}, {}, {}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeSection(c.packages);
        Validate();
        for (int i : c.filed) root.WriteFile(Filed(i), "Orvo Part Number = " + Mpn(i) + "\nType = Voice\n");
        for (int i : c.installed) MarkInstalled(i);
        EXPECT_EQ(tiro_instlprocess_core_installation(Usb()), TIRO_OK);
        EXPECT_EQ(log.Contains("Some of the packages not installed successfully - So no toggling."), !c.allInstalled);
        EXPECT_EQ(mmc_get_image_update(), c.imageFlag);
        for (int i : c.filed) EXPECT_FALSE(root.Exists(PendingRecord(i))) << "a filed package is not installed again";
        NextCase();
    }
}

// A failed USB provisioning leaves the provisioning trouble code standing while the module is not
// provisioned, and clears it on a provisioned one.
TEST_F(InstallLoop, FailedProvisioningSetsTheTroubleCodeOfAnUnprovisionedModule) {
    tiro_test::MakeKeyedRawStore(root, [](uint32_t) { return std::array<uint8_t, 16>{}; });
    for (uint8_t provisioned : {0, 1}) {
        SCOPED_TRACE(provisioned ? "provisioned" : "not provisioned");
        auto diag = std::make_unique<PlayedQueue>(TIRO_DIAG_SERVICE);
        ASSERT_EQ(TIRO_Set_ProvFlag(provisioned), FWK_SUCCESS);
        MakeSection({{"Voice"}}, "", UPDATE_TYPE_USB_PROV);
        Validate();
        ASSERT_EQ(tiro_test::Shell("rm -f " + tiro_test::ShellQuote(root.Host(Archive(0)))), 0);
        EXPECT_EQ(tiro_instlprocess_core_installation(Usb()), PKG_DWNLD_PKG_NOT_FOUND);
        const DiagDtcBitMessage bit{4, provisioned ? 0u : 1u};
        const std::vector<PlayedQueue::Msg> sent = diag->Drain();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].id, static_cast<uint32_t>(DIAG_DTC_BIT_REQ));
        EXPECT_EQ(sent[0].payload, Bytes(&bit, sizeof bit));
        diag.reset();
        NextCase();
    }
}

// After a transaction's second phase installed, the list kept as ".old" takes its name back and
// the install session names it so.
TEST_F(InstallLoop, TheKeptListIsRestoredAfterTheSecondPhase) {
    const std::string list = "/fs/images/tiro_cache/install.lst";
    root.WriteFile(list + ".old", "the kept list\n");
    root.WriteFile(list, "the second phase\n");
    MakeSection({{"Voice"}});
    Validate();
    ObjInstall_session->transaction_saved = 1;
    TIRO_SetInstallSessionDirective(list + ".old");
    TIRO_Write_ImmPersist(PERSIST_INSTALL_SESSION);

    EXPECT_EQ(tiro_instlprocess_core_installation(Usb()), TIRO_OK);
    EXPECT_EQ(root.ReadFile(list), "the kept list\n");
    EXPECT_FALSE(root.Exists(list + ".old"));
    const InstallSessionData session = StoredSession();
    EXPECT_STREQ(session.directive_file, list.c_str());
    EXPECT_EQ(session.transaction_saved, 0);
}

}  // namespace
