// Package-list reader: the documented example read in full, and a table of grammar cases.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "packages/model/lst_model.h"
#include "packages/lst_reader.h"
#include "tests/support/sandbox.h"

namespace {

// Checks how the list reader turns text into sections, entries, options and flags. Most tests pass
// a text to Parse, which writes it to one sandbox file and reads it into a TIRO_Lst, and then look
// at the sections by type through Section. Grammar rules are rows of a table run by one
// parameterized test, while the entry setters and the check for unsafe values are called directly.
// The last group covers the list's own state, which builds up over several reads until it is
// reset.
const char* const kList = "/tmp/install.lst";

// The file is overwritten on each call but the list is not reset, so a second call with the same
// list adds to what the first one read.
int32_t Parse(tiro_test::SandboxRoot& root, TIRO_Lst& list, const std::string& content) {
    root.WriteFile(kList, content);
    return TIRO_ParseAllSections(list, kList);
}

// A missing section is recorded as a failure and an empty one is returned, so the caller's
// remaining checks run without a null pointer. It is static because the reference must outlive the
// call.
const TIRO_Section_tag& Section(const TIRO_Lst& list, uint32_t type) {
    const TIRO_Section_tag* s = list.get_ObjSection_value(type);
    if (s == nullptr) {
        static TIRO_Section_tag empty;
        ADD_FAILURE() << "no section of type " << type;
        return empty;
    }
    return *s;
}

const char* const kKey = "00112233445566778899aabbccddeeff";
const char* const kIv = "ffeeddccbbaa99887766554433221100";

// The header's dots and underscores decide the type. KORAGen3.0_ALL has one dot and the word ALL,
// while KORAGen3.0_17.4.1 has three dots and is a build number. The text after the comma is a
// parameter and goes into VIN, although Name keeps the whole bracketed line. Backslashes in an
// Open value are stored unchanged.
TEST(LstReader, WorkedExampleIsReadInFull) {
    tiro_test::SandboxRoot root;
    tiro_test::LogCapture log;
    TIRO_Lst list;
    const std::string content = std::string("; packages of the module\n") + "\n" +
                                "[KORAGen3.0_ALL]\n"
                                "Item1 = Application image\n"
                                "Open1 = Lumo\\apps\\app.tar.gz\n"
                                "Options = AutoInstall , SilentInstall\n"
                                "[KORAGen3.0_17.4.1,VIN=1FTEW1E50KFA12345]\n"
                                "Open1 = Lumo/maps/map1.tar.gz\n"
                                "Key1 = " + kKey + "\n" +
                                "IV1 = " + kIv + "\n" +
                                "Open2 = Lumo/maps/map2.tar.gz\n";
    ASSERT_EQ(Parse(root, list, content), 0);

    EXPECT_EQ(list.get_all_flag(), 1);
    EXPECT_EQ(list.get_build_no_flag(), 1);
    EXPECT_EQ(list.get_img_version_flag(), 0);
    EXPECT_EQ(list.Malicious_flag, 0);

    const TIRO_Section_tag& all = Section(list, LST_ALL);
    EXPECT_EQ(all.Name, "[KORAGen3.0_ALL]");
    EXPECT_EQ(all.Entry_count, 1);
    EXPECT_EQ(all.Item[0], "Application image");
    EXPECT_EQ(all.Open[0], "Lumo\\apps\\app.tar.gz");
    EXPECT_EQ(all.Open1_flag, 1);
    EXPECT_EQ(all.Options, "AutoInstall , SilentInstall");
    EXPECT_TRUE(all.has_option(LST_OPT_AutoInstall));
    EXPECT_TRUE(all.has_option(LST_OPT_SilentInstall));
    EXPECT_FALSE(all.has_option(LST_OPT_RenameLst));
    EXPECT_FALSE(all.has_option(LST_OPT_Include));
    EXPECT_FALSE(all.has_option(LST_OPT_Delay));
    EXPECT_FALSE(all.has_option(LST_OPT_Transaction));
    EXPECT_TRUE(all.ESN.empty());
    EXPECT_TRUE(all.VIN.empty());
    EXPECT_EQ(all.Image_type, LST_IMAGE_NOT_GIVEN);

    const TIRO_Section_tag& build = Section(list, LST_Build_No);
    EXPECT_EQ(build.Name, "[KORAGen3.0_17.4.1,VIN=1FTEW1E50KFA12345]");
    EXPECT_EQ(build.VIN, "1FTEW1E50KFA12345");
    EXPECT_EQ(build.Entry_count, 2);
    EXPECT_EQ(build.Open[0], "Lumo/maps/map1.tar.gz");
    EXPECT_EQ(build.Open[1], "Lumo/maps/map2.tar.gz");
    EXPECT_EQ(build.Key[0], kKey);
    EXPECT_EQ(build.IV[0], kIv);
    EXPECT_TRUE(build.Item[0].empty());
    EXPECT_TRUE(build.Options.empty());
    EXPECT_EQ(build.Image_type, LST_IMAGE_NOT_GIVEN);

    // Key and IV values never reach the log.
    EXPECT_GT(log.Lines().size(), 0u);
    // The log is known to hold lines at this point, so a search without a hit means the value was
    // left out.
    EXPECT_FALSE(log.Contains(kKey));
    EXPECT_FALSE(log.Contains(kIv));
    EXPECT_TRUE(log.Contains("The Section is of type Build_No"));
}

TEST(LstReader, KeyAndIvStayOutOfTheLogWhereverTheyStand) {
    tiro_test::SandboxRoot root;
    tiro_test::LogCapture log;
    TIRO_Lst list;
    // Trailing blanks make the trim work on the values; the stray Key line after the section
    // and the bracketed one are read at section level.
    const std::string content = std::string("[KORAGen3.0_ALL]\nOpen1 = a.tar.gz\nKey1 = ") + kKey + "  \t\n" +
                                "IV1 = " + kIv + " \r\n" + "Options = Delay\n" + "Key2 = " + kKey + " \n" +
                                "Key3 = [" + kIv + "] \n";
    // The stray Key lines do not turn the result into an error, and the values of entry 1 arrive
    // without their trailing blanks or carriage return.
    EXPECT_EQ(Parse(root, list, content), 0);
    EXPECT_EQ(Section(list, LST_ALL).Key[0], kKey);
    EXPECT_EQ(Section(list, LST_ALL).IV[0], kIv);
    EXPECT_FALSE(log.Contains(kKey));
    EXPECT_FALSE(log.Contains(kIv));
}

// Each setter stores into its own field at the entry its counter names: Item by the Item counter
// (its line stands before the entry's Open line), Key and IV by the entries taken. An empty value
// still overwrites the slot; a counter outside 1 to 10 stores nothing.
TEST(LstReader, EntrySettersStoreIntoTheirOwnEntry) {
    using Field = std::string (TIRO_Section_tag::*)[TIRO_LST_MAX_ENTRIES];
    // The byItemCounter field tells which of the two counters picks the slot, and the member
    // pointer tells which array must receive the value.
    struct Case {
        const char* name;
        int32_t (*set)(TIRO_Section_tag&, const char*);
        Field field;
        bool byItemCounter;
        const char* value;
    };
    const Case cases[] = {
        {"Item", TIRO_Set_Item, &TIRO_Section_tag::Item, true, "app"},
        {"Key", TIRO_Set_Key, &TIRO_Section_tag::Key, false, kKey},
        {"IV", TIRO_Set_IV, &TIRO_Section_tag::IV, false, kIv},
    };
    const Field all[] = {&TIRO_Section_tag::Item, &TIRO_Section_tag::Key, &TIRO_Section_tag::IV,
                         &TIRO_Section_tag::Open};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tiro_test::LogCapture log;
        TIRO_Section_tag s;
        s.Item_counter = 3;
        s.Entry_count = 5;
        // The counters differ on purpose, so using the wrong one hits another slot. Item_counter 3
        // means index 2 and Entry_count 5 means index 4; the 9 in the line's own name plays no
        // part.
        const int at = c.byItemCounter ? 2 : 4;
        EXPECT_EQ(c.set(s, (std::string(c.name) + "9 = \t" + c.value + " \t\r\n").c_str()), 1);
        for (Field f : all) {
            for (int i = 0; i < static_cast<int>(TIRO_LST_MAX_ENTRIES); ++i) {
                EXPECT_EQ((s.*f)[i], f == c.field && i == at ? c.value : "") << i;
            }
        }
        EXPECT_EQ(log.Contains(c.value), c.field == &TIRO_Section_tag::Item) << "only Item values are logged";

        // A value of blanks alone returns 0 and clears the slot filled just above.
        EXPECT_EQ(c.set(s, (std::string(c.name) + "9 =  \t").c_str()), 0);
        EXPECT_TRUE((s.*c.field)[at].empty());

        // 0 and 11 are the nearest counters outside the ten slots. The return value is still 1,
        // because it tells whether the line had a value and not whether it was stored.
        for (int32_t counter : {0, 11}) {
            TIRO_Section_tag out;
            out.Item_counter = counter;
            out.Entry_count = counter;
            EXPECT_EQ(c.set(out, "x = v"), 1) << counter;
            for (Field f : all) {
                for (const std::string& v : out.*f) EXPECT_TRUE(v.empty()) << counter;
            }
        }
    }
}

