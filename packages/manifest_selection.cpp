/*
 * Turns a package list into the package paths and flags of one update, and decides whether an
 * earlier cached list still applies. TIRO_ParseLSTFile obtains the path and runs
 * ParseManifestfile, which reads the list, picks one section, handles its Include option, derives
 * the paths and checks ESN and VIN. A transaction is parsed a second time after the list has been
 * copied to the cache. These steps share the list object and fields of InstallerData, so their
 * order matters. The hash comparison is a separate entry that clears cached files when the lists
 * differ.
 */
#include "packages/manifest_selection.h"

#include <cstring>

#include "common/command_utils.h"
#include "common/file_utils.h"
#include "common/persist.h"
#include "common/prov_flags.h"
#include "common/security.h"
#include "common/tiro_result_codes.h"
#include "common/module_state.h"
#include "install/base/installer.h"
#include "packages/lst_include.h"
#include "packages/lst_reader.h"
#include "packages/version_extract.h"
#include "platform/nslog.h"

namespace {

// Uses the installer's data object when there is one, otherwise InstallerData::instance(), so that
// the entry points below work on a valid reference.
InstallerData& Data() {
    InstallerData* data = TIRO_Installer::get_dataObj();
    return data != nullptr ? *data : InstallerData::instance();
}

std::string VehicleVin() { return TIRO_GetVin(); }

std::string CachedListPath() { return TIRO_GetInstallSessionDirective(); }

bool Present(const std::string& path) { return TIRO_IsFilePresent(path.c_str()) == FWK_SUCCESS; }

}  // namespace

// Picks by fixed priority, not by order in the file: ImageVersion, then Build_No, then ALL. A list
// with both a Build_No and an ALL section therefore yields Build_No, and the ALL section is left
// to the Include handling.
int32_t tiro_select_section(TIRO_Lst& list) {
    uint32_t type = LST_None;
    if (list.get_img_version_flag() != 0) {
        type = LST_ImageVersion;
        TIRO_LOG(29, "The Section is of Image type");
    } else if (list.get_build_no_flag() != 0) {
        type = LST_Build_No;
        TIRO_LOG(29, "The Section is of Build type");
    } else if (list.get_all_flag() != 0) {
        type = LST_ALL;
        TIRO_LOG(29, "The Section is of ALL type");
    } else {
        TIRO_LOG(31, "No appropriate Section Definition is found in the LST File");
        return LST_ERR_NO_APPROPRIATE_SECTION;
    }
    // Reading a section line also sets the current section, so the choice has to be recorded after
    // parsing and before current_section() is asked for the preferred one.
    list.set_Section_version_value(type);
    return TIRO_OK;
}

// Runs all three checks even after one has failed, so the log shows each result. A later failure
// replaces an earlier one: an unsafe Open value together with a wrong VIN returns
// VER_VIN_MISMATCH.
int32_t tiro_check_section(const TIRO_Section_tag& section, const std::string& moduleEsn,
                           const std::string& vehicleVin) {
    int32_t result = TIRO_OK;
    // The parser returns an error for an unsafe Open value only when more lines follow it. This
    // flag also catches one on the last line of the list, where parsing itself ends with 0.
    if (section.Malicious_flag != 0) {
        result = LST_ERR_MALICIOUS_CHAR;
        TIRO_LOG(31, "Open Parameter contains malicious character");
    }
    TIRO_LOG(29, "ESN from DPS %s", moduleEsn.c_str());
    TIRO_LOG(29, "ESN from LST %s", section.ESN.c_str());
    // An empty ESN in the section places no limit on the module; a given one must match exactly,
    // including case. The VIN test below follows the same rule.
    if (!section.ESN.empty() && section.ESN != moduleEsn) {
        result = VER_ESN_MISMATCH;
        TIRO_LOG(31, "ESN does not match");
    } else {
        TIRO_LOG(29, "ESN is same or not specified");
    }
    TIRO_LOG(29, "VIN from CAN %s", vehicleVin.c_str());
    TIRO_LOG(29, "VIN from LST %s", section.VIN.c_str());
    if (!section.VIN.empty() && section.VIN != vehicleVin) {
        result = VER_VIN_MISMATCH;
        TIRO_LOG(31, "VIN does not match");
    } else {
        TIRO_LOG(29, "VIN is same or not specified");
    }
    return result;
}

