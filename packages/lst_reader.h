// Reader of package lists (LST files): checks the product-generation tag and reads the sections,
// their entries (Item, Open, Key, IV, at most ten per section) and Options lines into a list
// object. It records what the file says and marks lists whose Open values are unsafe; choosing a
// section is the section selection's job (manifest_selection.h).
//
// The reader adds to the list without clearing it: the caller resets the list before a new file.
// Paths are module paths. Everything runs on the caller's thread ("InstallThread").
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "packages/model/lst_model.h"

constexpr size_t TIRO_LST_LINE_BUFFER = 1024;  // one line buffer, at most 1023 characters a read

// Generation tag that every section line of this product carries.
extern const char* const TIRO_LST_GEN_TAG;  // "KORAGen3.0_"

// Reads the list file at path into list. 0 read; 2 no section before the first entry line or
// the end; 4 an unsafe Open value was followed by more lines; 36 the file cannot be opened, or
// an over-long line or a failed step back was not followed by a section with an Open line.
int32_t TIRO_ParseAllSections(TIRO_Lst& list, const std::string& path);

// 0 a line with the generation tag comes before any Item or Open line; 2 not; 36 cannot open.
int32_t TIRO_ValidateLSTfile(TIRO_Lst& list, const std::string& path);

// Skips comment lines (first character ';', '#' or blank) and the characters '%', tab, carriage
// return and line feed at the start of a line; leaves the stream at the next line to read.
void TIRO_SkipComments(TIRO_Lst& list, FILE* stream);

// 1 when line is a section line (valid, or invalid as the list's invalid-section flag says),
// 0 when it is not. A valid section line creates the section of its type in the list and makes
// it the current one.
uint8_t TIRO_IsSectionLine(TIRO_Lst& list, const char* line, size_t length);

// Stores the section's name (the line without trailing white space) and its ESN, VIN and DE0
// parameters. Always 1.
int32_t TIRO_Set_Name(TIRO_Section_tag& section, const std::string& line, uint32_t type);

// Value of the parameter whose text (from its name to the end of the line) is given: the text
// after its '=' up to the next ',' or ']', quotes removed, trailing white space removed; empty
// when '=' or the closing ',' / ']' is missing. With config set, the text before the '=' is
// stored as the section's configuration name.
std::string TIRO_Extract_Value(TIRO_Section_tag& section, const std::string& text, bool config);

// Image type of an ImageVersion section from its name (DEVTEST, PRODTEST, PRODUCT).
void TIRO_Find_Image_Type(TIRO_Section_tag& section);

// Line tests on the list's current section: 1 the line was consumed as that kind of line, 0 not.
int32_t TIRO_IsItem(TIRO_Lst& list, const char* line, size_t length);
int32_t TIRO_IsOpen(TIRO_Lst& list, const char* line, size_t length);
int32_t TIRO_IsKey(TIRO_Lst& list, const char* line, size_t length);
int32_t TIRO_IsIV(TIRO_Lst& list, const char* line, size_t length);
int32_t TIRO_IsOptions(TIRO_Lst& list, const char* line, size_t length);

// Stores the line's value in the section. 1 a non-empty value was stored, 0 it is empty.
int32_t TIRO_Set_Item(TIRO_Section_tag& section, const char* line);
int32_t TIRO_Set_Key(TIRO_Section_tag& section, const char* line);
int32_t TIRO_Set_IV(TIRO_Section_tag& section, const char* line);
// Stores the Open value of the section's last entry. 1 stored (clean or unsafe); 0 empty, or
// clean while an earlier Open value of the section was unsafe.
int32_t TIRO_Set_Open(TIRO_Section_tag& section, const char* line);
// Stores the Options value and sets the option flags it names. Always 1.
int32_t TIRO_Set_Options(TIRO_Section_tag& section, const char* line);

// True when an Open value may not be used as a package path: a character outside letters,
// digits and "-./:\_", or a ".." path component. *bad receives the offending character.
bool TIRO_IsUnsafeOpenValue(const std::string& value, char* bad);