// The name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores. A null check means that the result alone is tested.
struct GrammarCase {
    const char* name;
    std::string content;
    int32_t result;
    std::function<void(const TIRO_Lst&)> check;
};

// The order of the lines matters to the reader: Item stands before its Open line, Key and IV after
// it, with the entry's own number. A count of 11 makes one entry more than a section holds.
std::string Entries(int count) {
    std::string out;
    for (int k = 1; k <= count; ++k) {
        out += "Item" + std::to_string(k) + " = item " + std::to_string(k) + "\n";
        out += "Open" + std::to_string(k) + " = Lumo/p" + std::to_string(k) + ".tar.gz\n";
        out += "Key" + std::to_string(k) + " = k" + std::to_string(k) + "\n";
        out += "IV" + std::to_string(k) + " = v" + std::to_string(k) + "\n";
    }
    return out;
}

// The expected result is 2 for a file of comments only or an entry before the first section, 4
// when lines other than comments follow a malicious value, and 36 for an overlong line. Many rows
// end with a second, good section to show that reading went on past the odd part.
std::vector<GrammarCase> GrammarCases() {
    const std::string all = "[KORAGen3.0_ALL]\n";
    const std::string build = "[KORAGen3.0_17.4.1]\n";
    return {
        {"EmptyFile", "", 2, nullptr},
        {"CommentsOnly", "; one\n# two\n   three\n%\n\t\n", 2, nullptr},
        {"EntryBeforeSection", "Open1 = a.tar.gz\n" + all + "Open1 = b.tar.gz\n", 2, nullptr},
        {"OtherGenerationIsInvalid",
         build + "Open1 = b.tar.gz\n" + "[KORAGen2.0_ALL]\nOpen1 = old.tar.gz\nOptions = AutoInstall\n" + all +
             "Open1 = new.tar.gz\n",
         0,
         [](const TIRO_Lst& l) {
             // The entries and options under the foreign header are dropped with it and do not
             // leak into the section before or after.
             EXPECT_EQ(Section(l, LST_ALL).Open[0], "new.tar.gz");
             EXPECT_EQ(Section(l, LST_ALL).Entry_count, 1);
             EXPECT_FALSE(Section(l, LST_ALL).has_option(LST_OPT_AutoInstall));
         }},
        {"TwoDotsWithAllIsMinor", "[KORAGen3.0_ALL.x]\nOpen1 = a.tar.gz\n", 0,
         [](const TIRO_Lst& l) {
             // The second dot, in ALL.x, outweighs the word ALL.
             EXPECT_EQ(l.b_minor_no, 1);
             EXPECT_EQ(l.get_all_flag(), 0);
         }},
        {"OneUnderscoreNoAllIsMajor", "[KORAGen3.0_17]\nOpen1 = a.tar.gz\n", 0,
         [](const TIRO_Lst& l) { EXPECT_EQ(l.b_major_no, 1); }},
        {"LeadingBlankMakesAComment", " [KORAGen3.0_ALL]\n" + build + "Open1 = a.tar.gz\n", 0,
         [](const TIRO_Lst& l) {
             EXPECT_EQ(l.get_all_flag(), 0);
             EXPECT_EQ(l.get_build_no_flag(), 1);
         }},
        {"TwoUnderscoresIsImageVersion", "[KORAGen3.0_ALL_X]\nOpen1 = a.tar.gz\n", 0,
         [](const TIRO_Lst& l) {
             // Two underscores decide the type here too, although the name contains ALL.
             EXPECT_EQ(l.get_img_version_flag(), 1);
             EXPECT_EQ(Section(l, LST_ImageVersion).Image_type, LST_IMAGE_NOT_GIVEN);
         }},
        {"ParameterTextChangesTheCounts", "[KORAGen3.0_ALL,VIN=A_B]\nOpen1 = a.tar.gz\n", 0,
         [](const TIRO_Lst& l) {
             // Underscores are counted over the whole header: one in the name and one in the VIN
             // make two, so this is no longer an ALL section.
             EXPECT_EQ(l.get_img_version_flag(), 1);
             EXPECT_EQ(Section(l, LST_ImageVersion).VIN, "A_B");
         }},
        {"ByteOrderMarkMakesAllInvalid", "\xEF\xBB\xBF[KORAGen3.0_ALL]\nOpen1 = a.tar.gz\n", 0,
         [](const TIRO_Lst& l) { EXPECT_EQ(l.get_all_flag(), 0); }},
        {"ImageTypes", "[KORAGen3.0_DEVTEST_PRODTEST]\nOpen1 = a.tar.gz\n", 0,
         [](const TIRO_Lst& l) { EXPECT_EQ(Section(l, LST_ImageVersion).Image_type, LST_DEVTEST); }},
        {"ImageTypeProdtest", "[KORAGen3.0_X_PRODTEST]\nOpen1 = a.tar.gz\n", 0,
         [](const TIRO_Lst& l) { EXPECT_EQ(Section(l, LST_ImageVersion).Image_type, LST_PRODTEST); }},
        {"MaliciousFollowedByMoreLinesGives4", all + "Open1 = Lumo/a b.tar.gz\n" + build + "Open1 = c.tar.gz\n", 4,
         [](const TIRO_Lst& l) {
             EXPECT_EQ(Section(l, LST_ALL).Malicious_flag, 1);
             EXPECT_EQ(l.Malicious_flag, 1);
         }},
        {"MaliciousInLastSectionGives0", build + "Open1 = c.tar.gz\n" + all + "Open1 = Lumo/a;b.tar.gz\n", 0,
         [](const TIRO_Lst& l) {
             // The flag belongs to the section with the bad value. With no line after that value
             // the result stays 0, so the flag is what tells of it.
             EXPECT_EQ(Section(l, LST_ALL).Malicious_flag, 1);
             EXPECT_EQ(Section(l, LST_Build_No).Malicious_flag, 0);
         }},
        {"DotDotComponentIsMalicious", all + "Open1 = Lumo/../../fs/mp/x.tar.gz\nOptions = AutoInstall\n; end\nend\n",
         4, nullptr},
        {"MaliciousFollowedOnlyByCommentsGives0", all + "Open1 = Lumo/a b.tar.gz\n; end\n", 0,
         [](const TIRO_Lst& l) { EXPECT_EQ(l.Malicious_flag, 1); }},
        {"DotDotWithBackslashAtEnd", all + "Open1 = Lumo\\..\n" + build + "Open1 = c.tar.gz\n", 4, nullptr},
        {"DotsInsideNamesAndUrlsPass",
         all + "Open1 = http://host:8080/pkgs/a..b/x...tar.gz\nOpen2 = Lumo\\.hidden\\y.tar.gz\nOptions = x\n" +
             build + "Open1 = c.tar.gz\n",
         0,
         [](const TIRO_Lst& l) {
             // Only a whole path component of two dots is refused; a..b, x... and .hidden are
             // ordinary names.
             EXPECT_EQ(Section(l, LST_ALL).Malicious_flag, 0);
             EXPECT_EQ(Section(l, LST_ALL).Entry_count, 2);
         }},
        {"EmptyOpen1KeepsAnEmptyEntry", all + "Open1 =   \nOptions = AutoInstall\n", 0,
         [](const TIRO_Lst& l) {
             // The empty value still takes an entry, but Open1_flag stays 0, so the count alone
             // does not prove that a package was named.
             EXPECT_EQ(Section(l, LST_ALL).Entry_count, 1);
             EXPECT_EQ(Section(l, LST_ALL).Open1_flag, 0);
             EXPECT_TRUE(Section(l, LST_ALL).has_option(LST_OPT_AutoInstall));
         }},
        {"Open2WhereOpen1IsExpectedIsDropped", all + "Open2 = b.tar.gz\nKey1 = k\nOptions = Delay\n", 0,
         [](const TIRO_Lst& l) {
             // Entry numbers must run on from 1. Open2 is skipped, Key1 then has no entry to
             // belong to, and the section still goes on to its options.
             EXPECT_EQ(Section(l, LST_ALL).Entry_count, 0);
             EXPECT_TRUE(Section(l, LST_ALL).Open[1].empty());
             EXPECT_TRUE(Section(l, LST_ALL).has_option(LST_OPT_Delay));
         }},
        {"TenEntriesThenAnotherSection", all + Entries(10) + build + "Open1 = z.tar.gz\n", 0,
         [](const TIRO_Lst& l) {
             // Entry 10 sits at index 9, the last slot, and filling it does not disturb the
             // section that follows.
             const TIRO_Section_tag& a = Section(l, LST_ALL);
             EXPECT_EQ(a.Entry_count, 10);
             EXPECT_EQ(a.Open[9], "Lumo/p10.tar.gz");
             EXPECT_EQ(a.Key[9], "k10");
             EXPECT_EQ(a.IV[9], "v10");
             EXPECT_EQ(a.Item[9], "item 10");
             EXPECT_EQ(a.Key[0], "k1");
             EXPECT_TRUE(a.Options.empty());
             EXPECT_EQ(Section(l, LST_Build_No).Open[0], "z.tar.gz");
         }},
        {"EleventhEntryIsNotTaken", all + Entries(11), 0,
         [](const TIRO_Lst& l) { EXPECT_EQ(Section(l, LST_ALL).Entry_count, 10); }},
        {"SectionDirectlyFollowedBySection", all + build + "Open1 = z.tar.gz\n", 0,
         [](const TIRO_Lst& l) {
             EXPECT_EQ(Section(l, LST_ALL).Entry_count, 0);
             EXPECT_EQ(Section(l, LST_Build_No).Entry_count, 1);
         }},
        {"OtherLineEndsTheSection", all + "Open1 = a.tar.gz\nGarbage\nOpen2 = b.tar.gz\n", 0,
         [](const TIRO_Lst& l) { EXPECT_EQ(Section(l, LST_ALL).Entry_count, 1); }},
        {"Item1AfterOpen1IsDropped", all + "Open1 = a.tar.gz\nItem1 = late\nOpen2 = b.tar.gz\n", 0,
         [](const TIRO_Lst& l) {
             // Item1 has to stand before Open1. The late line is skipped without ending the
             // section, so Open2 is still taken.
             EXPECT_TRUE(Section(l, LST_ALL).Item[0].empty());
             EXPECT_EQ(Section(l, LST_ALL).Entry_count, 2);
         }},
        {"KeyWithAnotherNumberIsDropped", all + "Open1 = a.tar.gz\nKey2 = k\nIV1 = v\n", 0,
         [](const TIRO_Lst& l) {
             // While entry 1 is open, Key2 fits neither it nor the next entry and is stored
             // nowhere; IV1 carries the right number and is kept.
             EXPECT_TRUE(Section(l, LST_ALL).Key[0].empty());
             EXPECT_TRUE(Section(l, LST_ALL).Key[1].empty());
             EXPECT_EQ(Section(l, LST_ALL).IV[0], "v");
         }},
        {"LastSectionLineWithoutLineFeedIsNotRead", all + "Open1 = a.tar.gz\nOptions = x\n" + "[KORAGen3.0_17.4.1]",
         0, [](const TIRO_Lst& l) { EXPECT_EQ(l.get_build_no_flag(), 0); }},
        {"LastEntryLineWithoutLineFeedIsRead", all + "Open1 = a.tar.gz", 0,
         [](const TIRO_Lst& l) { EXPECT_EQ(Section(l, LST_ALL).Entry_count, 1); }},
        {"OverlongLineGives36", all + "Open1 = a.tar.gz\nOptions = x\n" + std::string(1100, 'x') + "\n", 36, nullptr},
        {"OverlongLineTailIsALineOfItsOwn", std::string(1023, 'x') + all + "Open1 = a.tar.gz\n", 0,
         [](const TIRO_Lst& l) { EXPECT_EQ(Section(l, LST_ALL).Open[0], "a.tar.gz"); }},
        {"OptionsKeywordsWithoutSeparators", all + "Open1 = a.tar.gz\nOptions=RenameLstDelayTransactionIncludeAutoInstall\n",
         0,
         [](const TIRO_Lst& l) {
             // Keywords are found anywhere in the text, without separators. Silent is the one left
             // out of this line, so its bit alone must be clear.
             const TIRO_Section_tag& a = Section(l, LST_ALL);
             for (uint32_t o = 0; o < LST_OPT_COUNT; ++o) {
                 EXPECT_EQ(a.has_option(static_cast<Lst_Options>(o)), o != LST_OPT_SilentInstall) << o;
             }
         }},
        {"OptionsSilentAlone", all + "Open1 = a.tar.gz\nOptions = Silent\n", 0,
         [](const TIRO_Lst& l) { EXPECT_TRUE(Section(l, LST_ALL).has_option(LST_OPT_SilentInstall)); }},
        {"QuotedEsnAndLeadingBlank", "[KORAGen3.0_ALL,ESN=\"AB12CD34\",VIN= 1FT]\nOpen1 = a.tar.gz\n", 0,
         [](const TIRO_Lst& l) {
             // Quotes around a value are removed, but a blank after the equals sign is kept as
             // part of it.
             EXPECT_EQ(Section(l, LST_ALL).ESN, "AB12CD34");
             EXPECT_EQ(Section(l, LST_ALL).VIN, " 1FT");
         }},
        {"ParameterWithoutEqualsIsEmpty", "[KORAGen3.0_ALL,ESN,DE0=cfg]\nOpen1 = a.tar.gz\n", 0,
         [](const TIRO_Lst& l) {
             // A parameter whose name is not a known one is stored as a configuration name and
             // value.
             EXPECT_TRUE(Section(l, LST_ALL).ESN.empty());
             EXPECT_EQ(Section(l, LST_ALL).Config_Name, "DE0");
             EXPECT_EQ(Section(l, LST_ALL).Config_Value, "cfg");
         }},
        {"CarriageReturnsAreIgnored", "[KORAGen3.0_ALL]\r\nItem1 = app\r\nOpen1 = a.tar.gz\r\nOptions = Delay\r\n", 0,
         [](const TIRO_Lst& l) {
             EXPECT_EQ(Section(l, LST_ALL).Name, "[KORAGen3.0_ALL]");
             EXPECT_EQ(Section(l, LST_ALL).Item[0], "app");
             EXPECT_EQ(Section(l, LST_ALL).Open[0], "a.tar.gz");
         }},
        {"ImagePathIsMarked", all + "Open1 = Lumo/image/map.tar.gz\n", 0,
         [](const TIRO_Lst& l) { EXPECT_EQ(Section(l, LST_ALL).Image_path[0], 1); }},
        {"SecondSectionOfATypeReplacesTheFirst", all + "Open1 = a.tar.gz\nOptions = x\n" + all + "Open1 = b.tar.gz\n", 0,
         [](const TIRO_Lst& l) { EXPECT_EQ(Section(l, LST_ALL).Open[0], "b.tar.gz"); }},
    };
}

