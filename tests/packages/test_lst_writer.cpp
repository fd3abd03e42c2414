// Second-phase list writer: the written form, the round trip through the reader, the Include
// decisions that lead to a transaction, the ".old" copy and the persisted sessions, the failures
// that must leave no list behind, and the renaming of processed lists.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/persist.h"
#include "install/base/installer.h"
#include "install/base/installer_data.h"
#include "packages/lst_include.h"
#include "packages/lst_reader.h"
#include "packages/lst_writer.h"
#include "platform/fwk.h"
#include "tests/support/sandbox.h"

namespace {

// Checks the ".trans" list that holds the sections left for a second phase, both by calling
// TIRO_CreateLSTFile directly and through TIRO_SetIncludeOption, which decides whether one is
// needed. Read puts a list into the shared installer data and sets the selected type; the tests
// then compare the files, the path argument, which may change to the ".old" copy, and the stored
// session records. The fixture resets the shared data and the sessions because they outlive a
// test. Renaming a processed list is tested apart from this, in a sandbox of its own.
const std::string kList = "/fs/images/tiro_cache/install.lst";
const std::string kTrans = kList + ".trans";
const std::string kOld = kList + ".old";

const char* const kImage = "[KORAGen3.0_17.4.1_PRODUCT]";  // two underscores: ImageVersion
// The VIN condition has to survive the writing, but it is not checked against a vehicle here, so
// these tests set no VIN.
const char* const kBuild = "[KORAGen3.0_17.4.1,VIN=1FTEW1E50KFA12345]";
const char* const kAll = "[KORAGen3.0_ALL]";

InstallerData& Data() { return *TIRO_Installer::get_dataObj(); }

// The stored image of a session record, as the next start reads it.
std::vector<uint8_t> Stored(const char* name) {
    // A record that cannot be read gives an empty vector, so check the size before indexing into
    // it.
    std::vector<uint8_t> buf(508, 0);
    if (NPSynchronousReadPersistentData("ZURIDIZ_ORA", name, buf.data(), 508, TIRO_PERSIST_CATEGORY_FACTORY) != 0)
        buf.clear();
    return buf;
}
std::string StoredText(const char* name) {
    std::vector<uint8_t> b = Stored(name);
    // The list name starts at byte 8 of both session records and ends at its zero byte. "(none)"
    // keeps a missing record apart from one whose name is empty.
    return b.empty() ? "(none)" : std::string(reinterpret_cast<const char*>(b.data() + 8));
}

class LstWriter : public ::testing::Test {
protected:
    void SetUp() override {
        // ASSERT, because the session objects assigned below must exist before they are written
        // through their pointers.
        ASSERT_NE(TIRO_CreatePersistData(), nullptr);
        ASSERT_EQ(TIRORegisterImmediatePersistence(nullptr), 0);
        *ObjTrans_session = TransSessionData();
        *ObjInstall_session = InstallSessionData();
        // The writer does not create the directory: without it the temporary file cannot be
        // opened.
        root.MakeDir("/fs/images/tiro_cache");
        // A transaction is refused without an update mode, so the tests need a valid one from the
        // start.
        Data().set_UpdateMode_type(UPDATE_MODE_USB);
        Data().set_transaction_flag(false);
        Data().Trans_lst_name = kList;
        Data().get_lstObj_pointer()->Reset_Lst_Sections();
    }
    void TearDown() override {
        Data().set_UpdateMode_type(UPDATE_MODE_NONE);
        Data().set_transaction_flag(false);
        Data().Trans_lst_name.clear();
        Data().get_lstObj_pointer()->Reset_Lst_Sections();
    }

    // Reads the list file into the installation's list and selects `selected`.
    TIRO_Lst& Read(const std::string& content, uint32_t selected) {
        root.WriteFile(kList, content);
        TIRO_Lst& list = *Data().get_lstObj_pointer();
        // Read can run twice in one test, and the sections of the first list must not remain.
        list.Reset_Lst_Sections();
        EXPECT_EQ(TIRO_ParseAllSections(list, kList), 0);
        // Sets the type by hand instead of running the selection, so the VIN condition in kBuild
        // cannot refuse the list.
        list.set_Section_version_value(selected);
        // Refers to the shared list, so after a second Read an earlier reference shows the new
        // content.
        return list;
    }

