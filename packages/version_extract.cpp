// Version-record extraction and validation on "InstallThread".
#include "packages/version_extract.h"

#include <vector>

#include "common/command_utils.h"
#include "common/file_utils.h"
#include "common/persist.h"
#include "common/security.h"
#include "common/tiro_result_codes.h"
#include "install/base/installer.h"
#include "install/base/installer_data.h"
#include "install/base/cloud_status.h"
#include "install/base/install_timer.h"
#include "packages/model/lst_model.h"
#include "packages/version_checks.h"
#include "packages/version_inf.h"
#include "platform/nslog.h"

namespace {

// One fixed name shared by the packages, so they have to be handled one after another.
constexpr const char* kSignedRecord = "/tmp/Version.der";
constexpr int kCloudStatusVersionFileMissing = 4;

// Package count of the selected section of the installation's list.
int32_t SectionEntryCount(InstallerData& data) {
    // A missing list and a list without a selected section both end as a null section, which is
    // passed on to TIRO_SectionPackageCount().
    const TIRO_Lst* lst = data.get_lstObj_pointer();
    const TIRO_Section_tag* section = lst ? lst->current_section() : nullptr;
    return TIRO_SectionPackageCount(section);
}

}  // namespace

int32_t TIRO_ExtractVersionDer(const char* packagePath) {
    const std::string package = packagePath ? packagePath : "";
    // A record left by an earlier package must never stand in for this package's.
    if (TIRO_IsFilePresent(kSignedRecord) == 0) TIRO_Unlink(kSignedRecord);
    // With --occurrence=1 tar stops at the first Version.der instead of reading the rest of the
    // archive, which matters for large packages.
    const std::vector<std::string> untar = {"tar", "--seek", "--occurrence=1", "-xzf", package,
                                            "-C", "/tmp/", "Version.der"};
    // The presence test proves something only because an older file was removed above. An empty
    // path ends the condition before tar is started.
    if (package.empty() || TIRO_ExecuteArgv(untar) != 0 || TIRO_IsFilePresent(kSignedRecord) != 0) {
        TIRO_LOG(31, "Unable to extract the Version.der from pkg %s", package.c_str());
        return FWK_FAILURE;
    }
    return FWK_SUCCESS;
}

// Leads the record from the package to /tmp: extract Version.der, unsign it, parse it into record,
// check the part number, then rename the file to the record's own name. A failure in any of these
// steps returns at once, so TargetName is set only for an accepted part number.
uint32_t TIRO_ExtractVersionRecord(const char* packagePath, TIRO_VersionINF* record,
                                   bool* outputMissing) {
    TIRO_LOG(11, "+");
    // Cleared before the first return, so the caller can read it after any failure.
    if (outputMissing != nullptr) *outputMissing = false;
    const std::string package = packagePath ? packagePath : "";
    if (record == nullptr || package.empty()) {
        TIRO_LOG(31, "Unable to extract the Version.der from pkg %s", package.c_str());
        TIRO_LOG(11, "-");
        return VER_UNABLE_TO_FIND_VER_FILE;
    }

    if (TIRO_ExtractVersionDer(package.c_str()) != 0) {
        TIRO_LOG(11, "-");
        return VER_UNABLE_TO_FIND_VER_FILE;
    }
    TIRO_LOG(29, "Success in extracting the Version.der from pkg %s", package.c_str());

    TIRO_LOG(29, "File to be decrypted = %s", kSignedRecord);
    std::string unsignedPath;
    const uint32_t unsignResult = TIRO_Unsign_Decrypt(kSignedRecord, unsignedPath);
    if (unsignResult != 0) {
        TIRO_LOG(11, "-");
        return unsignResult;
    }
    if (unsignedPath.empty()) {
        // Unsigning reported success but named no output. The result code equals that of a failed
        // extraction, so only this flag separates the two.
        if (outputMissing != nullptr) *outputMissing = true;
        TIRO_LOG(31, "Unable to find version file in %s path", unsignedPath.c_str());
        TIRO_LOG(11, "-");
        return VER_UNABLE_TO_FIND_VER_FILE;
    }

    TIRO_LOG(29, "Unsigned file available in path %s", unsignedPath.c_str());
    const uint32_t parseResult = TIRO_VersionParse_MPN(nullptr, unsignedPath.c_str(), record);
    if (parseResult != 0) {
        TIRO_LOG(31, "Error in parsing the Version File");
        TIRO_LOG(11, "-");
        return parseResult;
    }
    TIRO_LOG(29, "Success in parsing the Version File");
    if (record->MPN.empty()) {
        TIRO_LOG(31, "MPN Parameter is NULL");
        TIRO_LOG(11, "-");
        return VER_MPN_EMPTY;
    }
    // The part number names the record file: nothing that leaves the record directories.
    if (!TIRO_IsValidRecordMPN(record->MPN)) {
        TIRO_LOG(31, "MPN Parameter %s is not a valid file name", record->MPN.c_str());
        TIRO_LOG(11, "-");
        return VER_MPN_EMPTY;
    }

    // Prepared here for TIRO_SetVerInfo_MPN(), which later copies into one of them. A directory
    // that can't be created is only logged, since the steps below work in /tmp.
    for (const char* dir : {TIRO_INF_VERSION_DIR, TIRO_INF_PENDING_DIR}) {
        if (TIRO_CreateDir(dir, 0755) == 0) {
            TIRO_LOG(29, "directory %s is validated", dir);
        } else {
            TIRO_LOG(31, "Directory %s can't be created", dir);
        }
    }

    // Part number "ABC" gives "ABC_Version.inf". TIRO_CompareVersion_MPN() and
    // TIRO_SetVerInfo_MPN() build paths from this name, so it has to be set after the check of the
    // part number.
    record->TargetName = TIRO_RecordFileName(record->MPN);
    TIRO_LOG(29, "Target Version File Name %s", record->TargetName.c_str());
    const std::string target = std::string("/tmp/") + record->TargetName;
    // After the move each part number has its own file, so the records of several packages can lie
    // in /tmp until they are filed.
    if (TIRO_RenameFile(unsignedPath.c_str(), target.c_str()) != 0) {
        TIRO_LOG(31, "Unable to move %s to %s", unsignedPath.c_str(), target.c_str());
        TIRO_LOG(11, "-");
        return TIRO_ERROR;
    }
    TIRO_LOG(11, "-");
    return 0;
}

