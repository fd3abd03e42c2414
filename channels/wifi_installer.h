// The Wi-Fi installer medium (update types 5, the consumer update, and 4, the provisioning of a
// new module): gives the pipeline the cloud manifest that the Wi-Fi workers stored, checks the
// space the packages need on the image partition against the sizes the server reports, and
// downloads the packages over HTTP into the download cache one after the other, each recorded in
// the persisted update record, so that a download cut off by a stop, a lost connection or a crash
// resumes from the bytes on disk without fetching finished packages again. Progress goes to the
// HMI; a consumer update also writes a status for the cloud, a provisioning download tells the HMI
// which package it fetches. One object serves both types for the life of the process; every
// operation runs on "InstallThread".
#pragma once

#include <cstdint>
#include <string>

#include "install/base/installer.h"

class TIRO_WiFiInstaller : public TIRO_Installer {
public:
    TIRO_WiFiInstaller() = default;
    ~TIRO_WiFiInstaller() override = default;

    // The download loop (DownloadToCacheWiFi).
    int DownloadPackages() override;
    // Logs the start; unless an earlier cloud download failed, clears what a USB update left in
    // the caches. Always 0.
    int PreDownloadMediumSpecific() override;
    // The pre-installation of an installation request; a failure is reported to the manager as a
    // pre-installation failure {code, 4, 0}. The pre-installation's result.
    int PreInstallMediumSpecific(bool resume) override;
    // "Prov_BOM.lst" (type 4) or "CU_BOM.lst" in the download cache: 0 with its path (the list
    // object's sections reset), 36 when the manifest is not there.
    int ManifestfilePath(std::string& path) override;
    // Types 5 (update mode 1) and 4 (update mode 2); null for any other type, or without the
    // installer data or the update record.
    TIRO_Installer* Initialize(int type) override;
    // 0 when the free space of "/fs/images/" (with what interrupted downloads left there) is
    // greater than the server sizes of the packages still to fetch; 14 otherwise, unless the 8 GB
    // module can give up its music data.
    int validate_available_space() override;
    // The package's size on the server in whole bytes; 0 when the server does not tell, or tells
    // a value that no u64 holds.
    uint64_t GetSizeofPkgsToBeInstalled(const std::string& url) override;
    int HandleDownloadCallbacks(const char* path) override;
    int DownloadManager() override;
    int HandleDownloadPauseCallbacks(uint8_t result) override;
    // A lost Wi-Fi connection ends the running transfer by itself: only logged.
    int HandleDownloadMediaDisconnected() override;

    // Downloads every package of the selected section that is not in the cache yet: 0 all there;
    // 16 a download failed, or a package's cache name cannot name a file (nothing is fetched
    // then); 30 the update manager stopped the download; 36 a section without entries.
    int DownloadToCacheWiFi();

    // Payload of TIRO_MSG_PROV_DOWNLOAD_STATUS: 0, the number (from 1) of the package being
    // downloaded, the package count of the section.
    uint8_t ProvStatus[3] = {};
};

// The process's Wi-Fi installer medium (update types 4 and 5), created once and kept for the life
// of the process.
TIRO_Installer* TIRO_WiFiInstallerMedium();
