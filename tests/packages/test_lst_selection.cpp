// Section selection, vehicle conditions, Include merge, per-package paths and the change
// detection of the USB list.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "common/module_state.h"
#include "common/persist.h"
#include "install/base/installer.h"
#include "install/base/installer_data.h"
#include "packages/lst_include.h"
#include "packages/lst_reader.h"
#include "packages/manifest_selection.h"
#include "tests/support/kept_records.h"
#include "tests/support/sandbox.h"

namespace {

// Drives the list parse against files in a sandbox and calls some of its steps alone. ParseList
// writes a list, TIRO_ParseLSTFile gets the path from a stub installer, and the tests read the
// outcome from the return code and the installer data object. That object and the VIN outlive a
// test, so the Selection fixture sets them up before it and clears the VIN and the sections after
// it. The condition check and the path building are called directly with their own data. The
// change detection tests compare a list on a stick with a cached one and look at what is left in
// the cache.
const char* const kList = "/tmp/install.lst";

// An installer medium whose list is a file of the sandbox.
class ListInstaller : public TIRO_Installer {
public:
    explicit ListInstaller(std::string path) : m_path(std::move(path)) {}
    int ManifestfilePath(std::string& path) override {
        // Empties the shared section list first, so that a second ParseList in one test does not
        // start with the sections of the first.
        get_dataObj()->get_lstObj_pointer()->Reset_Lst_Sections();
        path = m_path;
        return 0;
    }
    TIRO_Installer* Initialize(int type) override {
        get_dataObj()->set_Update_type(type);
        return this;
    }
    uint64_t GetSizeofPkgsToBeInstalled(const std::string&) override { return 0; }
    int HandleDownloadMediaDisconnected() override { return 0; }
    // Copies nothing: it counts the calls and returns copyResult, so a test can see both whether
    // the parse asked for a copy and what it does with a failure code.
    int CopyLSTToCache(std::string&) override {
        ++copies;
        return copyResult;
    }
    int copies = 0;
    int copyResult = 0;

private:
    std::string m_path;
};

class Selection : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty VIN stands for "none received yet"; a test that needs one sets it before it
        // parses.
        TIRO_SetVin("");
        data().set_Update_type(UPDATE_TYPE_WIFI_CU);  // no copy to the cache
        data().set_UpdateMode_type(UPDATE_MODE_WIFI_CU);
    }
    void TearDown() override {
        TIRO_SetVin("");
        data().get_lstObj_pointer()->Reset_Lst_Sections();
    }
    static InstallerData& data() { return *TIRO_Installer::get_dataObj(); }
    // The file has to be written before the parse, because the installer only hands over its path.
    // The return value is the parse's own code, 0 when a section was selected and its conditions
    // hold.
    int32_t ParseList(const std::string& content) {
        root.WriteFile(kList, content);
        return TIRO_ParseLSTFile(&installer, false);
    }
    // Points into the shared list, which the next ParseList resets, so fetch it again after each
    // parse.
    TIRO_Section_tag* selected() { return data().get_lstObj_pointer()->current_section(); }

    tiro_test::SandboxRoot root;
    ListInstaller installer{kList};
};

// The name with three numbers makes the second section a Build_No, which is preferred to ALL, and
// its VIN condition equals the VIN set here. Its two Open lines give the count of 2, and the cloud
// form keeps what follows the last slash: Lumo/maps/map1.tar.gz becomes map1.tar.gz in the cache
// directory.
TEST_F(Selection, WorkedExampleSelectsBuildNo) {
    TIRO_SetVin("1FTEW1E50KFA12345");
    EXPECT_EQ(ParseList("[KORAGen3.0_ALL]\nItem1 = Application image\nOpen1 = Lumo\\apps\\app.tar.gz\n"
                        "Options = AutoInstall , SilentInstall\n[KORAGen3.0_17.4.1,VIN=1FTEW1E50KFA12345]\n"
                        "Open1 = Lumo/maps/map1.tar.gz\nKey1 = k\nIV1 = v\nOpen2 = Lumo/maps/map2.tar.gz\n"),
              0);
    EXPECT_EQ(data().get_lstObj_pointer()->get_Section_version_value(), static_cast<uint32_t>(LST_Build_No));
    EXPECT_EQ(data().Pkg_count, 2);
    EXPECT_FALSE(data().get_silent_flag());  // the silent option is the ALL section's
    EXPECT_EQ(data().get_copy_path(0), "/fs/images/tiro_cache/map1.tar.gz");
    // Package indexes start at 0, so index 1 is Open2.
    EXPECT_EQ(data().get_packagename(1), "map2.tar.gz");
}

