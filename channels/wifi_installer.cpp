#include "channels/wifi_installer.h"

#include <limits>

#include "channels/cloud_medium.h"
#include "channels/download_control.h"
#include "channels/download_manager.h"
#include "common/command_utils.h"
#include "common/file_utils.h"
#include "common/module_state.h"
#include "common/msgq.h"
#include "common/persist.h"
#include "common/prov_flags.h"
#include "common/tiro_messages.h"
#include "common/tiro_result_codes.h"
#include "common/vhm_notices.h"
#include "install/base/cloud_status.h"
#include "install/base/install_timer.h"
#include "install/map_update.h"
#include "install/pre_installation.h"
#include "inventory/diag_client/diag_client.h"
#include "inventory/write_patrol/write_patrol.h"
#include "packages/model/lst_model.h"
#include "platform/nslog.h"

namespace {

constexpr unsigned kZoneTrace = 11;
constexpr unsigned kZoneInfo = 29;
constexpr unsigned kZoneError = 31;

constexpr const char* kImagePartition = "/fs/images/";
constexpr const char* kProvManifest = "/fs/images/tiro_cache/Prov_BOM.lst";
constexpr const char* kCuManifest = "/fs/images/tiro_cache/CU_BOM.lst";
constexpr uint32_t kDownloadFailureDtcBit = 7;
constexpr int kDownloadStartsStatus = 1;  // cloud status: a package download starts
constexpr uint8_t kProgressAfterFailure = 100;

InstallerData& Data() { return *TIRO_Installer::get_dataObj(); }

bool Present(const std::string& path) { return TIRO_IsFilePresent(path.c_str()) == FWK_SUCCESS; }

unsigned long long Ull(uint64_t value) { return static_cast<unsigned long long>(value); }
long long Ll(uint64_t value) { return static_cast<long long>(value); }

// Server sizes come from outside: a sum that would pass the largest value stays there, so a huge
// size can never wrap round into an update that seems to fit.
uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
    return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max() : a + b;
}

// The package was downloaded in an earlier run (its Copy entry set and the file still in the
// cache) or is installed already: neither its size nor its download counts.
bool AlreadyInCache(int32_t i) {
    return TIRO_CloudPackageDownloaded(i) || TIRO_GetPackageMark(TIRO_PackageMark::PostScript, i) != 0;
}

// The cache name of a package is the last component of its URL. An empty name (a URL ending in
// "/"), "." or ".." would make the cache folder itself, or the folder above it, the destination.
bool NamesNoFile(const std::string& name) { return name.empty() || name == "." || name == ".."; }

// Index of the first package of the section whose cache name names no file; -1 when every name does.
int32_t FirstUnnamedPackage(const InstallerData& data, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        if (NamesNoFile(data.get_packagename(i))) return i;
    }
    return -1;
}

void SendToHmi(uint32_t msgId, uint32_t length, const void* payload) {
    if (TIRO_SendMcMsg(TIRO_QUE_HMI, TIRO_APP_NAME, msgId, length, payload) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Sent the message %x successfully to the HMI_AL", msgId);
    } else {
        TIRO_LOG(kZoneError, "Could not send the message %x to HMI_AL", msgId);
    }
}

// One transfer with a manager of its own, destroyed before the next package: 0 when the file at
// `destination` is complete (a partial file is resumed from its size).
int32_t Fetch(const std::string& url, const std::string& destination) {
    Kora3DownLoadManager manager;
    TIRO_LOG(kZoneInfo, "DOZOZO:: Downloading package from %s to %s", url.c_str(), destination.c_str());
    return manager.Kora3DMFileDownLoad(url.c_str(), destination.c_str());
}

// What a failed download of package i leaves for the next request: the provisioning HMI told
// (unless silent) and trouble-code bit 7 set, the resume index and the failure flag persisted, the
// cache-full note, and the progress at its end.
void RecordDownloadFailure(const InstallerData& data, int32_t i, bool silent) {
    TIRO_LOG(kZoneError, "DOZOZO:: Error in downloading %s", data.get_packagename(i).c_str());
    if (data.get_Update_type() == UPDATE_TYPE_WIFI_PROV) {
        if (!silent) SendToHmi(TIRO_MSG_PROV_DOWNLOAD_FAILED, 0, nullptr);
        TIRO_SendDtcBitLogged(kDownloadFailureDtcBit, 1);
    }
    {
        TIRO_PersistLock lock(PERSIST_SW_UPDATE);
        if (lock.Exists()) {
            Obj_PersistData->ObjSessionStatus.Pckg_No_Resume_Download = static_cast<uint32_t>(i);
            Obj_PersistData->ObjSessionStatus.Binary_Download_Failure = 1;
            TIRO_Write_ImmPersist(PERSIST_SW_UPDATE);
        }
    }
    if (TIRO_CloudNoteCacheFull()) TIRO_LOG(kZoneError, "DOZOZO::System Cache memory full.");
    tiro_show_cuprogressbar(kProgressAfterFailure);
}

}  // namespace

