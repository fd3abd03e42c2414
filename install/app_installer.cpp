/*
 * Installs one application package as a fixed sequence: choose the passive partition, extract and
 * check the package, write the file system image, pass the boot images to the boot tool, run the
 * package script, then record the new version. TIRO_Install_Apps drives the sequence and returns
 * at the first step that reports failure, so a version is recorded only after the image, boot and
 * script steps succeeded. The target partition travels through the shared application path, which
 * TIRO_SaveBkupInFS_MPN sets and the installer reads back straight afterwards.
 */
#include "install/app_installer.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "common/command_utils.h"
#include "common/file_utils.h"
#include "common/module_state.h"
#include "common/tiro_result_codes.h"
#include "install/base/installer.h"
#include "install/package_checks.h"
#include "packages/version_checks.h"
#include "packages/version_inf.h"
#include "packages/version_store.h"
#include "platform/nslog.h"

// The trailing slash is required: file names are appended directly, giving for example
// "/fs/images/tiro_installcache/.extract_apps/MLO".
const char* const TIRO_APPS_EXTRACT_DIR = "/fs/images/tiro_installcache/.extract_apps/";

namespace {

constexpr unsigned kZoneTrace = 11;
constexpr unsigned kZoneInfo = 29;
constexpr unsigned kZoneError = 31;

const char* const kPartitionTool = "/sbin/update_part";
const char* const kBootTool = "update_boot";
const char* const kAppImage = "apps.tar.gz";
const char* const kIfsImage = "QNX-IFS";
const char* const kBootLoader = "MLO";
constexpr int kPartitionAttempts = 3;
constexpr size_t kAppPathMax = 127;  // app_path is char[128]
// The boot tool prints one number; what it prints beyond this is read and dropped.
constexpr size_t kBootOutputLimit = 4096;

// The texts are matched by position, so their order must follow the members of
// TiroPackageCheckTexts.
const TiroPackageCheckTexts kCheckTexts = {
    "DOZOZO:: Error in creating directory %s", "DOZOZO:: Success in creating directory %s",
    "DOZOZO:: Unable to Untar %s", "DOZOZO:: Untarring of %s..is done",
    "DOZOZO:: eCall is activated stop installation", nullptr,
};
const char* const kVersionInfoError = "DOZOZO:: error in setting the Version Info";

// The value the boot tool printed: a decimal integer after leading white space; output that does
// not begin with a number is 0.
long BootToolValue(const std::string& output) { return std::strtol(output.c_str(), nullptr, 10); }

// "update_boot -i IFS -m MLO": true when the tool ran to its end and printed 0. A tool that could
// not be started or was ended by a signal has installed nothing that can be trusted.
bool RunBootTool(const std::string& ifs, const std::string& mlo) {
    std::string output;
    const plat::ProcessResult run = TIRO_ExecuteArgvCapture({kBootTool, "-i", ifs, "-m", mlo}, output, kBootOutputLimit);
    if (run.startError != 0) {
        TIRO_LOG(kZoneError, "Error in Opening Pipe");
        return false;
    }
    if (!run.exited) {
        TIRO_LOG(kZoneError, "DOZOZO:: %s ended by signal %d", kBootTool, run.termSignal);
        return false;
    }
    // The verdict comes from the printed number: "0\n" gives true, while " 3\n" gives 3 and
    // therefore false.
    const long value = BootToolValue(output);
    TIRO_LOG(kZoneInfo, "Return value from update_boot utility is %d", static_cast<int>(value));
    return value == 0;
}

}  // namespace

