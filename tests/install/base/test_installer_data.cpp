// The installer data and the installer interface's shared behaviour: start values, bounded
// package indexes, list replacement, the base answers of the media operations, and the two
// decisions every medium shares (vehicle-health mode, copying the list to the cache).
#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "common/persist.h"
#include "install/base/installer.h"
#include "install/base/installer_data.h"
#include "tests/support/sandbox.h"

namespace {

// A medium that overrides nothing but what it must; `oneUtility` answers HasOnlyOneUtility.
class BareMedium : public TIRO_Installer {
public:
    int ManifestfilePath(std::string&) override { return 36; }
    TIRO_Installer* Initialize(int) override { return nullptr; }
    uint64_t GetSizeofPkgsToBeInstalled(const std::string&) override { return 0; }
    int HandleDownloadMediaDisconnected() override { return 0; }
    // Read at each call, so a test can switch the answer on one medium between checks.
    bool HasOnlyOneUtility() override { return oneUtility; }
    bool oneUtility = false;
};

// Keeps the process-wide installer data's update type and mode as the test found them.
class SharedDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes before the first use of the persistent records, which this fixture and its tests
        // write through their global pointers.
        TIRO_CreatePersistData();
        TIRORegisterImmediatePersistence(nullptr);
        *ObjInstall_session = InstallSessionData();
        // The object is shared by the process, so the values are kept here and restored in
        // TearDown, even when a test stops early at a failed ASSERT.
        m_type = data().get_Update_type();
        m_mode = data().get_UpdateMode_type();
    }
    void TearDown() override {
        data().set_Update_type(m_type);
        data().set_UpdateMode_type(m_mode);
    }
    static InstallerData& data() { return *TIRO_Installer::get_dataObj(); }

    tiro_test::SandboxRoot root;

private:
    int m_type = UPDATE_TYPE_NONE;
    int m_mode = UPDATE_MODE_NONE;
};

TEST(InstallerData, StartValues) {
    InstallerData d;
    EXPECT_FALSE(d.get_silent_flag());
    EXPECT_FALSE(d.get_transaction_flag());
    EXPECT_FALSE(d.Resume_flag.load());
    EXPECT_EQ(d.Pkg_index, 0);
    // Unlike Pkg_index, which starts at 0, these two start at -1, a value outside the package
    // range 0 to 9.
    EXPECT_EQ(d.VerInfo_index, -1);
    EXPECT_EQ(d.path_index, -1);
    EXPECT_EQ(d.get_Update_type(), UPDATE_TYPE_NONE);
    EXPECT_EQ(d.get_UpdateMode_type(), UPDATE_MODE_NONE);
    EXPECT_TRUE(d.RevokeList.empty());
    EXPECT_FALSE(d.Utility_flag);
    EXPECT_FALSE(d.BgMap_flag);
    ASSERT_NE(d.get_lstObj_pointer(), nullptr);
    // TimeRecord points into the same object, so the checks through it below read time_record
    // itself.
    EXPECT_EQ(d.TimeRecord, &d.time_record);
    for (int i = 0; i < TIRO_MAX_PACKAGES; ++i) {
        EXPECT_EQ(d.VersionINF[i], nullptr);
        EXPECT_EQ(d.TimeRecord->status[i], 0);
        EXPECT_EQ(d.TimeRecord->install_time[i], 0.0);
    }
    EXPECT_EQ(d.TimeRecord->total_time, 0.0);
    EXPECT_NE(TIRO_Installer::get_dataObj(), nullptr) << "created by the static initialisation";
}

// Every indexed setter and getter: an index outside 0..9 writes nothing anywhere and reads "".
TEST(InstallerData, PackageIndexesAreBounded) {
    using Set = void (InstallerData::*)(int, const std::string&);
    using Get = std::string (InstallerData::*)(int) const;
    // Pairs each setter with its getter through member pointers, so the same checks run on all
    // four arrays. A new indexed pair needs only a row in the table, and its array a place in the
    // joined check below.
    struct Table {
        const char* name;
        Set set;
        Get get;
    };
    const Table tables[] = {
        {"source_path", &InstallerData::set_source_path, &InstallerData::get_source_path},
        {"lst_path", &InstallerData::set_lst_path, &InstallerData::get_lst_path},
        {"copy_to_cache", &InstallerData::set_copy_path, &InstallerData::get_copy_path},
        {"packagename", &InstallerData::set_packagename, &InstallerData::get_packagename},
    };
    for (const Table& t : tables) {
        SCOPED_TRACE(t.name);
        // A new object for each row, so values written for one pair cannot hide or cause a failure
        // in the next.
        InstallerData d;
        // Covers both neighbours of the valid range, -1 and 10, and the extremes of int.
        for (int bad : {-1, TIRO_MAX_PACKAGES, TIRO_MAX_PACKAGES + 1, INT_MIN, INT_MAX}) {
            (d.*t.set)(bad, "outside");
            EXPECT_EQ((d.*t.get)(bad), "");
        }
        for (int i = 0; i < TIRO_MAX_PACKAGES; ++i) {
            EXPECT_EQ((d.*t.get)(i), "") << "a bad index wrote entry " << i;
            // The joined text is empty only if all four entries are. This also catches a setter
            // that wrote to an array other than its own, which its getter would not show.
            EXPECT_EQ(d.source_path[i] + d.lst_path[i] + d.copy_to_cache[i] + d.packagename[i], "");
        }
        (d.*t.set)(0, "first");
        (d.*t.set)(TIRO_MAX_PACKAGES - 1, "last");
        EXPECT_EQ((d.*t.get)(0), "first");
        EXPECT_EQ((d.*t.get)(TIRO_MAX_PACKAGES - 1), "last");
    }
}

