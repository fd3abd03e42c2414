// The installer manager of "InstallThread": the installer media keyed by update type, the update
// type of the last lookup, and the handlers of the thread's commands. One object per install
// thread, kept as the thread's thread-specific data; only that thread calls it.
#pragma once

#include <map>

#include "install/base/installer.h"
#include "platform/fwk_types.h"

class InstallerManager {
public:
    // Enters the five update types: 0 and 1 share the USB medium, 5 and 4 the Wi-Fi medium, 3 is
    // the phone link. A medium that is not part of this program is entered as null.
    InstallerManager();
    // The same table with the media given (the media stay owned by the caller).
    InstallerManager(TIRO_Installer* usb, TIRO_Installer* wifi, TIRO_Installer* tether);
    // Releases the table, never the media: two keys share one object, and the media live for
    // the life of the process.
    ~InstallerManager() = default;
    InstallerManager(const InstallerManager&) = delete;
    InstallerManager& operator=(const InstallerManager&) = delete;

    // Makes `type` the current update type (also when it has no medium) and returns the medium's
    // Initialize(type): null for a type without a medium.
    TIRO_Installer* GetInstaller(int type);

    // Commands of "TiroMgrThread".
    // ETIRO_Manager_DownloadRequest: clears what the other medium family left in the caches,
    // takes the medium of the requested type, reports install status 0 (DID 419E), runs the
    // pre-installation and routes its outcome. -2 without a record, medium or installer data,
    // or when the medium's own checks stop the request; otherwise the routing's result.
    eFwkStatus OnDownload(HFWKAPP hApp);
    // ETIRO_Manager_InstallRequest: a resume has the medium of the recorded update type prepare
    // first; cloud packages move into the install cache; then version validation, installation,
    // the result to the manager, and the post-installation. -2 without a handle or a payload, and
    // when a resume cannot go on; otherwise 0.
    eFwkStatus OnInstall(HFWKAPP hApp);
    eFwkStatus OnTransactionWTCU(HFWKAPP hApp);             // ETIRO_Manager_Activate_Transaction
    eFwkStatus OnSetResourceReleaseResponse(HFWKAPP hApp);  // ETIRO_Installer_SetResourceReleaseResponse
    eFwkStatus OnNewWTCuManifest(HFWKAPP hApp);             // ETIRO_Manager_Consider_NewManifest
    eFwkStatus OnResetPostDil(HFWKAPP hApp);                // ETIRO_Manager_ResetPostDIL
    // Command of "InstallThread" itself.
    eFwkStatus ManageDownload(HFWKAPP hApp);  // ETIRO_Installer_DownloadNext
    // Commands of the main thread's phone-link handlers.
    eFwkStatus ManageDownloadCallbacks(HFWKAPP hApp);                   // ETIRO_Installer_TetherChunkCopied
    eFwkStatus ManageDownloadPauseCallbacks(HFWKAPP hApp);              // ETIRO_Installer_TetherPauseResult
    eFwkStatus ManageDownloadFailureBczMediumDisconnect(HFWKAPP hApp);  // DOWNLOAD_MediumDisconnected

    // Before a request of `newType` is looked up: a change between the USB family (0, 1) and the
    // cloud family (every other type) forgets the parse and clears the other family's caches; then
    // the directive files of the other types go. Always 0.
    eFwkStatus Reset_PreswitchingInfo(int newType);
    // Deletes the directive files in "/fs/images/tiro_cache/" that do not belong to `type`, each
    // with its ".trans" and ".old" companions. The VIN-named list is named only from a VIN that may
    // name a file; otherwise it is left alone and the skip logged.
    void RemoveDirectiveFilesExcept(int type);

    std::map<int, TIRO_Installer*> m_installers;
    int m_current_update_type;

private:
    // A phone-link transfer message is taken only while the phone-link update is the current
    // one: a stray one must not switch a running update to the phone-link medium.
    bool PhoneLinkUpdateIsCurrent(const char* what) const;
    // GetInstaller(type) when that installer exists and the installer data object is there;
    // null otherwise (a missing installer is logged).
    TIRO_Installer* ReadyInstaller(int type);
};
