// The revoke list: part numbers that must not be installed, read from the factory list
// "/fs/mp/etc/Tiro_Revoke.txt" and then the field list "/fs/rwdata/.Revoke/Tiro_Revoke.txt"
// (plain text, one part number per line) into the installer data's RevokeList. The lists are
// read once per process, at the first use by the installation engine (the start of
// "InstallThread", or the first revoke check), never during static initialisation: the module
// root must be known by then.
#pragma once

#include <string>
#include <vector>

class InstallerData;

extern const char* const TIRO_FACTORY_REVOKE_LIST;  // "/fs/mp/etc/Tiro_Revoke.txt"
extern const char* const TIRO_FIELD_REVOKE_LIST;    // "/fs/rwdata/.Revoke/Tiro_Revoke.txt"

// Appends the part numbers of the file at `path` (module path) to `list`: each line without its
// trailing white space, unless that leaves it empty or it is in the list already (an exact
// comparison), in the order of first appearance. A missing or unreadable file adds nothing.
void TIRO_UpdateRevokeList(InstallerData* data, std::vector<std::string>& list, const char* path);

// Reads both revoke files into data->RevokeList, factory list first, the first time it is called
// for that object; later calls do nothing.
void TIRO_LoadRevokeLists(InstallerData* data);

// 1 when the part number is in the revoke list (exact and case-sensitive), 0 otherwise. Loads the
// lists first when that has not happened yet.
int Is_MPN_Revoked(InstallerData* data, const std::string& mpn);