TEST_F(Selection, PreferenceOrderAndNoApplicableSection) {
    struct Case {
        const char* content;
        int32_t result;
        uint32_t type;
    };
    // The form of the name decides, not the place in the file: the first row lists ALL, then A_B,
    // then 1.2.3, and the A_B section wins as ImageVersion. A single number such as 17 is a
    // Minor_No and is passed over even when ALL is the alternative. Codes: 2 no section, 3 none
    // applicable, 4 unsafe path, 5 no usable Open1.
    const Case cases[] = {
        {"[KORAGen3.0_ALL]\nOpen1 = a\n[KORAGen3.0_A_B]\nOpen1 = i\n[KORAGen3.0_1.2.3]\nOpen1 = b\n", 0, LST_ImageVersion},
        {"[KORAGen3.0_ALL]\nOpen1 = a\n[KORAGen3.0_1.2.3]\nOpen1 = b\n", 0, LST_Build_No},
        {"[KORAGen3.0_ALL]\nOpen1 = a\n[KORAGen3.0_17]\nOpen1 = m\n", 0, LST_ALL},
        // No applicable section: the type stays that of the last section read.
        {"[KORAGen3.0_17]\nOpen1 = m\n[KORAGen3.0_ALL.x]\nOpen1 = n\n", 3, LST_Minor_No},
        {"[KORAGen3.0_ALL]\nItem1 = x\nKey1 = k\n", 5, LST_ALL},                     // no Open1
        {"[KORAGen3.0_ALL]\nOpen1 =\nOptions = x\n", 5, LST_ALL},                      // empty Open1
        {"[KORAGen3.0_ALL]\nOpen1 = a b\n", 4, LST_ALL},                               // last section
        {"[KORAGen3.0_ALL]\nOpen1 = a b\n[KORAGen3.0_1.2.3]\nOpen1 = b\n", 4, LST_ALL},  // reader stops
        {"; nothing\n", 2, LST_None},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseList(c.content), c.result) << c.content;
        // The type is checked on failing rows too. The last row must give LST_None although the
        // row before it left LST_ALL in the same shared list.
        EXPECT_EQ(data().get_lstObj_pointer()->get_Section_version_value(), c.type) << c.content;
    }
}

// Calls the check with the module's ESN and the vehicle's VIN as arguments, so neither a store nor
// a received VIN is needed. An empty condition accepts any value. When several checks fail one
// code is returned: 8 (VIN) wins over 7 (ESN), and 7 wins over 4 (unsafe path).
TEST(SectionConditions, EsnVinAndUnsafePaths) {
    struct Case {
        const char* esn;
        const char* vin;
        bool malicious;
        const char* moduleEsn;
        const char* vehicleVin;
        int32_t result;
    };
    const Case cases[] = {
        {"", "", false, "", "", 0},                            // no conditions: any module, no VIN yet
        {"", "", false, "AB12CD34", "1FT", 0},
        {"AB12CD34", "1FT", false, "AB12CD34", "1FT", 0},      // both match
        {"", "1FT", false, "", "", 8},                         // VIN asked, none received yet
        {"AB12CD34", "", false, "", "", 7},                    // ESN asked, store unreadable
        {"ab12cd34", "", false, "AB12CD34", "", 7},            // case counts
        {"AB12CD3", "", false, "AB12CD34", "", 7},             // length counts
        {"AB12CD34", "1FX", false, "XX", "1FT", 8},            // both wrong: the VIN's is last
        {"AB12CD34", "1FT", true, "AB12CD34", "1FT", 4},       // unsafe path, conditions met
        {"XX", "1FT", true, "AB12CD34", "1FT", 7},             // unsafe path and wrong ESN
    };
    for (const Case& c : cases) {
        // A new section for each row, so that no condition or flag of the row before is left in
        // it.
        TIRO_Section_tag s;
        s.ESN = c.esn;
        s.VIN = c.vin;
        s.Malicious_flag = c.malicious ? 1 : 0;
        EXPECT_EQ(tiro_check_section(s, c.moduleEsn, c.vehicleVin), c.result)
            << c.esn << "/" << c.vin << "/" << c.malicious;
    }
}

