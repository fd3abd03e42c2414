// Installed-version store and the record-directory operations.
#include "packages/version_store.h"

#include <dirent.h>

#include <cstring>
#include <vector>

#include "common/file_utils.h"
#include "packages/version_checks.h"
#include "platform/files.h"
#include "platform/holders.h"
#include "platform/nslog.h"

TIRO_VersionINF g_ObjVersionINF[TIRO_INF_STORE_SIZE];
TiroAppText APP_MPN;
TiroAppText APP_OS_VERSION;

namespace {

// strchr also finds the terminator of its set, so trailing NUL characters are removed along with
// the blanks.
std::string TrimTrailingSpace(std::string text) {
    while (!text.empty() && std::strchr(" \t\n\v\f\r", text.back()) != nullptr) text.pop_back();
    return text;
}

}  // namespace

void TiroAppText::Set(const std::string& text) {
    const size_t end = text.find('\0');
    std::lock_guard<std::mutex> lock(m_mutex);
    // When there is no NUL, find gives npos, which is larger than 24, so the limit applies; substr
    // itself stops at the end of a shorter text.
    m_text = text.substr(0, end < 24 ? end : 24);
}

std::string TiroAppText::Get() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_text;
}

namespace {

// valid tells an unknown tag from a field that is merely empty, since both return an empty string.
// Of the file list only the first slot can be reached.
std::string FieldOfTag(const TIRO_VersionINF& record, int32_t tag, bool& valid) {
    valid = true;
    switch (tag) {
        case INF_TAG_MPN: return record.MPN;
        case INF_TAG_VERSION: return record.Version;
        case INF_TAG_TYPE: return record.Type;
        case INF_TAG_VIN: return record.VIN;
        case INF_TAG_ESN: return record.ESN;
        case INF_TAG_START_DATE: return record.StartDate;
        case INF_TAG_END_DATE: return record.EndDate;
        case INF_TAG_PRE_SCRIPT: return record.PreScript;
        case INF_TAG_POST_SCRIPT: return record.PostScript;
        case INF_TAG_SAVE_LOCATION: return record.SaveLocation;
        case INF_TAG_FILE1: return record.FileName[0];
        case INF_TAG_FILE1_HASH: return record.HashValue[0];
        default: valid = false; return std::string();
    }
}

// Path of the filed record of a part number, or empty when the part number cannot name a file.
std::string FiledRecordPath(const std::string& mpn) {
    if (!TIRO_IsValidRecordMPN(mpn)) return std::string();
    return std::string(TIRO_INF_VERSION_DIR) + TIRO_RecordFileName(mpn);
}

// A failed parse is only logged. The record keeps the header fields read before the failure, so it
// can still be found by its Type.
void ParseIntoSlot(TIRO_VersionINF& record, const std::string& path) {
    if (TIRO_Parse_INF(record, path.c_str()) == 0) {
        TIRO_LOG(29, "Success in Parsing the INF File %s", path.c_str());
    } else {
        TIRO_LOG(31, "Error in Parsing the INF File %s", path.c_str());
    }
}

}  // namespace

int32_t TIRO_read_InfFiles() {
    TIRO_LOG(11, "+");
    // Every slot is replaced by a fresh record, since parsing alone would leave old image indices
    // and file entries behind.
    for (auto& slot : g_ObjVersionINF) slot = TIRO_VersionINF();
    TIRO_LOG(29, "Opening Directory .Version");
    plat::DirPtr dir = plat::OpenDir(TIRO_INF_VERSION_DIR);
    if (!dir) {
        TIRO_LOG(31, "Unable to open directory %s", TIRO_INF_VERSION_DIR);
        TIRO_LOG(11, "-");
        return -2;
    }
    bool anyEntry = false;
    int k = 0;
    while (k < TIRO_INF_STORE_SIZE) {
        const dirent* entry = readdir(dir.get());
        if (entry == nullptr) break;
        // Set before the name filter, so a directory whose entries are all skipped still counts as
        // read and gives 0.
        anyEntry = true;
        const std::string path = std::string(TIRO_INF_VERSION_DIR) + entry->d_name;
        TIRO_LOG(29, "the inf files are %s", entry->d_name);
        if (std::strstr(entry->d_name, "Version.inf") == nullptr) continue;
        ParseIntoSlot(g_ObjVersionINF[k], path);
        // The slot is used up even when its parse failed. Slots follow readdir order, which is not
        // sorted, and that order decides which of two records of one type the lookups find first.
        ++k;
    }
    TIRO_LOG(11, "-");
    return anyEntry ? 0 : -2;
}

