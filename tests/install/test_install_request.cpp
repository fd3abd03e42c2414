// The installation request as "InstallThread" takes it, on a real framework dispatcher: the resume
// through the medium, the move of downloaded cloud packages, the version validation, the
// installation of a section of real packages, the report to the update manager and the
// post-installation (install cache, HMI completion notice, list renaming, reboot request). The
// medium is the test double; the update manager, the HMI, the Wi-Fi service and the power manager
// are queues the test plays.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/module_state.h"
#include "common/persist.h"
#include "common/tiro_messages.h"
#include "common/tiro_result_codes.h"
#include "install/installer_manager.h"
#include "tests/install/install_section.h"
#include "tests/install/stub_medium.h"

namespace {

using install_test::InstallSection;
using install_test::kFailingScript;
using install_test::MarkingScript;
using install_test::StubMedium;
using tiro_test::main_thread::HandlerDispatcher;
using tiro_test::main_thread::PlayedQueue;
using Msg = PlayedQueue::Msg;

InstallerManager* g_manager = nullptr;
eFwkStatus CallOnInstall(HFWKAPP hApp) { return g_manager->OnInstall(hApp); }

std::string Bytes(const void* data, size_t size) { return std::string(static_cast<const char*>(data), size); }
std::string U32(uint32_t v) { return Bytes(&v, sizeof v); }
std::string Error(int32_t code, int32_t phase, int32_t type) {
    const InstallErrorInfo e{code, phase, type};
    return Bytes(&e, sizeof e);
}

std::vector<uint32_t> Ids(const std::vector<Msg>& msgs) {
    std::vector<uint32_t> ids;
    for (const Msg& m : msgs) ids.push_back(m.id);
    return ids;
}

class InstallRequest : public InstallSection {
protected:
    void SetUp() override {
        InstallSection::SetUp();
        g_manager = &manager;
        manager.m_current_update_type = UPDATE_TYPE_NONE;
        // A case that starts again (NextCase) ends the old dispatcher first: both would run a
        // thread on the one queue name, and the old one's end could take the new one's queue.
        dispatcher.reset();
        pm.reset();
        pm = std::make_unique<PlayedQueue>("PowerManager");
        dispatcher = std::make_unique<HandlerDispatcher>(
            std::vector<_FwkProtocolCallbackHandler>{
                {ETIRO_Manager_InstallRequest, HandlerDispatcher::Recorded<CallOnInstall>}},
            std::vector<std::string>{TIRO_MGR_THREAD_NAME});
    }
    void TearDown() override {
        dispatcher.reset();
        pm.reset();
        g_manager = nullptr;
        InstallSection::TearDown();
    }
    // The request as the update manager sends it, after the download request chose the medium
    // of `type` (a resume finds the type in the update record instead).
    eFwkStatus Request(bool resume, int type = UPDATE_TYPE_USB) {
        if (!resume) manager.GetInstaller(type);
        const uint8_t flag = resume ? 1 : 0;
        return dispatcher->Call(TIRO_MGR_THREAD_NAME, ETIRO_Manager_InstallRequest, &flag, 1);
    }