// The same list is parsed with no VIN, with the VIN it asks for and with one that differs in the
// last digit. The final list has no VIN condition, so the wrong VIN still set at that point plays
// no part in its result 7.
TEST_F(Selection, VinAndEsnThroughTheParse) {
    const std::string list = "[KORAGen3.0_ALL,VIN=1FTEW1E50KFA12345]\nOpen1 = a.tar.gz\n";
    EXPECT_EQ(ParseList(list), 8);  // no VIN received yet
    TIRO_SetVin("1FTEW1E50KFA12345");
    EXPECT_EQ(ParseList(list), 0);
    TIRO_SetVin("1FTEW1E50KFA12346");
    EXPECT_EQ(ParseList(list), 8);
    // The sandbox has no provisioning store: the module's ESN is empty.
    EXPECT_EQ(ParseList("[KORAGen3.0_ALL,ESN=AB12CD34]\nOpen1 = a.tar.gz\n"), 7);
}

TEST_F(Selection, SilentAndTransactionFlagsDoNotCarryOver) {
    // Set by hand, since the list below has no Transaction option: the flag can only be false
    // afterwards if the parse clears it.
    data().set_transaction_flag(true);
    EXPECT_EQ(ParseList("[KORAGen3.0_ALL]\nOpen1 = a.tar.gz\nOptions = SilentInstall\n"), 0);
    EXPECT_TRUE(data().get_silent_flag());
    EXPECT_FALSE(data().get_transaction_flag());
    EXPECT_EQ(ParseList("[KORAGen3.0_ALL]\nOpen1 = a.tar.gz\nOptions = AutoInstall\n"), 0);
    EXPECT_FALSE(data().get_silent_flag());
    // A failing list clears them too.
    data().set_silent_flag(1);
    EXPECT_EQ(ParseList("; nothing\n"), 2);
    EXPECT_FALSE(data().get_silent_flag());
}

TEST_F(Selection, UsbListIsCopiedToTheCacheWhenTheMediumAsks) {
    // Replaces the cloud type from SetUp, under which the parse does not ask for the copy.
    data().set_Update_type(UPDATE_TYPE_USB);
    EXPECT_EQ(ParseList("[KORAGen3.0_ALL]\nOpen1 = Lumo\\pkg1.tar.gz\n"), 0);
    EXPECT_EQ(installer.copies, 1);
    installer.copyResult = 36;
    // The code of a failed copy becomes the result of the parse, although the list itself is
    // valid.
    EXPECT_EQ(ParseList("[KORAGen3.0_ALL]\nOpen1 = Lumo\\pkg1.tar.gz\n"), 36);
    // copyResult is still 36, so the result 0 and the unchanged count of 2 both show that a
    // tethered update does not ask for the copy.
    data().set_Update_type(UPDATE_TYPE_TETHER);
    EXPECT_EQ(ParseList("[KORAGen3.0_ALL]\nOpen1 = Lumo\\pkg1.tar.gz\n"), 0);
    EXPECT_EQ(installer.copies, 2);
}

