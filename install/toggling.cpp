#include "install/toggling.h"

#include <dirent.h>

#include <atomic>
#include <string>

#include "common/persist.h"
#include "install/base/installer.h"
#include "packages/version_checks.h"
#include "packages/version_inf.h"
#include "platform/files.h"
#include "platform/mmcfg.h"
#include "platform/nslog.h"

namespace {

constexpr unsigned kZoneTrace = 11;
constexpr unsigned kZoneInfo = 29;
constexpr unsigned kZoneError = 31;

constexpr int kMaxPendingRecords = 64;

// The application partitions were switched for the next start by this process. A switch flips
// the partition to boot, so a second one before that start would undo the first: later
// application records only set the image-update flag.
std::atomic<bool> g_appsToggled{false};

}  // namespace

bool TIRO_ResetAppsToggleForTests() { return g_appsToggled.exchange(false); }

eFwkStatus TIRO_Toggle_Apps(TIRO_Installer* /*installer*/) {
    TIRO_LOG(kZoneTrace, "+");
    if (g_appsToggled.load()) {
        TIRO_LOG(kZoneInfo, "DOZOZO:: App & IFS already toggled for the next start");
    } else {
        const int ret = mmc_toggle_apps_ifs();
        if (ret != 0) {
            TIRO_LOG(kZoneError, "DOZOZO:: unable to toggle App & IFS [Retrun value =%d]", ret);
            return FWK_FAILURE;
        }
        g_appsToggled = true;
        TIRO_LOG(kZoneInfo, "DOZOZO:: Success in Toggle App & IFS [Retrun value =%d]", ret);
    }
    if (mmc_set_image_update(1) != 0) {
        TIRO_LOG(kZoneError, "DOZOZO:: Error in updating flag for apps toggling [image_update flag]");
        return FWK_FAILURE;
    }
    TIRO_LOG(kZoneInfo, "DOZOZO:: Success in updating flag for apps toggling [image_update flag]");
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

eFwkStatus TIRO_Toggle_Image(TIRO_Installer* /*installer*/) {
    if (mmc_set_image_update(1) != 0) {
        TIRO_LOG(kZoneError, "DOZOZO:: Error in updating flag for image toggling [image_update flag]");
        return FWK_FAILURE;
    }
    TIRO_LOG(kZoneInfo, "DOZOZO:: Success in updating flag for image toggling [image_update flag]");
    return FWK_SUCCESS;
}

eFwkStatus CheckInstallTypeAndToggle(TIRO_Installer* installer) {
    TIRO_LOG(kZoneTrace, "+");
    const char* const dir = TIRO_INF_PENDING_DIR;
    plat::DirPtr folder = plat::OpenDir(dir);
    if (!folder) {
        TIRO_LOG(kZoneError, "DOZOZO:: Can't open %s", dir);
        return FWK_FAILURE;
    }
    TIRO_LOG(kZoneInfo, "Open dir: %s", dir);
    const bool secondPartOfMap = get_bstart_2ndPartofMap_flag(Obj_PersistData) != 0;

    eFwkStatus status = FWK_SUCCESS;
    int count = 0;
    while (count < kMaxPendingRecords) {
        const struct dirent* entry = readdir(folder.get());
        if (entry == nullptr) break;
        const std::string path = std::string(dir) + entry->d_name;
        if (path.find("Version.inf") == std::string::npos) continue;

        TIRO_LOG(kZoneInfo, "Inf file @ %s = %s", dir, entry->d_name);
        TIRO_VersionINF record;
        if (TIRO_Parse_INF(record, path.c_str()) != 0) {
            TIRO_LOG(kZoneError, "Error in Parsing the INF File %s", path.c_str());
            status = FWK_FAILURE;
            break;
        }
        const std::string& type = record.Type;
        if (type == "Application") {
            if (TIRO_Toggle_Apps(installer) != FWK_SUCCESS) {
                TIRO_LOG(kZoneError, "DOZOZO:: Error in toggling application package");
                status = FWK_FAILURE;
                break;
            }
            TIRO_LOG(kZoneInfo, "DOZOZO:: Application package toggled successfully");
            TIRO_Installer::m_bYetToActivate_flag = true;
        } else if (type == "Voice" || type == "Musicdata" || type == "Nav_Voice" || type == "Map" || secondPartOfMap) {
            if (TIRO_Toggle_Image(installer) != FWK_SUCCESS) {
                TIRO_LOG(kZoneError, "DOZOZO:: Error in toggling Image package ");
                status = FWK_FAILURE;
                break;
            }
            TIRO_LOG(kZoneInfo, "DOZOZO:: Image package toggled successfully");
            TIRO_Installer::m_bYetToActivate_flag = true;
        } else {
            TIRO_LOG(kZoneInfo, "DOZOZO:: There is nothing to toggle");
        }
        ++count;
    }
    TIRO_LOG(kZoneInfo, "No. of inf files @ %s = %d", dir, count);
    folder.reset();

    if (status != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "This seems to some failure case");
        return FWK_FAILURE;
    }
    if (count != 0 || !secondPartOfMap) {
        TIRO_LOG(kZoneInfo, "Utilities case, there are no inf files @ %s", dir);
        TIRO_LOG(kZoneTrace, "-");
        return FWK_SUCCESS;
    }
    // No record pending, but the first part of a two-part map is installed (its record is filed
    // only after the second part).
    if (TIRO_Toggle_Image(installer) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "DOZOZO:: Error in toggling First part of MAP package");
        return FWK_FAILURE;
    }
    TIRO_LOG(kZoneInfo, "DOZOZO:: Success in toggling First part of MAP package");
    TIRO_Installer::m_bYetToActivate_flag = true;
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}
