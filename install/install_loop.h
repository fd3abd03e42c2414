// The core installation: every package of the selected section, in list order, goes to the
// installer of its save location, between the utility script passes; when all are installed, the
// pending records are toggled for activation. Then the session bookkeeping (install and
// transaction sessions, directive file, cloud status, USB provisioning). A failed installation
// deletes the new images and the pending records. Runs on "InstallThread".
#pragma once

#include <cstdint>

class TIRO_Installer;

// Installs the selected section: an install result code (0 installed, 29 paused for a pop-up
// utility in vehicle-health mode, 36 also when an emergency call stopped the section before a
// package that is not installed yet). A package filed already counts as installed; after a package
// fails in its installer no later package of the section runs.
int32_t TIRO_Install_MPN(TIRO_Installer* installer);

// TIRO_Install_MPN and the bookkeeping of its outcome (install and transaction sessions, the
// directive file, cloud status, the USB provisioning step or its trouble code); returns its
// result unchanged.
int32_t tiro_instlprocess_core_installation(TIRO_Installer* installer);