// Uses its own InstallerData objects instead of the shared one, and builds the paths of one parsed
// list under three update types.
TEST(PackagePaths, UsbAndCloudForms) {
    tiro_test::SandboxRoot root;
    InstallerData data;
    TIRO_Lst& list = *data.get_lstObj_pointer();
    root.WriteFile(kList,
                   "[KORAGen3.0_ALL]\nOpen1 = Lumo\\pkg1.tar.gz\nOpen2 = Lumo\\maps\\map.tar.gz\nOpen3 = top.tar.gz\n"
                   "Open4 = http://h/d/e/f.tar.gz\n");
    ASSERT_EQ(TIRO_ParseAllSections(list, kList), 0);
    // The paths are built from the selected section, so reading the list is not enough: the
    // selection has to come before the first tiro_build_package_paths.
    ASSERT_EQ(tiro_select_section(list), 0);

    data.set_Update_type(UPDATE_TYPE_USB);
    // For USB, Lumo\pkg1.tar.gz first becomes Lumo/pkg1.tar.gz. The mount point in front of that
    // gives the source path, and the part after the first slash, put behind the install cache
    // directory, gives the copy path.
    tiro_build_package_paths(data, list, "/fs/usb0/");
    EXPECT_EQ(data.get_lst_path(0), "Lumo/pkg1.tar.gz");
    EXPECT_EQ(data.get_packagename(0), "pkg1.tar.gz");
    EXPECT_EQ(data.get_source_path(0), "/fs/usb0/Lumo/pkg1.tar.gz");
    EXPECT_EQ(data.get_copy_path(0), "/fs/images/tiro_installcache/pkg1.tar.gz");
    EXPECT_EQ(data.get_packagename(1), "maps/map.tar.gz");  // cut at the first slash
    // Without a slash there is nothing to cut, and the whole entry is the package name.
    EXPECT_EQ(data.get_packagename(2), "top.tar.gz");

    InstallerData cloud;
    cloud.set_Update_type(UPDATE_TYPE_WIFI_CU);
    tiro_build_package_paths(cloud, list, "/fs/usb0/");
    EXPECT_EQ(cloud.get_lst_path(1), "Lumo\\maps\\map.tar.gz");  // no backslash replacement
    EXPECT_EQ(cloud.get_packagename(3), "f.tar.gz");
    EXPECT_EQ(cloud.get_copy_path(3), "/fs/images/tiro_cache/f.tar.gz");
    // The mount point is passed here as well, but a cloud package gets no source path.
    EXPECT_TRUE(cloud.get_source_path(3).empty());

    InstallerData none;  // update type 11: nothing is filled
    tiro_build_package_paths(none, list, "/fs/usb0/");
    EXPECT_TRUE(none.get_copy_path(0).empty());
}

// There are ten package slots, 0 to 9. A setter with another index stores nothing and a getter
// returns an empty string, so callers get no error to check.
TEST(InstallerDataIndex, OutOfRangeIndexesAreRefused) {
    InstallerData data;
    data.set_copy_path(10, "x");
    data.set_packagename(-1, "x");
    data.set_source_path(99, "x");
    EXPECT_EQ(data.get_copy_path(10), "");
    EXPECT_EQ(data.get_packagename(-1), "");
    // 9 is the last valid index; together with the refused 10 it pins the upper limit.
    data.set_copy_path(9, "y");
    EXPECT_EQ(data.get_copy_path(9), "y");
}

// Include merge: Item and Open of the included sections follow the preferred section's.
TEST_F(Selection, IncludeMergeAppendsInOrder) {
    // The ImageVersion section is selected with 1 entry; the Build_No section adds 2 and ALL adds
    // 1, which makes 4. The preferred section has no Include option itself: the option of the
    // section to be added is what counts.
    EXPECT_EQ(ParseList("[KORAGen3.0_A_B]\nItem1 = img\nOpen1 = i.tar.gz\nOptions = AutoInstall\n"
                        "[KORAGen3.0_1.2.3]\nItem1 = bld\nOpen1 = b1.tar.gz\nKey1 = k\nOpen2 = b2.tar.gz\nOptions = Include\n"
                        "[KORAGen3.0_ALL]\nOpen1 = a1.tar.gz\nOptions = Include\n"),
              0);
    TIRO_Section_tag* s = selected();
    // ASSERT rather than EXPECT, because the lines below dereference the pointer.
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Entry_count, 4);
    EXPECT_EQ(s->Open[1], "b1.tar.gz");
    EXPECT_EQ(s->Item[1], "bld");
    EXPECT_EQ(s->Open[2], "b2.tar.gz");
    EXPECT_EQ(s->Open[3], "a1.tar.gz");
    // Key1 belongs to b1.tar.gz, which is now at index 1.
    EXPECT_TRUE(s->Key[1].empty());  // keys are not carried over
    EXPECT_EQ(data().Pkg_count, 1);  // counted before the merge
    // Index 3 exists only after the merge, so a path there shows that the paths are built from the
    // merged section, although Pkg_count still says 1.
    EXPECT_EQ(data().get_copy_path(3), "/fs/images/tiro_cache/a1.tar.gz");
}

