// Base of the installer media (USB stick, phone link, Wi-Fi): what differs between the media
// sits behind these operations, what the steps of one update share lives in the installer data.
// Instances are never copied.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "install/base/installer_data.h"
#include "platform/ns_file_copier.h"

// The installation engine's block copier for package copies into the install cache. The update
// manager calls its stopRequest from its own thread to end a running USB copy (emergency call).
extern NSFileCopier g_Copy_Cache_NSFileCopier;

// Clears the transaction session whatever it holds (its three flags, update mode 5, no list name)
// and publishes record 1.
void TIRO_ClearTransactionSession();
// The update mode that goes with an update type: 0 -> 3, 1 -> 0, 3 -> 4, 4 -> 2, 5 -> 1; 5 (none)
// for any other type.
int TIRO_UpdateModeForType(int type);
// A cloud update: the Wi-Fi consumer update (5) or the phone-link one (3).
bool TIRO_IsCloudUpdateType(int type);
// The selected section of the installer data's list; null without installer data or a list.
TIRO_Section_tag* TIRO_InstallerSection();
// Packages of a list section, at most ten; 0 without a section.
int32_t TIRO_SectionPackageCount(const TIRO_Section_tag* section);
// Forgets the transaction under way, if there is one: flag cleared, update mode 5, no list name,
// record 1 published, "Transaction Session is reset" logged. True when a transaction was reset.
bool TIRO_ResetTransactionSession();
// TIRO_ResetTransactionSession, and when a transaction was reset the parse of its list goes too
// (LST_Parse and LST_Validation cleared, record 0 published): the list is parsed afresh.
bool TIRO_ResetTransactionAndParse();

// The virtual operations keep this order (the media override them slot by slot).
class TIRO_Installer {
public:
    TIRO_Installer() = default;
    virtual ~TIRO_Installer();
    TIRO_Installer(const TIRO_Installer&) = delete;
    TIRO_Installer& operator=(const TIRO_Installer&) = delete;

    // Hands a status file to the cloud; no medium transfers one.
    virtual int SendStatusFileToCloud(const char* /*path*/) { return 0; }
    // Copies or downloads every package of the section into the install cache.
    virtual int DownloadPackages() { return 0; }
    // Medium checks before the pre-installation of a download request; non-zero stops it.
    virtual int PreDownloadMediumSpecific() { return -2; }
    // Medium work before a resumed installation; 35 when the USB stick must come back.
    virtual int PreInstallMediumSpecific(bool /*resume*/) { return 0; }
    // Finds the directive file (package list or manifest) of the medium, resets the
    // installation's list object and leaves the file's path in `path`; 0 when found.
    virtual int ManifestfilePath(std::string& path) = 0;
    // Takes the update types of the medium (a medium calls SetUpdateTypeAndMode for a type it
    // handles and returns its result); null for a type it does not handle.
    virtual TIRO_Installer* Initialize(int type) = 0;
    virtual int validate_available_space() { return 36; }
    virtual int set_resume_copy_path() { return 0; }
    virtual uint64_t GetSizeofPkgsToBeInstalled(const std::string& path) = 0;
    virtual int HandleDownloadCallbacks(const char* /*path*/) { return 0; }
    virtual int DownloadManager() { return 0; }
    virtual int HandleDownloadPauseCallbacks(uint8_t /*result*/) { return 0; }
    virtual int HandleDownloadMediaDisconnected() = 0;
    virtual bool HasOnlyOneUtility() { return false; }
    // Copies the directive file into the download cache and may point `path` at the copy.
    virtual int CopyLSTToCache(std::string& /*path*/) { return 0; }

    // Vehicle-health mode for every medium but the phone link, unless the list is one utility.
    bool isVHMToBeStarted();
    // True for a USB update whose list is not a transaction's second list and that either
    // completed an installation or has not copied to the cache yet.
    bool isLSTToBeCopiedToCache() const;

    static InstallerData* get_dataObj() { return dataObj; }

    // What every medium's Initialize does for a type it accepts: the installer data's update type
    // and update mode, and the update type of the persisted update record (published with the
    // record's next publication). Returns this.
    TIRO_Installer* SetUpdateTypeAndMode(int type);
    // A medium's Initialize: for a type the medium `handles`, SetUpdateTypeAndMode once the
    // installer data and the update record exist; null, logged, for another type or without them.
    TIRO_Installer* TakeUpdateType(int type, bool handles);

    static InstallerData* dataObj;                   // the process-wide installer data
    static std::atomic<bool> m_bYetToActivate_flag;  // an installed image waits for activation

    bool m_bBootLoaderCopied = false;
    bool m_bImageInstalled = false;
    bool m_bAll_pckgs_installed = false;
    std::atomic<bool> m_bResourcesReleased{false};
    int32_t Map_Index = 0;
    int32_t NavIndex = 0;
};

// -2 when an interrupted copy is being resumed, some package of the selected section is not in
// the cache yet and no USB stick is mounted; 0 otherwise.
int32_t TIRO_CheckUSBConnMapNavResume(TIRO_Installer* installer, bool resume);

