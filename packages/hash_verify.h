// Proves the extracted files of a package against the SHA-256 values of its version record.
#pragma once

#include <cstdint>

class TIRO_VersionINF;

// 0 when every listed file (directory + FileName[i], plain concatenation, so the directory ends
// with "/") has the digest HashValue[i]; 18 (SIGN_HASH_VALUE_MISMATCH) when the record lists no
// file, a digest cannot be computed or a digest differs. Stops at the first failing file.
uint32_t Verify_HashValue(TIRO_VersionINF* record, const char* directory);

// 0 when the digest of the file at path equals HashValue[index]; 18 otherwise, also when the
// digest cannot be computed or the index is outside the record's ten slots.
uint32_t Verify_HashValue_for_Map(TIRO_VersionINF* record, const char* path, int32_t index);
