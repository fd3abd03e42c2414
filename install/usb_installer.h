// The USB installer medium: copies the packages of a USB stick's package list into the install
// cache.
#pragma once

class TIRO_Installer;

// The process's USB installer medium (update types 0 and 1) (created once, kept for the life of the process); null while it is not
// part of this build.
TIRO_Installer* TIRO_UsbInstallerMedium();
