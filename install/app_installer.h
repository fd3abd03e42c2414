// The application installer: a package whose record saves to "/fs/mp/" carries the application
// file system ("apps.tar.gz") and the boot images ("QNX-IFS", "MLO"). The file system is written
// onto the passive application partition and the boot images go to the boot-update tool; the
// running system is never written, and the new software becomes active only after the partition
// toggle and a restart. Runs on "InstallThread" for the installer data's Pkg_index.
#pragma once

#include <cstdint>

#include "platform/fwk_types.h"

class TIRO_Installer;

// Extraction directory of application packages.
extern const char* const TIRO_APPS_EXTRACT_DIR;  // "/fs/images/tiro_installcache/.extract_apps/"

// Installs the application package in work: an install result code (0 installed).
int32_t TIRO_Install_Apps(TIRO_Installer* installer);

// Points the application path at the passive partition. Always 0.
int32_t TIRO_SaveBkupInFS_MPN(TIRO_Installer* installer);

// Writes the image onto the partition with "/sbin/update_part" (up to three attempts): 0 written,
// -2 otherwise.
eFwkStatus TIRO_Update_Utility_MPN(TIRO_Installer* installer, const char* image, const char* partition);
