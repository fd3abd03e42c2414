// The USB medium watchers "USBInsertThread" and "USBRemoveThread".
#include "core/usb_watchers.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/module_state.h"
#include "common/msgq.h"
#include "common/persist.h"
#include "common/prov_flags.h"
#include "common/tiro_messages.h"
#include "common/tiro_types.h"
#include "common/vin_check.h"
#include "core/globals.h"
#include "core/update_manager.h"
#include "platform/fwk.h"
#include "platform/files.h"
#include "platform/nslog.h"
#include "platform/qnx.h"

std::atomic<int> g_usbListInUse{0};

namespace {

const unsigned kZoneUsb = 13;
const unsigned kZoneInfo = 29;
const unsigned kZoneError = 31;
const unsigned kZoneValue = 53;
const unsigned kZoneThread = 55;

const char* const kPpsMountDir = "/pps/qnx/mount";
const int kPpsWaitMs = 5000;
const int kPpsPollMs = 10;
const unsigned kPassDelayMs = 100;    // one pass of the insert watcher; also the pause after a failed read
// Bytes of one record read. Each read delivers one whole record or none; a record longer than
// the read is dropped by the object, never cut, so the room is generous: a mount record carries
// every attribute of the medium, and its "mount::" may lie anywhere among them.
const size_t kMountRecordMax = 16383;
const size_t kEjectRecordMax = 16383;
const size_t kMountPathChars = 8;     // characters of the mount path kept ("/fs/usb1" of "/fs/usb10")
const size_t kEjectMatchChars = 7;    // characters compared: "/fs/usb", so any USB eject matches
const char* const kMountTag = "mount::";
const char* const kUsbPathPart = "/fs/usb";


// One record of at most `max` bytes into buf (which has room for max + 1): the record is exactly
// the bytes read, terminated after them. The byte count, 0 or less for a failed or empty read.
ssize_t ReadRecord(int fd, char* buf, size_t max) {
    const ssize_t n = plat::Read(fd, buf, max);
    buf[n > 0 ? static_cast<size_t>(n) : 0] = '\0';
    return n;
}

const char* NameOf(HFWKAPP hApp) {
    const char* name = hApp != nullptr ? FwkGetAppName(hApp) : nullptr;
    return name != nullptr ? name : "";
}

bool ModuleFileExists(const std::string& modulePath) { return plat::Exists(modulePath); }

void CopyBounded(char* dest, size_t size, const std::string& text) {
    std::memset(dest, 0, size);
    std::strncpy(dest, text.c_str(), size - 1);
}

// The provisioning list of an unprovisioned module: "<VIN>.lst" at the medium's root. True when
// it was found and taken (the kind is then 1 and listName its name).
bool FindVinList(const std::string& mount, const std::string& record, MediumInfo* info, std::string* listName) {
    TIRO_LOG(kZoneUsb, "Checking for presence of VIN.lst as default lst files not present");
    if (TIRO_Get_ProvState() != 0) {
        TIRO_LOG(kZoneUsb, "module is  already provisioned");
        TIRO_LOG(kZoneUsb, "Exiting...");
        return false;
    }
    TIRO_LOG(kZoneUsb, "Prov flag is set");
    TIRO_LOG(kZoneUsb, "module is  unprovisioned");

    // The VIN comes from the vehicle bus: take one copy (the main thread may rewrite it) and let
    // it name a file only when it is a plain VIN.
    const std::string vin = TIRO_GetVin();
    if (!TIRO_IsValidVinForPath(vin.c_str())) {
        TIRO_LOG(kZoneError, "VIN from CAN is not usable in a file name: no search for a VIN-named LST file");
        return false;
    }
    const std::string name = vin + ".lst";
    const std::string path = mount + name;
    TIRO_LOG(kZoneUsb, "Searching for LST file %s", path.c_str());
    if (!ModuleFileExists(path)) {
        TIRO_LOG(kZoneUsb, "LST file %s not found", path.c_str());
        return false;
    }
    TIRO_LOG(kZoneUsb, "LST file %s found", path.c_str());
    {
        // Published with the rest of the record by the installation engine, not here.
        TIRO_PersistLock lock(PERSIST_SW_UPDATE);
        if (lock.Exists()) {
            CopyBounded(Obj_PersistData->prov_lst_name, sizeof Obj_PersistData->prov_lst_name, name);
        }
    }
    info->kind = 1;  // provisioning medium
    TIRO_LOG(kZoneUsb, "Found USB file system- %s", record.c_str());
    TIRO_LOG(kZoneUsb, "LST File  matches the vin from CAN");
    *listName = name;
    return true;
}

// The package list on the USB medium at `mount`: true when one was found (kind and list name set).
bool FindList(const std::string& mount, const std::string& record, MediumInfo* info, std::string* listName) {
    for (const char* list : {"install.lst", "autoinstall.lst"}) {
        const std::string path = mount + list;
        if (!ModuleFileExists(path)) continue;
        TIRO_LOG(kZoneUsb, "Found USB file system- %s", record.c_str());
        TIRO_LOG(kZoneUsb, "LST File %s exists start the installation", path.c_str());
        listName->clear();
        info->kind = 2;  // update medium
        return true;
    }
    return FindVinList(mount, record, info, listName);
}

// Examines one mount record; true when a package list was found on a USB medium (the list is
// then in use, the medium's path is in info and the connect is to be sent).
bool ExamineMountRecord(const std::string& record, MediumInfo* info) {
    const size_t tag = record.find(kMountTag);
    if (tag == std::string::npos) return false;
    std::string mount = record.substr(tag + std::strlen(kMountTag), kMountPathChars);
    mount = mount.substr(0, mount.find('\0'));  // a text: it ends at the first NUL
    mount += "/";
    // Whatever the path is: a record of another medium overwrites the USB path too; the list
    // name changes only when a list is found. This thread is the medium record's only writer.
    TiroUsbMedium medium = TIRO_GetUsbMedium();
    medium.mountPath = mount;

    bool found = false;
    if (mount.find(kUsbPathPart) == std::string::npos) {
        TIRO_LOG(kZoneThread, "\nUSB not detected :::\n");
    } else {
        TIRO_LOG(kZoneUsb, "USB mount point %s", mount.c_str());
        found = FindList(mount, record, info, &medium.listName);
    }
    // The medium is recorded whole before its list counts as in use, so a thread that sees the
    // flag finds this medium's path and list name.
    TIRO_SetUsbMedium(medium);
    if (!found) return false;
    g_usbListInUse = 1;
    CopyBounded(info->mountPoint, sizeof info->mountPoint, medium.mountPath);
    if (info->kind == 1 && TIRO_Set_ProvFlag(0) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "Error in setting the prov flag");
        TIRO_LOG(kZoneError, "Exiting...");
    }
    return true;
}

}  // namespace

