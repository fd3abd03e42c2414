// The background map update: a map package is installed into "/fs/images/" in one installation
// cycle, or in two when it comes with a package-list transaction, while navigation keeps running
// from the live map. Also frees the music-metadata image for the space checks of the media.
#pragma once

#include <cstdint>

#include "platform/fwk_types.h"

class TIRO_Installer;

// The image installer's path for a package whose Type names a map (an install result code).
int32_t TIRO_Install_MapImages(TIRO_Installer* installer);

// Unmounts the music data and removes "/fs/images/musicdata.img" with its version record:
// 0 removed, -2 otherwise.
eFwkStatus DeleteMDPkgFr8GB(TIRO_Installer* installer);
