/*
 * Installs the images of a map package file by file: extract into a working directory, check the
 * hash where the record has one, move into "/fs/images/". A persistent flag picks the part to run.
 * In a transaction the first part installs "map_new.img" alone and raises the flag for the
 * remaining files; without one, it handles the whole record. When resources were released
 * beforehand, live images are deleted first to gain room. The parts share the installer data's
 * package index and BgMap_flag, and the record's ImageIndex, which has to be set before a file is
 * installed.
 */
#include "install/map_update.h"

#include <string>
#include <vector>

#include "common/command_utils.h"
#include "common/file_utils.h"
#include "common/module_state.h"
#include "common/msgq.h"
#include "common/persist.h"
#include "common/tiro_messages.h"
#include "common/tiro_result_codes.h"
#include "install/base/installer.h"
#include "install/package_ops.h"
#include "install/pre_installation.h"
#include "packages/hash_verify.h"
#include "packages/version_checks.h"
#include "packages/version_inf.h"
#include "packages/version_store.h"
#include "platform/nslog.h"

const char* const TIRO_MAP_EXTRACT_DIR = "/fs/images/tiro_installcache/.extract_images/";

namespace {

constexpr unsigned kZoneTrace = 11;
constexpr unsigned kZoneInfo = 29;
constexpr unsigned kZoneError = 31;

constexpr uint32_t kExtractDirMode = 0755;
const char* const kImagesDir = "/fs/images/";
const char* const kMapImage = "map_new.img";
const char* const kMapExtImage = "/fs/images/map_ext.img";
const char* const kMapMountDir = "/fs/sd/MAP/";
const char* const kMusicDataDir = "/fs/Voxa/musicdata/";
const char* const kMusicDataImage = "/fs/images/musicdata.img";
const char* const kMusicDataType = "Musicdata";

// DID 419E states of a map update.
constexpr uint8_t kDidFirstPart = 1;
constexpr uint8_t kDidSecondPart = 2;
constexpr uint8_t kDidPartFailed = 3;

// Mount points released by navigation and voice control that the space recovery unmounts after
// the map's own one, in this order; nothing below them is removed for them.
const char* const kVoiceMountDirs[] = {"/fs/Voxa/", kMusicDataDir};

// Live images that the space recovery deletes once their mounts are gone, with the installed
// record that goes with each (none for the navigation image) and whether voice control must be
// restarted without it.
struct LiveImage {
    const char* path;
    const char* recordType;  // nullptr: no record, and a failed removal is not logged
    bool restartVoiceControl;
};
const LiveImage kLiveImages[] = {
    {"/fs/images/voice_nav.img", "Nav_Voice", true},
    {kMusicDataImage, kMusicDataType, false},
    {"/fs/images/nav_vca.img", nullptr, false},
};

InstallerData* Data() { return TIRO_Installer::get_dataObj(); }

// The version record of the package in work; null when version validation left none.
TIRO_VersionINF* MapRecord() {
    InstallerData* data = Data();
    if (data == nullptr || data->Pkg_index < 0 || data->Pkg_index >= TIRO_MAX_PACKAGES) return nullptr;
    return data->VersionINF[data->Pkg_index];
}

std::string MapArchive() {
    InstallerData* data = Data();
    return data != nullptr ? data->get_copy_path(data->Pkg_index) : std::string();
}

bool InTransaction() { return get_Transaction_flag(ObjTrans_session) != 0; }

// Caps the count at TIRO_INF_MAX_FILES, so loops over the record's file entries stay within that
// limit whatever count the record carries.
uint32_t FileCount(const TIRO_VersionINF* record) {
    return record->FileCount < TIRO_INF_MAX_FILES ? record->FileCount : TIRO_INF_MAX_FILES;
}

// A transaction installs "map_new.img" first: a record that does not list it cannot start one.
bool TransactionWithoutMap(const TIRO_VersionINF* record) {
    // With three files, MapIndex 2 is accepted, while 3 and -1 are refused. Later uses of MapIndex
    // as an array index rely on this test having passed.
    return InTransaction() && (record->MapIndex < 0 || record->MapIndex >= static_cast<int32_t>(FileCount(record)));
}

void PersistSecondPartFlag(uint8_t value) {
    // The lock is held until return, so setting the flag and writing the record out are one step
    // for others who take the same lock.
    TIRO_PersistLock lock(PERSIST_SW_UPDATE);
    if (!lock.Exists()) return;
    set_bstart_2ndPartofMap_flag(Obj_PersistData, value);
    TIRO_Write_ImmPersist(PERSIST_SW_UPDATE);
}

bool SecondPartPending() { return get_bstart_2ndPartofMap_flag(Obj_PersistData) != 0; }

eFwkStatus SendToVoiceControl(uint32_t id) { return TIRO_SendMcMsg(TIRO_QUE_VCA, TIRO_APP_NAME, id, 0, nullptr); }

// "umount -f DIR" (a fixed mount point) without a shell when the directory exists; true once it is
// unmounted.
bool UnmountWhenPresent(const char* dir) {
    if (TIRO_IsDirPresent(dir) != FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "DOZOZO:: %s folder does not exist", dir);
        return false;
    }
    TIRO_LOG(kZoneInfo, "DOZOZO:: %s folder exists", dir);
    if (TIRO_ExecuteQNXCommand((std::string("umount -f ") + dir).c_str()) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "DOZOZO:: Unable to unmount %s", dir);
        return false;
    }
    TIRO_LOG(kZoneInfo, "DOZOZO:: Unmounted %s", dir);
    return true;
}