TEST(InstallerData, NewListLeavesThePreviousOneUsable) {
    InstallerData d;
    TIRO_Lst* old = d.get_lstObj_pointer();
    // Gives the old list a current section, so that it can be told from an empty list after the
    // replacement.
    ASSERT_NE(old->new_section(LST_ALL), nullptr);
    old->set_Section_version_value(LST_ALL);
    // Takes no argument: it puts a new list in place of the current one. The old list must stay
    // allocated, since the pointer taken above is still read below.
    d.set_lstObj_pointer();
    TIRO_Lst* fresh = d.get_lstObj_pointer();
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, old);
    EXPECT_EQ(fresh->current_section(), nullptr) << "the new list is empty";
    EXPECT_NE(old->current_section(), nullptr) << "a holder of the old list still reads it";
}

TEST(InstallerInterface, BaseAnswersCannotStartADownload) {
    BareMedium m;
    std::string path = "/x";
    // This 36 and the -2 of the next check are the answers that stop a download; the other
    // operations called here answer 0.
    EXPECT_EQ(m.validate_available_space(), 36);
    EXPECT_EQ(m.PreDownloadMediumSpecific(), -2);
    EXPECT_EQ(m.SendStatusFileToCloud("/fs/images/tiro_cache/status.txt"), 0);
    EXPECT_EQ(m.DownloadPackages(), 0);
    EXPECT_EQ(m.PreInstallMediumSpecific(true), 0);
    EXPECT_EQ(m.CopyLSTToCache(path), 0);
    // The base copy leaves the caller's path as it was.
    EXPECT_EQ(path, "/x");
    EXPECT_FALSE(m.m_bBootLoaderCopied);
    EXPECT_FALSE(m.m_bImageInstalled);
    EXPECT_FALSE(m.m_bAll_pckgs_installed);
    EXPECT_FALSE(m.m_bResourcesReleased.load());
    EXPECT_EQ(m.Map_Index, 0);
    EXPECT_EQ(m.NavIndex, 0);
}

TEST_F(SharedDataTest, TypeAndModeOfAnAcceptedType) {
    struct Case {
        int type;
        int mode;
    };
    // Pairs of type and mode; type 3, for example, gives mode 4. Type 2 is absent because it has
    // no mode, as the last loop checks.
    const Case cases[] = {{0, 3}, {1, 0}, {3, 4}, {4, 2}, {5, 1}};
    BareMedium m;
    for (const Case& c : cases) {
        EXPECT_EQ(TIRO_UpdateModeForType(c.type), c.mode) << c.type;
        // Returns the medium it was called on. The type must then be found both in the installer
        // data and in the persistent record, and the mode in the installer data.
        EXPECT_EQ(m.SetUpdateTypeAndMode(c.type), &m);
        EXPECT_EQ(data().get_Update_type(), c.type);
        EXPECT_EQ(data().get_UpdateMode_type(), c.mode);
        EXPECT_EQ(Obj_PersistData->update_type, static_cast<uint32_t>(c.type));
    }
    // Only the mapping is asked here, so these types are never set in the shared data.
    for (int other : {2, 6, 11, -1}) EXPECT_EQ(TIRO_UpdateModeForType(other), UPDATE_MODE_NONE) << other;
}

TEST_F(SharedDataTest, VehicleHealthModeNeverForThePhoneLinkNorASingleUtility) {
    BareMedium m;
    for (int type : {0, 1, 2, 3, 4, 5, 11}) {
        for (bool oneUtility : {false, true}) {
            // Set directly, without SetUpdateTypeAndMode, so that types without a mode, such as 2
            // and 11, can be tried too.
            data().set_Update_type(type);
            m.oneUtility = oneUtility;
            // Types 0, 1, 4 and 5 start the mode unless the medium has only one utility. Type 3
            // gives false for both answers.
            const bool expected = !oneUtility && (type == 0 || type == 1 || type == 4 || type == 5);
            EXPECT_EQ(m.isVHMToBeStarted(), expected) << "type " << type << " one utility " << oneUtility;
        }
    }
}

TEST_F(SharedDataTest, ListGoesToTheCacheOnlyForAUsbFirstPhase) {
    struct Case {
        int type;
        uint8_t completed;    // install session byte 0
        uint8_t transaction;  // install session byte 1
        uint8_t copied;       // Copy_to_cache_flag
        bool expected;
    };
    // Only types 0 and 1 can give true, and a saved transaction rules them out. The copied flag
    // counts only while the completed byte is 0: {0, 1, 0, 1} gives true, but {0, 0, 0, 1} gives
    // false.
    const Case cases[] = {
        {0, 0, 0, 0, true},  {1, 0, 0, 0, true},   {0, 1, 0, 1, true},  {0, 0, 0, 1, false},
        {0, 1, 1, 0, false}, {1, 0, 1, 0, false},  {3, 0, 0, 0, false}, {4, 1, 0, 0, false},
        {5, 0, 0, 0, false}, {11, 0, 0, 0, false},
    };
    BareMedium m;
    for (const Case& c : cases) {
        // Every input of the decision is set anew in each round, so no case depends on the one
        // before it.
        data().set_Update_type(c.type);
        ObjInstall_session->install_status_flag = c.completed;
        ObjInstall_session->transaction_saved = c.transaction;
        Obj_PersistData->Copy_to_cache_flag = c.copied;
        EXPECT_EQ(m.isLSTToBeCopiedToCache(), c.expected)
            << "type " << c.type << " completed " << int(c.completed) << " transaction " << int(c.transaction)
            << " copied " << int(c.copied);
    }
}

}  // namespace
