// From a package list to the installation the engine carries out: the list is parsed, its
// applicable section chosen (ImageVersion, else Build_No, else ALL) and checked against the
// module (Open1, the USB stick for a resumed copy, unsafe paths, ESN, VIN), and the per-package
// paths are prepared. Also tells whether a USB stick brings the list of the last update, by
// SHA-256 digest. Everything runs on "InstallThread".
#pragma once

#include <cstdint>
#include <string>

#include "packages/model/lst_model.h"

class TIRO_Installer;
class InstallerData;

// Pre-installation entry: has the medium locate its list, parses it and selects the section,
// marks a silent installation, copies the list to the cache when the medium asks for it and
// re-reads the cached copy for a transaction. 0 ok, else the result code of the failing step.
int32_t TIRO_ParseLSTFile(TIRO_Installer* installer, bool resume);

// Parses the list at lstPath into the installation's list and checks the selected section:
// 0 accepted; 3 no ImageVersion, Build_No or ALL section; 4 unsafe Open value; 5 no Open1;
// 7 ESN mismatch; 8 VIN mismatch; 35 a resumed copy needs the USB stick; 36 an Include merge
// would exceed ten entries; the reader's own non-zero result. lstPath may change (Include).
int32_t ParseManifestfile(TIRO_Installer* installer, std::string& lstPath, bool resume);

// Fills the per-package source, list, package-name and cache paths of the selected section.
// Always 0.
int32_t TIRO_ManipulateStrings(TIRO_Installer* installer);

// 0 when the list on the USB stick equals the list of the last update (install-session record);
// -2 when they differ (the cached list, its ".trans" companion, the cached lists and the cached
// packages are then removed) or when no comparison is possible.
int32_t TIRO_CalculateCompare_Hash_Lst(int32_t updateMode);

// Steps of the operations above with the module's facts passed in (they read no globals).

// Chooses the section by type and stores it as the list's selected type; 0, or 3 when none of
// ImageVersion, Build_No and ALL is present.
int32_t tiro_select_section(TIRO_Lst& list);

// The unsafe-path, ESN and VIN checks of a selected section: the code of the last failing check
// (4, 7, 8), or 0. An empty condition of the section matches any module.
int32_t tiro_check_section(const TIRO_Section_tag& section, const std::string& moduleEsn,
                           const std::string& vehicleVin);

// The per-package paths of the selected section for the installer data's update type, with
// usbMount the mount path of the stick (ending in "/").
void tiro_build_package_paths(InstallerData& data, const TIRO_Lst& list, const std::string& usbMount);

// The list comparison with its inputs given: cachedList the list of the last update (empty: none
// recorded), usbMount the stick's mount path, vin the vehicle's VIN.
int32_t tiro_compare_hash_lst(int32_t updateMode, const std::string& cachedList,
                              const std::string& usbMount, const std::string& vin);
