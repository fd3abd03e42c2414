// The inventory document "Interrogator_Log.xml": one node per ECU of the ODL with its identifiers,
// trouble codes and network, the head unit's own values and its encrypted data blob, and its cloud
// form.
#pragma once

#include <cstdint>

struct ODLParseResult;

// Gathers the document's values and writes the document from the parse result: 0 written, -2
// without a parse result, when writing fails or when an exception escapes.
int TIRO_CreateDIL(ODLParseResult* odl);
