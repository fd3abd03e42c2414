/*
 * Prepares a package for installation: makes the directory, checks the room, extracts, compares
 * hashes and runs the pre-script, and returns the code of the first step that fails. Later steps
 * work on what the earlier ones left in the directory, so the order has to hold. The record and
 * the archive path are found through the installer data by package index. The script step can also
 * be called by itself, for either script.
 */
#include "install/package_checks.h"

#include "common/command_utils.h"
#include "common/file_utils.h"
#include "common/module_state.h"
#include "common/tiro_result_codes.h"
#include "install/base/installer.h"
#include "install/package_ops.h"
#include "install/utility_scripts.h"
#include "packages/hash_verify.h"
#include "packages/version_inf.h"
#include "platform/nslog.h"

namespace {

constexpr unsigned kZoneInfo = 29;
constexpr unsigned kZoneError = 31;

constexpr uint32_t kExtractDirMode = 0755;
const char* const kImagesDir = "/fs/images/";

}  // namespace

int32_t TIRO_PackageIndexInWork() {
    const InstallerData* data = TIRO_Installer::get_dataObj();
    return data != nullptr ? data->Pkg_index : -1;
}

TIRO_VersionINF* TIRO_PackageRecord(int32_t index) {
    InstallerData* data = TIRO_Installer::get_dataObj();
    return data != nullptr && index >= 0 && index < TIRO_MAX_PACKAGES ? data->VersionINF[index] : nullptr;
}

int32_t TIRO_CheckExtractionSpace(const char* directory, const std::string& archive, uint64_t totalSize) {
    const uint64_t freeSpace = TIRO_CheckFreeSpace(directory);
    TIRO_LOG(kZoneInfo, "Extraction Space required for %s", archive.c_str());
    TIRO_LOG(kZoneInfo, "Size @ Package [%llu Bytes], Available Sratch Pad Memory [%llu Bytes]",
             static_cast<unsigned long long>(totalSize), static_cast<unsigned long long>(freeSpace));
    // Equal is not enough: 1000 bytes needed with 1000 free gives 15, with 1001 free 0.
    if (!(totalSize < freeSpace)) {
        TIRO_LOG(kZoneError, "DOZOZO:: Error:Space not available for extraction of pkg");
        return MEM_NOSPACE_TO_EXTRACT;
    }
    TIRO_LOG(kZoneInfo, "DOZOZO:: Success:Space available for extraction of pkg");
    return TIRO_OK;
}

int32_t TIRO_ExtractAndCheckPackage(TIRO_Installer* installer, int32_t index, const std::string& directory,
                                    const TiroPackageCheckTexts& texts) {
    TIRO_VersionINF* record = TIRO_PackageRecord(index);
    if (installer == nullptr || record == nullptr) return TIRO_ERROR;
    InstallerData* data = TIRO_Installer::get_dataObj();
    const char* dir = directory.c_str();
    const std::string archive = data->get_copy_path(index);

    if (TIRO_CreateDir(dir, kExtractDirMode) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, texts.dirFailed, dir);
        return TIRO_ERROR;
    }
    TIRO_LOG(kZoneInfo, texts.dirMade, dir);

    // Room is measured at "/fs/images/" and not at the directory given, so the check is meaningful
    // just for a directory on that file system.
    const int32_t room = TIRO_CheckExtractionSpace(kImagesDir, archive, record->TotalSize);
    if (room != TIRO_OK) return room;

    const int untar = TIRO_Untar_Files(installer, archive.c_str(), dir);
    if (untar != 0) {
        if (texts.untarFailed != nullptr) TIRO_LOG(kZoneError, texts.untarFailed, archive.c_str());
        return untar;
    }
    TIRO_LOG(kZoneInfo, texts.untarDone, archive.c_str());
    if (texts.extracted != nullptr) TIRO_LOG(kZoneInfo, "%s", texts.extracted);

    // An emergency call skips the hash check and gives the mismatch code 18; one that starts while
    // the hashes are being checked is caught by the next test and gives 36.
    if (g_eCallActive != 0 || Verify_HashValue(record, dir) != 0) {
        TIRO_LOG(kZoneError, "DOZOZO:: Hash Values do not match");
        return SIGN_HASH_VALUE_MISMATCH;
    }
    TIRO_LOG(kZoneInfo, "DOZOZO:: Hash Values of all the files are verified");
    if (g_eCallActive != 0) {
        TIRO_LOG(kZoneError, "%s", texts.ecallStop);
        return TIRO_ERROR;
    }

    return TIRO_RunPackageScript(installer, index, directory, 0, texts.ecallStop);
}

int32_t TIRO_RunPackageScript(TIRO_Installer* installer, int32_t index, const std::string& directory, int which,
                              const char* ecallStop) {
    const TIRO_VersionINF* record = TIRO_PackageRecord(index);
    if (record == nullptr) return TIRO_ERROR;
    // A script the record does not name counts as success, so callers need not look at the flags
    // themselves.
    if ((which == 0 ? record->PreScriptSet : record->PostScriptSet) == 0) return TIRO_OK;
    const char* name = which == 0 ? "pre-script" : "post-script";
    const int32_t r = ExecuteScript(installer, directory, which, index);
    if (r != 0) {
        TIRO_LOG(kZoneError, "DOZOZO:: Error in executing %s", name);
        return r;
    }
    TIRO_LOG(kZoneInfo, "DOZOZO:: Success in executing %s", name);
    // A null ecallStop leaves this test out, so a script that ran then returns 0 even during an
    // emergency call.
    if (ecallStop != nullptr && g_eCallActive != 0) {
        TIRO_LOG(kZoneError, "%s", ecallStop);
        return TIRO_ERROR;
    }
    return TIRO_OK;
}