std::string TIRO_ReplaceStrChar(TIRO_Installer* /*installer*/, std::string text,
                                const std::string& set, char replacement) {
    if (set.empty()) return text;
    // The search goes on at pos + 1, so it ends even when replacement is itself in set. "a/b.c"
    // with set "/." and replacement '_' becomes "a_b_c".
    for (size_t pos = text.find_first_of(set); pos != std::string::npos;
         pos = text.find_first_of(set, pos + 1)) {
        text[pos] = replacement;
    }
    return text;
}

// The package is not an argument: the caller first puts its index into VerInfo_index and a record
// object into that slot, as TIRO_Version_Validate() does.
uint32_t TIRO_GetVerInfo_MPN(TIRO_Installer* installer) {
    TIRO_LOG(11, "+");
    InstallerData* data = TIRO_Installer::get_dataObj();
    // Missing installer data becomes index -1, so the message below has a value to print.
    const int32_t index = data ? data->VerInfo_index : -1;
    if (data == nullptr || index < 0 || index >= TIRO_MAX_PACKAGES ||
        data->VersionINF[index] == nullptr) {
        TIRO_LOG(31, "No version record for package index %d", static_cast<int>(index));
        TIRO_LOG(11, "-");
        return TIRO_ERROR;
    }
    bool outputMissing = false;
    const std::string package = data->get_copy_path(index);
    const uint32_t result =
        TIRO_ExtractVersionRecord(package.c_str(), data->VersionINF[index], &outputMissing);
    // Reported for cloud updates alone, and only when unsigning left no output; the returned code
    // is the same either way.
    if (outputMissing && TIRO_IsCloudUpdateType(data->get_Update_type())) {
        TIRO_ReportStatusToCloud(installer, kCloudStatusVersionFileMissing);
    }
    TIRO_LOG(11, "-");
    return result;
}

