// Proves extracted package files against the SHA-256 values of the package's version record.
#include "packages/hash_verify.h"

#include <string>

#include "common/security.h"
#include "common/tiro_result_codes.h"
#include "packages/version_inf.h"
#include "platform/nslog.h"

namespace {
enum : unsigned { ZONE_INFO = 29, ZONE_ERROR = 31, ZONE_VALUE = 53 };
}  // namespace

// Walks the record in slot order, pairing FileName[i] with HashValue[i], and leaves at the first
// failure, so the files after it have not been looked at. A record without files is refused too:
// otherwise the loop would run zero times and an empty list would count as verified.
uint32_t Verify_HashValue(TIRO_VersionINF* record, const char* directory) {
    if (!record || !directory || record->FileCount == 0) return SIGN_HASH_VALUE_MISMATCH;
    uint32_t count = record->FileCount;
    // The count comes from the record and may be larger than its tables. With ten slots a
    // FileCount of 12 becomes 10, which keeps i inside FileName and HashValue.
    if (count > static_cast<uint32_t>(TIRO_INF_MAX_FILES)) count = TIRO_INF_MAX_FILES;
    for (uint32_t i = 0; i < count; ++i) {
        const std::string& stored = record->HashValue[i];
        TIRO_LOG(ZONE_INFO, "Size of string is %d", static_cast<int>(stored.size()));
        std::string path = std::string(directory) + record->FileName[i];
        TIRO_LOG(ZONE_INFO, "Hash Value calculated for %s", record->FileName[i].c_str());
        std::string digest = TIRO_Calculate_Hash_Value(path.c_str());
        // An empty digest means the file could not be hashed. It must fail before the comparison,
        // where an empty stored value could match it.
        if (digest.empty()) {
            TIRO_LOG(ZONE_ERROR, "DOZOZO::Calculated 'Hash Value' is empty, stop installation");
            return SIGN_HASH_VALUE_MISMATCH;
        }
        TIRO_LOG(ZONE_INFO, "DOZOZO::Calculated hash value is %s", digest.c_str());
        if (TIRO_Compare_Hash_Value(stored.c_str(), digest.c_str()) != 0) {
            TIRO_LOG(ZONE_ERROR,
                     "DOZOZO:: Hash value in version file %s and hash value calculated %s do not match",
                     stored.c_str(), digest.c_str());
            return SIGN_HASH_VALUE_MISMATCH;
        }
        TIRO_LOG(ZONE_INFO, "DOZOZO:: Hash value in version file %s and hash value calculated %s match",
                 stored.c_str(), digest.c_str());
    }
    return TIRO_OK;
}

// Checks one file, wherever it lies: path is used as given and the record's FileName is not
// consulted, so the caller must pass the index that belongs to that file. Valid indexes run from 0
// to TIRO_INF_MAX_FILES - 1.
uint32_t Verify_HashValue_for_Map(TIRO_VersionINF* record, const char* path, int32_t index) {
    // ImageIndex is -1 when a record lists no image: such an index names no stored value.
    if (!record || !path || index < 0 || index >= TIRO_INF_MAX_FILES) {
        TIRO_LOG(ZONE_ERROR, "DOZOZO:: No hash value in version file for index %d", static_cast<int>(index));
        return SIGN_HASH_VALUE_MISMATCH;
    }
    const std::string& stored = record->HashValue[index];
    TIRO_LOG(ZONE_INFO, "Size of hash value in Version.inf is %d", static_cast<int>(stored.size()));
    TIRO_LOG(ZONE_INFO, "Calculating Hash Value for file %s", path);
    std::string digest = TIRO_Calculate_Hash_Value(path);
    if (digest.empty()) {
        // An unreadable file must not pass because the record's value is empty as well.
        TIRO_LOG(ZONE_ERROR, "DOZOZO::Calculated 'Hash Value' of %s is empty, stop installation", path);
    } else {
        TIRO_LOG(ZONE_VALUE, "DOZOZO::Calculated hash value of %s is %s", path, digest.c_str());
    }
    // The empty case above only logs, so it is tested again here; an empty digest and a differing
    // one then both reach the shared mismatch return.
    if (!digest.empty() && TIRO_Compare_Hash_Value(stored.c_str(), digest.c_str()) == 0) {
        TIRO_LOG(ZONE_INFO,
                 "DOZOZO:: Hash value in version file %s and hash value calculated for file in cache %s match",
                 stored.c_str(), digest.c_str());
        return TIRO_OK;
    }
    TIRO_LOG(ZONE_ERROR,
             "DOZOZO:: Hash value in version file %s and hash value calculated for file in cache %s do not match",
             stored.c_str(), digest.c_str());
    return SIGN_HASH_VALUE_MISMATCH;
}