std::string TIRO_Get_Inf_Data(const std::string& type, int32_t tag) {
    std::string result;
    for (const auto& record : g_ObjVersionINF) {
        // Only the first match in slot order is used; later records of the same type are not
        // looked at.
        if (record.Type != type) continue;
        bool valid = false;
        result = FieldOfTag(record, tag, valid);
        if (!valid) TIRO_LOG(31, "INVALID TAG");
        TIRO_LOG(29, "Value read is:: %s", result.c_str());
        break;
    }
    return result;
}

std::string TIRO_Get_Inf_Data(const char* type, int32_t tag) {
    return TIRO_Get_Inf_Data(std::string(type ? type : ""), tag);
}

void TIRO_InfDataLog() {
    // Leaves early because the table below costs fifteen searches of the store, three for each of
    // five types.
    if (!NsLogZoneEnabled(31)) return;
    const auto line = [](const char* type) {
        return std::vector<std::string>{TIRO_Get_Inf_Data(type, INF_TAG_MPN),
                                        TIRO_Get_Inf_Data(type, INF_TAG_VERSION),
                                        TIRO_Get_Inf_Data(type, INF_TAG_FILE1_HASH)};
    };
    // The record types shown, each with its column label.
    static const struct {
        const char* type;
        const char* label;
    } kShown[] = {
        {"Application", "APPLICATION "}, {"Voice", "VOICE       "},     {"Musicdata", "MUSICDATA   "},
        {"Map", "MAP         "},         {"Nav_Voice", "NAV_VOICE   "},
    };
    for (const auto& shown : kShown) {
        const auto v = line(shown.type);
        TIRO_LOG(31, "%s:%s\t%s\t\t%s", shown.label, v[0].c_str(), v[1].c_str(), v[2].c_str());
    }
}

// Collects the part numbers afresh on each call and then copies one page. Unused slots have an
// empty Type and pass the first test, but drop out at the empty part number.
int32_t TIRO_Get_All_MPNs(char out[16][24], int32_t page) {
    TIRO_LOG(11, "+");
    constexpr size_t kListSize = 32;
    std::vector<std::string> list;
    for (const auto& record : g_ObjVersionINF) {
        if (record.Type == "Application") continue;
        if (record.MPN.empty()) {
            TIRO_LOG(29, "MPN is empty");
            continue;
        }
        // Two pages of 16 are all the diagnostics can ask for.
        if (list.size() == kListSize) continue;
        TIRO_LOG(29, "MPN: %s", record.MPN.c_str());
        list.push_back(record.MPN);
    }
    if (out != nullptr && (page == 1 || page == 2)) {
        const size_t first = page == 1 ? 0 : 16;
        for (size_t i = 0; i < 16; ++i) {
            // Entries past the end of the list are zeroed too: with 20 part numbers, page 2 holds
            // numbers 17 to 20 followed by twelve blank entries.
            std::memset(out[i], 0, 24);
            if (first + i < list.size()) {
                const std::string& mpn = list[first + i];
                std::memcpy(out[i], mpn.data(), mpn.size() < 24 ? mpn.size() : 24);
            }
        }
    }
    TIRO_LOG(11, "-");
    return 0;
}

int32_t TIRO_Get_All_MPNs(char* out, int32_t page) {
    // The flat buffer must hold a whole page, 16 * 24 = 384 bytes, because every entry of a valid
    // page is written.
    return TIRO_Get_All_MPNs(reinterpret_cast<char(*)[24]>(out), page);
}

