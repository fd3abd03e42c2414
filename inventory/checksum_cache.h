// The partition-checksum cache: one small text file per component in "/fs/rwdata/.chksum/",
// three lines written in this order
//     Orvo Part Number = <part number, or nothing>
//     Checksum = 0x<CRC in lower-case hexadecimal>
//     Size = <size of the image in bytes>
// and read back with the framework's configuration reader. An entry answers for its component
// as long as its part number is the installed one and, for the data images, its Size is the
// image's current size. Only the background worker reads and writes these files.
//
// The components with a cache file (partition types 2 to 7):
//   type  type text     version file                       cache file       image
//   2     "Musicdata"   "/fs/Voxa/musicdata/Version.inf"   musicdata.cksum  "/fs/images/musicdata.img"
//   3     "Application" "/fs/mp/Version.inf"               apps.cksum       the active application
//                                                                           partition; Size of
//                                                                           "/dev/null", never compared
//   4     "Voice"       "/fs/Voxa/Voxa/Version.inf"        voice.cksum      "/fs/images/voice.img"
//   5     "Nav_Voice"   "/fs/Voxa/Nav_Data/Version.inf"    voice_nav.cksum  "/fs/images/voice_nav.img"
//   6     "Map"         "/fs/sd/MAP/Version.inf"           map.cksum        "/fs/images/map.img"
//   7     "Map"         "/fs/sd/MAP/Version.inf"           map_ext.cksum    "/fs/images/map_ext.img"
#pragma once

#include <cstdint>
#include <string>

#define TIRO_CHECKSUM_CACHE_DIR "/fs/rwdata/.chksum/"

// The module path whose bytes make the checksum of a type with a cache file: the image, or for
// type 3 the active application partition (empty when it is not known). Empty for other types.
std::string TIRO_ChecksumImagePath(uint32_t partitionType);

// 0 with the cached checksum when the type's cache file describes the installed component;
// -2 (checksum 0) otherwise: no file, a file that does not parse or holds no valid checksum, a
// part number or (but for type 3) a size that is not the installed one, a type without a file.
int32_t TIRO_ReadChecSumfrmFile(uint32_t* crc, uint32_t partitionType);

// Writes the type's cache file with the checksum, the installed part number (the store's record
// of the type text, else the version file's, trimmed) and the image's size. The file is replaced
// whole, so a power cut leaves the old entry or the new one. 0, or -2 for a type outside 2 to 7
// or a file that cannot be written.
int32_t Write_Checksum_File(uint32_t partitionType, uint32_t crc);

// The three values of a cache file as text. 0, or -2 when the file is missing or unreadable.
int32_t Parse_Checksum_File(const char* path, std::string& partNumber, std::string& checksum,
                            std::string& size);

// The "Orvo Part Number" of a key = value file (a Version.inf); empty when the file is missing or
// unreadable.
std::string Read_MPN_From_Bkp(const std::string& path);

// 0 when `found`, with blanks, line feeds, carriage returns and tabs removed from both ends (in
// place), equals `expected` exactly; -2 otherwise, and always for an empty `found`.
int32_t Compare_MPN(std::string& found, const std::string& expected);

// 0 when the decimal size of the file at the path (0 when it is missing) is the size text; -2
// otherwise, and always for an empty text.
int32_t Compare_Size(const std::string& sizeText, const std::string& path);
