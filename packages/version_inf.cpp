// Version.inf reader: header keys first, then the file list File1..File10, which ends at the
// first empty name.
#include "packages/version_inf.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "common/tiro_result_codes.h"
#include "platform/nslog.h"
#include "platform/ns_config_reader.h"

// The two indices start at -1 because 0 is a usable slot. A parse sets them only on a match and
// never puts them back, so a reused record would keep the old ones.
TIRO_VersionINF::TIRO_VersionINF()
    : TotalSize(0),
      FileSize{},
      FileCount(0),
      ImageIndex(-1),
      MapIndex(-1),
      PreScriptSet(0),
      PostScriptSet(0),
      SaveLocationClass(INF_SAVE_LOCATION_INVALID),
      AlreadyInstalled{} {}

TIRO_VersionINF::~TIRO_VersionINF() = default;

namespace {

// The reader gives any finite number; a size is a whole count of bytes. Fractions are cut;
// negative values count as 0 and values past the u64 range as its largest value, so that the
// conversion itself stays defined.
uint64_t SizeFromNumber(double value) {
    // The negated test also catches NaN, which fails every comparison; a plain "value <= 0.0"
    // would let it through to the cast.
    if (!(value > 0.0)) return 0;
    // The bound is 2^64, which a double holds exactly; the largest u64 value would be rounded up
    // to it anyway.
    if (value >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(value);
}

// The header keys in reading order, with the label each value is logged under.
struct HeaderKey {
    const char* name;
    const char* label;
    std::string TIRO_VersionINF::*field;
};
const HeaderKey kHeaderKeys[] = {
    {"Orvo Part Number", "Orvo Part Number", &TIRO_VersionINF::MPN},
    {"Version Number", "Version Number", &TIRO_VersionINF::Version},
    {"Type", "Type", &TIRO_VersionINF::Type},
    {"VIN", "VIN", &TIRO_VersionINF::VIN},
    {"ESN", "ESN", &TIRO_VersionINF::ESN},
    {"Start Date", "Start Date", &TIRO_VersionINF::StartDate},
    {"End Date", "End date", &TIRO_VersionINF::EndDate},
    {"Pre-Script", "Pre-Script", &TIRO_VersionINF::PreScript},
    {"Post-Script", "Post-Script", &TIRO_VersionINF::PostScript},
    {"Save Location", "Save Location", &TIRO_VersionINF::SaveLocation},
};

// Shared body of the two public entries, which pass their own names so that the log shows which
// one ran. TotalSize is written only after a successful parse; on failure it keeps its earlier
// value.
uint32_t VersionParse(const char* function, const char* path, TIRO_VersionINF* record) {
    NsLog(__LINE__, 11, function, "+");
    if (record == nullptr) {
        NsLog(__LINE__, 31, function, "Version record is null for %s", path ? path : "(null)");
        NsLog(__LINE__, 11, function, "-");
        return VER_ERR_PARSE_VER_INF;
    }
    const uint32_t result = TIRO_Parse_INF(*record, path);
    if (result == 0) {
        uint64_t total = 0;
        for (uint32_t i = 0; i < record->FileCount && i < TIRO_INF_MAX_FILES; ++i) {
            NsLog(__LINE__, 29, function, "Total Size %llu Size %llu",
                  static_cast<unsigned long long>(total),
                  static_cast<unsigned long long>(record->FileSize[i]));
            // Saturate: a wrapped total would pass any free-space check.
            const uint64_t room = std::numeric_limits<uint64_t>::max() - total;
            // With 5 bytes of room left, a file of 10 bytes gives the maximum instead of wrapping
            // round to 4.
            total = record->FileSize[i] > room ? std::numeric_limits<uint64_t>::max()
                                               : total + record->FileSize[i];
        }
        record->TotalSize = total;
        NsLog(__LINE__, 29, function, "Total no of files %d", static_cast<int>(record->FileCount));
        NsLog(__LINE__, 29, function, "Total Size: %llu", static_cast<unsigned long long>(total));
    }
    NsLog(__LINE__, 11, function, "-");
    return result;
}

}  // namespace

// Fills the record in place as it reads. A return with VER_FILENAME_EMPTY therefore leaves the
// header fields and the earlier file slots filled, but FileCount unchanged and both script flags
// 0.
uint32_t TIRO_Parse_INF(TIRO_VersionINF& record, const char* path) {
    TIRO_LOG(11, "+");
    const char* shown = path ? path : "";
    record.PreScriptSet = 0;
    record.PostScriptSet = 0;
    TIRO_LOG(29, "FilePAth: %s", shown);

    CNSConfigReader reader(path);

    // The header has to be read before the file list, because the map test below depends on Type.
    // Each field is assigned even when its key is missing, so no header text from an earlier parse
    // remains.
    for (const HeaderKey& key : kHeaderKeys) {
        std::string& value = record.*key.field;
        value = reader.GetString(key.name);
        TIRO_LOG(29, "%s: %s", key.label, value.c_str());
    }

    uint32_t result = VER_ERR_PARSE_VER_INF;  // stays when all ten slots are named
    uint32_t count = TIRO_INF_MAX_FILES;
    for (int i = 0; i < TIRO_INF_MAX_FILES; ++i) {
        char number[33] = {0};
        // Keys count from 1 and slots from 0: slot 0 reads "File1", "File1 Hash Value" and "File1
        // Size".
        std::snprintf(number, sizeof number, "%d", i + 1);
        const std::string nameKey = std::string("File") + number;
        const std::string hashKey = nameKey + " Hash Value";
        const std::string sizeKey = nameKey + " Size";
        const std::string name = reader.GetString(nameKey.c_str());
        const std::string hash = reader.GetString(hashKey.c_str());
        const uint64_t size = SizeFromNumber(reader.GetDouble(sizeKey.c_str()));

        if (name.empty()) {
            // The size is compared after its fraction is cut, so an unnamed entry with size 0.5
            // and no hash still counts as the end of the list.
            if (!hash.empty() || size != 0) {
                TIRO_LOG(31, "FileName is empty for %s inf file", shown);
                TIRO_LOG(11, "-");
                return VER_FILENAME_EMPTY;
            }
            TIRO_LOG(29, "All data of %s inf file is processed", shown);
            result = 0;
            // The index of the first empty slot equals the number of files: with File1 to File3
            // named, the loop stops at i = 3.
            count = static_cast<uint32_t>(i);
            break;
        }

        record.FileName[i] = name;
        record.HashValue[i] = hash;
        record.FileSize[i] = size;
        TIRO_LOG(29, "FileName: %s", name.c_str());
        TIRO_LOG(29, "HashValue: %s", hash.c_str());
        TIRO_LOG(29, "FileSize: %llu", static_cast<unsigned long long>(size));

        // The match may be anywhere in the name, and a later file replaces an earlier one.
        if (name.find(".img") != std::string::npos) {
            record.ImageIndex = i;
            TIRO_LOG(29, "File%d: %s contains image", i + 1, name.c_str());
        }
        if (record.Type == "Map" && name == "map_new.img") {
            record.MapIndex = i;
            TIRO_LOG(29, "map_new.img index is %d", i);
        }
    }

    if (!record.PreScript.empty()) {
        record.PreScriptSet = 1;
        TIRO_LOG(29, "Pre script is set");
    }
    if (!record.PostScript.empty()) {
        record.PostScriptSet = 1;
        TIRO_LOG(29, "Post script is set");
    }
    // With all ten names given, the count is 10 although the result is an error, so callers must
    // look at the result first.
    record.FileCount = count;
    TIRO_LOG(11, "-");
    return result;
}

uint32_t TIRO_Parse_INF(TIRO_VersionINF* record, const char* path) {
    if (record == nullptr) {
        TIRO_LOG(31, "Version record is null for %s", path ? path : "(null)");
        return VER_ERR_PARSE_VER_INF;
    }
    return TIRO_Parse_INF(*record, path);
}

uint32_t TIRO_VersionParse_MPN(TIRO_Installer* /*installer*/, const char* path,
                               TIRO_VersionINF* record) {
    return VersionParse(__FUNCTION__, path, record);
}

uint32_t TIRO_VersionParse_MPN_from_USB(TIRO_Installer* /*installer*/, const char* path,
                                        TIRO_VersionINF* record) {
    return VersionParse(__FUNCTION__, path, record);
}

bool TIRO_IsValidRecordMPN(const std::string& mpn) {
    if (mpn.empty() || mpn == "." || mpn == "..") return false;
    for (const char c : mpn) {
        // Where char is signed, bytes from 0x80 up are negative and would count as control
        // characters; the cast lets them pass.
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '/' || c == ' ' || u < 0x20 || u == 0x7F) return false;
    }
    return true;
}

std::string TIRO_RecordFileName(const std::string& mpn) { return mpn + "_" + "Version.inf"; }
