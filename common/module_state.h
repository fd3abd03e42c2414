// The facts about the module that every subsystem reads: the vehicle's VIN, the USB medium the
// insert watcher last saw, the partitions and the application image's mount point, the wake-up
// mark of this start and the texts the cloud channels share. Each value has one accessor that
// takes its own lock and hands out a copy, so a reader on another thread never sees a value
// half written.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// ---- Vehicle ------------------------------------------------------------------------------------

constexpr size_t TIRO_VIN_MAX = 17;

// The VIN as the vehicle bus last reported it: at most 17 characters, empty until it arrives.
std::string TIRO_GetVin();
// Stores the first 17 characters of the text (up to a NUL).
void TIRO_SetVin(const std::string& vin);

// ---- USB medium -----------------------------------------------------------------------------------

constexpr size_t TIRO_USB_MOUNT_MAX = 99;

// The USB medium as the insert watcher last recorded it, set and read whole, so a reader never
// pairs the path of one medium with the list name of another.
struct TiroUsbMedium {
    // Mount path of the last mount record read, with "/" appended ("/fs/usb0/"); while a
    // package list is in use, the path of that medium. Empty when none.
    std::string mountPath;
    // Name of the VIN-named package list found on the medium in use ("<VIN>.lst"); empty for
    // none and once an "install.lst" or "autoinstall.lst" was found.
    std::string listName;
};

TiroUsbMedium TIRO_GetUsbMedium();
// Replaces the record; the mount path keeps its first 99 characters (up to a NUL).
void TIRO_SetUsbMedium(const TiroUsbMedium& medium);

// ---- Partitions and image ---------------------------------------------------------------------

// Active and passive application partitions found at start (empty when the partition library
// could not tell).
std::string TIRO_GetActivePartition();
std::string TIRO_GetPassivePartition();
void TIRO_SetPartitions(const std::string& active, const std::string& passive);

// Mount point of the application image ("/fs/mp/").
std::string TIRO_GetAppPath();
void TIRO_SetAppPath(const std::string& path);

// 1: the process has just started (no update request taken since).
extern std::atomic<uint8_t> B_Wakeup;

// 1: an emergency call is active. Set by the main thread when the call starts and never cleared
// while the process lives; the installation engine refuses to extract packages while it is set.
extern std::atomic<uint8_t> g_eCallActive;

// ---- Resource release ---------------------------------------------------------------------------

// Resource-release answers gathered by the main thread: bit value 1 navigation released, 2 voice
// control released. Cleared when the combined answer has reached the manager, and by the
// installation engine just before it asks navigation and voice control for a new release (before
// either can answer), so that answers of an earlier release do not count again and no answer to
// this one is lost.
enum : uint32_t {
    TIRO_RESOURCE_NAV_RELEASED = 1,
    TIRO_RESOURCE_VCA_RELEASED = 2,
    TIRO_RESOURCE_BOTH_RELEASED = 3,
};
extern std::atomic<uint32_t> g_objResourceStatus;
void TIRO_ResetResourceReleaseStatus();

// ---- Cloud channels ---------------------------------------------------------------------------------

// The user started the running cloud update by hand: set on the update manager's side, cleared
// by the manager and the cloud channels. One byte written by one thread and read by others.
extern std::atomic<uint8_t> gusersel_cu_triggered;
// Payload byte of TIRO_USER_SELECT_CU_START_RES, the answer to a user-started update check.
extern std::atomic<uint8_t> t_UserSelected_CUStatus;

// Texts the cloud channels fill and read, empty at start.
std::string TIRO_GetConsumerUpdateUrl();
void TIRO_SetConsumerUpdateUrl(const std::string& text);
std::string TIRO_GetJsonMsg();
void TIRO_SetJsonMsg(const std::string& text);
std::string TIRO_GetErrorMessages();
void TIRO_SetErrorMessages(const std::string& text);
// Adds a line at the end under the same lock (a failed download's "Invalid URL\n"), so two
// threads that add at once both keep their line.
void TIRO_AppendErrorMessages(const std::string& line);
