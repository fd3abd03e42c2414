// Version checks of a package record against the unit, and the filing of its Version.inf.
#include "packages/version_checks.h"

#include <climits>
#include <cstring>
#include <string>

#include "common/command_utils.h"
#include "common/file_utils.h"
#include "common/module_state.h"
#include "common/persist.h"
#include "common/prov_flags.h"
#include "common/tiro_result_codes.h"
#include "packages/version_inf.h"
#include "packages/version_store.h"
#include "platform/nslog.h"

namespace {

// atoi without its undefined overflow: leading blanks, an optional sign, then decimal digits up
// to the first other character; values beyond the int range are clamped.
int LeadingNumber(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Clamping at 2147483648, one above INT_MAX, in each round keeps the next multiplication
        // far inside long long and still lets "-2147483648" come out exact; without the sign the
        // same value is cut to 2147483647 below.
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// Year before the first "-", month between the first and the last "-", day after the last "-".
// Parts that are not there read as 0; `complete` tells whether the text had a "-" at all.
struct DateParts {
    int year = 0;
    int month = 0;
    int day = 0;
    bool complete = false;
};

// "2024-03-15" gives year 2024, month 3, day 15. The parts are not checked here: "2024-xx-15"
// reads month 0 and still counts as complete.
DateParts SplitDate(const std::string& text) {
    DateParts parts;
    const size_t first = text.find('-');
    if (first == std::string::npos) {
        parts.year = LeadingNumber(text);
        return parts;
    }
    const size_t last = text.rfind('-');
    parts.complete = true;
    parts.year = LeadingNumber(text.substr(0, first));
    // With a single "-" both positions are the same and month stays 0: "2024-03" gives year 2024
    // and day 3.
    if (last > first) parts.month = LeadingNumber(text.substr(first + 1, last - first - 1));
    parts.day = LeadingNumber(text.substr(last + 1));
    return parts;
}

// The window rules on numbers (start, system and end date as year, month, day): the first
// matching row decides. 0 in range, -2 not, with the reason logged.
int32_t DateInWindow(int sY, int sM, int sD, int Y, int M, int D, int eY, int eM, int eD) {
    const char* refusal = "date not in range";
    bool inRange = false;
    // The year lies strictly between the bounds, so month and day no longer matter: 2024-07-15
    // passes a window from 2023-11-01 to 2025-02-01.
    if (sY < Y && Y < eY) {
        inRange = true;
    } else if (sY == Y && Y == eY) {
        if (sM < M && M < eM) {
            inRange = true;
        } else if (M == sM && M == eM) {
            // All three dates share year and month, so the days decide and both bounds belong to
            // the window: 10 to 20 accepts 10 and 20.
            inRange = sD <= D && D <= eD;
        } else if (M == sM && sM < eM) {
            inRange = D > sD;
        } else if (sM < M && M == eM) {
            inRange = D < eD;
        } else {
            refusal = "month not in range";
        }
    } else if (sY == Y && Y < eY) {
        if (M > sM) {
            inRange = true;
        } else if (M == sM) {
            inRange = D > sD;
        } else {
            refusal = "month not in range";
        }
    } else if (sY < Y && Y == eY) {
        if (M < eM) {
            inRange = true;
        } else if (M == eM) {
            inRange = D < eD;
        } else {
            refusal = "month not in range";
        }
    }
    // A system year outside the window matched no row, and a day that failed kept the first text,
    // so both are logged as "date not in range"; only a failing month changes the text.
    if (inRange) {
        TIRO_LOG(29, "Provided date is in range");
        return 0;
    }
    TIRO_LOG(31, "%s", refusal);
    return -2;
}

}  // namespace

// The closing slash is part of the match: "/fs/mp" gives INF_SAVE_LOCATION_INVALID.
uint32_t TIRO_ClassifySaveLocation(const std::string& saveLocation) {
    if (saveLocation == "/fs/mp/") return INF_SAVE_LOCATION_MP;
    if (saveLocation == "/fs/images/") return INF_SAVE_LOCATION_IMAGES;
    if (saveLocation == "/tmp/") return INF_SAVE_LOCATION_TMP;
    return INF_SAVE_LOCATION_INVALID;
}

// Splits the three dates the same way and leaves the decision to DateInWindow(), so the system
// date has to arrive in the same year-month-day order as the record's dates.
int32_t TIRO_check_if_date_in_range(TIRO_VersionINF* record) {
    TIRO_LOG(11, "+");
    if (record == nullptr) {
        TIRO_LOG(11, "-");
        return -2;
    }
    // One empty date is enough to lift the window, before the system date is even read: a record
    // with only a StartDate is accepted on any day.
    if (record->StartDate.empty() || record->EndDate.empty()) {
        TIRO_LOG(29, "One of the 'time' provided in Version.inf file is empty");
        TIRO_LOG(11, "-");
        return 0;
    }
    const std::string systemDate = TIRO_GetSystemDate();
    const DateParts s = SplitDate(record->StartDate);
    const DateParts now = SplitDate(systemDate);
    const DateParts e = SplitDate(record->EndDate);
    TIRO_LOG(29, "Start date is %d %d %d", s.day, s.month, s.year);
    TIRO_LOG(29, "System date is %d %d %d", now.day, now.month, now.year);
    TIRO_LOG(29, "End date is %d %d %d", e.day, e.month, e.year);
    if (s.day > 31 || e.day > 31 || s.month > 12 || e.month > 12 || now.day > 31 ||
        now.month > 12) {
        TIRO_LOG(29, "Date is invalid");
    }
    // A text without any "-" (also an empty system date) is no date: fail closed rather than
    // compare a year against zeros.
    if (!s.complete || !now.complete || !e.complete) {
        TIRO_LOG(31, "date not in range");
        TIRO_LOG(11, "-");
        return -2;
    }
    const int32_t result =
        DateInWindow(s.year, s.month, s.day, now.year, now.month, now.day, e.year, e.month,
                          e.day);
    TIRO_LOG(11, "-");
    return result;
}

// Expects a record that TIRO_ExtractVersionRecord() has completed, since the first test builds its
// path from TargetName. SaveLocationClass is written only after the other tests have passed, so
// after a refusal it still holds its earlier value.
uint32_t TIRO_CompareVersion_MPN(TIRO_VersionINF* record, uint32_t packageIndex) {
    TIRO_LOG(11, "+");
    if (record == nullptr) {
        TIRO_LOG(31, "Version record is null");
        TIRO_LOG(11, "-");
        return TIRO_ERROR;
    }
    const std::string moduleEsn = TIRO_Get_ESN_DPS();

    // TIRO_SetVerInfo_MPN() files utility records straight into the installed directory, so
    // without this exemption a utility would be refused the second time it comes with the same
    // part number. The match is exact: "PopUpUtility" does go through the test.
    if (record->Type != "Utility") {
        const std::string filed = std::string(TIRO_INF_VERSION_DIR) + record->TargetName;
        if (TIRO_IsFilePresent(filed.c_str()) == 0) {
            TIRO_LOG(31, "Version.inf file %s with MPN %s already exists", filed.c_str(),
                     record->MPN.c_str());
            if (record->Type == "Map") TIRO_ClearSecondPartOfMap();
            // An empty save location returns TIRO_ERROR too; this mark is what tells an installed
            // package from that case. An index beyond the array leaves no mark.
            if (packageIndex < TIRO_INF_MAX_FILES) record->AlreadyInstalled[packageIndex] = 1;
            TIRO_LOG(11, "-");
            return TIRO_ERROR;
        }
    }

    const std::string vehicleVin = TIRO_GetVin();
    TIRO_LOG(29, "VIN [from KORA] = %s, VIN [from Version file] = %s", vehicleVin.c_str(),
             record->VIN.c_str());
    // An empty VIN in the record fits any vehicle; the ESN test below follows the same rule for
    // the module.
    if (!record->VIN.empty() && record->VIN != vehicleVin) {
        TIRO_LOG(31, "VIN does not match");
        TIRO_LOG(11, "-");
        return VER_VIN_MISMATCH;
    }
    TIRO_LOG(29, "VIN is same");

    TIRO_LOG(29, "ESN [from KORA] = %s, ESN [from Version file] = %s", moduleEsn.c_str(),
             record->ESN.c_str());
    if (!record->ESN.empty() && record->ESN != moduleEsn) {
        TIRO_LOG(31, "ESN does not match");
        TIRO_LOG(11, "-");
        return VER_ESN_MISMATCH;
    }
    TIRO_LOG(29, "ESN is same");

    if (TIRO_check_if_date_in_range(record) != 0) {
        TIRO_LOG(31, "Provided date is not in range with system date");
        TIRO_LOG(31, "DOZOZO::Package is not within the specified time limit");
        TIRO_LOG(11, "-");
        return VER_TIME_LIMIT_EXCEED;
    }
    TIRO_LOG(29, "Provided date is in range with system date");

    if (record->SaveLocation.empty()) {
        TIRO_LOG(31, "Parameter 'Save Location' is empty");
        TIRO_LOG(11, "-");
        return TIRO_ERROR;
    }
    // An unknown location does not fail the check: the result is still 0, so the caller has to
    // look at SaveLocationClass.
    record->SaveLocationClass = TIRO_ClassifySaveLocation(record->SaveLocation);
    TIRO_LOG(11, "-");
    return 0;
}

// Accepts two exact type names, while TIRO_SetVerInfo_MPN() looks for "Utility" anywhere in Type;
// a new utility type has to be considered in both places.
uint32_t Is_UtilityType(const TIRO_VersionINF* record) {
    if (record != nullptr && (record->Type == "Utility" || record->Type == "PopUpUtility")) {
        TIRO_LOG(29, "Type is UTILITY");
        return 1;
    }
    return 0;
}

int32_t TIRO_SetVerInfo_MPN(TIRO_VersionINF* record) {
    TIRO_LOG(11, "+");
    if (record == nullptr) {
        TIRO_LOG(11, "-");
        return -2;
    }
    // The record's name becomes a path in a record directory: it must be the part number's
    // record name and nothing that leaves the directory.
    const std::string suffix = "_Version.inf";
    const std::string& target = record->TargetName;
    // For "ABC_Version.inf" (15 characters, suffix 12) the last 12 are compared and "ABC" is
    // checked as the part number. The length test comes first because the subtraction would wrap
    // for shorter names; it also refuses the bare suffix.
    if (target.size() <= suffix.size() ||
        target.compare(target.size() - suffix.size(), suffix.size(), suffix) != 0 ||
        !TIRO_IsValidRecordMPN(target.substr(0, target.size() - suffix.size()))) {
        TIRO_LOG(31, "Invalid record name %s", target.c_str());
        TIRO_LOG(11, "-");
        return -2;
    }

    // Other records wait in the pending directory. The installed test in TIRO_CompareVersion_MPN()
    // does not look there, so filing a record here does not yet make its package count as
    // installed.
    std::string directory = TIRO_INF_PENDING_DIR;
    if (record->Type.find("Utility") != std::string::npos) {
        std::string type = record->Type;
        // Has to come before the copy, because a deletion by type afterwards could take the record
        // just filed. Its failure is not an error: the copy goes ahead.
        if (TIRO_DeleteVersionFiles(type) == 0) {
            TIRO_LOG(29, "Older Version.inf Files are deleted in .Version Folder of %s type",
                     record->Type.c_str());
        }
        directory = TIRO_INF_VERSION_DIR;
    }
    // TIRO_ExtractVersionRecord() moves the unsigned record to this name, so that step has to come
    // first.
    const std::string source = std::string("/tmp/") + target;
    TIRO_LOG(29, "Renamed Filename %s", source.c_str());
    const std::string destination = directory + source.substr(source.rfind('/') + 1);
    const int32_t result = TIRO_CopyFile(source.c_str(), destination.c_str()) == 0 ? 0 : -2;
    TIRO_LOG(11, "-");
    return result;
}
