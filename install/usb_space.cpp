// Space check and resume step of a USB update, on "InstallThread".
#include "install/usb_space.h"

#include <string>

#include "common/command_utils.h"
#include "common/file_utils.h"
#include "common/module_state.h"
#include "common/persist.h"
#include "common/prov_flags.h"
#include "common/security.h"
#include "common/tiro_messages.h"
#include "common/tiro_result_codes.h"
#include "install/base/installer.h"
#include "install/base/installer_data.h"
#include "install/manager_messages.h"
#include "install/map_update.h"
#include "install/package_ops.h"
#include "packages/model/lst_model.h"
#include "packages/version_checks.h"
#include "packages/version_extract.h"
#include "packages/version_inf.h"
#include "packages/version_store.h"
#include "platform/nslog.h"

namespace {

const unsigned kZoneTrace = 11;
const unsigned kZoneInfo = 29;
const unsigned kZoneError = 31;

const char* const kImagePartition = "/fs/images/";
const char* const kNavVoiceImage = "/fs/images/voice_nav.img";
const char* const kMapImageName = "map_new.img";
const char* const kSignedRecord = "/tmp/Version.der";

long long Ll(uint64_t value) { return static_cast<long long>(value); }

// The package is installed from the stick: the installation reads it at its place there. The
// space check also marks it copied, so that the copy step leaves it where it is, also after a
// restart; a resume keeps the mark as it was recorded.
void InstallFromStick(InstallerData& data, int32_t index, bool markCopied) {
    data.set_copy_path(index, data.get_source_path(index));
    TIRO_UsbPublishCopyMark(index, markCopied);
    TIRO_LOG(kZoneInfo, "DOZOZO:: Copy path changed to %s", data.get_copy_path(index).c_str());
}

// A record that does not come out of the archive is refused like one whose signature fails (17).
uint32_t ReadStickRecord(TIRO_Installer* installer, const std::string& source, TIRO_VersionINF* record) {
    return TIRO_ReadStickVersionRecord(installer, source, record, UNSIGN_ERROR);
}

bool IsMapType(const TIRO_VersionINF& record) { return record.Type == "Map"; }
bool IsNavVoiceType(const TIRO_VersionINF& record) { return record.Type == "Nav_Voice"; }

// Bytes a map or navigation-voice package takes once extracted into the image partition: the
// second section of a two-part map update brings every image but the first, the first section
// only the first; otherwise every listed file counts. A record that lists nothing that counts
// falls back to the archive's own size.
uint64_t find_uncompressed_pkg_size(const TIRO_VersionINF& record, const std::string& source) {
    uint64_t size = 0;
    const uint32_t count = record.FileCount < static_cast<uint32_t>(TIRO_INF_MAX_FILES)
                               ? record.FileCount
                               : static_cast<uint32_t>(TIRO_INF_MAX_FILES);
    const bool isMap = IsMapType(record);
    const bool secondPart = isMap && get_bstart_2ndPartofMap_flag(Obj_PersistData) != 0;
    const bool firstPart = isMap && !secondPart && get_Transaction_flag(ObjTrans_session) != 0;
    if (secondPart) {
        TIRO_LOG(kZoneInfo, "As this is a 2nd section of transaction, only 2nd image on wards, size will be calculated");
        for (uint32_t f = 0; f < count; ++f) {
            if (record.FileName[f] != kMapImageName) size += record.FileSize[f];
        }
    } else if (firstPart) {
        TIRO_LOG(kZoneInfo, "As this is 1st section of transaction,calculating the entire pkg uncompressed size");
        for (uint32_t f = 0; f < count; ++f) {
            if (record.FileName[f] == kMapImageName) size += record.FileSize[f];
        }
    } else {
        for (uint32_t f = 0; f < count; ++f) size += record.FileSize[f];
    }
    TIRO_LOG(kZoneInfo, "Size of uncompressed pkg on USB is %lld", Ll(size));
    if (size == 0) size = TIRO_GetFileSize(source.c_str());
    return size;
}

// What the validation found on the stick that decides how missing space can be made.
struct SpaceNeed {
    uint64_t freeSpace = 0;
    uint64_t required = 0;
    bool mapFound = false;
    bool navFound = false;
    std::string mapMpn;
    std::string navMpn;
};

// Not enough room and a map package in the update (the second part of a two-part map is not
// handled here: it never asks for a release).
int32_t MakeRoomForMap(TIRO_Installer* installer, InstallerData& data, const SpaceNeed& need) {
    if (get_Transaction_flag(ObjTrans_session) == 0) {
        TIRO_LOG(kZoneError, "DOZOZO:: As Space is not available for extraction of map pkg and this not a transaction case,complete MAP installation cannot be carried out!");
        return BGMAP_ERROR;
    }
    if (IsVerInfWithSameMPNPresent(need.mapMpn.c_str()) != 0) {
        TIRO_LOG(kZoneInfo, "DOZOZO:: %s version of MAP is already installed", need.mapMpn.c_str());
        data.BgMap_flag = false;
        return TIRO_OK;
    }
    TIRO_LOG(kZoneInfo, "DOZOZO:: Continue with installation of %s version of MAP", need.mapMpn.c_str());
    if (!installer->m_bResourcesReleased) {
        TIRO_LOG(kZoneInfo, "DOZOZO:: Space not available for extraction of map pkg so requesting VCA and NAV to Release Resources");
        return RES_RELEASE_NAV_VCA;
    }
    return TIRO_OK;
}

// Not enough room and a navigation-voice package in the update: the old navigation voice image
// is the room that a release by the voice-control service frees.
int32_t MakeRoomForNavVoice(TIRO_Installer* installer, const SpaceNeed& need) {
    TIRO_LOG(kZoneInfo, "NAV_voice type package present in lst and space is not available for installation");
    if (IsVerInfWithSameMPNPresent(need.navMpn.c_str()) != 0) {
        TIRO_LOG(kZoneInfo, "DOZOZO:: %s version of NAV_Voice is already installed", need.navMpn.c_str());
        return TIRO_OK;
    }
    TIRO_LOG(kZoneInfo, "DOZOZO:: Continue with installation of %s version of NAV_Voice", need.navMpn.c_str());
    if (TIRO_IsFilePresent(kNavVoiceImage) != 0) {
        TIRO_LOG(kZoneError, "%s not present to be removed to make space available for nav_voice installation ",
                 kNavVoiceImage);
        return MEM_NOSPACE_NAV_VOICE;
    }
    TIRO_LOG(kZoneInfo, "%s available", kNavVoiceImage);
    const uint64_t imageSize = TIRO_GetFileSize(kNavVoiceImage);
    const uint64_t freeAfter = need.freeSpace + imageSize;
    TIRO_LOG(kZoneInfo, "Size of space_in_cache is %lld", Ll(need.freeSpace));
    TIRO_LOG(kZoneInfo, "Size of %s is %lld", kNavVoiceImage, Ll(imageSize));
    TIRO_LOG(kZoneInfo, "Size after deleting voice_nav.img in cache will be %lld", Ll(freeAfter));
    TIRO_LOG(kZoneInfo, "Size of min_space_required is %lld", Ll(need.required));
    if (freeAfter <= need.required) {
        TIRO_LOG(kZoneError, "Space will not be available even after deleting %s from the cache for installation.",
                 kNavVoiceImage);
        return MEM_NOSPACE_NAV_VOICE;
    }
    TIRO_LOG(kZoneInfo, "Space will be available if %s will be deleted from the cache for installation.",
             kNavVoiceImage);
    if (!installer->m_bResourcesReleased) {
        TIRO_LOG(kZoneInfo, "Resource release request will be sent to VCA");
        return RES_RELEASE_VCA;
    }
    TIRO_LOG(kZoneInfo, "Resource is already released by VCA");
    return TIRO_OK;
}

// Not enough room and nothing the navigation services could release: the 8 GB module gives up
// its music data (the room is not measured again), any other module is full.
int32_t MakeRoomOtherwise(TIRO_Installer* installer) {
    if (g_is8gbautotrigger == 0) {
        TIRO_LOG(kZoneError, "DOZOZO::System Cache memory full.");
        UpdateDTCforUSBProv(installer);
        return MEM_NOSPACE_TO_COPY;
    }
    TIRO_LOG(kZoneInfo, "DOZOZO: Space not available for 8GB, deleting MD");
    if (DeleteMDPkgFr8GB(installer) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "DOZOZO:: [8GB KORA] Failure in deleting MD");
        UpdateDTCforUSBProv(installer);
        return MEM_NOSPACE_TO_COPY;
    }
    TIRO_LOG(kZoneInfo, "DOZOZO:: [8GB KORA] Success in deleting MD");
    return TIRO_OK;
}