int32_t Get_MPN_OS_Ver_App() {
    TIRO_LOG(11, "+");
    std::string mpn;
    std::string version;
    bool found = false;
    for (const auto& record : g_ObjVersionINF) {
        // Type only has to contain "Application" here, whereas the part-number list above compares
        // the whole text.
        if (record.Type.find("Application") == std::string::npos) {
            TIRO_LOG(29, "Not an Application type");
            continue;
        }
        mpn = record.MPN;
        version = record.Version;
        TIRO_LOG(29, "MPN: %s", mpn.c_str());
        TIRO_LOG(29, "VERSION: %s", version.c_str());
        found = true;
        break;
    }

    // The factory record is also consulted when the store's record has no part number. If it
    // parses, it replaces both values, so part number and version come from the same record; if
    // not, the store's version remains.
    if (!found || mpn.empty()) {
        const char* factory = "/fs/mp/Version.inf";
        // TIRO_IsFilePresent reports a present file as 0. Without the factory file nothing is
        // published and both texts keep their earlier values.
        if (TIRO_IsFilePresent(factory) != 0) {
            TIRO_LOG(31, "Version.inf is not found at all");
            TIRO_LOG(11, "-");
            return -2;
        }
        TIRO_LOG(29, "Opening file from %s", factory);
        TIRO_VersionINF local;
        if (TIRO_Parse_INF(local, factory) == 0) {
            mpn = local.MPN;
            version = local.Version;
        }
    }

    // Publishes what follows the first underscore: "AB_12_3" gives "12_3". A version without an
    // underscore leaves APP_OS_VERSION as it was, while a remainder shorter than two characters is
    // logged as invalid but has already been stored.
    const auto takeVersion = [&version]() {
        version = TrimTrailingSpace(version);
        const size_t underscore = version.find('_');
        if (underscore == std::string::npos) {
            TIRO_LOG(31, " Invalid OS_VERSION %s", version.c_str());
            return;
        }
        const std::string rest = version.substr(underscore + 1);
        APP_OS_VERSION.Set(rest);
        TIRO_LOG(29, "APP OS VERSION is %s", APP_OS_VERSION.Get().c_str());
        if (rest.size() < 2) TIRO_LOG(31, " Invalid OS_VERSION %s", rest.c_str());
    };

    // Without a part number the version is still published, APP_MPN keeps its old text, and the
    // caller gets -2.
    if (mpn.empty()) {
        if (!version.empty()) takeVersion();
        TIRO_LOG(11, "-");
        return -2;
    }
    mpn = TrimTrailingSpace(mpn);
    APP_MPN.Set(mpn);
    TIRO_LOG(29, " APP MPN is %s", APP_MPN.Get().c_str());
    // A part number this short has already been stored in APP_MPN; only the version update is
    // skipped, and the result is still 0.
    if (mpn.size() < 2) {
        TIRO_LOG(31, " Invalid MPN %s", mpn.c_str());
        TIRO_LOG(11, "-");
        return 0;
    }
    if (!version.empty()) takeVersion();
    TIRO_LOG(11, "-");
    return 0;
}

// Asks the directory and not the store, so records filed since start are seen. A null or unusable
// part number gives 0, the same answer as a new installation.
int32_t IsVerInfWithSameMPNPresent(const char* partNumber) {
    const std::string mpn = partNumber ? partNumber : "";
    const std::string path = FiledRecordPath(mpn);
    if (path.empty()) {
        TIRO_LOG(31, "Invalid MPN %s", mpn.c_str());
        return 0;
    }
    if (TIRO_IsFilePresent(path.c_str()) == 0) {
        TIRO_LOG(29, "Version.inf file %s with MPN %s already exists", path.c_str(), mpn.c_str());
        return 1;
    }
    TIRO_LOG(29, "Version.inf file %s with MPN %s is a new installation", path.c_str(),
             mpn.c_str());
    return 0;
}

// Takes the part number from the first store record of the type, so at most one file is deleted
// per call. With no such record the part number is empty, nothing is unlinked, and the log shows a
// path ending in "/_Version.inf".
void DeleteInfFile(const char* type) {
    TIRO_LOG(11, "+");
    const std::string mpn = TIRO_Get_Inf_Data(type, INF_TAG_MPN);
    const std::string path = FiledRecordPath(mpn);
    if (!path.empty() && TIRO_Unlink(path.c_str()) == 0) {
        TIRO_LOG(29, "Success in delete %s", path.c_str());
    } else {
        TIRO_LOG(31, "Unable to delete %s",
                 path.empty() ? (std::string(TIRO_INF_VERSION_DIR) + TIRO_RecordFileName(mpn)).c_str()
                              : path.c_str());
    }
    TIRO_LOG(11, "-");
}

