// A section of real packages for the installation tests: a package list on a sandbox stick,
// parsed by the USB medium, and beside it in the install cache the packages it names, signed with
// the throwaway test PKI and packed with tar (the package maker of tools/test_pki). The module's
// partitions are the image files of the partition library, the tools the installers start are the
// stand-ins, and the peers the installation talks to are queues the test plays.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/command_utils.h"
#include "common/module_state.h"
#include "common/msgq.h"
#include "common/persist.h"
#include "common/tiro_messages.h"
#include "common/vhm_notices.h"
#include "install/base/installer.h"
#include "install/base/revoke_list.h"
#include "install/usb_installer.h"
#include "packages/manifest_selection.h"
#include "packages/version_extract.h"
#include "packages/version_inf.h"
#include "platform/mmcfg.h"
#include "tests/support/handler_dispatcher.h"
#include "tests/install/installer_fixture.h"
#include "tests/support/kept_records.h"
#include "tests/support/sandbox.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/test_pki.h"
#include "tools/standins/standins.h"
#include "tools/test_pki/usb_update.h"

namespace install_test {

using tiro_test::main_thread::PlayedQueue;

inline const char* const kMount = "/fs/usb0/";
inline const char* const kStickList = "/fs/usb0/install.lst";
inline const char* const kVehicleVin = "1ORVO00TESTVIN017";
inline const char* const kPassivePartition = "/dev/hd0t178";  // as the installer fixture sets it

// Scripts of the packages: one that appends "<what>" to "utility_marker" beside itself, and one
// that fails.
inline std::string MarkingScript(const std::string& what) {
    return "#!/bin/sh\necho \"" + what + "\" >> \"$(dirname \"$0\")/utility_marker\"\n";
}
inline const std::string kFailingScript = "#!/bin/sh\nexit 3\n";

// One package of the section.
struct SectionPackage {
    SectionPackage(const char* type_ = "Voice", std::string pre = "", std::string post = "", std::string vin_ = "")
        : type(type_), preScript(std::move(pre)), postScript(std::move(post)), vin(std::move(vin_)) {}
    std::string type;        // "Application", "Voice", "Utility", "PopUpUtility"
    std::string preScript;   // script text; "" none
    std::string postScript;  // script text; "" none
    std::string vin;         // the record's VIN; "" any vehicle
};

// The installer fixture's module, with the session records reset, the vehicle's VIN, the stick
// mounted, the pauses of the reboot path recorded instead of slept and the peer queues played.
class InstallSection : public InstallerFixture {
protected:
    void SetUp() override {
        InstallerFixture::SetUp();  // queues and records live below "/var", which it renews
        TIRO_CloseMcHandle();       // every queue row opens afresh, to the queues of this sandbox
        *ObjInstall_session = InstallSessionData();
        for (int32_t i : {PERSIST_SW_UPDATE, PERSIST_TRANSACTION_SESSION, PERSIST_INSTALL_SESSION})
            TIRO_Write_ImmPersist(i);
        TIRO_SetVin(kVehicleVin);
        TIRO_SetUsbMedium({kMount, ""});
        InstallerData::s_inVHMInstaller = false;
        TIRO_Installer::m_bYetToActivate_flag = false;
        data().Resume_flag = false;
        data().set_transaction_flag(false);
        data().Utility_flag = false;
        data().BgMap_flag = false;
        *data().TimeRecord = InstallerData::InstallTimeRecord();
        for (const char* dir : {"/fs/images/tiro_cache", "/fs/usb0/Lumo"}) root.MakeDir(dir);
        TIRO_SetPauseHook([this](unsigned seconds) { pauses.push_back(seconds); });
        TIRO_LoadRevokeLists(&data());
        mgr = std::make_unique<PlayedQueue>(TIRO_MGR_THREAD_NAME);
        hmi = std::make_unique<PlayedQueue>("HMI_MID");
        wifi = std::make_unique<PlayedQueue>("WIFI_MID");
    }
    void TearDown() override {
        ResetSection();
        InstallerFixture::TearDown();
    }
    // A fresh module for the next case of a table (the log capture goes on).
    void NextCase() {
        ResetSection();
        TIRO_SetFreeSpaceHook(nullptr);
        g_eCallActive = 0;
        ASSERT_EQ(tiro_test::Shell("rm -rf " + ShellQuote(root.Host("/fs/usb0"))), 0);
        log.Clear();
        pauses.clear();
        SetUp();
    }
    void ResetSection() {
        wifi.reset();
        hmi.reset();
        mgr.reset();
        TIRO_SetPauseHook(nullptr);
        TIRO_CloseMcHandle();
        InstallerData::s_inVHMInstaller = false;
        TIRO_Installer::m_bYetToActivate_flag = false;
        data().RevokeList.clear();
        for (TIRO_VersionINF*& r : data().VersionINF) {
            delete r;  // the version validation's own records
            r = nullptr;
        }
        data().get_lstObj_pointer()->Reset_Lst_Sections();
        data().set_Update_type(UPDATE_TYPE_NONE);
        data().set_UpdateMode_type(UPDATE_MODE_NONE);
        data().Resume_flag = false;
        data().Utility_flag = false;
        data().BgMap_flag = false;
        TIRO_SetUsbMedium({});
        TIRO_SetVin("");
    }
    static TIRO_Installer* Usb() { return TIRO_UsbInstallerMedium(); }