int32_t TIRO_Install_Apps(TIRO_Installer* installer) {
    TIRO_LOG(kZoneTrace, "+");
    // The index is read once, so that extraction, script and version record all concern the same
    // package.
    const int32_t index = TIRO_PackageIndexInWork();
    TIRO_VersionINF* record = TIRO_PackageRecord(index);
    if (installer == nullptr || record == nullptr) {
        TIRO_LOG(kZoneError, "DOZOZO:: No version record of the application package");
        return TIRO_ERROR;
    }
    const std::string dir = TIRO_APPS_EXTRACT_DIR;

    // Must run before TIRO_GetAppPath, otherwise appPath would hold whatever path was set earlier.
    TIRO_SaveBkupInFS_MPN(installer);
    const std::string appPath = TIRO_GetAppPath();
    TIRO_LOG(kZoneInfo, "DOZOZO:: Passive path %s which need to be mounted", appPath.c_str());

    // A failed check ends the installation before either partition or boot images are written, and
    // its own result code goes to the caller unchanged.
    const int32_t checked = TIRO_ExtractAndCheckPackage(installer, index, dir, kCheckTexts);
    if (checked != TIRO_OK) return checked;

    if (TIRO_Update_Utility_MPN(installer, (dir + kAppImage).c_str(), appPath.c_str()) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "DOZOZO:: Failure in executing the Image Update Part");
        return TIRO_ERROR;
    }
    TIRO_LOG(kZoneInfo, "DOZOZO:: Image Update Part was executed successfully");

    const std::string ifs = dir + kIfsImage;
    const std::string mlo = dir + kBootLoader;
    if (!RunBootTool(ifs, mlo)) {
        TIRO_LOG(kZoneError, "DOZOZO:: Failed to execute boot utility");
        TIRO_LOG(kZoneError, "DOZOZO:: Error in Copying of MLO and QNX-IFS to /boot/");
        return TIRO_ERROR;
    }
    TIRO_LOG(kZoneInfo, "DOZOZO:: Update_boot was executed successfully");
    TIRO_LOG(kZoneInfo, "DOZOZO:: Copying of %s and %s is successful", ifs.c_str(), mlo.c_str());
    // Set as soon as the boot tool has succeeded; the error returns below do not reset it.
    installer->m_bBootLoaderCopied = true;

    // An eCall at this point stops the script and the version record, but the image and boot files
    // already written stay in place.
    if (g_eCallActive != 0) {
        TIRO_LOG(kZoneError, "%s", kVersionInfoError);
        return TIRO_ERROR;
    }

    const int32_t post = TIRO_RunPackageScript(installer, index, dir, 1, kVersionInfoError);
    if (post != TIRO_OK) return post;

    // The record comes first: if it fails, APP_MPN and APP_OS_VERSION keep their previous values.
    if (TIRO_SetVerInfo_MPN(record) != 0) {
        TIRO_LOG(kZoneError, "%s", kVersionInfoError);
        return TIRO_ERROR;
    }
    TIRO_LOG(kZoneInfo, "DOZOZO:: Installed version data is recorded");
    APP_MPN.Set(record->MPN);
    APP_OS_VERSION.Set(record->Version);
    // A failed clean-up is only logged; the package is already installed and recorded, so the
    // result remains TIRO_OK.
    if (TIRO_ClearDir(dir.c_str()) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "DOZOZO:: Success in clearing %s directory", dir.c_str());
    } else {
        TIRO_LOG(kZoneError, "DOZOZO:: Error in clearing %s directory", dir.c_str());
    }
    TIRO_LOG(kZoneTrace, "-");
    return TIRO_OK;
}

// Copies no data, despite its name: it only looks up both partitions and stores the passive one as
// the application path.
int32_t TIRO_SaveBkupInFS_MPN(TIRO_Installer* /*installer*/) {
    const std::string active = TIRO_GetActivePartition();
    const std::string passive = TIRO_GetPassivePartition();
    TIRO_LOG(kZoneInfo, "Active Part %s", active.c_str());
    TIRO_LOG(kZoneInfo, "Passive Part %s", passive.c_str());
    TIRO_SetAppPath(passive.substr(0, kAppPathMax));
    return 0;
}

eFwkStatus TIRO_Update_Utility_MPN(TIRO_Installer* /*installer*/, const char* image, const char* partition) {
    TIRO_LOG(kZoneTrace, "+");
    // Checked before argv is built, because constructing a std::string from a null pointer is
    // undefined behaviour.
    if (image == nullptr || partition == nullptr) {
        TIRO_LOG(kZoneError, "Invalid Parameter passed");
        return FWK_FAILURE;
    }
    // Partition first, image second, each one argument of the tool.
    const std::vector<std::string> argv = {kPartitionTool, partition, image};
    // Any status other than FWK_SUCCESS leads straight to another run with the same arguments;
    // after the third failed run the loop ends and FWK_FAILURE is returned.
    for (int attempt = 0; attempt < kPartitionAttempts; ++attempt) {
        TIRO_LOG(kZoneInfo, "Installing %s on %s", image, partition);
        if (TIRO_ExecuteArgv(argv) == FWK_SUCCESS) {
            TIRO_LOG(kZoneInfo, "Install %s on %s", image, partition);
            TIRO_LOG(kZoneTrace, "-");
            return FWK_SUCCESS;
        }
        TIRO_LOG(kZoneError, "Unable to Install %s", image);
    }
    TIRO_LOG(kZoneTrace, "-");
    return FWK_FAILURE;
}
