// Records that travel between the threads of the process. Layouts are those of the messages as
// sent (the module's byte order); each size is checked.
#pragma once

#include <cstddef>
#include <cstdint>

struct PersistData;
struct TransSessionData;
struct InstallSessionData;
struct SystemDate;

// Payload of ETIRO_Manager_MediumConnected / ETIRO_Manager_MediumDisconnected.
struct MediumInfo {
    uint32_t medium = 0;          // 1 USB, 2 Wi-Fi, 3 phone link
    uint32_t kind = 0;            // 1 provisioning medium, 2 update medium
    char mountPoint[100] = {};    // mount path of a USB medium; "Invalid Mount Point" or empty
};
static_assert(sizeof(MediumInfo) == 108, "MediumInfo is a 108-byte message");
static_assert(offsetof(MediumInfo, kind) == 4, "layout");
static_assert(offsetof(MediumInfo, mountPoint) == 8, "layout");

// Payload of ETIRO_Manager_DownloadRequest and the resource-release answers.
struct DownloadMediumInfo {
    uint32_t update_type = 0;     // UpdateType: 0 USB, 1 USB provisioning, 3 phone link, 4 Wi-Fi
                                  // provisioning, 5 Wi-Fi cloud update, 11 none
    uint32_t resource_case = 0;   // 10 plain request, 6 map package, 7 navigation-voice package
};
static_assert(sizeof(DownloadMediumInfo) == 8, "DownloadMediumInfo is an 8-byte message");

// Payload of ETIRO_Manager_DownloadFail and ETIRO_Manager_InstallFail.
struct InstallErrorInfo {
    int32_t result = 0;           // result code of the update flow
    int32_t phase = 0;            // 1 download, 2 installation, 3 version validation, 4 pre-install
    int32_t update_type = 0;      // update type or 0
};
static_assert(sizeof(InstallErrorInfo) == 12, "InstallErrorInfo is a 12-byte message");
static_assert(offsetof(InstallErrorInfo, phase) == 4, "layout");
static_assert(offsetof(InstallErrorInfo, update_type) == 8, "layout");

// Record carried by TIRO_SendMessage to "TiroMgrThread"; `id` is also the message id.
struct TiroMgrEvent {
    int16_t group = 0;
    int16_t id = 0;
    uint32_t data = 0;
};
static_assert(sizeof(TiroMgrEvent) == 8, "TiroMgrEvent is an 8-byte message");
static_assert(offsetof(TiroMgrEvent, id) == 2, "layout");
static_assert(offsetof(TiroMgrEvent, data) == 4, "layout");

// Start data of "TiroMgrThread" and "InstallThread": the four persisted record pointers, in
// this order. 16 bytes on the 32-bit module, 32 on a 64-bit host.
struct TiroMgrStartRecord {
    PersistData* persistData = nullptr;
    TransSessionData* transSession = nullptr;
    InstallSessionData* installSession = nullptr;
    SystemDate* systemDate = nullptr;
};
static_assert(sizeof(TiroMgrStartRecord) == 4 * sizeof(void*), "four pointers, nothing else");
