#include "install/image_installer.h"

#include <string>

#include "common/command_utils.h"
#include "common/file_utils.h"
#include "common/module_state.h"
#include "common/tiro_result_codes.h"
#include "install/base/installer.h"
#include "install/map_update.h"
#include "install/package_checks.h"
#include "install/package_ops.h"
#include "packages/version_checks.h"
#include "packages/version_inf.h"
#include "platform/nslog.h"

namespace {

constexpr unsigned kZoneTrace = 11;
constexpr unsigned kZoneInfo = 29;
constexpr unsigned kZoneError = 31;

const char* const kImagesDir = "/fs/images/";
const TiroPackageCheckTexts kCheckTexts = {
    "DOZOZO:: Error:Creating directory %s", "DOZOZO:: Success:Creating directory %s", nullptr,
    "DOZOZO:: Untaring of %s..is done", "DOZOZO:: eCall is active stopping the insttalation process", nullptr,
};

// Components that this installer takes, found as parts of the record's Type ("Nav_Voice" holds
// "Voice"), in the order they are tried.
enum class ImageKind { kMap, kDataImage, kNone };
struct ComponentRow {
    const char* type;
    ImageKind kind;
};
const ComponentRow kComponents[] = {
    {"Map", ImageKind::kMap},
    {"Musicdata", ImageKind::kDataImage},
    {"Voice", ImageKind::kDataImage},
};

ImageKind KindOf(const std::string& type) {
    for (const ComponentRow& row : kComponents) {
        if (type.find(row.type) != std::string::npos) return row.kind;
    }
    return ImageKind::kNone;
}

// The name of the record's image file, when it has one that can be joined to the extraction
// directory and handed to mv; empty otherwise.
std::string ImageName(const TIRO_VersionINF& record) {
    const int32_t i = record.ImageIndex;
    if (i < 0 || i >= TIRO_INF_MAX_FILES || static_cast<uint32_t>(i) >= record.FileCount) {
        TIRO_LOG(kZoneError, "DOZOZO:: No .img file in the version record of %s", record.MPN.c_str());
        return std::string();
    }
    if (TIRO_IsUnsafeMemberName(record.FileName[i])) {
        TIRO_LOG(kZoneError, "DOZOZO:: Img File name %s is refused", record.FileName[i].c_str());
        return std::string();
    }
    return record.FileName[i];
}

int32_t InstallDataImage(TIRO_Installer* installer, int32_t index, TIRO_VersionINF* record) {
    const std::string dir = TIRO_MAP_EXTRACT_DIR;
    // Refused before anything is extracted: the name is joined to the directory and moved.
    const std::string name = ImageName(*record);
    if (name.empty()) return TIRO_ERROR;
    const std::string image = dir + name;
    // Named once the archive is out, before its files are checked.
    const std::string imageLine = "DOZOZO:: Img File name is " + image;
    TiroPackageCheckTexts texts = kCheckTexts;
    texts.extracted = imageLine.c_str();
    const int32_t checked = TIRO_ExtractAndCheckPackage(installer, index, dir, texts);
    if (checked != TIRO_OK) return checked;

    // The name comes from the package's record: it reaches mv as one argument of its own.
    if (TIRO_ExecuteArgv({"mv", image, kImagesDir}) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "DOZOZO:: Error in moving *_new.img to /fs/images");
        return TIRO_ERROR;
    }
    TIRO_LOG(kZoneInfo, "DOZOZO:: moving *_new.img to /fs/images is successful");

    const int32_t post = TIRO_RunPackageScript(installer, index, dir, 1, nullptr);
    if (post != TIRO_OK) return post;

    int32_t result = TIRO_ERROR;
    if (TIRO_SetVerInfo_MPN(record) == 0) {
        TIRO_LOG(kZoneInfo, "DOZOZO:: Installed version data is recorded");
        installer->m_bImageInstalled = true;
        result = TIRO_OK;
    } else {
        TIRO_LOG(kZoneError, "DOZOZO:: error in setting the Version Info");
    }
    if (TIRO_ClearDir(dir.c_str()) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "DOZOZO:: Success in clearing %s directory", dir.c_str());
    } else {
        TIRO_LOG(kZoneError, "DOZOZO:: Error in clearing %s directory", dir.c_str());
    }
    return result;
}

}  // namespace

int32_t TIRO_Install_Images(TIRO_Installer* installer) {
    TIRO_LOG(kZoneTrace, "+");
    const int32_t index = TIRO_PackageIndexInWork();
    TIRO_VersionINF* record = TIRO_PackageRecord(index);
    if (installer != nullptr) installer->m_bImageInstalled = false;
    if (installer == nullptr || record == nullptr) {
        TIRO_LOG(kZoneError, "DOZOZO:: No version record of the image package");
        return TIRO_ERROR;
    }
    int32_t result = TIRO_ERROR;
    switch (KindOf(record->Type)) {
        case ImageKind::kMap:
            result = TIRO_Install_MapImages(installer);
            break;
        case ImageKind::kDataImage:
            result = InstallDataImage(installer, index, record);
            break;
        case ImageKind::kNone:
            break;
    }
    TIRO_LOG(kZoneTrace, "-");
    return result;
}