// Goes through the section's packages in order, giving each a fresh record and filling it through
// TIRO_GetVerInfo_MPN(). The first failure ends the loop, so later packages keep whatever records
// they had before.
uint32_t TIRO_Version_Validate(TIRO_Installer* installer) {
    TIRO_LOG(11, "+");
    InstallerData* data = TIRO_Installer::get_dataObj();
    if (data == nullptr) {
        TIRO_LOG(11, "-");
        return TIRO_ERROR;
    }
    // Stays TIRO_ERROR when the section has no packages, so an empty section fails validation.
    uint32_t result = TIRO_ERROR;
    const int32_t count = SectionEntryCount(*data);
    for (int32_t i = 0; i < count; ++i) {
        StartTimer(data->time_record);
        // The slot owns its record. A new object keeps fields of an earlier run from mixing with
        // the new ones, and deleting a null slot does nothing.
        delete data->VersionINF[i];
        data->VersionINF[i] = new TIRO_VersionINF();

        if (TIRO_GetPackageMark(TIRO_PackageMark::PostScript, i) != 0) {
            TIRO_LOG(29, "DOZOZO:: Installation already done for Pkg %s \n",
                     data->get_packagename(i).c_str());
            // A finished package is skipped and its record stays blank. When the last one is
            // finished the run still has to report success: with 3 packages all done, indexes 0
            // and 1 continue and index 2 sets 0.
            if (i == count - 1) {
                result = 0;
                break;
            }
            continue;
        }

        data->VerInfo_index = i;
        TIRO_LOG(29, "count value %d", static_cast<int>(i));
        const uint32_t obtained = TIRO_GetVerInfo_MPN(installer);

        // Needs Type, which the call above fills, and comes before the check of obtained: while
        // activation is pending, a record left without a Type ends here with 1 instead of the
        // extraction's code.
        if (TIRO_IsCloudUpdateType(data->get_Update_type()) && TIRO_Installer::m_bYetToActivate_flag &&
            Is_UtilityType(data->VersionINF[i]) == 0) {
            TIRO_LOG(31, "Current BOM file contains image package and activation is pending. "
                         "Hence this BOM will not be processed.");
            result = 1;
            break;
        }

        if (obtained != 0) {
            TIRO_LOG(31, "DOZOZO:: Version Info is not obtained");
            {
                TIRO_PersistLock lock(PERSIST_SW_UPDATE);
                if (lock.Exists()) {
                    Obj_PersistData->Copy[i] = 0;
                    TIRO_Write_ImmPersist(PERSIST_SW_UPDATE);
                }
            }
            TIRO_LOG(11, "-");
            return obtained;
        }

        TIRO_LOG(29, "DOZOZO:: Version Info is obtained");
        {
            // Written after each package rather than once at the end, so the flags of packages
            // already handled are recorded even when a later one fails.
            TIRO_PersistLock lock(PERSIST_SW_UPDATE);
            if (lock.Exists()) {
                Obj_PersistData->VersionInfo_flag[i] = 1;
                TIRO_Write_ImmPersist(PERSIST_SW_UPDATE);
            }
        }
        TIRO_Write_ImmPersist(PERSIST_INSTALL_SESSION);
        StopTimer(data->time_record);
        data->time_record.verinfo_duration[i] = TIRO_Time_diff(data->time_record);
        TIRO_LOG(29, "DOZOZO:: Time taken for obtaining the version info %lf",
                 data->time_record.verinfo_duration[i]);
        result = 0;
    }
    TIRO_LOG(11, "-");
    return result;
}

// Turns the outcome of TIRO_Version_Validate() into persistent state. Success sets the validation
// flag; failure clears the cache flag, resets the transaction and then removes the package copies,
// and the failing code is returned unchanged.
int32_t tiro_instlprocess_valdiate_version(TIRO_Installer* installer) {
    TIRO_LOG(11, "+");
    const uint32_t result = TIRO_Version_Validate(installer);
    if (result == 0) {
        TIRO_LOG(29, "DOZOZO:: Version Validation is successful");
        {
            TIRO_PersistLock lock(PERSIST_SW_UPDATE);
            if (lock.Exists()) {
                Obj_PersistData->Version_Validation_Flag = 1;
                TIRO_Write_ImmPersist(PERSIST_SW_UPDATE);
            }
        }
        TIRO_LOG(11, "-");
        return 0;
    }

    TIRO_LOG(31, "DOZOZO:: Version Validation is Unsuccessful");
    {
        TIRO_PersistLock lock(PERSIST_SW_UPDATE);
        if (lock.Exists()) {
            Obj_PersistData->Copy_to_cache_flag = 0;
            TIRO_Write_ImmPersist(PERSIST_SW_UPDATE);
        }
    }
    TIRO_ResetTransactionAndParse();
    InstallerData* data = TIRO_Installer::get_dataObj();
    if (data != nullptr) {
        const int32_t count = SectionEntryCount(*data);
        // Goes through the whole section rather than stopping at the package that failed, so
        // copies that had already been validated are removed as well.
        for (int32_t i = 0; i < count; ++i) {
            const std::string copy = data->get_copy_path(i);
            // A map or navigation-voice package is installed from the USB stick: its path is
            // the stick's own file, never a copy of ours, and stays.
            if (!copy.empty() && copy == data->get_source_path(i)) {
                TIRO_LOG(29, "Package %s is installed from %s: it is kept\n",
                         data->get_packagename(i).c_str(), copy.c_str());
                continue;
            }
            TIRO_LOG(29, "Removing package %s from %s\n", data->get_packagename(i).c_str(),
                     copy.c_str());
            TIRO_Remove_Files(copy.c_str());
        }
    }
    TIRO_LOG(11, "-");
    return static_cast<int32_t>(result);
}