TIRO_Installer* TIRO_WiFiInstallerMedium() {
    static TIRO_WiFiInstaller medium;
    return &medium;
}

// ---- Manifest, request steps and type ------------------------------------------------------------

int TIRO_WiFiInstaller::ManifestfilePath(std::string& path) {
    if (Data().get_Update_type() == UPDATE_TYPE_WIFI_PROV) {
        TIRO_LOG(kZoneInfo, "TIRO via WiFi prov is started ...");
        return TIRO_CloudManifestPath(kProvManifest, false, path);
    }
    TIRO_LOG(kZoneInfo, "TIRO via WiFi Consumer Update is started ...");
    return TIRO_CloudManifestPath(kCuManifest, true, path);
}

int TIRO_WiFiInstaller::PreDownloadMediumSpecific() {
    TIRO_LOG(kZoneInfo, "Wifi download started");
    TIRO_CloudClearUsbLeftovers();
    return 0;
}

int TIRO_WiFiInstaller::PreInstallMediumSpecific(bool resume) {
    TIRO_LOG(kZoneInfo, "Resume update resume Wifi Update \n");
    return tiro_instlprocess_resume_pre_installation(this, resume, false);
}

TIRO_Installer* TIRO_WiFiInstaller::Initialize(int type) {
    return TakeUpdateType(type, type == UPDATE_TYPE_WIFI_CU || type == UPDATE_TYPE_WIFI_PROV);
}

// ---- Space ------------------------------------------------------------------------------------------

uint64_t TIRO_WiFiInstaller::GetSizeofPkgsToBeInstalled(const std::string& url) {
    TIRO_LOG(kZoneInfo, "For package %s size to be found", url.c_str());
    double reported = 0;
    {
        Kora3DownLoadManager manager;
        reported = manager.Kora3DMFileGetFileSize(url.c_str());
    }
    // Not told (0 or -1), not a number, or beyond what 64 bits hold: no u64 value, so 0.
    uint64_t size = 0;
    if (reported >= 1.0 && reported < 18446744073709551616.0) size = static_cast<uint64_t>(reported);
    TIRO_LOG(kZoneInfo, "Size of pkg [%s] = %llu bytes", url.c_str(), Ull(size));
    return size;
}

int TIRO_WiFiInstaller::validate_available_space() {
    TIRO_LOG(kZoneTrace, "+");
    InstallerData& data = Data();
    const TIRO_Section_tag* section = TIRO_InstallerSection();
    const int32_t count = TIRO_SectionPackageCount(section);
    uint64_t freeSpace = TIRO_CheckFreeSpace(kImagePartition);
    uint64_t required = 0;
    for (int32_t i = 0; i < count; ++i) {
        const std::string name = data.get_packagename(i);
        if (AlreadyInCache(i)) {
            TIRO_LOG(kZoneInfo, "DOZOZO:: Pkg %s already copied/downloaded to cache", name.c_str());
            continue;
        }
        // The rest of an interrupted download stays and is resumed: its bytes are part of the room.
        const std::string residue = data.get_copy_path(i);
        if (TIRO_GetPackageMark(TIRO_PackageMark::Copy, i) == 0 && Present(residue)) {
            const uint64_t size = TIRO_GetFileSize(residue.c_str());
            freeSpace = SaturatingAdd(freeSpace, size);
            TIRO_LOG(kZoneInfo, "Residue size of %lld for package %s is present, consider for available space",
                     Ll(size), name.c_str());
            TIRO_LOG(kZoneInfo, "Recalculated available space @ cache = %lld", Ll(freeSpace));
        }
        const std::string& url = section->Open[i];
        TIRO_LOG(kZoneInfo, "For package %s size to be found [new]", url.c_str());
        const uint64_t size = GetSizeofPkgsToBeInstalled(url);
        required = SaturatingAdd(required, size);
        TIRO_LOG(kZoneInfo, "Size of Pkg %s = %llu", url.c_str(), Ull(size));
    }
    TIRO_LOG(kZoneInfo, "Size of min_space_required  is %llu", Ull(required));
    TIRO_LOG(kZoneInfo, "Size of space_in_cache  is %llu", Ull(freeSpace));
    TIRO_LOG(kZoneTrace, "-");
    // Equal is not enough.
    if (freeSpace > required) {
        TIRO_LOG(kZoneInfo, "DOZOZO:: Memory at System Cache is available to proceed with download & Install.");
        return TIRO_OK;
    }
    if (g_is8gbautotrigger == 0) {
        TIRO_LOG(kZoneError, "DOZOZO:: InSufficient space @ Cache, WiFi download can't proceed");
        return MEM_NOSPACE_TO_COPY;
    }
    // The 8 GB module gives up its music data; the room is not measured again.
    TIRO_LOG(kZoneInfo, "DOZOZO: Space not available for 8GB, deleting MD");
    if (DeleteMDPkgFr8GB(this) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "DOZOZO:: [8GB KORA] Failure in deleting MD");
        return MEM_NOSPACE_TO_COPY;
    }
    TIRO_LOG(kZoneInfo, "DOZOZO:: [8GB KORA] Success in deleting MD");
    return TIRO_OK;
}

