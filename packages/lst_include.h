// Include handling of a parsed list: once the preferred section is selected, the Include option
// of the other sections appends their entries to it (same phase) or, with Transaction, moves
// them into a second-phase list.
#pragma once

#include <cstdint>
#include <string>

#include "packages/model/lst_model.h"
#include "packages/lst_writer.h"  // TIRO_SetTransactionOption

class TIRO_Installer;

// Applies the Include and Transaction options of the sections other than the selected one.
// 0 entries were appended; -2 nothing was appended; 36 (TIRO_ERROR) the merge would give the
// selected section more than ten entries: the list must be refused (nothing was appended).
int32_t TIRO_SetIncludeOption(TIRO_Lst& list, TIRO_Installer* installer, std::string& lstPath);

// Appends the Item and Open values of the section of `type` to the selected section; an unsafe
// Open value travels with them (the selected section becomes unsafe too). 0 appended, 36 refused
// because the selected section would exceed ten entries (nothing appended), -2 a section is
// missing.
int32_t tiro_set_and_print_values(TIRO_Lst& list, TIRO_Installer* installer, uint32_t& type);
