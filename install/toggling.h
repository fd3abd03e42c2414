// Activation of installed software: once every package of a section is installed, the records
// waiting in "/fs/rwdata/.Pending/" arm the next start through the partition library. An
// application record switches the application partitions and sets the image-update flag; every
// image record sets the flag. Runs on "InstallThread".
#pragma once

#include "platform/fwk_types.h"

class TIRO_Installer;

// Reads the pending records (at most 64) and toggles for each: 0 toggled or nothing to toggle,
// -2 when the folder cannot be read, a record does not parse or a library call fails.
eFwkStatus CheckInstallTypeAndToggle(TIRO_Installer* installer);
// Switches the application partitions at the next start and sets the image-update flag.
eFwkStatus TIRO_Toggle_Apps(TIRO_Installer* installer);
// Sets the image-update flag.
eFwkStatus TIRO_Toggle_Image(TIRO_Installer* installer);
