// The installer manager's table of media: which medium each update type reaches, what the lookup
// leaves as the current update type, and what the medium's acceptance sets in the installer data
// and the update record.
#include <gtest/gtest.h>

#include "channels/tether_installer.h"
#include "channels/wifi_installer.h"
#include "common/persist.h"
#include "core/app_init.h"
#include "install/installer_manager.h"
#include "install/installer_media.h"
#include "install/usb_installer.h"
#include "tests/install/stub_medium.h"
#include "tests/support/sandbox.h"

namespace {

using install_test::StubMedium;

class InstallerTable : public ::testing::Test {
protected:
    void SetUp() override {
        TIRO_CreatePersistData();
        data().set_Update_type(UPDATE_TYPE_NONE);
        data().set_UpdateMode_type(UPDATE_MODE_NONE);
    }
    void TearDown() override {
        data().set_Update_type(UPDATE_TYPE_NONE);
        data().set_UpdateMode_type(UPDATE_MODE_NONE);
    }
    static InstallerData& data() { return *TIRO_Installer::get_dataObj(); }

    tiro_test::SandboxRoot root;
    StubMedium usb{{0, 1}};
    StubMedium wifi{{4, 5}};
    StubMedium tether{{3}};
};

TEST_F(InstallerTable, EachTypeReachesItsMediumOrNone) {
    struct Case {
        int type;
        TIRO_Installer* medium;  // null: no medium, the data keep the previous values
        int mode;
    };
    const Case cases[] = {
        {0, &usb, 3},  {1, &usb, 0},     {2, nullptr, 0},  {3, &tether, 4}, {4, &wifi, 2},
        {5, &wifi, 1}, {6, nullptr, 0},  {11, nullptr, 0}, {-1, nullptr, 0},
    };
    InstallerManager manager(&usb, &wifi, &tether);
    EXPECT_EQ(manager.m_current_update_type, UPDATE_TYPE_NONE);
    EXPECT_EQ(manager.m_installers.size(), 5u);
    int lastType = UPDATE_TYPE_NONE;
    int lastMode = UPDATE_MODE_NONE;
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type));
        EXPECT_EQ(manager.GetInstaller(c.type), c.medium);
        EXPECT_EQ(manager.m_current_update_type, c.type) << "current in every case";
        if (c.medium != nullptr) {
            lastType = c.type;
            lastMode = c.mode;
        }
        EXPECT_EQ(data().get_Update_type(), lastType);
        EXPECT_EQ(data().get_UpdateMode_type(), lastMode);
        if (lastType != UPDATE_TYPE_NONE) {
            EXPECT_EQ(Obj_PersistData->update_type, static_cast<uint32_t>(lastType));
        }
    }
    EXPECT_TRUE(usb.Calls() == (std::vector<std::string>{"Initialize 0", "Initialize 1"}));
    EXPECT_TRUE(tether.Calls() == (std::vector<std::string>{"Initialize 3"}));
}

// A medium that does not take the type answers null: the lookup gives null, the type is current.
TEST_F(InstallerTable, MediumRefusingTheTypeGivesNone) {
    StubMedium usbOnly{{0}};
    InstallerManager manager(&usbOnly, nullptr, nullptr);
    EXPECT_EQ(manager.GetInstaller(1), nullptr);
    EXPECT_EQ(manager.m_current_update_type, 1);
    EXPECT_EQ(data().get_Update_type(), UPDATE_TYPE_NONE);
    EXPECT_EQ(manager.GetInstaller(5), nullptr) << "a key whose medium is not there";
}

// The media of this program as start-up hands them over: the USB medium serves types 0 and 1 as
// one object, the Wi-Fi medium types 5 and 4, the phone-link medium type 3.
TEST_F(InstallerTable, ProgramMedia) {
    TIRO_ConnectSubsystems();
    InstallerManager manager;
    for (int type : {0, 1, 3, 4, 5}) EXPECT_EQ(manager.m_installers.count(type), 1u) << type;
    EXPECT_EQ(manager.m_installers.count(2), 0u);
    ASSERT_NE(TIRO_UsbInstallerMedium(), nullptr);
    EXPECT_EQ(TIRO_UsbInstallerMedium(), TIRO_UsbInstallerMedium()) << "one object for the process";
    for (int type : {0, 1}) {
        EXPECT_EQ(manager.GetInstaller(type), TIRO_UsbInstallerMedium()) << type;
        EXPECT_EQ(data().get_Update_type(), type);
    }
    ASSERT_NE(TIRO_WiFiInstallerMedium(), nullptr);
    for (int type : {5, 4}) {
        EXPECT_EQ(manager.GetInstaller(type), TIRO_WiFiInstallerMedium()) << type;
        EXPECT_EQ(data().get_Update_type(), type);
        EXPECT_EQ(data().get_UpdateMode_type(), type == 5 ? UPDATE_MODE_WIFI_CU : UPDATE_MODE_WIFI_PROV);
    }
    ASSERT_NE(TIRO_TetherInstallerMedium(), nullptr);
    EXPECT_EQ(manager.GetInstaller(3), TIRO_TetherInstallerMedium());
    EXPECT_EQ(manager.m_current_update_type, 3);
    EXPECT_EQ(data().get_Update_type(), 3);
    EXPECT_EQ(data().get_UpdateMode_type(), UPDATE_MODE_TETHER);
    TIRO_SetCloudInstallerMedia(nullptr, nullptr);
}

}  // namespace
