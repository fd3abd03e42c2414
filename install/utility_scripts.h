// Scripts of packages and utility packages. A version record may name a pre-script and a
// post-script inside its archive; the application and image installers run them around their own
// installation, and a utility package ("Utility", "PopUpUtility", save location "/tmp/") exists
// only for them: it is extracted into "/tmp/", checked against its record's hashes and its script
// run from there. Every script gets the USB mount path as its only argument. Runs on
// "InstallThread".
#pragma once

#include <cstdint>
#include <string>

class TIRO_Installer;

// Runs the package's pre-script (which 0) or post-script (which 1) from `directory`: 0 ran and
// exited with 0, 25 missing, not made executable or failed. After a post-script of a package that
// is not a utility, the directory is emptied whatever the outcome.
int32_t ExecuteScript(TIRO_Installer* installer, const std::string& directory, int which, int index);

// Extracts the utility package at `index` into "/tmp/", checks it and runs its pre-script (which 0)
// or post-script (which 1): 0 ran, or the install result code of the failed check or script.
int32_t TIRO_Process_Utility(TIRO_Installer* installer, int index, int which);

// The pre-script pass and the post-script pass over the "Utility" packages of the selected
// section: the result of the last entry (36 for a section without entries).
int32_t TIRO_PreProcessingScript_Utility(TIRO_Installer* installer);
int32_t TIRO_PostProcessingScript_Utility(TIRO_Installer* installer);
