/*
 * Collects revoked part numbers from the factory and field files into one list and checks a part
 * number against it. The first check loads both files through a once flag in the installer data,
 * and later checks search the list in memory. A missing or unreadable file adds nothing and is not
 * an error.
 */
#include "install/base/revoke_list.h"

#include <algorithm>
#include <cstdio>

#include "common/file_utils.h"
#include "install/base/installer_data.h"
#include "platform/files.h"
#include "platform/nslog.h"

const char* const TIRO_FACTORY_REVOKE_LIST = "/fs/mp/etc/Tiro_Revoke.txt";
const char* const TIRO_FIELD_REVOKE_LIST = "/fs/rwdata/.Revoke/Tiro_Revoke.txt";

namespace {

// One line of the stream with its line feed, however long; false at the end of the file.
bool ReadTextLine(FILE* stream, std::string& line) {
    line.clear();
    char chunk[256];
    while (fgets(chunk, sizeof chunk, stream) != nullptr) {
        line += chunk;
        // fgets delivers at most 255 characters here, so a 600-character line is joined from three
        // chunks before its line feed ends it.
        if (line.back() == '\n') return true;
    }
    // Delivers a last line that has no line feed.
    return !line.empty();
}

}  // namespace

void TIRO_UpdateRevokeList(InstallerData* /*data*/, std::vector<std::string>& list, const char* path) {
    if (TIRO_IsFilePresent(path) != FWK_SUCCESS) {
        TIRO_LOG(29, "File %s does not exists", path != nullptr ? path : "");
        return;
    }
    plat::FilePtr stream = plat::FOpen(path, "r");
    if (!stream) {
        TIRO_LOG(31, "Failed to open given file %s", path);
        return;
    }
    std::string line;
    while (ReadTextLine(stream.get(), line)) {
        const std::string mpn = TIRO_RemoveWhiteSpace(line);
        if (mpn.empty() || std::find(list.begin(), list.end(), mpn) != list.end()) continue;
        list.push_back(mpn);
    }
}

void TIRO_LoadRevokeLists(InstallerData* data) {
    if (data == nullptr) return;
    // The flag is used up even if neither file exists, so files changed later are not read by this
    // process.
    std::call_once(data->RevokeListLoaded, [data] {
        TIRO_UpdateRevokeList(data, data->RevokeList, TIRO_FACTORY_REVOKE_LIST);
        TIRO_UpdateRevokeList(data, data->RevokeList, TIRO_FIELD_REVOKE_LIST);
    });
}

int Is_MPN_Revoked(InstallerData* data, const std::string& mpn) {
    if (data == nullptr) return 0;
    TIRO_LoadRevokeLists(data);
    if (data->RevokeList.empty()) {
        TIRO_LOG(29, "There is no revoked file, installation will be continued");
        return 0;
    }
    // An exact comparison: list entries went through TIRO_RemoveWhiteSpace but mpn did not, so the
    // caller must pass it in that form.
    if (std::find(data->RevokeList.begin(), data->RevokeList.end(), mpn) == data->RevokeList.end()) return 0;
    TIRO_LOG(31, "%s is present in the revoked MPN list!", mpn.c_str());
    return 1;
}
