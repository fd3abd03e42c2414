// Base64 conversions of heap buffers (standard alphabet with "=" padding, one line without line
// breaks) and the writer that stores such a buffer as a whole file and releases it.
//
// Every non-null result comes from malloc and belongs to the caller. Callers chain a conversion
// straight into writeBufferToFile, which refuses a null buffer, so no test is needed in between.
#pragma once

#include <cstdint>

#include "platform/fwk_types.h"

// Encodes `length` bytes. The NUL-terminated text, or null for null data, a length of 0 or less
// (out-length untouched) or a failure. *textLength (when given) receives the text length without
// the terminator.
char* Base64Encoding(const uint8_t* data, int length, int* textLength);

// Decodes `length` characters of text (no terminator needed). The bytes (not terminated), with
// their count in *dataLength; null with *dataLength 0 when the text decodes to nothing, is not
// base64 or has a length of 0 or less; null with *dataLength untouched for a null argument.
uint8_t* Base64Decoding(const char* text, int length, int* dataLength);

// Writes `length` bytes of the heap buffer as the whole content of the file at `path` (a module
// path), then frees the buffer, also when the write fails. 0 written; -2 "Buffer is NULL" (null
// buffer or length 0 or less: nothing freed), or -2 "Writing File = FAILED" when the file cannot
// be opened, fewer bytes were written than asked or the close fails. No file-system flush.
eFwkStatus writeBufferToFile(uint8_t* buffer, int length, const char* path);
