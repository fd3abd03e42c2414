// HMI requests: software versions and details, the installed-version report, automatic
// (cloud) updates on and off, the acknowledgement of the system-updated display and the
// user-started cloud update. Callbacks of the main thread's "HMI_MID" table (the version
// request also for the phone-link service and "PAL Application"); each answers at once and
// hands longer work to other threads by message.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "common/module_state.h"  // gusersel_cu_triggered, t_UserSelected_CUStatus
#include "platform/fwk_types.h"

#define TIRO_UPDATE_DETAILS_FILE "/fs/rwdata/.Version/TIRO_UpdateDetails.txt"

// Answer layouts.
constexpr size_t TIRO_VERSION_TEXT_MAX = 29;  // characters of a version or build text

struct TiroAboutResponse {  // TIRO_MSG_CCPU_ABOUT_RES
    char version[31];
    char build[31];
};
static_assert(sizeof(TiroAboutResponse) == 62, "about answer is 62 bytes");

struct TiroSwDetailsResponse {  // TIRO_MSG_SW_DETAILS_RES
    uint8_t present;
    char path[200];
};
static_assert(sizeof(TiroSwDetailsResponse) == 201, "details answer is 201 bytes");

struct TiroVersionRecord {  // one component of TIRO_MSG_VERSION_DATA_RES
    char part_number[25];
    char version[25];
    char hash[65];
};
static_assert(sizeof(TiroVersionRecord) == 115, "version record is 115 bytes");

constexpr size_t TIRO_VERSION_RECORDS = 10;
struct TiroVersionDataResponse {
    TiroVersionRecord record[TIRO_VERSION_RECORDS];
};
static_assert(sizeof(TiroVersionDataResponse) == 1150, "version report is 1150 bytes");

// Application version (the part after the first "_", at most 29 characters, no terminator) to
// the sender; nothing when the installed application version has no "_". Always 0.
eFwkStatus TIRO_Get_CCPU_VerReq_Handler(HFWKAPP hApp);
// Version and build of APP_OS_VERSION (split at its last ".") to the sender; two empty fields
// when the application's version cannot be refreshed. Always 0.
eFwkStatus TIRO_GET_CCPU_AboutReq_Handler(HFWKAPP hApp);
// Persist automatic_update_flag 1 and answer 0xD6; a pending trigger (trigger_CU) starts the
// cloud update. -2 (nothing changed or sent) without the persisted update record, else 0.
eFwkStatus TIRO_TurnOnAuomaticUpdateFlag(HFWKAPP hApp);
// Persist automatic_update_flag 0, clear the cloud-update cache, answer 0xD7 (and 0x8503 with 0
// after a user-started update) and tell the manager. -2 without the persisted record, else 0.
eFwkStatus TIRO_TurnOffAuomaticUpdateFlag(HFWKAPP hApp);
// Whether the update-details file exists, and its path. Always 0.
eFwkStatus TIRO_Get_SW_DetailsReq_Handler(HFWKAPP hApp);
// Part number, version and file-1 hash of the installed Application, Voice, Musicdata, Map and
// Nav_Voice records. Always 0.
eFwkStatus TIRO_HMI_SendVersionData(HFWKAPP hApp);
// The HMI showed the update itself: ends the activation notices unless an image update waits
// for activation. Always 0.
eFwkStatus TIRO_HMI_KORAActivated_NoDisplay(HFWKAPP hApp);
eFwkStatus TIRO_Set_NoDisplay_KORAActiv();
// The user asks for a cloud update: acknowledge and request an inventory (source
// etiro_user_sel_cu_dil_req). 0, or -2 when the inventory request could not be sent.
eFwkStatus tiro_usersel_cu_CB(HFWKAPP hApp);
