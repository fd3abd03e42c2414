// The version record of a package: the text file "Version.inf" (one "key = value" entry per line,
// read through the framework's configuration reader) and its in-memory form TIRO_VersionINF.
// The same format serves the signed record inside a package, the installed records in
// "/fs/rwdata/.Version/", the pending ones in "/fs/rwdata/.Pending/" and the factory record
// "/fs/mp/Version.inf".
#pragma once

#include <cstdint>
#include <string>

class TIRO_Installer;

// Ten file slots; a record must end its file list within them, so nine files are usable.
constexpr int TIRO_INF_MAX_FILES = 10;

// Classes of "Save Location" (exact text comparison).
enum Inf_SaveLocation : uint32_t {
    INF_SAVE_LOCATION_MP = 0,       // "/fs/mp/"
    INF_SAVE_LOCATION_IMAGES = 1,   // "/fs/images/"
    INF_SAVE_LOCATION_TMP = 3,      // "/tmp/"
    INF_SAVE_LOCATION_INVALID = 4,  // anything else, and not yet classified
};

// One parsed Version.inf. Plain data owned by whoever constructs it; parse into a fresh record.
class TIRO_VersionINF {
public:
    TIRO_VersionINF();
    ~TIRO_VersionINF();

    std::string MPN;           // "Orvo Part Number"
    std::string Version;       // "Version Number"
    std::string Type;          // "Type" (Inf_ComponentType)
    std::string VIN;           // "VIN", empty = any vehicle
    std::string ESN;           // "ESN", empty = any module
    std::string StartDate;     // "Start Date", YYYY-MM-DD
    std::string EndDate;       // "End Date", YYYY-MM-DD
    std::string PreScript;     // "Pre-Script"
    std::string PostScript;    // "Post-Script"
    std::string SaveLocation;  // "Save Location"
    uint64_t TotalSize;        // sum of FileSize over the listed files
    std::string FileName[TIRO_INF_MAX_FILES];   // "File<n>"
    std::string HashValue[TIRO_INF_MAX_FILES];  // "File<n> Hash Value"
    uint64_t FileSize[TIRO_INF_MAX_FILES];      // "File<n> Size"
    uint32_t FileCount;
    int32_t ImageIndex;  // last listed file whose name contains ".img", -1 when none
    int32_t MapIndex;    // last listed "map_new.img" of a "Map" record, -1 when none
    std::string TargetName;  // MPN + "_Version.inf", set when the record is extracted
    uint8_t PreScriptSet;
    uint8_t PostScriptSet;
    uint32_t SaveLocationClass;  // Inf_SaveLocation, set by the version check
    uint8_t AlreadyInstalled[TIRO_INF_MAX_FILES];  // per package index of the running installation
};

// Fills the record from the Version.inf at path (module path). 0 the file list ended within the
// ten slots; 11 (VER_ERR_PARSE_VER_INF) all ten names are given; 13 (VER_FILENAME_EMPTY) a name is
// empty while its hash or size is given. A missing file reads as a record without any entry.
uint32_t TIRO_Parse_INF(TIRO_VersionINF& record, const char* path);
// The same for callers holding a pointer; a null record is refused with 11.
uint32_t TIRO_Parse_INF(TIRO_VersionINF* record, const char* path);

// TIRO_Parse_INF and, on 0, TotalSize. The installer is not used. A null record gives 11.
uint32_t TIRO_VersionParse_MPN(TIRO_Installer* installer, const char* path,
                               TIRO_VersionINF* record);
// The same operation, as the USB installer calls it.
uint32_t TIRO_VersionParse_MPN_from_USB(TIRO_Installer* installer, const char* path,
                                        TIRO_VersionINF* record);

// True when the part number can name a record file: not empty, not "." or "..", and without
// "/", blanks or control characters.
bool TIRO_IsValidRecordMPN(const std::string& mpn);

// Name under which a record of that part number is filed: MPN + "_" + "Version.inf".
std::string TIRO_RecordFileName(const std::string& mpn);
