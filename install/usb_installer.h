// The USB installer medium (update types 0 and 1): decides whether the stick's package list was
// processed already, finds the list on the stick (or the cached copy of an interrupted update),
// keeps the list in the cache when the update holds more than utilities, and copies the packages
// from the stick's "Lumo" folder into the install cache one at a time, each recorded in the
// persisted update record, so that a copy cut off by a crash resumes without copying finished
// packages again. Every operation runs on "InstallThread".
#pragma once

#include <cstdint>
#include <string>

#include "install/base/installer.h"

class TIRO_UsbInstaller : public TIRO_Installer {
public:
    TIRO_UsbInstaller() = default;
    ~TIRO_UsbInstaller() override = default;

    // Pkg_dir = mount path + "Lumo", then the copy into the install cache (CopyToCache).
    int DownloadPackages() override;
    // The list comparison: 0 to go on, -2 when the list was processed already (the manager is
    // told). The archives of a completed installation leave the install cache in every case.
    int PreDownloadMediumSpecific() override;
    // The pre-installation of an installation request: 35 waits for the stick; any other
    // failure is reported to the manager as a pre-installation failure.
    int PreInstallMediumSpecific(bool resume) override;
    // The cached list of an interrupted update, else the stick's list copied to "/tmp/" (or to
    // the download cache when "/tmp/" fails): 0, 14 neither copy worked, 36 no list.
    int ManifestfilePath(std::string& path) override;
    // Types 0 and 1; null for any other type.
    TIRO_Installer* Initialize(int type) override;
    int validate_available_space() override;
    int set_resume_copy_path() override;
    // Size of the file (0 when it cannot be read).
    uint64_t GetSizeofPkgsToBeInstalled(const std::string& path) override;
    int HandleDownloadCallbacks(const char* path) override;
    int DownloadManager() override;
    int HandleDownloadPauseCallbacks(uint8_t result) override;
    int HandleDownloadMediaDisconnected() override;
    // One entry whose unsigned record "/tmp/Version.inf" is of a utility type.
    bool HasOnlyOneUtility() override;
    // Keeps the working list in the download cache unless every package is a utility and the
    // list is no transaction; `path` and the install session name the list kept. 0, 36 the copy
    // failed, or the package classification's result.
    int CopyLSTToCache(std::string& path) override;

    // The list of an interrupted update (or of a transaction's second phase) in the cache:
    // 0 with its path, 36 when there is none.
    int ResumeManifestfile(std::string& path);
    // The copy loop of DownloadPackages: 0, 6 a package is missing, 20 a copy failed or was
    // stopped, 36 no package folder or no entries.
    int CopyToCache();
    // Reads the version record of each package from the stick until one is neither "Utility"
    // nor "PopUpUtility" (`listToCache` set then). 0, 6 package missing, 36 no packages, or the
    // extraction's result.
    int FindIfImageTypePresent(bool& listToCache);
};

// The list comparison of a USB update with its bookkeeping: 0 go on (a different list resets the
// update record, the transaction session and the install session), 1 processed already.
int32_t tiro_instlprocess_compare_directve_reset_perstdata(TIRO_Installer* installer);

// The process's USB installer medium, created once and kept for the life of the process.
TIRO_Installer* TIRO_UsbInstallerMedium();

// Full path of the list found on the stick by the last ManifestfilePath (empty before), read by
// the post-installation's renaming of the list.
std::string TIRO_GetUsbListFilePath();