// Files the record of a completed map (not during an emergency call); 0 filed, 36 otherwise.
int32_t FileMapRecord(TIRO_VersionINF* record) {
    // An emergency call skips the filing altogether and gives 36, even though the images have
    // already been moved into place by then.
    if (g_eCallActive == 0 && TIRO_SetVerInfo_MPN(record) == 0) {
        TIRO_LOG(kZoneInfo, "DOZOZO:: Installed version data is recorded");
        TIRO_LOG(kZoneInfo, "DOZOZO:: %s map updation has been successfully done", record->MPN.c_str());
        return TIRO_OK;
    }
    TIRO_LOG(kZoneError, "DOZOZO:: error in setting the Version Info");
    return TIRO_ERROR;
}

void ClearExtractDir() {
    if (TIRO_ClearDir(TIRO_MAP_EXTRACT_DIR) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "DOZOZO:: Success in clearing %s directory", TIRO_MAP_EXTRACT_DIR);
    } else {
        TIRO_LOG(kZoneError, "DOZOZO:: Error in clearing %s directory", TIRO_MAP_EXTRACT_DIR);
    }
}

// How a part names the outcome of one file in its log lines.
struct FileOutcomeTexts {
    const char* failed;
    const char* installed;
};
const FileOutcomeTexts kEveryImageTexts = {"DOZOZO:: ERROR %s img installation was unsuccessful",
                                           "DOZOZO:: %s img installation was successful"};
const FileOutcomeTexts kPartFileTexts = {"DOZOZO:: ERROR %s installation was unsuccessful",
                                         "DOZOZO:: %s installation was successful"};

// Installs file i of the record as the image in work and logs the outcome.
int32_t InstallFile(TIRO_Installer* installer, TIRO_VersionINF* record, uint32_t i, const FileOutcomeTexts& texts) {
    // Must come before the installation, which reads ImageIndex back to find the hash for this
    // file; a stale index would compare it with another file's hash.
    record->ImageIndex = static_cast<int32_t>(i);
    const char* name = record->FileName[i].c_str();
    const int32_t r = tiro_part_bkgrnd_mapupdate_installation(installer, MapArchive().c_str(), name);
    if (r != TIRO_OK) {
        TIRO_LOG(kZoneError, texts.failed, name);
    } else {
        TIRO_LOG(kZoneInfo, texts.installed, name);
    }
    return r;
}