class LstGrammar : public ::testing::TestWithParam<GrammarCase> {};

TEST_P(LstGrammar, ReadsAsSpecified) {
    tiro_test::SandboxRoot root;
    TIRO_Lst list;
    const GrammarCase& c = GetParam();
    EXPECT_EQ(Parse(root, list, c.content), c.result);
    // An empty std::function throws when called, so rows without a check stop at the result.
    if (c.check) {
        c.check(list);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LstGrammar, ::testing::ValuesIn(GrammarCases()),
                         [](const ::testing::TestParamInfo<GrammarCase>& info) { return std::string(info.param.name); });

TEST(LstReader, UnopenableFileGives36) {
    tiro_test::SandboxRoot root;
    TIRO_Lst list;
    EXPECT_EQ(TIRO_ParseAllSections(list, "/tmp/missing.lst"), 36);
    root.MakeDir("/tmp/dir.lst");
    // On Linux a directory can be opened for reading and fails only when read, so the test asks
    // for an error without fixing which one.
    EXPECT_NE(TIRO_ParseAllSections(list, "/tmp/dir.lst"), 0);
}

TEST(LstModel, ResetGivesTheStateOfANewList) {
    tiro_test::SandboxRoot root;
    TIRO_Lst list;
    // Two underscores, three dots and a value with a blank give the reset several flags to clear.
    // The section after the bad value provides the further lines that make the result 4.
    ASSERT_EQ(Parse(root, list,
                    "[KORAGen3.0_A_B]\nOpen1 = a.tar.gz\nOptions = x\n[KORAGen3.0_17.4.1]\nOpen1 = b b\n"
                    "[KORAGen3.0_ALL]\nOpen1 = c\n"),
              4);
    list.Reset_Lst_Sections();
    EXPECT_EQ(list.get_img_version_flag(), 0);
    EXPECT_EQ(list.get_build_no_flag(), 0);
    EXPECT_EQ(list.get_all_flag(), 0);
    EXPECT_EQ(list.Malicious_flag, 0);
    EXPECT_EQ(list.Invalid_section, 0);
    EXPECT_EQ(list.get_Section_version_value(), static_cast<uint32_t>(LST_None));
    for (uint32_t i = 0; i < 12; ++i) {
        EXPECT_EQ(list.get_ObjSection_value(i), nullptr) << i;
    }
    // The list reads a fresh file as if new.
    EXPECT_EQ(Parse(root, list, "[KORAGen3.0_ALL]\nOpen1 = c.tar.gz\n"), 0);
    EXPECT_EQ(Section(list, LST_ALL).Open[0], "c.tar.gz");
}

// Reads add up: a section stays until another of its type replaces it, so a caller who wants only
// the new file's sections must reset the list first.
TEST(LstModel, ReadingWithoutResetKeepsEarlierSections) {
    tiro_test::SandboxRoot root;
    TIRO_Lst list;
    ASSERT_EQ(Parse(root, list, "[KORAGen3.0_17.4.1]\nOpen1 = b.tar.gz\n"), 0);
    ASSERT_EQ(Parse(root, list, "[KORAGen3.0_ALL]\nOpen1 = a.tar.gz\n"), 0);
    EXPECT_EQ(list.get_build_no_flag(), 1);
    EXPECT_EQ(Section(list, LST_Build_No).Open[0], "b.tar.gz");
    EXPECT_EQ(Section(list, LST_ALL).Open[0], "a.tar.gz");
}

TEST(LstReader, UnsafeOpenValues) {
    // Two dots are unsafe only when they fill a component between slashes or backslashes, so x/..
    // is refused and a..b/c passes. A blank, dollar sign, percent sign or semicolon is refused
    // anywhere in the value, which also stops a dot written as %2e.
    struct Case {
        const char* value;
        bool unsafe;
    };
    const Case cases[] = {
        {"Lumo/apps/app.tar.gz", false}, {"Lumo\\apps\\app.tar.gz", false}, {"http://h:80/a.tar.gz", false},
        {"a..b/c", false},               {"...", false},                    {".hidden/x", false},
        {"..", true},                    {"../x", true},                    {"x/..", true},
        {"a\\..\\b", true},              {"a/../b", true},                  {"a b", true},
        {"a$b", true},                   {"a%2e", true},                    {"a;rm", true},
    };
    for (const Case& c : cases) {
        char bad = 0;
        EXPECT_EQ(TIRO_IsUnsafeOpenValue(c.value, &bad), c.unsafe) << c.value;
    }
}

}  // namespace
