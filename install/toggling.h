// Activation of installed software: once every package of a section is installed, the records
// waiting in "/fs/rwdata/.Pending/" arm the next start through the partition library. An
// application record switches the application partitions and sets the image-update flag; every
// image record sets the flag. Runs on "InstallThread".
#pragma once

#include "platform/fwk_types.h"

class TIRO_Installer;

// Reads the pending records (at most 64, in folder order) and toggles for each; with none
// pending while the first part of a two-part map is installed, sets the image-update flag. 0
// toggled or nothing to toggle, -2 when the folder cannot be read, a record does not parse or a
// library call fails (toggles made for earlier records stay).
eFwkStatus CheckInstallTypeAndToggle(TIRO_Installer* installer);
// Switches the application partitions at the next start and sets the image-update flag. The
// switch is made once per process: a second one before the next start would undo the first, so a
// later call only sets the flag. A failed switch does not count, the next call tries again.
eFwkStatus TIRO_Toggle_Apps(TIRO_Installer* installer);
// Sets the image-update flag.
eFwkStatus TIRO_Toggle_Image(TIRO_Installer* installer);

// For tests only (the daemon never calls it): forgets that this process switched the application
// partitions, so one test program can toggle again. True when a switch had been made.
bool TIRO_ResetAppsToggleForTests();