// Takes the path that deletes live images when resources were released, the plain one otherwise. A
// map finished in this cycle has its record filed here; an unfinished one leaves that to
// SecondPart().
int32_t FirstPart(TIRO_Installer* installer, TIRO_VersionINF* record) {
    InstallerData* data = Data();
    int32_t r = installer->m_bResourcesReleased ? tiro_part1_bgmapupdate_space_not_available(installer)
                                                : tiro_part1_bgmapupdate_space_available(installer);
    // Cleared whatever the outcome, so one release covers one attempt; left set, a later first
    // part would delete the live images again.
    installer->m_bResourcesReleased = false;
    if (r != TIRO_OK) {
        data->BgMap_flag = false;
        InstallStatusUpdateToDID419E(installer, kDidPartFailed);
        TIRO_LOG(kZoneError, "DOZOZO:: Error in installing first part of Map Update");
        return r;
    }
    installer->m_bImageInstalled = true;
    TIRO_LOG(kZoneInfo, "DOZOZO::Map update for first part is successful");
    InstallStatusUpdateToDID419E(installer, kDidFirstPart);

    // A transaction record with one file holds just the map and is complete now, so it falls
    // through to the filing. With three files, two are still to come: the pending flag is stored,
    // and BgMap_flag stays true until SecondPart() clears it.
    if (InTransaction() && record->FileCount != 1) {
        // The other images follow in the next installation cycle; the record is filed then.
        PersistSecondPartFlag(1);
        TIRO_LOG(kZoneInfo, "Map bstart_2ndPartofMap Flag is set to %d\n", 1);
        ClearExtractDir();
        return TIRO_OK;
    }
    data->BgMap_flag = false;
    r = FileMapRecord(record);
    ClearExtractDir();
    return r;
}

int32_t SecondPart(TIRO_Installer* installer, TIRO_VersionINF* record) {
    int32_t r = tiro_part2_bkgrnd_mapupdate(installer);
    // Lowered before the result is looked at, so success, failure and lack of space alike leave it
    // false.
    Data()->BgMap_flag = false;
    // Filing is part of this step: images that were installed but could not be recorded count as a
    // failed second part, reported as 3 and not 2.
    if (r == TIRO_OK) r = FileMapRecord(record);
    if (r != TIRO_OK) {
        // The part has failed, the flag stays: the installation loop removes what it installed.
        TIRO_LOG(kZoneError, "DOZOZO:: Error in installing second part of Map Update");
        InstallStatusUpdateToDID419E(installer, kDidPartFailed);
        return r;
    }
    installer->m_bImageInstalled = true;
    TIRO_LOG(kZoneInfo, "DOZOZO::Map update for second part is successful");
    InstallStatusUpdateToDID419E(installer, kDidSecondPart);

    // Reset only after the images are installed and the record is filed; an earlier reset would
    // send the next call back to the first part with this map unfinished.
    PersistSecondPartFlag(0);
    TIRO_LOG(kZoneInfo, "Map bstart_2ndPartofMap Flag is reset to %d\n", 0);
    if (SendToVoiceControl(TIRO_MSG_BG_MAP_UPDATE_DONE) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Sent the message %x Background Map update completed successfully to VCA MANAGER \n",
                 static_cast<unsigned>(TIRO_MSG_BG_MAP_UPDATE_DONE));
    } else {
        TIRO_LOG(kZoneError, "Could not send the message %x Background Map update completed to VCA MANAGER\n",
                 static_cast<unsigned>(TIRO_MSG_BG_MAP_UPDATE_DONE));
    }
    ClearExtractDir();
    return TIRO_OK;
}

}  // namespace

int32_t TIRO_Install_MapImages(TIRO_Installer* installer) {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_VersionINF* record = MapRecord();
    if (installer == nullptr || record == nullptr) {
        TIRO_LOG(kZoneError, "DOZOZO:: No version record of the map package");
        return TIRO_ERROR;
    }
    if (TIRO_CreateDir(TIRO_MAP_EXTRACT_DIR, kExtractDirMode) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "DOZOZO:: Error:Creating directory %s", TIRO_MAP_EXTRACT_DIR);
        return TIRO_ERROR;
    }
    TIRO_LOG(kZoneInfo, "DOZOZO:: Success:Creating directory %s", TIRO_MAP_EXTRACT_DIR);
    const int32_t r = SecondPartPending() ? SecondPart(installer, record) : FirstPart(installer, record);
    TIRO_LOG(kZoneTrace, "-");
    return r;
}