    tiro_test::SandboxRoot root;
    // Captures from before SetUp to the end of the test, so Contains also finds messages of
    // earlier steps.
    tiro_test::LogCapture log;
};

// a is the section as first read, b the one read back. Pass false for withIncludeTransaction when
// the form leaves those two options out; b must then have them at 0 even if a has them set.
void ExpectSameSection(const TIRO_Section_tag& a, const TIRO_Section_tag& b, bool withIncludeTransaction) {
    EXPECT_EQ(a.Name, b.Name);
    EXPECT_EQ(a.ESN, b.ESN);
    EXPECT_EQ(a.VIN, b.VIN);
    // The loop indexes both sections by this count. A failing ASSERT leaves only this helper, and
    // the calling test goes on.
    ASSERT_EQ(a.Entry_count, b.Entry_count) << a.Name;
    for (int i = 0; i < a.Entry_count; ++i) {
        EXPECT_EQ(a.Item[i], b.Item[i]) << a.Name << " entry " << i + 1;
        EXPECT_EQ(a.Open[i], b.Open[i]) << a.Name << " entry " << i + 1;
        EXPECT_TRUE(b.Key[i].empty() && b.IV[i].empty()) << "keys are never written";
    }
    EXPECT_EQ(a.Open1_flag, b.Open1_flag);
    for (uint32_t o = 0; o < LST_OPT_COUNT; ++o) {
        const bool inForm = withIncludeTransaction || (o != LST_OPT_Include && o != LST_OPT_Transaction);
        EXPECT_EQ(b.Option_flags[o], inForm ? a.Option_flags[o] : 0) << a.Name << " option " << o;
    }
}

TEST_F(LstWriter, WrittenFormByteForByte) {
    // Fills the section by hand, so the expected bytes depend on the writer alone and not on the
    // reader.
    TIRO_Lst& list = *Data().get_lstObj_pointer();
    TIRO_Section_tag* all = list.new_section(LST_ALL);
    all->Name = kAll;
    all->Item[0] = "App";
    all->Open[0] = "Lumo/a.tar.gz";
    all->Open[1] = "Lumo/b.tar.gz";  // Item 2 empty
    all->Key[0] = "00112233";
    all->IV[0] = "44556677";
    all->Entry_count = 2;
    all->Option_flags[LST_OPT_SilentInstall] = 1;
    all->Option_flags[LST_OPT_AutoInstall] = 1;
    all->Option_flags[LST_OPT_Include] = 1;  // one section: not written
    all->Option_flags[LST_OPT_Transaction] = 1;
    // With Build_No selected and ALL as the type to write, one section is left for the second
    // phase.
    list.set_Section_version_value(LST_Build_No);
    uint32_t type = LST_ALL;
    std::string path = kList;

    EXPECT_EQ(TIRO_CreateLSTFile(list, nullptr, type, path), 0);
    // A section begins with a line break and its Options line ends without one, so the next
    // section's break closes that line. An empty Item is still written, keys are left out, and the
    // options end in a trailing comma, which the reader accepts.
    EXPECT_EQ(root.ReadFile(kTrans),
              "\n[KORAGen3.0_ALL]\nItem1 = App\nOpen1 = Lumo/a.tar.gz\nItem2 = \nOpen2 = Lumo/b.tar.gz\n"
              "Options = SilentInstall ,AutoInstall , ");
    // The list is built under the ".temp" name, which must be gone once the final file is there.
    EXPECT_FALSE(root.Exists(kTrans + ".temp"));
    EXPECT_EQ(path, kList) << "no .old copy for one section after a Build_No selection";
}

// A list read, written with its options and read back gives the same sections.
TEST_F(LstWriter, RoundTripThroughTheReader) {
    // Covers an entry without an Item, a path with backslashes that must come back unchanged, and
    // keys that must be lost on the way.
    TIRO_Lst& list = Read(std::string("[KORAGen3.0_17.4.1_PRODUCT]\nOpen1 = Lumo/img.tar.gz\nOptions = AutoInstall\n") +
                              kBuild + "\nItem1 = Maps one\nOpen1 = Lumo/maps/m1.tar.gz\nKey1 = aa\nIV1 = bb\n" +
                              "Item2 = Maps two\nOpen2 = Lumo\\maps\\m2.tar.gz\nOpen3 = Lumo/maps/m3.tar.gz\n"
                              "Options = Include, Transaction, RenameLst, Delay\n" +
                              kAll + "\nItem1 = Voice\nOpen1 = Lumo/v.tar.gz\nOptions = SilentInstall\n",
                          LST_ImageVersion);
    uint32_t type = LST_Build_No;
    std::string path = kList;
    ASSERT_EQ(TIRO_CreateLSTFile(list, nullptr, type, path), 0);
    // With an ImageVersion section selected, the list is copied and path now names the copy.
    EXPECT_EQ(path, kOld);

    // A separate object, so that the sections first read are still there to compare with.
    TIRO_Lst back;
    ASSERT_EQ(TIRO_ParseAllSections(back, kTrans), 0);
    // The ImageVersion section belongs to the first phase and is not written.
    EXPECT_EQ(back.get_img_version_flag(), 0);
    // The two slots compared below hold the Build_No and the ALL section; ASSERT, because both
    // pointers are dereferenced.
    ASSERT_NE(back.get_ObjSection_value(1), nullptr);
    ASSERT_NE(back.get_ObjSection_value(4), nullptr);
    ExpectSameSection(*list.get_ObjSection_value(1), *back.get_ObjSection_value(1), true);
    ExpectSameSection(*list.get_ObjSection_value(4), *back.get_ObjSection_value(4), true);
}

// Preferred ImageVersion, Build_No with Include and Transaction, ALL present: a two-section
// second phase, the list kept as ".old" and both sessions naming it.
TEST_F(LstWriter, IncludeWithTransactionWritesSecondPhase) {
    const std::string content = std::string(kImage) + "\nOpen1 = i.tar.gz\nOptions = AutoInstall\n" + kBuild +
                                "\nOpen1 = b.tar.gz\nOptions = Include , Transaction\n" + kAll +
                                "\nOpen1 = a.tar.gz\nOptions = Include\n";
    TIRO_Lst& list = Read(content, LST_ImageVersion);
    std::string path = kList;

    // -2 is also the result when the transaction is set up as intended: it says that the selected
    // section did not grow.
    EXPECT_EQ(TIRO_SetIncludeOption(list, nullptr, path), -2) << "nothing appended";
    EXPECT_EQ(list.current_section()->Entry_count, 1);
    EXPECT_TRUE(Data().get_transaction_flag());
    EXPECT_EQ(path, kOld);
    EXPECT_EQ(root.ReadFile(kOld), content);
    // The list is copied and not renamed, so both names hold the same content.
    EXPECT_EQ(root.ReadFile(kList), content);
    // ALL has no Transaction option of its own but follows Build_No into the second phase. Its
    // Include is kept, so that it can be merged into Build_No when that list is read.
    EXPECT_EQ(root.ReadFile(kTrans), std::string("\n") + kBuild + "\nItem1 = \nOpen1 = b.tar.gz\nOptions = Include , Transaction , " +
                                         "\n" + kAll + "\nItem1 = \nOpen1 = a.tar.gz\nOptions = Include , ");

    EXPECT_EQ(StoredText(TIRO_NTFY_PERSIST_TRANSACTION_SESSION), kOld);
    EXPECT_EQ(StoredText(TIRO_NTFY_PERSIST_INSTALL_SESSION), kOld);
    std::vector<uint8_t> trans = Stored(TIRO_NTFY_PERSIST_TRANSACTION_SESSION);
    // Guards the indexes below, since an unreadable record gives an empty vector.
    ASSERT_EQ(trans.size(), 508u);
    EXPECT_EQ(trans[0], 1);  // transaction flag
    EXPECT_EQ(trans[2], 0);  // the second phase has not been installed
    EXPECT_EQ(trans[4], UPDATE_MODE_USB);
    EXPECT_TRUE(log.Contains("Transaction option is handled"));
}

// Preferred Build_No, ALL with Include and Transaction: ALL alone, no copy, name from the
// installer data.
TEST_F(LstWriter, SingleSectionTransactionKeepsTheListName) {
    // Differs from kList on purpose, so the stored name shows that it was taken from the installer
    // data and not from the path argument.
    Data().Trans_lst_name = "/fs/images/tiro_cache/named.lst";
    TIRO_Lst& list = Read(std::string(kBuild) + "\nOpen1 = b.tar.gz\nOptions = AutoInstall\n" + kAll +
                              "\nOpen1 = a.tar.gz\nOptions = Include, Transaction, Delay\n",
                          LST_Build_No);
    std::string path = kList;
    EXPECT_EQ(TIRO_SetIncludeOption(list, nullptr, path), -2);
    EXPECT_EQ(path, kList);
    EXPECT_FALSE(root.Exists(kOld));
    // With a single section there is nothing left to include, so Include and Transaction are
    // dropped and only Delay remains.
    EXPECT_EQ(root.ReadFile(kTrans), std::string("\n") + kAll + "\nItem1 = \nOpen1 = a.tar.gz\nOptions = Delay , ");
    EXPECT_EQ(StoredText(TIRO_NTFY_PERSIST_TRANSACTION_SESSION), "/fs/images/tiro_cache/named.lst");
    EXPECT_EQ(StoredText(TIRO_NTFY_PERSIST_INSTALL_SESSION), "") << "no copy: directive file untouched";
}

// The list of a later phase already is the ".old" copy: it must survive untouched.
TEST_F(LstWriter, ListThatIsAlreadyTheOldCopyIsNotCopiedOntoItself) {
    const std::string oldList = kOld;
    const std::string content = std::string(kImage) + "\nOpen1 = i.tar.gz\n" + kAll +
                                "\nOpen1 = a.tar.gz\nOptions = Include, Transaction\n";
    // Written directly, because Read would put the content under kList.
    root.WriteFile(oldList, content);
    TIRO_Lst& list = *Data().get_lstObj_pointer();
    ASSERT_EQ(TIRO_ParseAllSections(list, oldList), 0);
    list.set_Section_version_value(LST_ImageVersion);
    std::string path = oldList;

    EXPECT_EQ(TIRO_SetIncludeOption(list, nullptr, path), -2);
    EXPECT_EQ(path, oldList);
    // A file copied onto itself could end up empty, so the content is compared and not just its
    // presence.
    EXPECT_EQ(root.ReadFile(oldList), content);
    EXPECT_TRUE(root.Exists(oldList + ".trans"));
    // The suffix is not added a second time, although ".trans" is still put behind the full name.
    EXPECT_FALSE(root.Exists(oldList + ".old"));
    EXPECT_EQ(StoredText(TIRO_NTFY_PERSIST_INSTALL_SESSION), oldList);
}

// Failures leave neither the temporary nor the final list, and publish nothing.
TEST_F(LstWriter, FailuresLeaveNoListAndPublishNothing) {
    // Taken before the failing calls and compared after them, to show that neither changed the
    // stored transaction session.
    const std::vector<uint8_t> before = Stored(TIRO_NTFY_PERSIST_TRANSACTION_SESSION);
    TIRO_Lst& list = Read(std::string(kImage) + "\nOpen1 = i.tar.gz\n" + kAll + "\nOpen1 = a.tar.gz\n", LST_ImageVersion);
    uint32_t type = LST_ALL;

    // The list to keep as ".old" has gone.
    ASSERT_EQ(::remove(root.Host(kList).c_str()), 0);
    std::string path = kList;
    // An ImageVersion selection needs the ".old" copy even when only ALL is written. The copy
    // fails here, so the second-phase list must not stay behind either.
    EXPECT_EQ(TIRO_CreateLSTFile(list, nullptr, type, path), -2);
    EXPECT_EQ(path, kList);
    EXPECT_FALSE(root.Exists(kTrans));
    EXPECT_FALSE(root.Exists(kTrans + ".temp"));
    EXPECT_TRUE(log.Contains("DOZOZO:: Error Occurred during creation of .trans file"));

    // The temporary file cannot be created.
    path = "/fs/images/missing_dir/install.lst";
    // SetUp creates only the tiro_cache directory, so opening the temporary file fails.
    EXPECT_EQ(TIRO_CreateLSTFile(list, nullptr, type, path), -2);
    EXPECT_TRUE(log.Contains("Unable to open LST File /fs/images/missing_dir/install.lst.trans.temp .."));

    EXPECT_EQ(Stored(TIRO_NTFY_PERSIST_TRANSACTION_SESSION), before);

    // No update mode: refused before anything is written.
    Data().set_UpdateMode_type(UPDATE_MODE_NONE);
    // Also writes kList again after its removal, so the missing file cannot be what causes the
    // refusal below.
    TIRO_Lst& again = Read(std::string(kImage) + "\nOpen1 = i.tar.gz\n" + kAll +
                               "\nOpen1 = a.tar.gz\nOptions = Include, Transaction\n",
                           LST_ImageVersion);
    path = kList;
    // An accepted transaction returns -2 too, so the log, the absent file and the cleared flag are
    // what show the refusal.
    EXPECT_EQ(TIRO_SetIncludeOption(again, nullptr, path), -2);
    EXPECT_TRUE(log.Contains("Invalid update mode type!"));
    EXPECT_FALSE(root.Exists(kTrans));
    EXPECT_FALSE(Data().get_transaction_flag());
}

// 1 + 5 = 6 entries would fit, but 6 + 5 = 11 exceeds ten. The count must stay at 1 and not 6, so
// the whole merge has to be checked before the first section is appended.
TEST_F(LstWriter, IncludeMergeOfTwoSectionsIsRefusedWhole) {
    std::string build = std::string(kBuild) + "\n";
    for (int k = 1; k <= 5; ++k) build += "Open" + std::to_string(k) + " = b" + std::to_string(k) + "\n";
    build += "Options = Include\n";
    std::string all = std::string(kAll) + "\n";
    for (int k = 1; k <= 5; ++k) all += "Open" + std::to_string(k) + " = a" + std::to_string(k) + "\n";
    all += "Options = Include\n";
    TIRO_Lst& list = Read(std::string(kImage) + "\nOpen1 = i.tar.gz\nOptions = AutoInstall\n" + build + all,
                          LST_ImageVersion);
    std::string path = kList;
    EXPECT_EQ(TIRO_SetIncludeOption(list, nullptr, path), 36);
    EXPECT_EQ(list.current_section()->Entry_count, 1) << "nothing appended to a refused list";
}

TEST(LstRename, TakesTheFirstFreeOldName) {
    struct Case {
        int taken;  // -1 none, 0 ".old", n ".old" and ".old1" to ".old<n>"
        std::string expected;
    } cases[] = {{-1, ".old"}, {0, ".old1"}, {9, ".old10"}, {49, ".old50"}};
    for (const Case& c : cases) {
        // A new sandbox for each row, so that names taken in one row are free in the next.
        tiro_test::SandboxRoot root;
        const std::string list = "/fs/images/tiro_cache/install.lst";
        root.WriteFile(list, "the list");
        if (c.taken >= 0) root.WriteFile(list + ".old", "taken");
        // For taken = 9 this occupies ".old1" to ".old9" besides ".old", which leaves ".old10" as
        // the first free name.
        for (int n = 1; n <= c.taken; ++n) root.WriteFile(list + ".old" + std::to_string(n), "taken");
        // ".old50" is the last name tried. When it is taken as well, its content is replaced and
        // the renaming still succeeds.
        if (c.taken == 49) root.WriteFile(list + ".old50", "replaced");

        EXPECT_TRUE(TIRO_Rename_Lst(list.c_str())) << c.expected;
        EXPECT_FALSE(root.Exists(list));
        // Compares the content, because in the last row the file exists before the call.
        EXPECT_EQ(root.ReadFile(list + c.expected), "the list") << c.expected;
    }
    tiro_test::SandboxRoot root;
    // Without a list the function returns false and leaves no empty ".old" file.
    EXPECT_FALSE(TIRO_Rename_Lst("/fs/images/tiro_cache/absent.lst"));
    EXPECT_FALSE(root.Exists("/fs/images/tiro_cache/absent.lst.old"));
}

}  // namespace