// ALL carries Delay but not Include, so it stays out and the selected section keeps its single
// entry.
TEST_F(Selection, IncludeWithoutIncludeOptionAppendsNothing) {
    EXPECT_EQ(ParseList("[KORAGen3.0_1.2.3]\nOpen1 = b1.tar.gz\nOptions = AutoInstall\n"
                        "[KORAGen3.0_ALL]\nOpen1 = a1.tar.gz\nOptions = Delay\n"),
              0);
    EXPECT_EQ(selected()->Entry_count, 1);
}

// The path that climbs out with ../ stands in the last section, so the Build_No section has been
// read and can be selected. The refusal then depends on whether ALL would be merged: 4 with
// Include, 0 with Delay.
TEST_F(Selection, UnsafePathInIncludedLastSectionRefusesTheList) {
    EXPECT_EQ(ParseList("[KORAGen3.0_1.2.3]\nOpen1 = b1.tar.gz\nOptions = AutoInstall\n"
                        "[KORAGen3.0_ALL]\nOpen1 = ../a1.tar.gz\nOptions = Include\n"),
              4);
    // Without the Include option the unsafe section is not installed and does not matter.
    EXPECT_EQ(ParseList("[KORAGen3.0_1.2.3]\nOpen1 = b1.tar.gz\nOptions = AutoInstall\n"
                        "[KORAGen3.0_ALL]\nOpen1 = ../a1.tar.gz\nOptions = Delay\n"),
              0);
}

// A section holds at most ten entries. 8 + 3 = 11 is refused with 36, while 8 + 2 = 10 just fits.
// The refused merge must not add the two entries that would still have had room.
TEST_F(Selection, MergeBeyondTenEntriesRefusesTheList) {
    std::string build = "[KORAGen3.0_1.2.3]\n";
    for (int k = 1; k <= 8; ++k) {
        build += "Open" + std::to_string(k) + " = b" + std::to_string(k) + ".tar.gz\n";
    }
    build += "Options = AutoInstall\n";
    // Has to exist before the parse, or the message would not be captured.
    tiro_test::LogCapture log;
    EXPECT_EQ(ParseList(build + "[KORAGen3.0_ALL]\nOpen1 = a1\nOpen2 = a2\nOpen3 = a3\nOptions = Include\n"), 36);
    // The log names the section that did not fit.
    EXPECT_TRUE(log.Contains("[KORAGen3.0_ALL]"));
    EXPECT_EQ(selected()->Entry_count, 8);  // nothing appended
    EXPECT_EQ(ParseList(build + "[KORAGen3.0_ALL]\nOpen1 = a1\nOpen2 = a2\nOptions = Include\n"), 0);
    EXPECT_EQ(selected()->Entry_count, 10);
}

TEST_F(Selection, TransactionIsRefusedWithoutUpdateMode) {
    // Overrides the mode from SetUp. The refusal concerns the second phase only: the parse still
    // returns 0 and the Build_No section stays selected with its own entry, but ALL is neither
    // merged nor written to a ".trans" list.
    data().set_UpdateMode_type(UPDATE_MODE_NONE);
    tiro_test::LogCapture log;
    EXPECT_EQ(ParseList("[KORAGen3.0_1.2.3]\nOpen1 = b1.tar.gz\nOptions = AutoInstall\n"
                        "[KORAGen3.0_ALL]\nOpen1 = a1.tar.gz\nOptions = Include, Transaction\n"),
              0);
    EXPECT_TRUE(log.Contains("Invalid update mode type"));
    EXPECT_EQ(selected()->Entry_count, 1);
    EXPECT_FALSE(root.Exists(std::string(kList) + ".trans"));
}

