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

namespace {

// What a pending record arms, with the lines that tell how it went.
struct Toggle {
    eFwkStatus (*run)(TIRO_Installer*);
    const char* failed;
    const char* done;
};
const Toggle kAppsToggle = {TIRO_Toggle_Apps, "DOZOZO:: Error in toggling application package",
                            "DOZOZO:: Application package toggled successfully"};
const Toggle kImageToggle = {TIRO_Toggle_Image, "DOZOZO:: Error in toggling Image package ",
                             "DOZOZO:: Image package toggled successfully"};

// An application record switches the partitions; an image record, and any record while the first
// part of a two-part map is installed, sets the image-update flag; any other record arms nothing.
const Toggle* ToggleFor(const std::string& type, bool secondPartOfMap) {
    if (type == "Application") return &kAppsToggle;
    if (type == "Voice" || type == "Musicdata" || type == "Nav_Voice" || type == "Map" || secondPartOfMap)
        return &kImageToggle;
    return nullptr;
}

}  // namespace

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
        const Toggle* toggle = ToggleFor(record.Type, secondPartOfMap);
        if (toggle == nullptr) {
            TIRO_LOG(kZoneInfo, "DOZOZO:: There is nothing to toggle");
        } else if (toggle->run(installer) != FWK_SUCCESS) {
            TIRO_LOG(kZoneError, "%s", toggle->failed);
            status = FWK_FAILURE;
            break;
        } else {
            TIRO_LOG(kZoneInfo, "%s", toggle->done);
            TIRO_Installer::m_bYetToActivate_flag = true;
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