eFwkStatus InsertUsbThreadOnStart(HFWKAPP hApp) {
    MediumInfo info;
    info.medium = TIRO_MEDIUM_USB;
    info.kind = 2;
    std::vector<char> buffer(kMountRecordMax + 1, '\0');
    char* const record = buffer.data();
    TIRO_LOG(kZoneInfo, "%s", NameOf(hApp));

    const int waited = waitfor(kPpsMountDir, kPpsWaitMs, kPpsPollMs);
    TIRO_LOG(kZoneUsb, "Return from waitfor = %d", waited);
    if (waited != 0) {
        TIRO_LOG(kZoneError, "DOZOZO::USB insert path doesn't exist. Exiting the Thread");
        TIRO_LOG(kZoneValue, "PPS is not mounted [wait time = %d]", kPpsWaitMs);
        return FWK_FAILURE;
    }
    const plat::Fd fd = plat::Open(QNX_PPS_MOUNT_OBJECT, O_RDONLY);
    if (fd.get() < 0) return FWK_SUCCESS;

    for (;;) {
        // A failed or empty read is skipped; the wait below paces the next try.
        const ssize_t n = g_usbListInUse == 0 ? ReadRecord(fd.get(), record, kMountRecordMax) : 0;
        if (n > 0) {
            if (ExamineMountRecord(std::string(record, static_cast<size_t>(n)), &info)) {
                // The list stays in use whether or not the manager got the message.
                if (TIRO_SendMessageToQueue(TIRO_MGR_THREAD_NAME, TIRO_USB_INSERT_THREAD_NAME,
                                            ETIRO_Manager_MediumConnected, sizeof info, &info) == FWK_SUCCESS) {
                    TIRO_LOG(kZoneThread, "FwkSendMsg ETIRO_Manager_MediumConnected success.");
                } else {
                    TIRO_LOG(kZoneThread, "FwkSendMsg ETIRO_Manager_MediumConnected failed.");
                }
            }
        }
        delay(kPassDelayMs);
    }
}

eFwkStatus RemoveUsbThreadOnStart(HFWKAPP hApp) {
    TIRO_LOG(kZoneInfo, "%s", NameOf(hApp));
    const plat::Fd fd = plat::Open(QNX_MCD_EJECT_OBJECT, O_RDONLY);
    if (fd.get() < 0) {
        TIRO_LOG(kZoneError, "Unable to open - %s", QNX_MCD_EJECT_OBJECT);
        return FWK_SUCCESS;
    }
    std::vector<char> buffer(kEjectRecordMax + 1, '\0');
    char* const record = buffer.data();
    for (;;) {
        if (ReadRecord(fd.get(), record, kEjectRecordMax) <= 0) {
            // The object blocks until the next eject; a read that fails anyway is not retried in
            // a tight loop.
            delay(kPassDelayMs);
            continue;
        }
        // The flag first, then the medium: the insert watcher records the medium before it
        // sets the flag, so a flag seen set comes with that medium's path.
        const bool listInUse = g_usbListInUse == 1;
        const std::string mount = TIRO_GetUsbMedium().mountPath;
        if (std::strncmp(record, mount.c_str(), kEjectMatchChars) != 0) continue;
        if (listInUse) {
            TIRO_LOG(kZoneUsb, "USB file [used for installation] is removed- %s", record);
            MediumInfo info;
            info.medium = TIRO_MEDIUM_USB;
            info.kind = 2;
            CopyBounded(info.mountPoint, sizeof info.mountPoint, mount);
            if (TIRO_SendMessageToQueue(TIRO_MGR_THREAD_NAME, TIRO_USB_REMOVE_THREAD_NAME,
                                        ETIRO_Manager_MediumDisconnected, sizeof info, &info) == FWK_SUCCESS) {
                TIRO_LOG(kZoneThread, "\nFwkSendMsg ETIRO_Manager_MediumDisconnected success.\n");
            } else {
                TIRO_LOG(kZoneThread, "\nFwkSendMsg ETIRO_Manager_MediumDisconnected failed.\n");
            }
            g_usbListInUse = 0;
        } else {
            TIRO_LOG(kZoneUsb, "USB %s is ejection detected: It doesn't contain install directive to stop installation",
                     record);
        }
    }
}

eFwkStatus InsertUsbThreadOnStop(HFWKAPP) { return FWK_SUCCESS; }

eFwkStatus RemoveUsbThreadOnStop(HFWKAPP) { return FWK_SUCCESS; }
