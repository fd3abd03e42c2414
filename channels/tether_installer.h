// The phone-link installer medium (update type 3, update mode 4): a cloud update whose manifest
// "CU_BOM.lst" came through the phone app, and whose packages the app downloads from the cloud
// and writes into the download cache itself. The medium moves no bytes: it asks the app for one
// package at a time (TETHER_DOWNLOAD_BINARY_REQ to "TetherService"), follows the chunks that the
// main thread forwards, takes a package as complete when its file has the total size the app
// announced, and then asks for the next one; with every package in the cache it reports the
// download done. A pause of the download and the loss of the app end it as a download failure;
// the next download asks from the size the package's file already has. Every operation runs on
// "InstallThread"; one object serves for the life of the process.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "install/base/installer.h"

// Payload of TETHER_DOWNLOAD_BINARY_REQ (624 bytes, little-endian). The three sizes are the low
// 32 bits of the package's counters, all 0 while the package has no file in the cache yet.
struct TetherDownloadRequest {
    uint32_t total_size = 0;  // the package's total size
    uint32_t remaining = 0;   // total minus the bytes downloaded so far
    uint32_t offset = 0;      // where the app goes on: the current size of the package's file
    uint32_t AppID = 0;       // the connected app
    char name[256] = {};      // always "Dummy_package.tar.gz"
    char location[350] = {};  // the manifest's Open value: where the app fetches the package
    uint8_t pad[2] = {};
};
static_assert(sizeof(TetherDownloadRequest) == 624, "TetherDownloadRequest is a 624-byte message");
static_assert(offsetof(TetherDownloadRequest, total_size) == 0, "layout");
static_assert(offsetof(TetherDownloadRequest, remaining) == 4, "layout");
static_assert(offsetof(TetherDownloadRequest, offset) == 8, "layout");
static_assert(offsetof(TetherDownloadRequest, AppID) == 12, "layout");
static_assert(offsetof(TetherDownloadRequest, name) == 16, "layout");
static_assert(offsetof(TetherDownloadRequest, location) == 272, "layout");
static_assert(offsetof(TetherDownloadRequest, pad) == 622, "layout");

class TIRO_TetherInstaller : public TIRO_Installer {
public:
    TIRO_TetherInstaller() = default;
    ~TIRO_TetherInstaller() override = default;

    // Starts the download: the write patrol stops and ETIRO_Installer_DownloadNext goes to this
    // thread, whose DownloadManager asks for the first package. 31 (the completion follows by
    // callbacks), or 36 when the command cannot be sent.
    int DownloadPackages() override;
    // Logs the start; unless an earlier cloud download failed, clears what a USB update left in
    // the caches. Always 0.
    int PreDownloadMediumSpecific() override;
    // Only logs: 0.
    int PreInstallMediumSpecific(bool resume) override;
    // "CU_BOM.lst" in the download cache: 0 with its path (the list object's sections reset),
    // 36 when the manifest is not there.
    int ManifestfilePath(std::string& path) override;
    // Type 3 (update mode 4); null for any other type, or without the installer data or the
    // update record.
    TIRO_Installer* Initialize(int type) override;
    // No space check for this medium: 0.
    int validate_available_space() override;
    // Only logs: 0.
    uint64_t GetSizeofPkgsToBeInstalled(const std::string& path) override;
    // One chunk of the requested package is in its file (`path`, the file the app names). When
    // the file reaches the total the app announced, the package is marked downloaded and the next
    // one requested. A chunk before any request, or naming another file than the requested
    // package's, changes nothing. 0.
    int HandleDownloadCallbacks(const char* path) override;
    // Requests the first package of the section that is not in the cache yet, or reports the
    // download done when none is left. 0 when it did either; -2 without a section.
    int DownloadManager() override;
    // The download was paused (`timedOut` 0: the app paused; 1: its answer did not come in time;
    // both alike): the requested package is kept for the resume and the download reported as
    // stopped {30, 1, 0}. -2.
    int HandleDownloadPauseCallbacks(uint8_t timedOut) override;
    // The app went away: "Cache Full" noted when the image partition is nearly full, the progress
    // at its end, the download reported as failed {16, 1, 0}. 0.
    int HandleDownloadMediaDisconnected() override;

    // Asks the app for the package of the cache file `path`, to be fetched from `location`,
    // continuing from what the file already holds. A file that already has the announced total
    // needs no request: it is taken as a completed chunk instead. 0.
    int SendReqstToDownLoad(const char* location, const char* path);

    // Index in the section of the package whose download was last requested; -1 while none was
    // requested in this download.
    std::atomic<int32_t> DownloadPkg_Index{-1};
};

// The process's phone-link installer medium (update type 3), created once and kept for the life
// of the process.
TIRO_Installer* TIRO_TetherInstallerMedium();
