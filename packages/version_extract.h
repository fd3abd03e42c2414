// The version-validation step of an installation: every package of the selected list section
// gives up its signed "Version.der", which is verified, parsed into the package's record and left
// unsigned in "/tmp/" under the record's TargetName for filing after the installation.
#pragma once

#include <cstdint>
#include <string>

class TIRO_Installer;
class TIRO_VersionINF;

// Extracts the signed record "Version.der" of a package archive (module path) into "/tmp/" with tar
// started without a shell; one left there by an earlier package is removed first, so it never
// stands in for this package's. 0 when "/tmp/Version.der" came out of this archive, -2 otherwise
// ("Unable to extract the Version.der from pkg %s" logged).
int32_t TIRO_ExtractVersionDer(const char* packagePath);

// One package archive (module path) into record: extracts "Version.der" into "/tmp/" (any one
// left by an earlier package is removed first), unsigns it, parses it, checks the part number
// and moves the unsigned text to "/tmp/" + TargetName. Results: 0; 10 Version.der not extracted
// or no unsigned output (*outputMissing set for the latter); 17, 19 from the unsigning; 11, 13
// from the parser; 12 no usable part number; 36 the final move failed.
uint32_t TIRO_ExtractVersionRecord(const char* packagePath, TIRO_VersionINF* record,
                                   bool* outputMissing = nullptr);

// The package at the installer data's version-record index, into its record.
uint32_t TIRO_GetVerInfo_MPN(TIRO_Installer* installer);

// Loop over the packages of the selected section: 0 every package has its record (or was
// installed earlier in this update); 36 no package; 1 a cloud list with an image package while an
// activation is pending; else the first failing package's result.
uint32_t TIRO_Version_Validate(TIRO_Installer* installer);

// The pipeline step around TIRO_Version_Validate with its persisted bookkeeping.
int32_t tiro_instlprocess_valdiate_version(TIRO_Installer* installer);

// The text with every character that occurs in `set` replaced by `replacement`.
std::string TIRO_ReplaceStrChar(TIRO_Installer* installer, std::string text,
                                const std::string& set, char replacement);
