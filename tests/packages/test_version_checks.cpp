// Version checks against the unit (installed, VIN, ESN, validity window, save location), the
// utility test and the filing of a record.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/tiro_result_codes.h"
#include "packages/version_checks.h"
#include "packages/version_inf.h"
#include "packages/version_store.h"
#include "tests/packages/version_test_util.h"
#include "tests/packages/version_unit_fixture.h"

namespace {

// Drives the checks that decide whether a version record may be installed on this unit, and the
// filing of a record afterwards. The fixture supplies a sandboxed file tree, a captured log and
// the unit's date, VIN and ESN; a test sets what it needs, builds a TIRO_VersionINF in memory and
// calls the function under test. Outcomes are read from the return code, from fields written back
// into the record, from persisted data and from the files left in the sandbox. Refusals can share
// one return code, so the log text tells them apart.
class VersionChecksTest : public tiro_test::VersionUnitFixture {
protected:
    // Carries no VIN, ESN or dates, so no restriction applies until a test adds one.
    // AlreadyInstalledRecords relies on TargetName: the file it puts into .Version has exactly
    // this name.
    static TIRO_VersionINF Record(const std::string& type = "Voice") {
        TIRO_VersionINF r;
        r.MPN = "PN-1";
        r.TargetName = "PN-1_Version.inf";
        r.Type = type;
        r.SaveLocation = "/fs/images/";
        return r;
    }
};

TEST_F(VersionChecksTest, ValidityWindowRules) {
    struct Case {
        const char* start;
        const char* end;
        const char* today;
        bool inRange;
        const char* reason;  // log text of a refusal
    };
    // Two rows guard against comparing day or month alone. 2024-02-29 passes in 2024-01-10 to
    // 2024-03-20 although day 29 is past day 20, since February lies strictly between the end
    // months. 2024-07-01 passes in 2023-11-10 to 2025-02-01 although month 7 is neither 11 or
    // later nor 2 or earlier, since the year lies strictly between.
    const std::vector<Case> cases = {
        // Within one month both ends belong to the window.
        {"2024-01-10", "2024-01-20", "2024-01-10", true, ""},
        {"2024-01-10", "2024-01-20", "2024-01-20", true, ""},
        {"2024-01-10", "2024-01-20", "2024-01-21", false, "date not in range"},
        {"2024-01-10", "2024-01-20", "2024-01-09", false, "date not in range"},
        // Across months of one year neither end does.
        {"2024-01-10", "2024-03-20", "2024-01-10", false, "date not in range"},
        {"2024-01-10", "2024-03-20", "2024-01-11", true, ""},
        {"2024-01-10", "2024-03-20", "2024-02-29", true, ""},
        {"2024-01-10", "2024-03-20", "2024-03-19", true, ""},
        {"2024-01-10", "2024-03-20", "2024-03-20", false, "date not in range"},
        {"2024-01-10", "2024-03-20", "2024-04-01", false, "month not in range"},
        // Across years.
        {"2023-11-10", "2025-02-01", "2023-11-10", false, "date not in range"},
        {"2023-11-10", "2025-02-01", "2023-11-11", true, ""},
        {"2023-11-10", "2025-02-01", "2024-07-01", true, ""},
        {"2023-11-10", "2025-02-01", "2025-01-31", true, ""},
        {"2023-11-10", "2025-02-01", "2025-02-01", false, "date not in range"},
        {"2023-11-10", "2025-02-01", "2023-10-30", false, "month not in range"},
        {"2023-11-10", "2025-02-01", "2026-01-01", false, "date not in range"},
        // An implausible month is only logged, then compared as a number.
        {"2024-13-05", "2025-01-01", "2024-12-31", false, "month not in range"},
        // A text without "-" is no date: closed, also where the numbers would pass.
        {"20240101", "2025-01-01", "2024-06-15", false, "date not in range"},
        {"2024-01-01", "2025", "2024-06-15", false, "date not in range"},
        {"2024-01-01", "2025-01-01", "garbage", false, "date not in range"},
        {"2024-01-01", "2025-01-01", "", false, "date not in range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " .. " + c.end + " on " + c.today);
        SetSystemDate(c.today);
        // The log collects text across calls. Without clearing it, a message from an earlier row
        // would satisfy the Contains checks of this one.
        log.Clear();
        TIRO_VersionINF r;
        r.StartDate = c.start;
        r.EndDate = c.end;
        EXPECT_EQ(TIRO_check_if_date_in_range(&r), c.inRange ? 0 : -2);
        if (c.inRange) {
            EXPECT_TRUE(log.Contains("Provided date is in range"));
        } else {
            // Each refusal returns -2, so only this text shows whether the month or the date
            // comparison closed the window.
            EXPECT_TRUE(log.Contains(c.reason));
        }
    }
    // Repeats the month 13 row outside the loop to look at its log. The start is still compared as
    // a number: in the same year, December is 12, which is below 13, so the table expects the
    // month refusal.
    SetSystemDate("2024-12-31");
    TIRO_VersionINF r;
    r.StartDate = "2024-13-05";
    r.EndDate = "2025-01-01";
    log.Clear();
    TIRO_check_if_date_in_range(&r);
    EXPECT_TRUE(log.Contains("Date is invalid"));
    // The parts are logged as day, month, year, so 2024-13-05 appears as 5 13 2024. Swapped fields
    // would show up here.
    EXPECT_TRUE(log.Contains("Start date is 5 13 2024"));
}

// A window needs both ends. With only a start in 2099 the check still returns 0, and the missing
// system date line shows that it leaves before it looks at today's date.
TEST_F(VersionChecksTest, OneGivenDateMeansNoWindow) {
    TIRO_VersionINF r;
    r.StartDate = "2099-01-01";
    EXPECT_EQ(TIRO_check_if_date_in_range(&r), 0);
    EXPECT_TRUE(log.Contains("One of the 'time' provided in Version.inf file is empty"));
    EXPECT_FALSE(log.Contains("System date is"));
}

TEST_F(VersionChecksTest, VehicleChecksInOrder) {
    struct Case {
        const char* what;
        std::string vin, esn, start, end, save;
        uint32_t result;
        // Value expected in SaveLocationClass. 4 appears both for a folder that matches no known
        // one, which is still accepted, and for a record refused before its folder was classified.
        uint32_t saveClass;
    };
    const std::string vin = "1HGCM82633A004352";
    // Rows with two faults fix the order VIN, ESN, date, save location: the code returned belongs
    // to the earlier check. For example, VIN X with ESN Y reports the VIN, and an expired window
    // with an empty save location reports the time limit. The VIN comparison is case-sensitive,
    // and an empty VIN, ESN or date pair skips its check.
    const std::vector<Case> cases = {
        {"no restriction", "", "", "", "", "/fs/mp/", 0, 0},
        {"images", "", "", "", "", "/fs/images/", 0, 1},
        {"tmp", "", "", "", "", "/tmp/", 0, 3},
        {"no final slash", "", "", "", "", "/fs/mp", 0, 4},
        {"empty save location", "", "", "", "", "", TIRO_ERROR, 4},
        {"same VIN and ESN", vin, "ESN00001", "2024-01-01", "2024-12-31", "/fs/mp/", 0, 0},
        {"VIN in other case", "1hgcm82633a004352", "", "", "", "/fs/mp/", VER_VIN_MISMATCH, 4},
        {"other ESN", "", "ESN00002", "", "", "/fs/mp/", VER_ESN_MISMATCH, 4},
        {"VIN before ESN", "X", "Y", "", "", "/fs/mp/", VER_VIN_MISMATCH, 4},
        {"ESN before date", "", "Y", "2020-01-01", "2020-02-01", "/fs/mp/", VER_ESN_MISMATCH, 4},
        {"outside window", vin, "", "2020-01-01", "2020-02-01", "/fs/mp/", VER_TIME_LIMIT_EXCEED, 4},
        {"date before save location", "", "", "2020-01-01", "2020-02-01", "", VER_TIME_LIMIT_EXCEED,
         4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TIRO_VersionINF r = Record();
        r.VIN = c.vin;
        r.ESN = c.esn;
        r.StartDate = c.start;
        r.EndDate = c.end;
        r.SaveLocation = c.save;
        EXPECT_EQ(TIRO_CompareVersion_MPN(&r, 2), c.result);
        EXPECT_EQ(r.SaveLocationClass, c.saveClass);
        // The flag at the package index stands for an installed record only, so neither a pass nor
        // another kind of refusal may set it.
        EXPECT_EQ(r.AlreadyInstalled[2], 0);
    }
}

// A unit that cannot tell its own VIN or ESN must refuse a record restricted to one, instead of
// treating the unknown value as a match. The two restrictions are tried one at a time, because a
// VIN mismatch would hide the ESN result.
TEST_F(VersionChecksTest, UnknownVehicleFailsRestrictedRecords) {
    SetVin("");
    sandbox.WriteFile("/dev/hd0", "");  // the raw store cannot be read: no ESN
    TIRO_VersionINF r = Record();
    r.VIN = "1HGCM82633A004352";
    EXPECT_EQ(TIRO_CompareVersion_MPN(&r, 0), uint32_t{VER_VIN_MISMATCH});
    r.VIN.clear();
    r.ESN = "ESN00001";
    EXPECT_EQ(TIRO_CompareVersion_MPN(&r, 0), uint32_t{VER_ESN_MISMATCH});
    // With both restrictions gone the same unit accepts the record, so an unreadable identity
    // alone is no reason to refuse.
    r.ESN.clear();
    EXPECT_EQ(TIRO_CompareVersion_MPN(&r, 0), 0u);
}

TEST_F(VersionChecksTest, AlreadyInstalledRecords) {
    sandbox.WriteFile("/fs/rwdata/.Version/PN-1_Version.inf", tiro_test::SimpleInf("PN-1", "x"));
    struct Case {
        const char* type;
        uint32_t result;
    };
    // One installed file serves all four types. Utility is the exception that may be installed
    // again; PopUpUtility is refused like the others, although Is_UtilityType accepts both.
    for (const Case c : {Case{"Voice", TIRO_ERROR}, Case{"PopUpUtility", TIRO_ERROR},
                         Case{"Map", TIRO_ERROR}, Case{"Utility", 0}}) {
        SCOPED_TRACE(c.type);
        // Set again for each type, because the Map pass clears it and the Utility pass after it
        // expects to find 1.
        Obj_PersistData->bstart_2ndPartofMap = 1;
        TIRO_VersionINF r = Record(c.type);
        EXPECT_EQ(TIRO_CompareVersion_MPN(&r, 3), c.result);
        EXPECT_EQ(r.AlreadyInstalled[3], c.result == 0 ? 0 : 1);
        // Finding an installed Map record also resets the persisted marker for the second map
        // part; other types must leave it alone.
        EXPECT_EQ(Obj_PersistData->bstart_2ndPartofMap, std::string(c.type) == "Map" ? 0 : 1);
    }
    EXPECT_TRUE(log.Contains("Version.inf file /fs/rwdata/.Version/PN-1_Version.inf with MPN "
                             "PN-1 already exists"));
    // A package index beyond the record's flags is reported without writing past them.
    TIRO_VersionINF r = Record();
    EXPECT_EQ(TIRO_CompareVersion_MPN(&r, 10), uint32_t{TIRO_ERROR});
    EXPECT_EQ(TIRO_CompareVersion_MPN(nullptr, 0), uint32_t{TIRO_ERROR});
}

// The type is matched as a whole and by case, so utility and UtilityX are both refused. A null
// record gives 0 instead of being read.
TEST(VersionUtilityType, OnlyTheTwoUtilityTypes) {
    for (const char* type : {"Utility", "PopUpUtility"}) {
        TIRO_VersionINF r;
        r.Type = type;
        EXPECT_EQ(Is_UtilityType(&r), 1u) << type;
    }
    for (const char* type : {"", "Application", "utility", "UtilityX", "Map"}) {
        TIRO_VersionINF r;
        r.Type = type;
        EXPECT_EQ(Is_UtilityType(&r), 0u) << type;
    }
    EXPECT_EQ(Is_UtilityType(nullptr), 0u);
}

TEST_F(VersionChecksTest, FilingByType) {
    // Installed before: two PopUpUtility records and a Map record.
    sandbox.WriteFile("/fs/rwdata/.Version/OLD-1_Version.inf",
                      tiro_test::SimpleInf("OLD-1", "PopUpUtility"));
    sandbox.WriteFile("/fs/rwdata/.Version/OLD-2_Version.inf",
                      tiro_test::SimpleInf("OLD-2", "PopUpUtility"));
    sandbox.WriteFile("/fs/rwdata/.Version/MAP-1_Version.inf", tiro_test::SimpleInf("MAP-1", "Map"));
    // Reads the installed records before anything is filed, and stops the test if that fails,
    // since the deletions expected below concern these records.
    ASSERT_EQ(TIRO_read_InfFiles(), 0);

    const std::string utilText = tiro_test::SimpleInf("NEW-U", "PopUpUtility");
    sandbox.WriteFile("/tmp/NEW-U_Version.inf", utilText);
    TIRO_VersionINF util;
    util.MPN = "NEW-U";
    util.Type = "PopUpUtility";
    util.TargetName = "NEW-U_Version.inf";
    // Filing finds the source in /tmp by TargetName. A PopUpUtility goes straight into .Version
    // and replaces both older records of its type, while the Map record there stays.
    EXPECT_EQ(TIRO_SetVerInfo_MPN(&util), 0);
    EXPECT_FALSE(sandbox.Exists("/fs/rwdata/.Version/OLD-1_Version.inf"));
    EXPECT_FALSE(sandbox.Exists("/fs/rwdata/.Version/OLD-2_Version.inf"));
    EXPECT_TRUE(sandbox.Exists("/fs/rwdata/.Version/MAP-1_Version.inf"));
    EXPECT_EQ(sandbox.ReadFile("/fs/rwdata/.Version/NEW-U_Version.inf"), utilText);
    EXPECT_TRUE(sandbox.Exists("/tmp/NEW-U_Version.inf"));  // the source stays
    EXPECT_TRUE(log.Contains("Older Version.inf Files are deleted in .Version Folder of "
                             "PopUpUtility type"));

    sandbox.WriteFile("/tmp/MAP-2_Version.inf", tiro_test::SimpleInf("MAP-2", "Map"));
    TIRO_VersionINF map;
    map.MPN = "MAP-2";
    map.Type = "Map";
    map.TargetName = "MAP-2_Version.inf";
    EXPECT_EQ(TIRO_SetVerInfo_MPN(&map), 0);
    // A Map record waits in .Pending, so the installed MAP-1 must still be in .Version after the
    // call.
    EXPECT_TRUE(sandbox.Exists("/fs/rwdata/.Pending/MAP-2_Version.inf"));
    EXPECT_FALSE(sandbox.Exists("/fs/rwdata/.Version/MAP-2_Version.inf"));
    EXPECT_TRUE(sandbox.Exists("/fs/rwdata/.Version/MAP-1_Version.inf"));
}

TEST_F(VersionChecksTest, FilingFailures) {
    TIRO_VersionINF missing;
    missing.Type = "Application";
    missing.TargetName = "GONE_Version.inf";
    EXPECT_EQ(TIRO_SetVerInfo_MPN(&missing), -2);
    // A missing source must not leave an empty or partial record behind in .Pending.
    EXPECT_FALSE(sandbox.Exists("/fs/rwdata/.Pending/GONE_Version.inf"));

    // A name that would leave the record directory is refused before any copy.
    sandbox.WriteFile("/tmp/x_Version.inf", "Orvo Part Number = x\n");
    // Each name breaks one rule: a path step, nothing at all, no part number before the ending, a
    // blank inside, and text after the ending.
    for (const char* name : {"../x_Version.inf", "", "_Version.inf", "a b_Version.inf",
                             "x_Version.inf.bak"}) {
        TIRO_VersionINF bad;
        bad.Type = "Application";
        bad.TargetName = name;
        EXPECT_EQ(TIRO_SetVerInfo_MPN(&bad), -2) << name;
    }
    // This is where ../x_Version.inf would land if it were joined to .Pending or .Version, as both
    // lie directly under /fs/rwdata.
    EXPECT_FALSE(sandbox.Exists("/fs/rwdata/x_Version.inf"));
    EXPECT_EQ(TIRO_SetVerInfo_MPN(nullptr), -2);
}

}  // namespace
