// The steps that the application and the image installer take alike before they install
// anything of a package: its extraction directory made, the room for its files in "/fs/images/"
// checked, the archive extracted, its files checked against the record's hashes and its
// pre-script run, with an emergency call checked between the steps. Each installer logs them in
// its own words. Runs on "InstallThread".
#pragma once

#include <cstdint>
#include <string>

class TIRO_Installer;

// The log texts of one installer ("%s" the directory or the archive).
struct TiroPackageCheckTexts {
    const char* dirFailed;    // "DOZOZO:: Error in creating directory %s"
    const char* dirMade;      // "DOZOZO:: Success in creating directory %s"
    const char* untarFailed;  // "DOZOZO:: Unable to Untar %s", nullptr for none
    const char* untarDone;    // "DOZOZO:: Untarring of %s..is done"
    const char* ecallStop;    // after the hash check and after the pre-script
    const char* extracted;    // a line logged as it is once the archive is out, before the hash
                              // check; nullptr for none
};

class TIRO_VersionINF;

// The installer data's package in work (Pkg_index); -1 when there is no installer data.
int32_t TIRO_PackageIndexInWork();

// The version record of the package at `index` of the installer data; null when the index is
// outside the section's slots or version validation left no record.
TIRO_VersionINF* TIRO_PackageRecord(int32_t index);

// The room check before a package is extracted into `directory`: 0 when the record's total size
// (in bytes) is below the free space of the file system holding the directory, 15
// (MEM_NOSPACE_TO_EXTRACT) otherwise, equal space included. `archive` names the package in the log.
int32_t TIRO_CheckExtractionSpace(const char* directory, const std::string& archive, uint64_t totalSize);

// For the package at `index` (its cache path and version record), into `directory` (made 0755):
// 0 ready to install; 36 no record, the directory not made, or an emergency call after the hash
// check or after the pre-script; 15 the record's total size is not below the free space; the
// extraction's code (21); 18 an emergency call before the hash check, or a hash mismatch; the
// pre-script's code (25).
int32_t TIRO_ExtractAndCheckPackage(TIRO_Installer* installer, int32_t index, const std::string& directory,
                                    const TiroPackageCheckTexts& texts);

// Runs the package's pre-script (which 0) or post-script (which 1) from `directory` when its
// record names one: 0 none named, or it ran; the script runner's code when it failed; 36 when an
// emergency call is active once it ran and `ecallStop` (the line then logged) is given.
int32_t TIRO_RunPackageScript(TIRO_Installer* installer, int32_t index, const std::string& directory, int which,
                              const char* ecallStop);
