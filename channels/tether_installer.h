// The phone-link installer medium: takes the packages that the phone app hands over in chunks.
#pragma once

class TIRO_Installer;

// The process's phone-link installer medium (update type 3) (created once, kept for the life of the process); null while it is not
// part of this build.
TIRO_Installer* TIRO_TetherInstallerMedium();