int32_t tiro_part1_bgmapupdate_space_available(TIRO_Installer* installer) {
    // Raised before the first file is extracted and left raised on return; FirstPart() decides
    // when to lower it.
    Data()->BgMap_flag = true;
    const int32_t r = tiro_part1_bkgrnd_mapupdate(installer);
    if (r == TIRO_OK) {
        TIRO_LOG(kZoneInfo, "DOZOZO:: Success:Success in installing map first part");
    } else {
        TIRO_LOG(kZoneError, "DOZOZO:: Error in installing map first part");
    }
    return r;
}

// Frees room in a fixed order: unmount, delete, then measure. Failures along the way do not stop
// it, since the space check at the end decides whether enough was gained.
int32_t tiro_part1_bgmapupdate_space_not_available(TIRO_Installer* installer) {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_VersionINF* record = MapRecord();
    if (record == nullptr) return TIRO_ERROR;
    // Nothing live is deleted for a record that the first part would refuse anyway.
    if (TransactionWithoutMap(record)) {
        TIRO_LOG(kZoneError, "DOZOZO:: No %s in the map record of the transaction", kMapImage);
        return TIRO_ERROR;
    }

    if (TIRO_IsFilePresent(kMapExtImage) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "File %s is present", kMapExtImage);
        // The image is deleted just when the unmount succeeded: a missing mount directory or a
        // failed unmount leaves the file in place.
        if (UnmountWhenPresent(kMapMountDir)) {
            if (TIRO_Remove_Files(kMapExtImage) == FWK_SUCCESS) {
                TIRO_LOG(kZoneInfo, "DOZOZO::Removed file %s", kMapExtImage);
            } else {
                TIRO_LOG(kZoneError, "DOZOZO:: Unable to remove %s", kMapExtImage);
            }
        }
    } else {
        TIRO_LOG(kZoneInfo, "File %s is not present", kMapExtImage);
    }
    // Results are ignored here: unlike for the map image above, the deletions below are tried even
    // when a directory was absent or stayed mounted.
    for (const char* dir : kVoiceMountDirs) UnmountWhenPresent(dir);
    for (const LiveImage& image : kLiveImages) {
        if (TIRO_Remove_Files(image.path) != FWK_SUCCESS) {
            if (image.recordType != nullptr) TIRO_LOG(kZoneError, "Unable to delete %s", image.path);
            continue;
        }
        // The installed record goes after its image, so an image that could not be deleted keeps
        // its record.
        if (image.recordType != nullptr) DeleteInfFile(image.recordType);
        if (image.restartVoiceControl) SendToVoiceControl(TIRO_MSG_RESTART_VCA);
    }

    // The earlier TransactionWithoutMap() test makes MapIndex valid here. Outside a transaction
    // the size is taken as 0, so the check below passes whenever some space is free.
    const uint64_t mapSize = InTransaction() ? record->FileSize[record->MapIndex] : 0;
    const uint64_t freeSpace = TIRO_CheckFreeSpace(kImagesDir);
    TIRO_LOG(kZoneInfo, "DOZOZO:: Current Space in cache available after deletion of images is %llu",
             static_cast<unsigned long long>(freeSpace));
    TIRO_LOG(kZoneInfo, "DOZOZO:: Size of map is %llu", static_cast<unsigned long long>(mapSize));
    // The size must be strictly below the free space: 500 bytes with 500 free is refused, with 501
    // free accepted. The deletions above have already happened, and a refusal does not bring those
    // images back.
    if (!(mapSize < freeSpace)) {
        TIRO_LOG(kZoneError,
                 "DOZOZO::No Space available for extraction of map package even after deleting the images from cache area");
        return MEM_NOSPACE_TO_EXTRACT;
    }
    TIRO_LOG(kZoneInfo,
             "DOZOZO::Space available for extraction of map package after deleting the resources from cache area");
    const int32_t r = tiro_part1_bgmapupdate_space_available(installer);
    TIRO_LOG(kZoneTrace, "-");
    return r;
}

