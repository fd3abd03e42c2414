// The space check and the resume step of a USB update: which packages are copied into the install
// cache and which are installed straight from the stick, whether the update fits on "/fs/images/",
// and, on a resume, which packages must be read from the stick again.
#pragma once

#include <cstdint>
#include <string>

class TIRO_Installer;
class TIRO_VersionINF;

// The space check of a fresh USB update (an install result code: 0 fits or was made to fit).
int32_t TIRO_UsbValidateAvailableSpace(TIRO_Installer* installer);

// The resume step: points packages that are neither cached nor installed at the stick again
// (an install result code).
int32_t TIRO_UsbSetResumeCopyPath(TIRO_Installer* installer);

// Publishes the update record, with the package's Copy mark set when `markCopied`, and the
// install session: the copy step and the space check record a package as in place this way.
void TIRO_UsbPublishCopyMark(int32_t index, bool markCopied);

// The signed version record of the package at `source` (on the stick) into `record`; the unsigned
// text stays in "/tmp/Version.inf". `extractFailure` when "Version.der" does not come out of the
// archive, else the unsigning and parse results (0 read).
uint32_t TIRO_ReadStickVersionRecord(TIRO_Installer* installer, const std::string& source, TIRO_VersionINF* record,
                                     uint32_t extractFailure);