void DeleteInfFile(const std::string& type) { DeleteInfFile(type.c_str()); }

int32_t TIRO_DeleteVersionFiles(std::string& type) {
    TIRO_LOG(11, "+");
    const size_t newline = type.rfind('\n');
    // Changes the caller's string and drops everything from the last line feed on: "Map\n" becomes
    // "Map". Without this the exact comparison below would not match.
    if (newline != std::string::npos) type.erase(newline);
    TIRO_LOG(29, "Type %s ", type.c_str());
    int32_t result = -2;
    for (const auto& record : g_ObjVersionINF) {
        if (record.Type != type) {
            TIRO_LOG(29, "Older files does not exist in .Version of type %s", type.c_str());
            continue;
        }
        TIRO_LOG(29, "Older files exist in .Version of type %s", type.c_str());
        const std::string path = FiledRecordPath(record.MPN);
        if (!path.empty()) {
            TIRO_Unlink(path.c_str());
        } else {
            TIRO_LOG(31, "Invalid MPN %s", record.MPN.c_str());
        }
        // Reports that the type was found in the store, not that a file was deleted; neither an
        // unusable part number nor the result of the unlink changes it.
        result = 0;
    }
    TIRO_LOG(11, "-");
    return result;
}

// Works from the two directories alone and neither reads nor changes the store. The pending
// records are gathered first, so each filed record can be compared with all of them. If ".Pending"
// cannot be opened, the list stays empty and nothing is deleted.
int32_t TIRO_Remove_InfFiles() {
    TIRO_LOG(11, "+");
    std::vector<TIRO_VersionINF> pending;
    TIRO_LOG(29, "Opening Directory .Pending");
    if (plat::DirPtr dir = plat::OpenDir(TIRO_INF_PENDING_DIR)) {
        while (const dirent* entry = readdir(dir.get())) {
            const std::string path = std::string(TIRO_INF_PENDING_DIR) + entry->d_name;
            TIRO_LOG(29, "the inf files are %s", entry->d_name);
            if (std::strstr(entry->d_name, "Version.inf") == nullptr) continue;
            // Checked before adding, so 64 records are kept and the 65th ends the scan; types that
            // occur only beyond that point cause no deletion.
            if (pending.size() == static_cast<size_t>(TIRO_INF_STORE_SIZE)) {
                TIRO_LOG(31, "The no of files in .Pending folder exceeded the size limit");
                break;
            }
            pending.emplace_back();
            ParseIntoSlot(pending.back(), path);
        }
    } else {
        TIRO_LOG(31, "Unable to open directory %s", TIRO_INF_PENDING_DIR);
    }

    TIRO_LOG(29, "Opening Directory .Version");
    if (plat::DirPtr dir = plat::OpenDir(TIRO_INF_VERSION_DIR)) {
        while (const dirent* entry = readdir(dir.get())) {
            const std::string path = std::string(TIRO_INF_VERSION_DIR) + entry->d_name;
            TIRO_LOG(29, "the inf files are %s", entry->d_name);
            if (std::strstr(entry->d_name, "Version.inf") == nullptr) continue;
            TIRO_VersionINF filed;
            ParseIntoSlot(filed, path);
            TIRO_LOG(29, "Type_Version %s Value of count %d ", filed.Type.c_str(),
                     static_cast<int>(pending.size()));
            for (const auto& record : pending) {
                if (record.Type != filed.Type) continue;
                TIRO_LOG(29, "Older file %s exist in .Version of type %s", path.c_str(),
                         filed.Type.c_str());
                // Deletes by the name found in the directory, not one built from the part number,
                // so a record filed under another name is removed as well.
                TIRO_Unlink(path.c_str());
            }
        }
    } else {
        TIRO_LOG(31, "Unable to open directory %s", TIRO_INF_VERSION_DIR);
    }
    TIRO_LOG(11, "-");
    return 0;
}
