// The store of installed-version records: a snapshot of "/fs/rwdata/.Version/" taken once at
// start, the queries the rest of the system makes on it, the part number and version of the
// application image, and the file-level operations on the record directories.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "packages/version_inf.h"

constexpr int TIRO_INF_STORE_SIZE = 64;

// Filled by TIRO_read_InfFiles on the main thread before any other thread runs; read-only after.
extern TIRO_VersionINF g_ObjVersionINF[TIRO_INF_STORE_SIZE];

// A text of at most 24 characters that several threads write and read: each read hands out a
// copy taken under the text's own lock.
class TiroAppText {
public:
    // Keeps at most 24 characters of `text`, up to its first NUL.
    void Set(const std::string& text);
    std::string Get() const;

private:
    mutable std::mutex m_mutex;
    std::string m_text;
};

// Part number and version (the part after the first "_") of the application image; written by
// Get_MPN_OS_Ver_App (the main and inventory threads) and by the application installer after
// filing a new record ("InstallThread").
extern TiroAppText APP_MPN;
extern TiroAppText APP_OS_VERSION;

// Field tags of TIRO_Get_Inf_Data.
enum Inf_Tag : int32_t {
    INF_TAG_MPN = 0,
    INF_TAG_VERSION = 1,
    INF_TAG_TYPE = 2,
    INF_TAG_VIN = 3,
    INF_TAG_ESN = 4,
    INF_TAG_START_DATE = 5,
    INF_TAG_END_DATE = 6,
    INF_TAG_PRE_SCRIPT = 7,
    INF_TAG_POST_SCRIPT = 8,
    INF_TAG_SAVE_LOCATION = 9,
    INF_TAG_FILE1 = 10,
    INF_TAG_FILE1_HASH = 11,
};

// Empties the store and reads every entry of "/fs/rwdata/.Version/" whose name contains
// "Version.inf" into the next slot, at most 64. 0 when the directory was read; -2 when it cannot
// be opened or lists no entry.
int32_t TIRO_read_InfFiles();

// Logs part number, version and file-1 hash of the Application, Voice, Musicdata, Map and
// Nav_Voice records (zone 31, only when that zone is enabled).
void TIRO_InfDataLog();

// The field of the tag of the first record whose Type equals type exactly; empty when none
// matches or the tag is outside 0 to 11.
std::string TIRO_Get_Inf_Data(const std::string& type, int32_t tag);
std::string TIRO_Get_Inf_Data(const char* type, int32_t tag);

// Part numbers of the records whose Type is not "Application" (empty ones skipped), 16 per page
// of char[24] entries (bounded copies, NUL padded, no terminator at 24 characters). Page 1 the
// first 16, page 2 the next 16; any other page copies nothing. Always 0.
int32_t TIRO_Get_All_MPNs(char out[16][24], int32_t page);
int32_t TIRO_Get_All_MPNs(char* out, int32_t page);

// Refreshes APP_MPN and APP_OS_VERSION from the store's application record, else from
// "/fs/mp/Version.inf". 0 when a part number was found, -2 otherwise.
int32_t Get_MPN_OS_Ver_App();

// 1 when "/fs/rwdata/.Version/" holds the record of that part number, else 0.
int32_t IsVerInfWithSameMPNPresent(const char* partNumber);

// Deletes the filed record of the component type (the store is not changed).
void DeleteInfFile(const char* type);
void DeleteInfFile(const std::string& type);

// Cuts type at its last line feed, then deletes the filed record of every store record of that
// type. 0 when at least one store record had the type, -2 otherwise.
int32_t TIRO_DeleteVersionFiles(std::string& type);

// After an activated image update: deletes every record in "/fs/rwdata/.Version/" whose type is
// the type of a record in "/fs/rwdata/.Pending/". Always 0.
int32_t TIRO_Remove_InfFiles();