    StubMedium usbMedium{{0, 1}};
    StubMedium wifiMedium{{4, 5}};
    StubMedium tetherMedium{{3}};
    InstallerManager manager{&usbMedium, &wifiMedium, &tetherMedium};
    std::unique_ptr<PlayedQueue> pm;
    std::unique_ptr<HandlerDispatcher> dispatcher;  // made once the module's queue folder is there
};

// A resume asks the medium first: the stick missing for a package left on it makes the manager
// wait for it, another failure stops the installation; without either the installation resumes
// in vehicle-health mode.
TEST_F(InstallRequest, AResumeAsksTheMediumFirst) {
    struct Case {
        const char* what;
        int medium;
        eFwkStatus result;
        std::vector<uint32_t> toManager;
        std::string lastPayload;
    };
    const Case cases[] = {
        {"the stick is missing", WAIT_FOR_USB, FWK_FAILURE, {ETIRO_Manager_WaitForUSBConnection}, ""},
        {"the medium fails", PKG_COPY_FAILURE, FWK_FAILURE, {ETIRO_Manager_InstallFail}, Error(20, 4, 0)},
        {"resumed", 0, FWK_SUCCESS, {ETIRO_Manager_StartVHM, ETIRO_Manager_InstallSuccess}, std::string(1, '\1')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeSection({{"Voice"}}, "Delay");
        usbMedium.preInstallResult = c.medium;
        usbMedium.Clear();
        Obj_PersistData->update_type = UPDATE_TYPE_USB;
        Obj_PersistData->LST_Parse = 1;
        Obj_PersistData->LST_Validation = 1;

        EXPECT_EQ(Request(true), c.result);
        const std::vector<Msg> toManager = mgr->Drain();
        EXPECT_EQ(Ids(toManager), c.toManager);
        if (!c.lastPayload.empty() && !toManager.empty()) {
            EXPECT_EQ(toManager.back().payload, c.lastPayload);
        }
        EXPECT_EQ(usbMedium.Calls(), (std::vector<std::string>{"Initialize 0", "PreInstallMediumSpecific 1"}));
        // A resume that ran to its end is over: a later update of this process is a fresh one.
        // One that waits for the stick or failed before installing is still to be resumed.
        EXPECT_EQ(data().Resume_flag.load(), c.result != FWK_SUCCESS);
        EXPECT_EQ(Obj_PersistData->LST_Parse, 0);
        EXPECT_EQ(Obj_PersistData->LST_Validation, 0);
        EXPECT_EQ(root.Exists("/fs/images/" + Image(0)), c.result == FWK_SUCCESS);
        NextCase();
    }
}

// Without a medium for the current update type a request does nothing.
TEST_F(InstallRequest, NoCurrentMediumNothingHappens) {
    MakeSection({{"Voice"}});
    EXPECT_EQ(Request(false, UPDATE_TYPE_NONE), FWK_SUCCESS);
    EXPECT_EQ(mgr->DrainIds(), std::vector<uint32_t>{});
    EXPECT_TRUE(root.Exists(Archive(0)));
    EXPECT_FALSE(root.Exists("/fs/images/" + Image(0)));
}

// What follows a successful installation, by the section's options: the result goes to the
// manager, then the HMI hears of the completion (unless silent), the list is renamed (RenameLst)
// and the reboot requested, announced to the HMI unless silent, not at all with Delay.
TEST_F(InstallRequest, TheEndOfASuccessfulInstallationFollowsTheOptions) {
    struct Case {
        const char* what;
        const char* options;
        bool bgMap;
        std::vector<std::string> toHmi;  // statuses "n/m", other messages by id
        std::string completion;          // payload of TIRO_MSG_INSTALLATION_COMPLETED
        bool reboot;
        std::vector<unsigned> pauses;
        bool renamed;
    };
    const Case cases[] = {
        {"plain", "", false, {"1/1", "0xB4", "0xB8"}, U32(0), true, {2, 10}, false},
        {"silent", "SilentInstall", false, {}, "", true, {2}, false},
        {"delay", "Delay", false, {"1/1", "0xB4"}, U32(0), false, {2}, false},
        {"rename", "RenameLst,Delay", false, {"1/1", "0xB4"}, U32(0), false, {2}, true},
        {"a map update to follow", "Delay", true, {"1/1", "0xB4"}, U32(1), false, {2}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeSection({{"Voice"}}, c.options);
        data().BgMap_flag = c.bgMap;
        Obj_PersistData->Copy[0] = 1;

        EXPECT_EQ(Request(false), FWK_SUCCESS);
        const std::vector<Msg> toManager = mgr->Drain();
        ASSERT_EQ(Ids(toManager), std::vector<uint32_t>{ETIRO_Manager_InstallSuccess});
        EXPECT_EQ(toManager[0].payload, std::string(1, '\1')) << "the voice image waits for activation";
        const std::vector<Msg> toHmi = hmi->Drain();
        EXPECT_EQ(StatusOf(toHmi), c.toHmi);
        for (const Msg& m : toHmi) {
            if (m.id == TIRO_MSG_INSTALLATION_COMPLETED) {
                EXPECT_EQ(m.payload, c.completion);
            }
        }
        EXPECT_EQ(pm->DrainIds(), c.reboot ? std::vector<uint32_t>{PM_COLD_REBOOT_CMD} : std::vector<uint32_t>{});
        EXPECT_EQ(pauses, c.pauses);
        EXPECT_EQ(root.Exists(std::string(install_test::kStickList) + ".old"), c.renamed);
        EXPECT_EQ(root.Exists(install_test::kStickList), !c.renamed);
        EXPECT_EQ(Stored().Copy[0], 0) << "the update record is reset";
        EXPECT_EQ(data().TimeRecord->status[0], 0);
        NextCase();
    }
}

// A pop-up utility that meets vehicle-health mode pauses the installation: the manager hears of
// it from the loop, and nothing else follows.
TEST_F(InstallRequest, APopUpUtilityInVehicleHealthModePauses) {
    MakeSection({{"PopUpUtility", MarkingScript("popup")}, {"Voice"}});
    InstallerData::s_inVHMInstaller = true;
    Obj_PersistData->Copy[1] = 1;
    TIRO_Write_ImmPersist(PERSIST_SW_UPDATE);

    EXPECT_EQ(Request(false), FWK_SUCCESS);
    EXPECT_EQ(mgr->DrainIds(), std::vector<uint32_t>{ETIRO_Manager_InVHMModePopup_Utility});
    EXPECT_EQ(Marker(), "popup\n");
    EXPECT_FALSE(InstallerData::s_inVHMInstaller.load());
    EXPECT_EQ(Stored().PostScript_flag[0], 0) << "the pop-up runs again when the installation goes on";
    EXPECT_EQ(Stored().Copy[1], 1) << "no post-installation";
    EXPECT_TRUE(root.Exists(Archive(1)));
    EXPECT_FALSE(root.Exists("/fs/images/" + Image(1)));
    EXPECT_EQ(pm->DrainIds(), std::vector<uint32_t>{});
    EXPECT_EQ(pauses, std::vector<unsigned>{});
}

// A failed installation is reported, its packages leave the install cache and the update record
// is reset, but the HMI hears of no completion, the list keeps its name and no reboot follows.
TEST_F(InstallRequest, AFailedInstallationCleansUpWithoutCompletion) {
    MakeSection({{"Voice"}, {"Voice", kFailingScript}}, "RenameLst");
    Obj_PersistData->Copy[0] = Obj_PersistData->Copy[1] = 1;
    TIRO_Write_ImmPersist(PERSIST_SW_UPDATE);

    EXPECT_EQ(Request(false), FWK_SUCCESS);
    const std::vector<Msg> toManager = mgr->Drain();
    ASSERT_EQ(Ids(toManager), std::vector<uint32_t>{ETIRO_Manager_InstallFail});
    EXPECT_EQ(toManager[0].payload, Error(SCRIPT_INSTALL_ERROR, 2, UPDATE_TYPE_USB));
    EXPECT_EQ(StatusOf(hmi->Drain()), (std::vector<std::string>{"1/2", "2/2"}));
    EXPECT_FALSE(root.Exists(Archive(0)));
    EXPECT_FALSE(root.Exists(Archive(1)));
    const PersistData stored = Stored();
    EXPECT_EQ(std::vector<int>(stored.Copy, stored.Copy + 2), (std::vector<int>{0, 0}));
    EXPECT_EQ(stored.Install_flag, 0);
    EXPECT_TRUE(root.Exists(install_test::kStickList));
    EXPECT_EQ(pm->DrainIds(), std::vector<uint32_t>{});
    EXPECT_EQ(pauses, std::vector<unsigned>{2});
}

// A failed version validation is reported as such and ends the request: no installation, no
// post-installation.
TEST_F(InstallRequest, AFailedValidationEndsTheRequest) {
    MakeSection({{"Voice"}});
    ASSERT_EQ(tiro_test::Shell("rm -f " + tiro_test::ShellQuote(root.Host(Archive(0)))), 0);
    Obj_PersistData->Copy[0] = 1;
    EXPECT_EQ(Request(false), FWK_SUCCESS);
    const std::vector<Msg> toManager = mgr->Drain();
    ASSERT_EQ(Ids(toManager), std::vector<uint32_t>{ETIRO_Manager_InstallFail});
    InstallErrorInfo e;
    memcpy(&e, toManager[0].payload.data(), sizeof e);
    EXPECT_EQ(e.phase, 3);
    EXPECT_EQ(e.update_type, UPDATE_TYPE_USB);
    EXPECT_EQ(pauses, std::vector<unsigned>{});
    EXPECT_EQ(hmi->DrainIds(), std::vector<uint32_t>{});
}

// The packages of a cloud update come from the download cache into the install cache before they
// are checked and installed; the Wi-Fi service hears of each installed package, and a cloud
// update whose manifest is gone is to have its inventory posted.
TEST_F(InstallRequest, CloudPackagesMoveIntoTheInstallCache) {
    MakeSection({{"Voice"}, {"Voice"}}, "Delay");
    for (int i = 0; i < 2; ++i) {
        const std::string from = std::string(TIRO_DOWNLOAD_CACHE) + Name(i);
        ASSERT_EQ(tiro_test::Shell("mv " + tiro_test::ShellQuote(root.Host(Archive(i))) + " " +
                                   tiro_test::ShellQuote(root.Host(from))),
                  0);
        data().set_copy_path(i, from);
    }
    EXPECT_EQ(Request(false, UPDATE_TYPE_WIFI_CU), FWK_SUCCESS);
    EXPECT_EQ(data().get_Update_type(), UPDATE_TYPE_WIFI_CU);
    EXPECT_EQ(mgr->DrainIds(), std::vector<uint32_t>{ETIRO_Manager_InstallSuccess});
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(root.Exists(std::string(TIRO_DOWNLOAD_CACHE) + Name(i)));
        EXPECT_EQ(data().get_copy_path(i), Archive(i));
        EXPECT_TRUE(root.Exists("/fs/images/" + Image(i)));
    }
    EXPECT_EQ(wifiMedium.Calls().front(), "Initialize 5");
    EXPECT_EQ(wifi->DrainIds(), (std::vector<uint32_t>{WIFI_SERVICE_PKG_INSTALLED, WIFI_SERVICE_PKG_INSTALLED}));
    EXPECT_EQ(Stored().ObjSessionStatus.WCU_Success_Post_DIL, 1);
}

}  // namespace