// One package of the validation: its share of the free and the required space. TIRO_OK to go
// on (also for a package installed earlier in this update), else the result that stops.
int32_t AccountPackage(TIRO_Installer* installer, InstallerData& data, int32_t i, SpaceNeed& need) {
    const std::string name = data.get_packagename(i);
    if (TIRO_GetPackageMark(TIRO_PackageMark::Copy, i) == 0) {
        // What an interrupted copy left in the cache is overwritten by the next copy.
        const std::string residue = data.get_copy_path(i);
        if (TIRO_IsFilePresent(residue.c_str()) == 0) {
            const uint64_t size = TIRO_GetFileSize(residue.c_str());
            need.freeSpace += size;
            TIRO_LOG(kZoneInfo, "Residue size of %lld for package %s is present, consider for available space",
                     Ll(size), name.c_str());
            TIRO_LOG(kZoneInfo, "Recalculated available space @ cache = %lld", Ll(need.freeSpace));
        }
    } else {
        TIRO_LOG(kZoneInfo, "DOZOZO:: Pkg %s already copied/downloaded to cache", name.c_str());
        if (TIRO_GetPackageMark(TIRO_PackageMark::PostScript, i) != 0) {
            TIRO_LOG(kZoneInfo, "DOZOZO:: Pkg %s already Installed in previous ignition cycle", name.c_str());
            return TIRO_OK;
        }
        TIRO_LOG(kZoneInfo, "DOZOZO:: Pkg %s is going to install now!", name.c_str());
    }

    const std::string source = data.get_source_path(i);
    if (TIRO_IsFilePresent(source.c_str()) != 0) {
        TIRO_LOG(kZoneError, "Package %s is not present in USB", source.c_str());
        return LST_PKG_FILE_NOT_FOUND;
    }
    TIRO_LOG(kZoneInfo, "Package %s is present in USB", source.c_str());
    TIRO_VersionINF record;
    const uint32_t read = ReadStickRecord(installer, source, &record);
    if (read != 0) return static_cast<int32_t>(read);

    if (TIRO_Installer::m_bYetToActivate_flag && Is_UtilityType(&record) == 0) {
        TIRO_LOG(kZoneError, "Current LST file contains image package and activation is pending for another image package.Hence this LST will not be processed.");
        return LST_ALREADY_PROCESSED;
    }

    TIRO_LOG(kZoneInfo, "Type of pkg is %s", record.Type.c_str());
    if (IsMapType(record) || IsNavVoiceType(record)) {
        const uint64_t size = find_uncompressed_pkg_size(record, source);
        if (IsMapType(record)) {
            installer->Map_Index = i;
            data.BgMap_flag = true;
            need.mapMpn = record.MPN;
            if (TIRO_InstallSendToManager(ETIRO_Manager_MapTypeFound) == FWK_SUCCESS) {
                TIRO_LOG(kZoneInfo, "Message Sent: Map package found sent from %s to %s [ID %x]",
                         TIRO_INSTALL_THREAD_NAME, TIRO_MGR_THREAD_NAME,
                         static_cast<unsigned>(ETIRO_Manager_MapTypeFound));
            }
            need.mapFound = true;
        } else {
            installer->NavIndex = i;
            need.navMpn = record.MPN;
            TIRO_LOG(kZoneInfo, "Nav Package present: index is %d", static_cast<int>(i));
            need.navFound = true;
        }
        InstallFromStick(data, i, true);
        TIRO_LOG(kZoneInfo, "Size of map_img_in_USB [MAP/NAV VOICE] is %lld", Ll(size));
        need.required += size;
    } else {
        need.required += installer->GetSizeofPkgsToBeInstalled(source);
    }
    return TIRO_OK;
}

