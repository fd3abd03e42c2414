// The installer media the installer manager enters. The USB medium is the installation engine's
// own; the Wi-Fi and phone-link media belong to the cloud channels, which lie above it, and are
// handed over at start-up, before "InstallThread" starts.
#pragma once

class TIRO_Installer;

// Hands over the cloud media (null for a medium that is not there).
void TIRO_SetCloudInstallerMedia(TIRO_Installer* wifi, TIRO_Installer* tether);

// The media as handed over (null until then).
TIRO_Installer* TIRO_WiFiMedium();
TIRO_Installer* TIRO_TetherMedium();
