// Checks of a package's version record against the unit (already installed, VIN, ESN, validity
// window, save location) and the filing of the record after installation. Run on
// "InstallThread".
#pragma once

#include <cstdint>
#include <string>

class TIRO_VersionINF;

// Record directories, named by the part number, "_" and "Version.inf".
inline constexpr const char* TIRO_INF_VERSION_DIR = "/fs/rwdata/.Version/";  // installed
inline constexpr const char* TIRO_INF_PENDING_DIR = "/fs/rwdata/.Pending/";  // awaiting activation

// 0 acceptable (SaveLocationClass set, also to 4 for an unknown location); 36 (TIRO_ERROR) already
// installed (AlreadyInstalled[packageIndex] set) or empty "Save Location"; 8 VIN mismatch;
// 7 ESN mismatch; 9 outside the validity window. The first failing test decides.
uint32_t TIRO_CompareVersion_MPN(TIRO_VersionINF* record, uint32_t packageIndex);

// 0 when the system date lies in [StartDate, EndDate] by the window rules, or when either date is
// empty; -2 otherwise. A date text without "-" never lies in a window.
int32_t TIRO_check_if_date_in_range(TIRO_VersionINF* record);

// Classifies a "Save Location" text (exact match of the whole text).
uint32_t TIRO_ClassifySaveLocation(const std::string& saveLocation);

// 1 when Type is "Utility" or "PopUpUtility", 0 otherwise (also for a null record).
uint32_t Is_UtilityType(const TIRO_VersionINF* record);

// Copies "/tmp/" + TargetName into "/fs/rwdata/.Version/" (a Type containing "Utility", after
// deleting the earlier records of that type) or "/fs/rwdata/.Pending/". 0 copied, -2 otherwise.
int32_t TIRO_SetVerInfo_MPN(TIRO_VersionINF* record);