// One package of a resume: a package neither in the cache nor processed is read from the stick
// again, and a map or navigation voice is installed from there. TIRO_OK to go on, else the result
// that stops.
int32_t ResumePackage(TIRO_Installer* installer, InstallerData& data, int32_t i) {
    const std::string name = data.get_packagename(i);
    const std::string cached = data.get_copy_path(i);
    if (TIRO_IsFilePresent(cached.c_str()) == 0 || TIRO_GetPackageMark(TIRO_PackageMark::PostScript, i) != 0) {
        TIRO_LOG(kZoneInfo, "Package %s is present or package is already installed.Hence no copy path change required",
                 name.c_str());
        return TIRO_OK;
    }
    TIRO_LOG(kZoneInfo, "Package %s is not present in cache.Hence copy path change to USB is required", name.c_str());
    const std::string mount = TIRO_GetUsbMedium().mountPath;
    if (mount.empty()) {
        TIRO_LOG(kZoneError, "Package is neither present in cache nor USB is connected to resume.Hence installation will fail");
        TIRO_ResetPersistData();
        return LST_PKG_FILE_NOT_FOUND;
    }
    TIRO_LOG(kZoneInfo, "USB is present and mounted at %s", mount.c_str());
    const std::string source = data.get_source_path(i);
    if (TIRO_IsFilePresent(source.c_str()) != 0) {
        TIRO_LOG(kZoneError, "Package %s is neither present in cache nor in USB ", source.c_str());
        return LST_PKG_FILE_NOT_FOUND;
    }
    TIRO_VersionINF record;
    const uint32_t read = ReadStickRecord(installer, source, &record);
    if (read != 0) return static_cast<int32_t>(read);
    TIRO_LOG(kZoneInfo, "Type of pkg is %s", record.Type.c_str());
    if (IsMapType(record)) installer->Map_Index = i;
    if (IsNavVoiceType(record)) installer->NavIndex = i;
    if (IsMapType(record) || IsNavVoiceType(record)) InstallFromStick(data, i, false);
    return TIRO_OK;
}

}  // namespace