// Fills the per-package fields of data from the current section's Open values, with the index i
// shared by both sides. Without a current section, data is left untouched.
void tiro_build_package_paths(InstallerData& data, const TIRO_Lst& list, const std::string& usbMount) {
    TIRO_Section_tag* section = list.current_section();
    if (section == nullptr) {
        return;
    }
    // Limits the index to TIRO_MAX_PACKAGES; entries beyond that get no paths. A count of zero or
    // less runs no round.
    const int32_t count = std::min<int32_t>(section->Entry_count, TIRO_MAX_PACKAGES);
    for (int32_t i = 0; i < count; ++i) {
        const int type = data.get_Update_type();
        if (type == UPDATE_TYPE_USB || type == UPDATE_TYPE_USB_PROV) {
            const std::string lstPath = TIRO_ReplaceStrChar(nullptr, section->Open[i], "\\", '/');
            data.set_lst_path(i, lstPath);
            // Cuts at the first slash, so deeper folders stay in the name: "\pkgs\a.tar" becomes
            // "/pkgs/a.tar" and gives the name "pkgs/a.tar". The copy path then contains that
            // folder too.
            const size_t slash = lstPath.find('/');
            const std::string name = (slash == std::string::npos) ? lstPath : lstPath.substr(slash + 1);
            data.set_packagename(i, name);
            // Mount path and list path are joined as they stand, with no separator added between
            // them.
            const std::string source = TIRO_RemoveWhiteSpace(usbMount + lstPath);
            data.set_source_path(i, source);
            TIRO_LOG(29, "Source path to copy to cache is %s", source.c_str());
            data.set_copy_path(i, std::string(TIRO_INSTALL_CACHE) + name);
            TIRO_LOG(29, "Destination path to copy to cache is %s", data.get_copy_path(i).c_str());
            TIRO_LOG(29, "Package name is %s", name.c_str());
        } else if (type == UPDATE_TYPE_TETHER || type == UPDATE_TYPE_WIFI_PROV || type == UPDATE_TYPE_WIFI_CU) {
            const std::string& lstPath = section->Open[i];
            data.set_lst_path(i, lstPath);
            // Cuts at the last slash here, unlike the USB case: "dir/sub/a.tar" gives "a.tar", so
            // the copy path lies directly under TIRO_DOWNLOAD_CACHE. No source path is set in this
            // branch.
            const size_t slash = lstPath.rfind('/');
            const std::string name = (slash == std::string::npos) ? lstPath : lstPath.substr(slash + 1);
            data.set_packagename(i, name);
            TIRO_LOG(29, "Package name is %s", name.c_str());
            data.set_copy_path(i, std::string(TIRO_DOWNLOAD_CACHE) + name);
            TIRO_LOG(29, "Source path for Untarring  is %s", data.get_copy_path(i).c_str());
        } else {
            // An unknown update type is only logged; the package's path fields keep whatever they
            // held before.
            TIRO_LOG(29, "Invalid Update Type(%d)", type);
        }
    }
}

int32_t TIRO_ManipulateStrings(TIRO_Installer* /*installer*/) {
    TIRO_LOG(11, "+");
    InstallerData& data = Data();
    tiro_build_package_paths(data, *data.get_lstObj_pointer(), TIRO_GetUsbMedium().mountPath);
    TIRO_LOG(11, "-");
    return 0;
}

