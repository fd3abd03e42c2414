// The Wi-Fi installer medium: downloads the packages of a cloud manifest into the cache.
#pragma once

class TIRO_Installer;

// The process's Wi-Fi installer medium (update types 4 and 5) (created once, kept for the life of the process); null while it is not
// part of this build.
TIRO_Installer* TIRO_WiFiInstallerMedium();