// Change detection of the list on a USB stick.
class ListChange : public ::testing::Test {
protected:
    // Fills both cache directories with files that a cleanup removes and one, keep.txt, that it
    // must leave. B.TAR.GZ is there because the extension has to match in upper case too.
    void SetUp() override {
        root.MakeDir("/fs/usb0");
        root.MakeDir("/fs/images/tiro_cache");
        root.MakeDir("/fs/images/tiro_installcache");
        root.WriteFile(kCached, kContent);
        root.WriteFile(std::string(kCached) + ".trans", "second phase");
        root.WriteFile("/fs/images/tiro_cache/CU_BOM.lst", "x");
        root.WriteFile("/fs/images/tiro_cache/keep.txt", "x");
        root.WriteFile("/fs/images/tiro_installcache/a.tar.gz", "x");
        root.WriteFile("/fs/images/tiro_installcache/B.TAR.GZ", "x");
    }
    // Not the opposite of CacheCleared: a cleanup that stops half way fails both, so a test has to
    // name the state it expects.
    bool CacheIntact() const {
        return root.Exists(kCached) && root.Exists(std::string(kCached) + ".trans") &&
               root.Exists("/fs/images/tiro_cache/CU_BOM.lst") && root.Exists("/fs/images/tiro_installcache/a.tar.gz") &&
               root.Exists("/fs/images/tiro_installcache/B.TAR.GZ");
    }
    bool CacheCleared() const {
        return !root.Exists(kCached) && !root.Exists(std::string(kCached) + ".trans") &&
               !root.Exists("/fs/images/tiro_cache/CU_BOM.lst") && root.Exists("/fs/images/tiro_cache/keep.txt") &&
               !root.Exists("/fs/images/tiro_installcache/a.tar.gz") &&
               !root.Exists("/fs/images/tiro_installcache/B.TAR.GZ");
    }
    static constexpr const char* kCached = "/fs/images/tiro_cache/install.lst";
    // Written to the cache by SetUp and to the stick by the tests, so the two lists are equal
    // unless a test changes one.
    static constexpr const char* kContent = "[KORAGen3.0_ALL]\nOpen1 = a.tar.gz\n";
    tiro_test::SandboxRoot root;
};

// 0 means that the stick holds the list already in the cache; the other outcomes in these tests
// give -2.
TEST_F(ListChange, SameListIsRecognised) {
    root.WriteFile("/fs/usb0/install.lst", kContent);
    EXPECT_EQ(tiro_compare_hash_lst(UPDATE_MODE_USB, kCached, "/fs/usb0/", ""), 0);
    EXPECT_TRUE(CacheIntact());
}

// No install.lst is on the stick, so autoinstall.lst is compared in its place.
TEST_F(ListChange, AutoinstallListIsTheFallback) {
    root.WriteFile("/fs/usb0/autoinstall.lst", kContent);
    EXPECT_EQ(tiro_compare_hash_lst(UPDATE_MODE_USB, kCached, "/fs/usb0/", ""), 0);
}

TEST_F(ListChange, OneByteDifferenceClearsTheCache) {
    std::string changed = kContent;
    // The last character is the line break, so size() - 2 is the z of ".gz". The length stays the
    // same and only the content can reveal the change.
    changed[changed.size() - 2] = 'q';
    root.WriteFile("/fs/usb0/install.lst", changed);
    EXPECT_EQ(tiro_compare_hash_lst(UPDATE_MODE_USB, kCached, "/fs/usb0/", ""), -2);
    EXPECT_TRUE(CacheCleared());
}