void TIRO_UsbPublishCopyMark(int32_t index, bool markCopied) {
    {
        TIRO_PersistLock lock(PERSIST_SW_UPDATE);
        if (lock.Exists()) {
            if (markCopied) Obj_PersistData->Copy[index] = 1;
            TIRO_Write_ImmPersist(PERSIST_SW_UPDATE);
        }
    }
    TIRO_PersistLock lock(PERSIST_INSTALL_SESSION);
    if (lock.Exists()) TIRO_Write_ImmPersist(PERSIST_INSTALL_SESSION);
}

uint32_t TIRO_ReadStickVersionRecord(TIRO_Installer* installer, const std::string& source, TIRO_VersionINF* record,
                                     uint32_t extractFailure) {
    if (TIRO_ExtractVersionDer(source.c_str()) != FWK_SUCCESS) return extractFailure;
    std::string unsignedPath;
    const uint32_t unsignResult = TIRO_Unsign_Decrypt(kSignedRecord, unsignedPath);
    if (unsignResult != 0) {
        TIRO_LOG(kZoneError, "Unable to unsign the version file in %s path", kSignedRecord);
        return unsignResult;
    }
    if (unsignedPath.empty()) {
        TIRO_LOG(kZoneError, "Unable to find version file in %s path", kSignedRecord);
        return VER_UNABLE_TO_FIND_VER_FILE;
    }
    TIRO_LOG(kZoneInfo, "Unsigned file available in path %s", unsignedPath.c_str());
    const uint32_t parseResult = TIRO_VersionParse_MPN_from_USB(installer, unsignedPath.c_str(), record);
    if (parseResult != 0) TIRO_LOG(kZoneError, "Error in parsing the Version File");
    return parseResult;
}

int32_t TIRO_UsbValidateAvailableSpace(TIRO_Installer* installer) {
    TIRO_LOG(kZoneTrace, "+");
    InstallerData* data = TIRO_Installer::get_dataObj();
    SpaceNeed need;
    need.freeSpace = TIRO_CheckFreeSpace(kImagePartition);
    int32_t result = TIRO_ERROR;
    const int32_t count = (installer != nullptr && data != nullptr)
                              ? TIRO_SectionPackageCount(data->get_lstObj_pointer()->current_section())
                              : 0;
    for (int32_t i = 0; i < count; ++i) {
        result = AccountPackage(installer, *data, i, need);
        if (result != TIRO_OK) break;
    }
    if (count == 0 || result != TIRO_OK) {
        TIRO_LOG(kZoneTrace, "-");
        return result;
    }

    TIRO_LOG(kZoneInfo, "Size of min_space_required  is %lld", Ll(need.required));
    TIRO_LOG(kZoneInfo, "Size of space_in_cache  is %lld", Ll(need.freeSpace));
    // Equal is not enough.
    if (need.freeSpace > need.required) {
        result = TIRO_OK;
    } else if (need.mapFound && get_bstart_2ndPartofMap_flag(Obj_PersistData) == 0) {
        result = MakeRoomForMap(installer, *data, need);
    } else if (need.navFound) {
        result = MakeRoomForNavVoice(installer, need);
    } else {
        result = MakeRoomOtherwise(installer);
    }
    TIRO_LOG(kZoneTrace, "-");
    return result;
}

int32_t TIRO_UsbSetResumeCopyPath(TIRO_Installer* installer) {
    TIRO_LOG(kZoneTrace, "+");
    InstallerData* data = TIRO_Installer::get_dataObj();
    int32_t result = TIRO_ERROR;
    const int32_t count = (installer != nullptr && data != nullptr)
                              ? TIRO_SectionPackageCount(data->get_lstObj_pointer()->current_section())
                              : 0;
    for (int32_t i = 0; i < count; ++i) {
        result = ResumePackage(installer, *data, i);
        if (result != TIRO_OK) break;
    }
    TIRO_LOG(kZoneTrace, "-");
    return result;
}
