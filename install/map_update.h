// The background map update: a map package is installed into "/fs/images/" in one installation
// cycle, or in two when it comes with a package-list transaction, while navigation keeps running
// from the live map. Also frees the music-metadata image for the space checks of the media.
//
// Everything runs on "InstallThread". The package in work is the installer data's Pkg_index:
// its archive is copy_to_cache[Pkg_index], its record VersionINF[Pkg_index]. Each part reports
// its outcome as the DID 419E install status (1 first part, 2 second part, 3 a part failed).
#pragma once

#include <cstdint>

#include "platform/fwk_types.h"

class TIRO_Installer;

// Where the images of a map package are extracted before they are moved into "/fs/images/".
extern const char* const TIRO_MAP_EXTRACT_DIR;  // "/fs/images/tiro_installcache/.extract_images/"

// The image installer's path for a package whose Type names a map (an install result code).
// The first part runs while the update record's bstart_2ndPartofMap is clear, the second part
// while it is set.
int32_t TIRO_Install_MapImages(TIRO_Installer* installer);

// First part with room already there: sets BgMap_flag and installs (tiro_part1_bkgrnd_mapupdate).
int32_t tiro_part1_bgmapupdate_space_available(TIRO_Installer* installer);

// First part after navigation and voice control released their resources: unmounts and deletes
// the live navigation, voice and music-metadata images (every failure only logged), then installs
// when the map fits; 15 when it does not fit even then.
int32_t tiro_part1_bgmapupdate_space_not_available(TIRO_Installer* installer);

// Installs every image of the record (no transaction) or only "map_new.img" (transaction).
// 36 for a record without files, or a transaction record without "map_new.img".
int32_t tiro_part1_bkgrnd_mapupdate(TIRO_Installer* installer);

// Installs every image except "map_new.img"; 15 when they do not fit into "/fs/images/".
int32_t tiro_part2_bkgrnd_mapupdate(TIRO_Installer* installer);

// Extracts one member of the archive into the extraction directory, checks its hash and moves it
// into "/fs/images/". 0 installed, or not an image (nothing done); 33 a member name that is empty,
// absolute, has a ".." component or begins with "-" (tar is not started), or a failed
// extraction; 18 hash mismatch or an emergency call; 36 the move failed.
int32_t tiro_part_bkgrnd_mapupdate_installation(TIRO_Installer* installer, const char* archive, const char* member);

// Unmounts the music data and removes "/fs/images/musicdata.img" with its version record:
// 0 removed, -2 otherwise.
eFwkStatus DeleteMDPkgFr8GB(TIRO_Installer* installer);
