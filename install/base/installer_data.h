// The installation engine's process-wide installer data: what the steps of one update share
// (package count, per-package paths, the parsed package list, flags of the selected section,
// update type and mode). One object for the life of the process, never reset as a whole: each
// update overwrites what it uses.
//
// Index arguments are bounded: an index outside 0 to 9 writes nothing and reads an empty text.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "packages/model/lst_model.h"

// Update medium and directive file of an update (persisted as the update type of the record).
enum UpdateType : int {
    UPDATE_TYPE_USB = 0,        // USB stick, "install.lst" or "autoinstall.lst"
    UPDATE_TYPE_USB_PROV = 1,   // USB provisioning, a list named by the VIN with ".lst"
    UPDATE_TYPE_TETHER = 3,     // cloud update through the phone app, "CU_BOM.lst"
    UPDATE_TYPE_WIFI_PROV = 4,  // Wi-Fi provisioning, "Prov_BOM.lst"
    UPDATE_TYPE_WIFI_CU = 5,    // Wi-Fi consumer (cloud) update, "CU_BOM.lst"
    UPDATE_TYPE_NONE = 11,
};

// Update mode (the installer data's UpdateMode_type and the mode of the session records).
enum TIRO_UpdateMode : int {
    UPDATE_MODE_USB_PROV = 0,
    UPDATE_MODE_WIFI_CU = 1,
    UPDATE_MODE_WIFI_PROV = 2,
    UPDATE_MODE_USB = 3,
    UPDATE_MODE_TETHER = 4,
    UPDATE_MODE_NONE = 5,
};

constexpr int TIRO_MAX_PACKAGES = 10;  // packages of one section

// Module paths of the two caches.
extern const char* const TIRO_DOWNLOAD_CACHE;  // "/fs/images/tiro_cache/"
extern const char* const TIRO_INSTALL_CACHE;   // "/fs/images/tiro_installcache/"

class InstallerData {
public:
    // The process-wide object (created on first use, before the worker threads need it).
    static InstallerData& instance();

    InstallerData();
    InstallerData(const InstallerData&) = delete;
    InstallerData& operator=(const InstallerData&) = delete;

    // The selected section carries SilentInstall. Read by the manager thread: no error pop-up.
    std::atomic<bool> Silent_flag;
    // Revoked part numbers, filled once by TIRO_LoadRevokeLists (revoke_list.h); read only after
    // that call, which also orders the reads after the filling.
    std::vector<std::string> RevokeList;
    std::once_flag RevokeListLoaded;
    int32_t Pkg_count;      // packages of the selected section
    int32_t Pkg_index;      // package in work
    int32_t VerInfo_index;  // package whose version record is being validated (-1 at start)
    std::string source_path[TIRO_MAX_PACKAGES];    // path of each package on the medium
    std::string copy_to_cache[TIRO_MAX_PACKAGES];  // path of each package in the cache
    std::string lst_path[TIRO_MAX_PACKAGES];       // path as the list gives it, '\' turned to '/'
    std::string packagename[TIRO_MAX_PACKAGES];    // file name of each package
    int32_t path_index;     // scratch of the path builder (-1 at start)
    std::string Trans_lst_name;  // directive file named by the transaction session record
    uint8_t Prov_flag;           // copies of the raw-store provisioning flag and state
    uint8_t Prov_state;
    std::atomic<bool> Transaction_flag;  // the list carries a second phase (Transaction option)
    std::atomic<bool> Resume_flag;       // the running installation is a resume
    std::string Pkg_dir;    // directory that receives the packages

    int get_Update_type() const { return Update_type; }
    void set_Update_type(const int& type);
    int get_UpdateMode_type() const { return UpdateMode_type; }
    void set_UpdateMode_type(const int& mode);

    bool get_transaction_flag() const { return Transaction_flag.load(); }
    void set_transaction_flag(bool value);
    void set_silent_flag(uint8_t value);
    bool get_silent_flag() const { return Silent_flag.load(); }

    TIRO_Lst* get_lstObj_pointer() const { return ObjLst.get(); }
    // Gives the installation a new empty list. The previous list stays allocated (kept by this
    // object) so that a pointer taken from get_lstObj_pointer before stays valid.
    void set_lstObj_pointer();

    void set_Pkg_dir(const std::string& dir);
    std::string get_Pkg_dir() const { return Pkg_dir; }

    void set_source_path(int index, const std::string& text);
    void set_lst_path(int index, const std::string& text);
    void set_copy_path(int index, const std::string& text);
    void set_packagename(int index, const std::string& text);
    std::string get_source_path(int index) const;
    std::string get_lst_path(int index) const;
    std::string get_copy_path(int index) const;
    std::string get_packagename(int index) const;

    // Vehicle-health mode was entered for the installation: set by the manager thread, read and
    // cleared by the install thread.
    static std::atomic<bool> s_inVHMInstaller;

    bool Utility_flag;  // a utility package of the section was processed by a script pass
    bool BgMap_flag;    // a map package of the section is not completely installed yet

private:
    std::unique_ptr<TIRO_Lst> ObjLst;  // the installation's list, held for the life of the process
    std::vector<std::unique_ptr<TIRO_Lst>> m_retiredLists;  // lists replaced by set_lstObj_pointer
    int Update_type;                   // UpdateType, 11 at start
    int UpdateMode_type;               // TIRO_UpdateMode, 5 at start

public:
    // ---- fields added by the version-record work go below this line ----
    // The version record of each package of the selected section (owned here, filled by the
    // version validation, read by the installers), and the time record of the installation.
    class TIRO_VersionINF* VersionINF[TIRO_MAX_PACKAGES] = {};
    struct InstallTimeRecord {
        int64_t start_ns = 0;  // monotonic clock at StartTimer
        int64_t stop_ns = 0;   // monotonic clock at StopTimer
        double verinfo_duration[TIRO_MAX_PACKAGES] = {};  // seconds to obtain each version record
        // ---- installation timing (installation loop, copy steps, time report) ----
        double install_time[TIRO_MAX_PACKAGES] = {};  // seconds to install each package
        double second_time[TIRO_MAX_PACKAGES] = {};   // second per-package time of the report
        double copy_time = 0;                         // seconds to copy or download the packages
        int32_t pkgs_copied = 0;                      // packages copied into the cache
        int32_t status[TIRO_MAX_PACKAGES] = {};       // 1: installed in this run
        double total_time = 0;
    } time_record;
    InstallTimeRecord* const TimeRecord = &time_record;  // the installation's time record
};