// ---- Download -------------------------------------------------------------------------------------

int TIRO_WiFiInstaller::DownloadPackages() { return DownloadToCacheWiFi(); }

int TIRO_WiFiInstaller::DownloadToCacheWiFi() {
    TIRO_LOG(kZoneTrace, "+");
    StopWritePatrolThread();
    InstallerData& data = Data();
    TIRO_LOG(kZoneInfo, "DOZOZO:: Able to Open the package directory %s", data.get_Pkg_dir().c_str());
    int result = TIRO_ERROR;
    int32_t copied = 0;
    StartTimer(*data.TimeRecord);

    const TIRO_Section_tag* section = TIRO_InstallerSection();
    const int32_t count = TIRO_SectionPackageCount(section);
    const bool silent = section != nullptr && section->has_option(LST_OPT_SilentInstall);
    const int type = data.get_Update_type();
    const int32_t unnamed = FirstUnnamedPackage(data, count);
    if (unnamed >= 0) {
        TIRO_LOG(kZoneError, "DOZOZO:: Package URL %s names no file for the cache, nothing is downloaded",
                 section->Open[unnamed].c_str());
        RecordDownloadFailure(data, unnamed, silent);
        result = PKG_DWNLD_FAILURE;
    }
    for (int32_t i = 0; unnamed < 0 && i < count; ++i) {
        const std::string name = data.get_packagename(i);
        if (AlreadyInCache(i)) {
            TIRO_LOG(kZoneInfo, "DOZOZO:: Pkg %s already copied/downloaded to cache", name.c_str());
            if (i == count - 1) return TIRO_OK;
            continue;
        }
        tiro_show_cuprogressbar(static_cast<uint8_t>((50 * i) / count));
        if (type == UPDATE_TYPE_WIFI_CU) {
            TIRO_ReportStatusToCloud(this, kDownloadStartsStatus);
        } else if (type == UPDATE_TYPE_WIFI_PROV) {
            if (!silent) {
                ProvStatus[0] = 0;
                ProvStatus[1] = static_cast<uint8_t>(i + 1);
                ProvStatus[2] = static_cast<uint8_t>(count);
                SendToHmi(TIRO_MSG_PROV_DOWNLOAD_STATUS, sizeof ProvStatus, ProvStatus);
            }
        } else {
            TIRO_LOG(kZoneError, "wrong update type(%d) received at wifi installer! ", type);
        }

        const std::string destination = data.get_copy_path(i);
        if (Fetch(section->Open[i], destination) != 0) {
            RecordDownloadFailure(data, i, silent);
            if (bStopDownload.load() != 0) {
                result = DWNLD_STOPPED;
                bStopDownload = 0;
            } else {
                result = PKG_DWNLD_FAILURE;
            }
            break;
        }
        TIRO_LOG(kZoneInfo, "DOZOZO:: Downloded %s package to %s path", name.c_str(), destination.c_str());
        ++copied;
        TIRO_CloudMarkDownloaded(i);
        result = TIRO_OK;
    }
    StopTimer(*data.TimeRecord);
    data.TimeRecord->copy_time = TIRO_Time_diff(*data.TimeRecord);
    data.TimeRecord->pkgs_copied = copied;
    TIRO_LOG(kZoneInfo, "DOZOZO:: Number of pkgs copied to cache %d", copied);
    TIRO_LOG(kZoneInfo, "DOZOZO:: Time taken for copy to cache %lf", data.TimeRecord->copy_time);
    TIRO_SyncFileSystems();
    TIRO_LOG(kZoneTrace, "-");
    return result;
}

// ---- The phone-link slots and the lost medium: nothing to do over Wi-Fi ---------------------------

int TIRO_WiFiInstaller::HandleDownloadCallbacks(const char* /*path*/) {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_LOG(kZoneTrace, "-");
    return 0;
}

int TIRO_WiFiInstaller::DownloadManager() {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_LOG(kZoneTrace, "-");
    return 0;
}

int TIRO_WiFiInstaller::HandleDownloadPauseCallbacks(uint8_t /*result*/) {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_LOG(kZoneTrace, "-");
    return 0;
}

int TIRO_WiFiInstaller::HandleDownloadMediaDisconnected() {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_LOG(kZoneInfo, "Wi-Fi medium: the running transfer ends by itself");
    TIRO_LOG(kZoneTrace, "-");
    return 0;
}