// Steps run from reading to checking, and the first failure ends the call with its own code. With
// resume set, the same path is taken; the value is just passed on to the USB check.
int32_t ParseManifestfile(TIRO_Installer* installer, std::string& lstPath, bool resume) {
    TIRO_LOG(11, "+");
    InstallerData& data = Data();
    TIRO_Lst& list = *data.get_lstObj_pointer();

    int32_t result = TIRO_ParseAllSections(list, lstPath);
    if (result != TIRO_OK) {
        TIRO_LOG(31, "Error in Parsing the LST file");
        return result;
    }
    result = tiro_select_section(list);
    if (result != TIRO_OK) {
        return result;
    }
    TIRO_Section_tag* section = list.current_section();
    if (section == nullptr) {
        TIRO_LOG(31, "No appropriate Section Definition is found in the LST File");
        return LST_ERR_NO_APPROPRIATE_SECTION;
    }
    data.Pkg_count = section->Entry_count;

    // TIRO_OK and TIRO_ERROR are the two results acted on. Any other value lets the preferred
    // section continue without the Include message.
    const int32_t include = TIRO_SetIncludeOption(list, installer, lstPath);
    if (include == TIRO_OK) {
        TIRO_LOG(29, "The Include option is set and appended to the preferred section");
    } else if (include == TIRO_ERROR) {
        TIRO_LOG(31, "Error in Parsing the LST file");
        return TIRO_ERROR;
    }
    // A missing SilentInstall option is logged but does not stop the update.
    if (!section->has_option(LST_OPT_SilentInstall)) {
        TIRO_LOG(31, "Silent Option not set");
        TIRO_LOG(31, "HMI not supported for R3 Release");
    }
    if (section->Open1_flag == 0) {
        TIRO_LOG(31, "Open1 Parameter is not found in the LST File");
        return LST_ERR_NO_OPEN1_PARAM;
    }
    // Comes before the paths are built, because TIRO_ManipulateStrings reads the mount path of the
    // USB medium. On WAIT_FOR_USB the package paths are not yet set by this call.
    if (TIRO_CheckUSBConnMapNavResume(installer, resume) == FWK_FAILURE) {
        return WAIT_FOR_USB;
    }
    TIRO_ManipulateStrings(installer);

    // The result of this last check becomes the result of the whole parse, so callers must test it
    // before using the paths set just above.
    result = tiro_check_section(*section, TIRO_Get_ESN_DPS(), VehicleVin());
    TIRO_LOG(29, "End of the Function  Returning %d .. -", static_cast<int>(result));
    return result;
}

// Clears the flags of the previous update, parses the list, and copies it to the cache when the
// installer asks for that. Returns the first non-zero code met on the way.
int32_t TIRO_ParseLSTFile(TIRO_Installer* installer, bool resume) {
    TIRO_LOG(11, "+");
    if (installer == nullptr) {
        TIRO_LOG(31, " set Manifest file Path failed");
        return TIRO_ERROR;
    }
    InstallerData& data = Data();
    // A silent or transaction list must not leave its marks on the next update.
    data.set_silent_flag(0);
    data.set_transaction_flag(false);

    std::string lstPath;
    int32_t result = installer->ManifestfilePath(lstPath);
    if (result != 0) {
        TIRO_LOG(31, " set Manifest file Path failed");
        return result;
    }
    result = ParseManifestfile(installer, lstPath, resume);
    if (result != 0) {
        TIRO_LOG(31, " Parse Manifest file failed");
        return result;
    }
    TIRO_LOG(29, "parsed Manifest file successfully");
    // The silent flag is raised only after a successful parse, so a list that was refused leaves
    // it at 0.
    TIRO_Section_tag* section = data.get_lstObj_pointer()->current_section();
    if (section != nullptr && section->has_option(LST_OPT_SilentInstall)) {
        data.set_silent_flag(1);
        TIRO_LOG(31, "Silent Option is set in Installer");
    }
    if (!installer->isLSTToBeCopiedToCache()) {
        return TIRO_OK;
    }
    result = installer->CopyLSTToCache(lstPath);
    if (result != 0) {
        TIRO_LOG(31, "Failed to copy LST from /tmp");
        return result;
    }
    TIRO_LOG(31, "LST is copied from /tmp successfully");
    // The flag was cleared at the start of this call, so true here means that handling this list
    // has set it, as TIRO_SetTransactionOption does.
    if (data.get_transaction_flag()) {
        TIRO_LOG(29, "Transaction case");
        result = ParseManifestfile(installer, lstPath, resume);
        if (result == 0) {
            TIRO_LOG(29, "Manifest file from cache is parsed successfully");
        } else {
            TIRO_LOG(31, "Manifest file parsing from cache failed");
        }
        return result;
    }
    TIRO_LOG(29, "Not Transaction case");
    return TIRO_OK;
}

