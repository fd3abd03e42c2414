// The partition-checksum cache files of the background worker.
#include "inventory/checksum_cache.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/file_utils.h"
#include "common/module_state.h"
#include "packages/version_store.h"
#include "platform/files.h"
#include "platform/holders.h"
#include "platform/nslog.h"
#include "platform/ns_config_reader.h"

namespace {
const unsigned kZoneTrace = 11;
const unsigned kZoneInfo = 29;
const unsigned kZoneError = 31;
const unsigned kZoneCacheInfo = 51;

const char* const kPartNumberKey = "Orvo Part Number";
const char* const kChecksumKey = "Checksum";
const char* const kSizeKey = "Size";

// A component with a cache file. The size recorded for the application partition is that of
// "/dev/null": the partition is known by its part number alone.
struct CacheRow {
    uint32_t type;
    const char* typeText;     // type of its record in the installed-version store
    const char* versionFile;  // its Version.inf on its data partition
    const char* cacheFile;
    const char* sizePath;     // whose size the Size line records
};

const CacheRow kRows[] = {
    {2, "Musicdata", "/fs/Voxa/musicdata/Version.inf", TIRO_CHECKSUM_CACHE_DIR "musicdata.cksum",
     "/fs/images/musicdata.img"},
    {3, "Application", "/fs/mp/Version.inf", TIRO_CHECKSUM_CACHE_DIR "apps.cksum", "/dev/null"},
    {4, "Voice", "/fs/Voxa/Voxa/Version.inf", TIRO_CHECKSUM_CACHE_DIR "voice.cksum", "/fs/images/voice.img"},
    {5, "Nav_Voice", "/fs/Voxa/Nav_Data/Version.inf", TIRO_CHECKSUM_CACHE_DIR "voice_nav.cksum",
     "/fs/images/voice_nav.img"},
    {6, "Map", "/fs/sd/MAP/Version.inf", TIRO_CHECKSUM_CACHE_DIR "map.cksum", "/fs/images/map.img"},
    {7, "Map", "/fs/sd/MAP/Version.inf", TIRO_CHECKSUM_CACHE_DIR "map_ext.cksum", "/fs/images/map_ext.img"},
};

// The row of a type; a type without a cache file gets a row of empty paths, which reads as a
// missing file.
const CacheRow& RowOf(uint32_t type) {
    static const CacheRow kNone = {0, "", "", "", ""};
    for (const CacheRow& row : kRows)
        if (row.type == type) return row;
    return kNone;
}

bool HasRow(uint32_t type) { return RowOf(type).type != 0; }

std::string Trim(const std::string& text) {
    const char* const blanks = " \n\r\t";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The key = value file at the path, or nothing when it is missing or cannot be read.
bool LoadKeyValues(const char* path, std::unique_ptr<CNSConfigReader>& reader) {
    if (path == nullptr || !plat::Exists(path)) {
        TIRO_LOG(kZoneError, "Unable to open checksum file [%s] for Reading", path ? path : "");
        return false;
    }
    reader.reset(new CNSConfigReader(path));
    if (!reader->IsLoaded()) {
        TIRO_LOG(kZoneError, "Couldn't use the Config parser");
        return false;
    }
    return true;
}

// A cached checksum: 1 to 8 hexadecimal digits, "0x" before them or not. Anything else (a line
// cut short, a value someone edited) is no checksum: answering it would report a wrong value as
// valid.
bool ParseChecksum(const std::string& text, uint32_t* crc) {
    std::string digits = text;
    if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.erase(0, 2);
    if (digits.empty() || digits.size() > 8) return false;
    for (const char c : digits)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    *crc = static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 16));
    return true;
}

// The installed part number of a row: the store's record of its type, else its version file's.
std::string InstalledPartNumber(const CacheRow& row) {
    std::string mpn = TIRO_Get_Inf_Data(row.typeText, INF_TAG_MPN);
    if (mpn.empty()) mpn = Read_MPN_From_Bkp(row.versionFile);
    return Trim(mpn);
}

// The three lines into a file beside the target, flushed to the medium, then renamed over it.
bool ReplaceCacheFile(const char* path, const std::string& partNumber, uint32_t crc, uint64_t size) {
    const std::string temp = std::string(path) + ".tmp";
    plat::FilePtr file = plat::FOpen(temp, "w");
    if (!file) {
        TIRO_LOG(kZoneError, "failed to open file %s for writing", path);
        return false;
    }
    bool ok = std::fprintf(file.get(), "%s = %s\n", kPartNumberKey, partNumber.c_str()) > 0 &&
              std::fprintf(file.get(), "%s = 0x%x\n", kChecksumKey, static_cast<unsigned>(crc)) > 0 &&
              std::fprintf(file.get(), "%s = %llu\n", kSizeKey, static_cast<unsigned long long>(size)) > 0;
    ok = ok && std::fflush(file.get()) == 0 && ::fsync(fileno(file.get())) == 0;
    ok = plat::CloseFile(file) == 0 && ok;
    ok = ok && plat::Rename(temp, path) == 0;
    if (!ok) {
        TIRO_LOG(kZoneError, "failed to write checksum file %s: %s", path, strerror(errno));
        plat::Unlink(temp);
    }
    return ok;
}

}  // namespace

std::string TIRO_ChecksumImagePath(uint32_t partitionType) {
    if (!HasRow(partitionType)) return std::string();
    if (partitionType == 3) return TIRO_GetActivePartition();
    return RowOf(partitionType).sizePath;
}

