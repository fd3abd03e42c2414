// Scripts of packages and utility packages. A version record may name a pre-script and a
// post-script inside its archive; the application and image installers run them around their own
// installation, and a utility package ("Utility", "PopUpUtility", save location "/tmp/") exists
// only for them: it is extracted into "/tmp/", checked against its record's hashes and its script
// run from there. A script is started without a shell, with the USB mount path as its one
// argument (none while no stick is mounted); a script that does not name its interpreter ("#!")
// runs under "sh" with the same argument. Runs on "InstallThread".
#pragma once

#include <cstdint>
#include <string>

class TIRO_Installer;

// Runs the package's pre-script (which 0) or post-script (which 1) from `directory`: 0 ran and
// exited with 0; 25 when its name is not one of the record's listed (hash-checked) files or would
// leave the directory, or the script is missing, not made executable or failed. After a post-script of a package that
// is not a utility, the directory is emptied whatever the outcome.
int32_t ExecuteScript(TIRO_Installer* installer, const std::string& directory, int which, int index);

// Checks the utility package at `index` against the section and the vehicle, extracts it into
// "/tmp/" (after removing from there the files and scripts it names, so nothing an earlier
// package left can stand in for them), checks the extracted files' hashes and runs its pre-script
// (which 0) or post-script (which 1): 0 ran; 7 the ESN differs from the section's; the version
// check's code (36, 8, 7, 9); 15 "/tmp/" has no room; 18 a hash differs (also after a failed
// extraction); 25 the script failed.
int32_t TIRO_Process_Utility(TIRO_Installer* installer, int index, int which);

// The pre-script pass and the post-script pass over the "Utility" packages of the selected
// section ("PopUpUtility" packages are left to the installation loop): the result of the last
// entry (36 for a section without entries; an entry without that script gives 0). A utility whose
// script ran is marked installed in this run and in the update record, and its archive leaves
// the install cache after its last script.
int32_t TIRO_PreProcessingScript_Utility(TIRO_Installer* installer);
int32_t TIRO_PostProcessingScript_Utility(TIRO_Installer* installer);
