/*
 * Keeps the state that the steps of one update pass to each other in a single object created on
 * first use. Setters store a value and most log it; the per-package ones first go through
 * ValidIndex, as do the matching getters. Update type and mode are stored independently here, so
 * keeping them a matching pair is up to the caller. The members have no common lock, so only the
 * atomic flags may be shared freely between threads.
 */
#include "install/base/installer_data.h"

#include "platform/nslog.h"

const char* const TIRO_DOWNLOAD_CACHE = "/fs/images/tiro_cache/";
const char* const TIRO_INSTALL_CACHE = "/fs/images/tiro_installcache/";

namespace {

// Logs each rejected index, on reads as well as writes, so an empty text from a getter can be told
// from an unset entry by the log: 9 passes, 10 and -1 do not.
bool ValidIndex(int index) {
    if (index < 0 || index >= TIRO_MAX_PACKAGES) {
        TIRO_LOG(31, "Package index %d out of range", index);
        return false;
    }
    return true;
}

}  // namespace

std::atomic<bool> InstallerData::s_inVHMInstaller{false};

InstallerData& InstallerData::instance() {
    // The language runs this initialisation once, even when several threads make the first call
    // together.
    static InstallerData data;
    return data;
}

InstallerData::InstallerData()
    : Silent_flag(false),
      Pkg_count(0),
      Pkg_index(0),
      VerInfo_index(-1),
      path_index(-1),
      Prov_flag(0),
      Prov_state(0),
      Transaction_flag(false),
      Resume_flag(false),
      Utility_flag(false),
      BgMap_flag(false),
      ObjLst(std::make_unique<TIRO_Lst>()),
      Update_type(UPDATE_TYPE_NONE),
      UpdateMode_type(UPDATE_MODE_NONE) {}

void InstallerData::set_Update_type(const int& type) {
    Update_type = type;
    TIRO_LOG(53, "Update_type is set to %d", Update_type);
}

void InstallerData::set_UpdateMode_type(const int& mode) {
    UpdateMode_type = mode;
    TIRO_LOG(53, "UpdateMode_type is set to %d", UpdateMode_type);
}

void InstallerData::set_transaction_flag(bool value) {
    Transaction_flag = value;
    TIRO_LOG(53, "Transaction_flag is set to %d", value ? 1 : 0);
}

void InstallerData::set_silent_flag(uint8_t value) {
    Silent_flag = value != 0;
    TIRO_LOG(53, "Silent_flag is set to %d", value != 0 ? 1 : 0);
}

void InstallerData::set_lstObj_pointer() {
    // Moved aside rather than freed, so each call keeps one more list for the life of the process.
    // ObjLst is null until the next line, and pointers fetched earlier go on showing the old list,
    // so callers must fetch the new one.
    m_retiredLists.push_back(std::move(ObjLst));
    ObjLst = std::make_unique<TIRO_Lst>();
    TIRO_LOG(53, "ObjLst is set to a new list");
}

void InstallerData::set_Pkg_dir(const std::string& dir) {
    Pkg_dir = dir;
    TIRO_LOG(53, "Pkg_dir is set to %s", Pkg_dir.c_str());
}

void InstallerData::set_source_path(int index, const std::string& text) {
    if (ValidIndex(index)) {
        source_path[index] = text;
    }
}

void InstallerData::set_lst_path(int index, const std::string& text) {
    if (ValidIndex(index)) {
        lst_path[index] = text;
    }
}

void InstallerData::set_copy_path(int index, const std::string& text) {
    if (ValidIndex(index)) {
        copy_to_cache[index] = text;
        TIRO_LOG(53, "copy_to_cache[%d] is set to %s", index, text.c_str());
    }
}

void InstallerData::set_packagename(int index, const std::string& text) {
    if (ValidIndex(index)) {
        packagename[index] = text;
        TIRO_LOG(53, "packagename[%d] is set to %s", index, text.c_str());
    }
}

std::string InstallerData::get_source_path(int index) const {
    // Returns a copy, which a later set_source_path does not change.
    return ValidIndex(index) ? source_path[index] : std::string();
}

std::string InstallerData::get_lst_path(int index) const {
    return ValidIndex(index) ? lst_path[index] : std::string();
}

std::string InstallerData::get_copy_path(int index) const {
    return ValidIndex(index) ? copy_to_cache[index] : std::string();
}

std::string InstallerData::get_packagename(int index) const {
    return ValidIndex(index) ? packagename[index] : std::string();
}
