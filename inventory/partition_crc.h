// The CRC-32 of a whole partition, image or file, as the background worker computes it for the
// components it does not take from the partition library.
#pragma once

#include <cstdint>

// CRC-32 (start value all ones, no final inversion) of every byte of the file, image or block
// device at the module path; a device counts with its real size. 0, or -2 (checksum left at all
// ones) when the path is null or cannot be opened, queried or read whole.
int32_t getPartitionCksum(const char* path, uint32_t* checksum);
