// The image installer: a package whose record saves to "/fs/images/". A voice, navigation-voice or
// music-metadata image is extracted, checked against its record's hashes and moved into
// "/fs/images/" beside the live image ("*_new.img"); a map package takes the background map
// update. The record waits in "/fs/rwdata/.Pending/" for activation at the next start. Runs on
// "InstallThread" for the installer data's Pkg_index.
#pragma once

#include <cstdint>

class TIRO_Installer;

// Installs the image package in work: an install result code (0 installed).
int32_t TIRO_Install_Images(TIRO_Installer* installer);