int32_t tiro_part1_bkgrnd_mapupdate(TIRO_Installer* installer) {
    TIRO_VersionINF* record = MapRecord();
    if (record == nullptr) return TIRO_ERROR;
    if (!InTransaction()) {
        TIRO_LOG(kZoneInfo, "As this is not transaction,all the images will be installed in the same cycle");
        // Without this test an empty record would skip the loop and be reported as installed.
        if (record->FileCount == 0) return TIRO_ERROR;
        for (uint32_t i = 0; i < FileCount(record); ++i) {
            // The first failure ends the loop; images moved by earlier rounds stay in
            // "/fs/images/", and no cleanup happens here.
            const int32_t r = InstallFile(installer, record, i, kEveryImageTexts);
            if (r != TIRO_OK) return r;
        }
        return TIRO_OK;
    }
    if (TransactionWithoutMap(record)) {
        TIRO_LOG(kZoneError, "DOZOZO:: No %s in the map record of the transaction", kMapImage);
        return TIRO_ERROR;
    }
    TIRO_LOG(kZoneInfo, "As this is transaction,only 1 image will be installed in this cycle");
    // Picks the map by MapIndex, whereas the second part leaves it out by name. The two have to
    // mean the same file, or one would be installed twice and another not at all.
    return InstallFile(installer, record, static_cast<uint32_t>(record->MapIndex), kPartFileTexts);
}

int32_t tiro_part2_bkgrnd_mapupdate(TIRO_Installer* installer) {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_VersionINF* record = MapRecord();
    if (record == nullptr) return TIRO_ERROR;
    TIRO_LOG(kZoneInfo, "Map bstart_2ndPartofMap flag is %d", static_cast<int>(SecondPartPending()));
    const uint64_t freeSpace = TIRO_CheckFreeSpace(kImagesDir);

    // Sums what the second part still has to bring. With "map_new.img" at 900 bytes and two others
    // at 200 and 100, needed is 300. Files that are not images count too, although they are
    // skipped later.
    uint64_t needed = 0;
    std::string last;
    for (uint32_t i = 0; i < FileCount(record); ++i) {
        if (record->FileName[i] == kMapImage) continue;
        TIRO_LOG(kZoneInfo, "Calculating uncompressed size of %s", record->FileName[i].c_str());
        needed += record->FileSize[i];
        last = record->FileName[i];
    }
    TIRO_LOG(kZoneInfo, "Current free space in cache is %lld", static_cast<long long>(freeSpace));
    TIRO_LOG(kZoneInfo, "Size of uncompressed %s pkg on USB is %lld", last.c_str(), static_cast<long long>(needed));
    // The space is checked for the whole remainder before the first file is extracted, so a
    // shortage is found with no image of this part moved yet.
    if (!(needed < freeSpace)) {
        TIRO_LOG(kZoneError, "DOZOZO:: Error:Space not available for extraction of %s of map pkg", last.c_str());
        TIRO_LOG(kZoneError, "DOZOZO::%s map updation failed as insufficient space available in the data store",
                 record->MPN.c_str());
        return MEM_NOSPACE_TO_EXTRACT;
    }
    TIRO_LOG(kZoneInfo, "DOZOZO:: Success:Space available for extraction of map pkg");
    Data()->BgMap_flag = true;
    for (uint32_t i = 0; i < FileCount(record); ++i) {
        // Skipped again so that the files handled are the ones counted above, and the map moved in
        // the first part is not extracted a second time.
        if (record->FileName[i] == kMapImage) continue;
        const int32_t r = InstallFile(installer, record, i, kPartFileTexts);
        if (r != TIRO_OK) return r;
    }
    TIRO_LOG(kZoneTrace, "-");
    return TIRO_OK;
}