int32_t TIRO_ReadChecSumfrmFile(uint32_t* crc, uint32_t partitionType) {
    TIRO_LOG(kZoneTrace, "+");
    if (crc == nullptr) return -2;
    *crc = 0;
    const CacheRow& row = RowOf(partitionType);
    if (TIRO_IsFilePresent(row.cacheFile) != FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Checksum file %s is not present, TIRO is going to create one after finding checksum",
                 row.cacheFile);
        TIRO_LOG(kZoneTrace, "-");
        return -2;
    }
    TIRO_LOG(kZoneInfo, "Checksum file %s is present", row.cacheFile);
    std::string partNumber;
    std::string checksum;
    std::string size;
    if (Parse_Checksum_File(row.cacheFile, partNumber, checksum, size) != 0) {
        TIRO_LOG(kZoneCacheInfo, "Unable to Process checksum file");
        TIRO_LOG(kZoneTrace, "-");
        return -2;
    }
    // The store is asked only once there is an entry to compare with.
    std::string expected = TIRO_Get_Inf_Data(row.typeText, INF_TAG_MPN);
    if (Compare_MPN(expected, partNumber) != 0) {
        std::string fromVersionFile = Read_MPN_From_Bkp(row.versionFile);
        if (Compare_MPN(fromVersionFile, partNumber) != 0) {
            TIRO_LOG(kZoneTrace, "-");
            return -2;
        }
    }
    // The application partition is known by its part number alone (its Size line is that of
    // "/dev/null").
    if (partitionType != 3 && Compare_Size(size, row.sizePath) != 0) {
        TIRO_LOG(kZoneTrace, "-");
        return -2;
    }
    uint32_t cached = 0;
    if (!ParseChecksum(checksum, &cached)) {
        TIRO_LOG(kZoneCacheInfo, "Unable to Process checksum file");
        TIRO_LOG(kZoneTrace, "-");
        return -2;
    }
    *crc = cached;
    TIRO_LOG(kZoneTrace, "-");
    return 0;
}

int32_t Write_Checksum_File(uint32_t partitionType, uint32_t crc) {
    TIRO_LOG(kZoneTrace, "+");
    if (!HasRow(partitionType)) {
        TIRO_LOG(kZoneError, "No checksum file for partition type %d", static_cast<int>(partitionType));
        return -2;
    }
    const CacheRow& row = RowOf(partitionType);
    const std::string partNumber = InstalledPartNumber(row);
    // A module that never had a cache file has no folder for it either.
    TIRO_CreateDir(TIRO_CHECKSUM_CACHE_DIR, 0755);
    if (!ReplaceCacheFile(row.cacheFile, partNumber, crc, TIRO_GetFileSize(row.sizePath))) {
        TIRO_LOG(kZoneTrace, "-");
        return -2;
    }
    TIRO_SyncFileSystems();
    TIRO_LOG(kZoneTrace, "-");
    return 0;
}

int32_t Parse_Checksum_File(const char* path, std::string& partNumber, std::string& checksum, std::string& size) {
    TIRO_LOG(kZoneTrace, "+");
    std::unique_ptr<CNSConfigReader> reader;
    if (!LoadKeyValues(path, reader)) {
        TIRO_LOG(kZoneTrace, "-");
        return -2;
    }
    partNumber = reader->GetString(kPartNumberKey);
    checksum = reader->GetString(kChecksumKey);
    size = reader->GetString(kSizeKey);
    TIRO_LOG(kZoneInfo, "Checksum file[%s] data: %s : %s : %s", path, partNumber.c_str(), checksum.c_str(),
             size.c_str());
    TIRO_LOG(kZoneTrace, "-");
    return 0;
}

std::string Read_MPN_From_Bkp(const std::string& path) {
    TIRO_LOG(kZoneTrace, "+");
    std::unique_ptr<CNSConfigReader> reader;
    if (!LoadKeyValues(path.c_str(), reader)) {
        TIRO_LOG(kZoneTrace, "-");
        return std::string();
    }
    const std::string mpn = reader->GetString(kPartNumberKey);
    TIRO_LOG(kZoneInfo, "MPN [from file %s]: %s", path.c_str(), mpn.c_str());
    TIRO_LOG(kZoneTrace, "-");
    return mpn;
}

int32_t Compare_MPN(std::string& found, const std::string& expected) {
    if (found.empty()) {
        TIRO_LOG(kZoneError, "MPN EMPTY");
        return -2;
    }
    found = Trim(found);
    if (found == expected) {
        TIRO_LOG(kZoneInfo, "MPN Matches");
        return 0;
    }
    TIRO_LOG(kZoneInfo, "MPN does not Match");
    return -2;
}

int32_t Compare_Size(const std::string& sizeText, const std::string& path) {
    if (sizeText.empty()) {
        TIRO_LOG(kZoneError, "SIZE EMPTY");
        return -2;
    }
    const std::string onDisk = std::to_string(static_cast<unsigned long long>(TIRO_GetFileSize(path.c_str())));
    TIRO_LOG(kZoneInfo, "Comparing size from Disk %s with size from checksum file %s", onDisk.c_str(),
             sizeText.c_str());
    if (onDisk == sizeText) {
        TIRO_LOG(kZoneInfo, "Size Matches");
        return 0;
    }
    TIRO_LOG(kZoneInfo, "Size does not Match");
    return -2;
}
