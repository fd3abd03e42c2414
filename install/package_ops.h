// Operations of the installer layer that several installation steps share: extraction of package
// archives, the block copy into the install cache, clearing the install cache, the
// USB-provisioning trouble-code bit, and two recovery operations (utility packages left in the
// cache after a USB removal, packages encrypted with the key and IV of their list entry). All run
// on the caller's thread, in practice "InstallThread"; paths are module paths.
#pragma once

#include <string>

#include "platform/fwk_types.h"

class TIRO_Installer;

// Extracts the tar.gz archive into the existing directory with tar, started without a shell.
// The archive is listed first and refused, with nothing written, when a member name is absolute
// or has a ".." component, or a link member points to an absolute path or out of the directory
// through "..". 0 extracted; 21 during an emergency call (tar is not started), for a missing
// directory, an archive that cannot be listed, a refused member or a failed extraction.
int TIRO_Untar_Files(TIRO_Installer* installer, const char* archive, const char* directory);

// True for a file name of a version record that must not reach tar or mv as an argument or be
// joined to a folder: empty, absolute, with a ".." component (it would leave the folder), or
// beginning with "-" (it would be read as an option).
bool TIRO_IsUnsafeMemberName(const std::string& name);

// Block copy with the engine's copier g_Copy_Cache_NSFileCopier (its stopRequest from another
// thread ends a running copy). 0 copied; -2 for a null path, a failed or stopped copy. A stopped
// copy leaves its partial destination file.
eFwkStatus TIRO_CopyLargeFile(const char* source, const char* destination);

// When the last installation of the recorded list completed, removes the package archives
// (".tar.gz", ".TAR.GZ") of the install cache. Always 0.
int tiro_remove_InstalledPacks(TIRO_Installer* installer);

// USB provisioning (update mode 0) only: sets DID trouble-code bit 7.
void UpdateDTCforUSBProv(TIRO_Installer* installer);

// After a USB removal during an installation: removes from the cache the utility packages of the
// selected section ("Utility", "PopUpUtility") that are not installed yet. 0 when at least one was
// removed, -2 otherwise (also without a selected section).
eFwkStatus TIRO_UtilityPkg_ClearCache();

// Decrypts every package of the selected section whose list entry has a Key and an IV (AES-128-CBC)
// into its cache path with the last three characters replaced by "tar.gz", which becomes the
// package's cache path. -2 without packages, for a cache path shorter than three characters or at
// the first failed decryption; 0 otherwise. Key and IV never reach a log or a command line.
eFwkStatus TIRO_Decrypt_Pckg_Using_key_iv();
