// The step after every installation request's installation: the install cache is emptied of the
// section's packages and the update record reset in every outcome; only after a successful
// installation the HMI hears of it, the list is renamed and the reboot requested. Runs on
// "InstallThread".
#pragma once

#include <cstdint>

class TIRO_Installer;

// `result` is the installation's result code. The HMI completion notice goes out for a USB update
// whose section is not silent; the reboot request, unless the section asks for Delay, is announced
// to the HMI unless silent. The pauses go through TIRO_PauseSeconds. Always 0.
int32_t tiro_instlprocess_post_installation(TIRO_Installer* installer, int32_t result);