int32_t tiro_part_bkgrnd_mapupdate_installation(TIRO_Installer* /*installer*/, const char* archive,
                                                const char* member) {
    TIRO_LOG(kZoneTrace, "+");
    const std::string name = member != nullptr ? member : "";
    // The name comes from the package's record: it reaches tar as one argument, and only when tar
    // can neither read it as an option nor write outside the extraction directory with it.
    if (TIRO_IsUnsafeMemberName(name) || archive == nullptr) {
        TIRO_LOG(kZoneError, "DOZOZO::Failure in extracting img %s", name.c_str());
        return BGMAP_EXTRACT_FAILURE;
    }
    // The test finds ".img" anywhere in the name: "a.img.bak" counts as an image, "readme.txt"
    // does not. A non-image returns 0, so the caller's loop goes on to the next file.
    if (name.find(".img") == std::string::npos) {
        TIRO_LOG(kZoneInfo, "DOZOZO:: File %s is not of img type", name.c_str());
        return TIRO_OK;
    }
    TIRO_LOG(kZoneInfo, "DOZOZO:: File %s is of img type ", name.c_str());
    TIRO_LOG(kZoneInfo, "Extracting img %s", name.c_str());
    // --occurrence=1 lets tar stop once the first entry of that name is out, where it would
    // otherwise read a large archive to its end.
    if (TIRO_ExecuteArgv({"tar", "--seek", "--occurrence=1", "-xzf", archive, "-C", TIRO_MAP_EXTRACT_DIR, name}) !=
        FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "DOZOZO::Failure in extracting img %s", name.c_str());
        return BGMAP_EXTRACT_FAILURE;
    }
    TIRO_LOG(kZoneInfo, "DOZOZO::Success in extracting img %s", name.c_str());

    const std::string image = std::string(TIRO_MAP_EXTRACT_DIR) + name;
    TIRO_LOG(kZoneInfo, "DOZOZO:: Img File name is %s", image.c_str());
    TIRO_VersionINF* record = MapRecord();
    const int32_t index = record != nullptr ? record->ImageIndex : -1;
    if (record != nullptr && index >= 0 && index < TIRO_INF_MAX_FILES && record->HashValue[index].empty()) {
        TIRO_LOG(kZoneInfo, "Hash Values of map is empty in Version file. Not calculating hash value");
    } else {
        TIRO_LOG(kZoneInfo, "Hash Value of %s is not empty in Version file", image.c_str());
        // The conditions are tested left to right: during an emergency call or without a record
        // the file is not hashed, and the result is the same 18 as for a mismatch.
        if (g_eCallActive != 0 || record == nullptr || Verify_HashValue_for_Map(record, image.c_str(), index) != 0) {
            TIRO_LOG(kZoneError, "DOZOZO:: Hash Values of %s and value in version.inf do not match", image.c_str());
            return SIGN_HASH_VALUE_MISMATCH;
        }
        TIRO_LOG(kZoneInfo, "DOZOZO:: Hash Values of %s and value in version.inf are verified", image.c_str());
    }

    // Moving comes last, so a file that failed its check stays in the extraction directory. Given
    // a name with a folder, such as "x/a.img", mv keeps just the last part and the file lands as
    // "/fs/images/a.img".
    if (TIRO_ExecuteArgv({"mv", image, kImagesDir}) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "DOZOZO:: Error in moving *_new.img to /fs/images");
        return TIRO_ERROR;
    }
    TIRO_LOG(kZoneInfo, "DOZOZO:: moving %s to %s is successful", image.c_str(), kImagesDir);
    TIRO_LOG(kZoneTrace, "-");
    return TIRO_OK;
}

// A failed unmount does not stop the removal. The version record is deleted once the image is
// gone; if the image cannot be removed, the record stays and the caller gets -2.
eFwkStatus DeleteMDPkgFr8GB(TIRO_Installer* /*installer*/) {
    TIRO_LOG(kZoneTrace, "+");
    UnmountWhenPresent(kMusicDataDir);
    if (TIRO_Remove_Files(kMusicDataImage) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "Unable to delete %s", kMusicDataImage);
        return FWK_FAILURE;
    }
    DeleteInfFile(kMusicDataType);
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}
