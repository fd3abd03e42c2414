// The space check and the resume step of a USB update: which packages are copied into the install
// cache and which are installed straight from the stick, whether the update fits on "/fs/images/",
// and, on a resume, which packages must be read from the stick again.
#pragma once

#include <cstdint>

class TIRO_Installer;

// The space check of a fresh USB update (an install result code: 0 fits or was made to fit).
int32_t TIRO_UsbValidateAvailableSpace(TIRO_Installer* installer);

// The resume step: points packages that are neither cached nor installed at the stick again
// (an install result code).
int32_t TIRO_UsbSetResumeCopyPath(TIRO_Installer* installer);
