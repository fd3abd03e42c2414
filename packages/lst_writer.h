// Writer of second-phase package lists. A section that carries Include and Transaction is not
// installed with the preferred section: it is written into a list of its own, the list's path
// followed by ".trans", which the update manager starts once the first phase is done; the
// running transaction is recorded in the persisted transaction and install sessions. Also the
// renaming of a processed list out of the way (".old", ".old1" ...). Everything runs on
// "InstallThread". Paths are module paths.
//
// Written form of one section: a line feed, the section line, a line feed; "Item<n> = <value>"
// and "Open<n> = <value>" lines for each entry; then "Options = " and the set options
// ("SilentInstall ," then "AutoInstall , ", "Delay , ", "RenameLst , ", and in the two-section
// form "Include , " and "Transaction , "), with no line feed after it. Key and IV values are
// never written.
#pragma once

#include <cstdint>
#include <string>

#include "packages/model/lst_model.h"

class TIRO_Installer;

// Marks the installation as a transaction (installer data's transaction flag, left set whatever
// follows) and writes the second-phase list of the section of `type` (1 Build_No or 4 ALL).
// 0 written, -2 not.
int32_t TIRO_SetTransactionOption(TIRO_Lst& list, TIRO_Installer* installer, uint32_t& type,
                                  std::string& lstPath);

// Writes lstPath + ".trans" (through lstPath + ".trans.temp"): the Build_No section followed by
// the ALL section when type is Build_No and the list has an ALL section, else the section of
// `type` alone. When the selected section is ImageVersion or two sections are written, the list
// is first copied to its ".old" name (itself when the path already contains ".old": not copied)
// and lstPath becomes that name. On success the transaction session (flag, mode, list name) and
// the install session (directive file, when a copy was made) are published: 0. -2 otherwise;
// the temporary file never survives and nothing is published.
int32_t TIRO_CreateLSTFile(TIRO_Lst& list, TIRO_Installer* installer, uint32_t& type, std::string& lstPath);

// Renames a processed list to path + ".old", or path + ".old<N>" for the first free N of 1 to
// 49, or path + ".old50" (replacing it) when all are taken. True when renamed.
bool TIRO_Rename_Lst(const char* path);
