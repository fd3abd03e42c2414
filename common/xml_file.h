// Saving an XML document the system made as a whole file at a module path.
#pragma once

#include <libxml/tree.h>

// Writes the document as indented UTF-8 (with its XML declaration) into path and flushes it to
// the device. true when every byte landed; a file that could not be written whole is removed, so
// that a rename after it fails instead of putting half a document in place.
bool TIRO_SaveXmlDocument(xmlDoc* doc, const char* path);
