// The inventory document "Interrogator_Log.xml": one node per ECU of the ODL with its identifiers,
// trouble codes and network, the head unit's own values and its encrypted data blob, and its cloud
// form.
#pragma once

#include <cstdint>
#include <string>

#include "platform/fwk_types.h"

struct ODLParseResult;
class DILContext;

#define TIRO_DIL_XML_TMP_PATH "/fs/images/tiro_cache/Interrogator_Log.xml.tmp"
#define TIRO_DIL_KORAP_PATH "/fs/images/tiro_cache/Korap_Interrogator_Log.xml"

// Gathers the document's values and writes the document from the parse result: 0 written, -2
// without a parse result, when writing fails or when an exception escapes.
int TIRO_CreateDIL(ODLParseResult* odl);

// Writes the document from the filled context and the parse result (asking every present ECU for
// each of its DIDs), saves it through its temporary file and encodes it for the cloud. 0 when the
// document is in place (whatever became of its cloud form); -2 when it could not be made, saved
// or moved into place. The three inventory files of the cache are removed first in every case.
eFwkStatus TIRO_write_xml(DILContext* context, const ODLParseResult* odl);

// The head unit's identifier of row `index` answered from the module's own data ("8060", "8061",
// "8033", "FD02", "F141", "F1D0", "F1D1"); value emptied first, left empty above row 6 or when
// the value cannot be read.
void tiro_get_IBdata(std::string& value, uint32_t index);

// Mode 0: every pair of characters of hex (a last single one alone) read as a hexadecimal number
// (up to the first character that is not a digit; 0 when there is none) appended to out as one
// character. Any other mode leaves out unchanged.
void tiro_convert_didformat(const std::string& hex, uint32_t mode, std::string& out);

// The text as XML 1.0 can carry it: every byte of invalid UTF-8, every control character other
// than TAB, LF and CR, and every code point that is not an XML character becomes '?'.
std::string TIRO_XmlText(const std::string& text);