// In provisioning mode the list on the stick is called VIN plus ".lst". The first comparison
// matches and leaves the cache alone, so the second one starts from a full cache.
TEST_F(ListChange, ProvisioningListIsNamedByTheVin) {
    root.WriteFile("/fs/usb0/1FTEW1E50KFA12345.lst", kContent);
    EXPECT_EQ(tiro_compare_hash_lst(UPDATE_MODE_USB_PROV, kCached, "/fs/usb0/", "1FTEW1E50KFA12345"), 0);
    root.WriteFile("/fs/usb0/1FTEW1E50KFA12345.lst", "other");
    EXPECT_EQ(tiro_compare_hash_lst(UPDATE_MODE_USB_PROV, kCached, "/fs/usb0/", "1FTEW1E50KFA12345"), -2);
    EXPECT_TRUE(CacheCleared());
}

// These cases return the same -2 as a real mismatch, so the return code cannot tell them apart.
// Only the check of the cache at the end shows that nothing was deleted.
TEST_F(ListChange, NoComparisonPossibleDeletesNothing) {
    root.WriteFile("/fs/usb0/install.lst", kContent);
    EXPECT_EQ(tiro_compare_hash_lst(UPDATE_MODE_USB, "", "/fs/usb0/", ""), -2);                      // none recorded
    EXPECT_EQ(tiro_compare_hash_lst(UPDATE_MODE_USB, "/fs/images/tiro_cache/gone.lst", "/fs/usb0/", ""), -2);
    EXPECT_EQ(tiro_compare_hash_lst(UPDATE_MODE_WIFI_CU, kCached, "/fs/usb0/", ""), -2);            // other mode
    EXPECT_EQ(tiro_compare_hash_lst(UPDATE_MODE_USB, kCached, "/fs/usb1/", ""), -2);                // no list
    // install.lst is on the stick and matches, but provisioning mode does not fall back to it.
    EXPECT_EQ(tiro_compare_hash_lst(UPDATE_MODE_USB_PROV, kCached, "/fs/usb0/", "NOVIN"), -2);      // no VIN list
    EXPECT_TRUE(CacheIntact());
}

TEST_F(ListChange, EmptyDigests) {
    // The new list cannot be read (an empty file has no digest): -2, nothing deleted.
    root.WriteFile("/fs/usb0/install.lst", "");
    // An unreadable list on the stick is no proof of a new one, so the cache is kept.
    EXPECT_EQ(tiro_compare_hash_lst(UPDATE_MODE_USB, kCached, "/fs/usb0/", ""), -2);
    EXPECT_TRUE(CacheIntact());
    // Both unreadable: never "already processed".
    root.WriteFile(kCached, "");
    // Two empty digests are equal, so a plain comparison would report 0 here.
    EXPECT_EQ(tiro_compare_hash_lst(UPDATE_MODE_USB, kCached, "/fs/usb0/", ""), -2);
    EXPECT_TRUE(CacheIntact());
    // Only the cached list unreadable: cleaned up as for a mismatch.
    root.WriteFile("/fs/usb0/install.lst", kContent);
    // This step comes last because it empties the cache that the two steps before it need.
    EXPECT_EQ(tiro_compare_hash_lst(UPDATE_MODE_USB, kCached, "/fs/usb0/", ""), -2);
    EXPECT_TRUE(CacheCleared());
}

TEST_F(ListChange, RecordedListComesFromTheInstallSession) {
    tiro_test::KeptRecords kept;
    // Releases the record first to cover the case in which no install session exists.
    TIRO_ReleasePersistRecord(PERSIST_INSTALL_SESSION);
    EXPECT_EQ(TIRO_CalculateCompare_Hash_Lst(UPDATE_MODE_USB), -2);
    // Must come before the strcpy, which writes through ObjInstall_session.
    TIRO_CreatePersistRecord(PERSIST_INSTALL_SESSION);
    strcpy(ObjInstall_session->directive_file, kCached);
    // No USB watcher in this program: no stick is mounted, nothing is deleted.
    EXPECT_EQ(TIRO_CalculateCompare_Hash_Lst(UPDATE_MODE_USB), -2);
    EXPECT_TRUE(CacheIntact());
}

}  // namespace