// Returns FWK_SUCCESS only when both lists have the same hash. FWK_FAILURE covers the other cases,
// but cached files are removed only when the new list could be hashed and no match was found.
int32_t tiro_compare_hash_lst(int32_t updateMode, const std::string& cachedList,
                              const std::string& usbMount, const std::string& vin) {
    // Same suffix that TIRO_CreateLSTFile appends, so the second-phase list written next to the
    // cached one is removed with it.
    const std::string cachedTrans = cachedList + ".trans";
    TIRO_LOG(29, "LST File %s\n", cachedList.c_str());
    if (cachedList.empty() || !Present(cachedList)) {
        return FWK_FAILURE;
    }
    const std::string oldDigest = TIRO_Calculate_Hash_Value(cachedList.c_str());
    std::string newDigest;
    if (updateMode == UPDATE_MODE_USB_PROV) {
        // The provisioning list is named after the vehicle: mount "/usb/" and VIN "ABC123" give
        // "/usb/ABC123.lst".
        const std::string newList = usbMount + vin + ".lst";
        if (!Present(newList)) {
            // Leaves newDigest empty, so the test further down returns FWK_FAILURE with the cache
            // untouched.
            TIRO_LOG(29, "LST NOT present in the path %s\n", newList.c_str());
        } else {
            TIRO_LOG(29, "LST File exists in the path %s\n", newList.c_str());
            newDigest = TIRO_Calculate_Hash_Value(newList.c_str());
        }
    } else if (updateMode == UPDATE_MODE_USB) {
        // "install.lst" takes precedence; "autoinstall.lst" is looked for only when it is absent.
        std::string newList = usbMount + "install.lst";
        if (!Present(newList)) {
            newList = usbMount + "autoinstall.lst";
            if (!Present(newList)) {
                TIRO_LOG(29, "LST File does not Exist\n");
                return FWK_FAILURE;
            }
        }
        TIRO_LOG(29, "LST File exists in the path %s\n", newList.c_str());
        newDigest = TIRO_Calculate_Hash_Value(newList.c_str());
    } else {
        TIRO_LOG(29, "Mode is not appropriate!TIRO_UpdateMode Mode = %d\n", static_cast<int>(updateMode));
        return FWK_FAILURE;
    }

    // An unreadable new list is no evidence either way: keep the cache, start afresh.
    if (newDigest.empty()) {
        TIRO_LOG(31, "DOZOZO::hashed values of  old LST and new LST do not match.\n");
        return FWK_FAILURE;
    }
    // An empty old digest counts as a mismatch, in contrast to an empty new one: a cached list
    // that cannot be hashed is discarded along with its packages.
    if (!oldDigest.empty() && TIRO_Compare_Hash_Value(oldDigest.c_str(), newDigest.c_str()) == FWK_SUCCESS) {
        TIRO_LOG(31, "DOZOZO::hashed values of old LST and new LST match.\n");
        return FWK_SUCCESS;
    }
    TIRO_LOG(31, "DOZOZO::hashed values of  old LST and new LST do not match.\n");
    // Each removal is attempted whatever became of the one before; failures are logged and do not
    // alter the result.
    if (TIRO_Remove_Files(cachedList.c_str()) == FWK_SUCCESS) {
        TIRO_LOG(29, "Removed file %s successfully\n", cachedList.c_str());
    } else {
        TIRO_LOG(29, "Could not remove file %s\n", cachedList.c_str());
    }
    if (TIRO_Remove_Files(cachedTrans.c_str()) == FWK_SUCCESS) {
        TIRO_LOG(29, "Removed file from cache successfully\n");
    } else {
        TIRO_LOG(29, "Could not remove file from cache successfully\n");
    }
    TIRO_LOG(29, "Clearing the contents of %s\n", TIRO_DOWNLOAD_CACHE);
    if (TIRO_RemoveFilesWithSuffixes(TIRO_DOWNLOAD_CACHE, {".lst"}) == FWK_SUCCESS) {
        TIRO_LOG(29, "Removed contents of %s\n", TIRO_DOWNLOAD_CACHE);
    } else {
        TIRO_LOG(29, "Unable to remove contents of %s\n", TIRO_DOWNLOAD_CACHE);
    }
    if (TIRO_RemovePackageArchives(TIRO_INSTALL_CACHE) == FWK_SUCCESS) {
        TIRO_LOG(29, "Removed Uninstalled Packages from %s\n", TIRO_INSTALL_CACHE);
    } else {
        TIRO_LOG(29, "Unable to remove contents of %s\n", TIRO_INSTALL_CACHE);
    }
    // Returned even when the clean-up succeeded, since the value answers whether the lists match,
    // not whether files were removed.
    return FWK_FAILURE;
}

// Supplies the stored list path, the mount path and the vehicle's VIN, which keeps the comparison
// itself free of those lookups.
int32_t TIRO_CalculateCompare_Hash_Lst(int32_t updateMode) {
    TIRO_LOG(11, "+");
    const int32_t result = tiro_compare_hash_lst(updateMode, CachedListPath(), TIRO_GetUsbMedium().mountPath, VehicleVin());
    TIRO_LOG(11, "-");
    return result;
}