    static std::string Name(int i) { return "pkg" + std::to_string(i) + ".tar.gz"; }
    static std::string Archive(int i) { return std::string(TIRO_INSTALL_CACHE) + Name(i); }
    static std::string Mpn(int i) { return "LOOP-14C00" + std::to_string(i) + "-AB"; }
    static std::string Image(int i) { return "voice" + std::to_string(i) + "_new.img"; }
    static std::string Filed(int i) { return "/fs/rwdata/.Version/" + Mpn(i) + "_Version.inf"; }
    static std::string PendingRecord(int i) { return "/fs/rwdata/.Pending/" + Mpn(i) + "_Version.inf"; }

    // The list on the stick with `options`, parsed by the USB medium for update type `type`, and
    // the packages it names in the install cache (where the copy step leaves them).
    void MakeSection(const std::vector<SectionPackage>& packages, const std::string& options = "",
                     int type = UPDATE_TYPE_USB) {
        std::string list = "[KORAGen3.0_ALL]\n";
        for (size_t i = 0; i < packages.size(); ++i) {
            const std::string n = std::to_string(i + 1);
            list += "Item" + n + " = " + packages[i].type + "\nOpen" + n + " = Lumo/" + Name(static_cast<int>(i)) + "\n";
        }
        if (!options.empty()) list += "Options = " + options + "\n";
        // A provisioning stick carries its list under the vehicle's VIN.
        root.WriteFile(type == UPDATE_TYPE_USB_PROV ? std::string(kMount) + kVehicleVin + ".lst" : kStickList, list);
        ASSERT_NE(Usb()->Initialize(type), nullptr);
        std::string listPath;
        ASSERT_EQ(Usb()->ManifestfilePath(listPath), 0);
        ASSERT_EQ(ParseManifestfile(Usb(), listPath, false), 0);
        ASSERT_EQ(data().get_copy_path(0), Archive(0));
        for (size_t i = 0; i < packages.size(); ++i) MakePackage(static_cast<int>(i), packages[i]);
        count = static_cast<int>(packages.size());
    }
    void MakePackage(int i, const SectionPackage& p) {
        tiro_tools::SignedPackage package;
        package.partNumber = Mpn(i);
        package.type = p.type;
        if (p.type == "Application") {
            package.saveLocation = "/fs/mp/";
            package.files = {{"apps.tar.gz", 64 * 1024, ""}, {"QNX-IFS", 4096, ""}, {"MLO", 1024, ""}};
        } else if (p.type.find("Utility") != std::string::npos) {
            package.saveLocation = "/tmp/";
        } else {
            package.saveLocation = "/fs/images/";
            package.files = {{Image(i), 8192, ""}};
        }
        install_test::AddVinAndScripts(package, i, p.vin, p.preScript, p.postScript);
        tiro_tools::MakeSignedPackage(package, root.Host("/var/stage"), root.Host(Archive(i)),
                                      tiro_test::TestPki::Get().prodSigner, static_cast<uint32_t>(i + 1));
    }
    // The version validation of the installation request.
    void Validate() { ASSERT_EQ(tiro_instlprocess_valdiate_version(Usb()), 0); }

    // Package marks and step flags as a restart would read them back.
    static PersistData Stored() {
        const PersistData live = *Obj_PersistData;
        *Obj_PersistData = PersistData();
        EXPECT_EQ(TIRO_ReadPersistedRecord(PERSIST_SW_UPDATE), FWK_SUCCESS);
        const PersistData stored = *Obj_PersistData;
        *Obj_PersistData = live;
        return stored;
    }
    static InstallSessionData StoredSession() {
        const InstallSessionData live = *ObjInstall_session;
        *ObjInstall_session = InstallSessionData();
        EXPECT_EQ(TIRO_ReadPersistedRecord(PERSIST_INSTALL_SESSION), FWK_SUCCESS);
        const InstallSessionData stored = *ObjInstall_session;
        *ObjInstall_session = live;
        return stored;
    }
    static void MarkInstalled(int i) {
        Obj_PersistData->PostScript_flag[i] = 1;
        TIRO_Write_ImmPersist(PERSIST_SW_UPDATE);
    }
    std::vector<std::string> NewImages() {
        std::vector<std::string> out;
        for (const std::string& f : FilesBelow("/fs/images/")) {
            if (f.find('/', std::strlen("/fs/images/")) == std::string::npos && f.size() > 8 &&
                f.compare(f.size() - 8, 8, "_new.img") == 0)
                out.push_back(f);
        }
        return out;
    }
    bool Toggled() const { return root.ReadFile("/var/mmcfg/toggle").find('1') == 0; }
    std::string Marker() const { return root.ReadFile("/tmp/utility_marker"); }
    // The package numbers of the HMI's status messages ("1/3"), and the ids of every other message.
    static std::vector<std::string> StatusOf(const std::vector<PlayedQueue::Msg>& msgs) {
        std::vector<std::string> out;
        for (const PlayedQueue::Msg& m : msgs) {
            if (m.id == TIRO_MSG_UPDATE_STATUS && m.payload.size() == 202) {
                out.push_back(std::to_string(static_cast<uint8_t>(m.payload[0])) + "/" +
                              std::to_string(static_cast<uint8_t>(m.payload[1])));
            } else {
                out.push_back("0x" + ToHex(m.id));
            }
        }
        return out;
    }
    static std::string ToHex(uint32_t v) {
        char text[16];
        snprintf(text, sizeof text, "%X", v);
        return text;
    }

    tiro_test::KeptRecords kept;
    std::vector<unsigned> pauses;
    int count = 0;
    std::unique_ptr<PlayedQueue> mgr, hmi, wifi;
};

}  // namespace install_test
