// Typed access to the facts about the module kept in the raw provisioning store (provisioning
// flag, provisioning state, ESN), the KoraP message-id pairs, the choice of a packet key index
// and the 8 GB inventory trigger test. Everything runs on the caller's thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "platform/fwk_types.h"

// A KoraP message-id pair as persisted (8 bytes, the record as stored in memory).
struct TIRO_KoraPIDs {
    uint32_t moduleId;
    uint32_t serverId;
};
static_assert(sizeof(TIRO_KoraPIDs) == 8, "persisted as 8 bytes");

// The id pair of ordinary KoraP messages (isStatus false) and that of status messages (true).
// The main thread restores them at start; the cloud channels and the inventory advance them on
// their own threads. Each pair has one lock, held across an advance and the publication of its
// result, so two threads never give out the same id and storage never receives an older pair
// after a newer one; readers get a copy.
TIRO_KoraPIDs TIRO_GetKoraPIDs(bool isStatus);
// Replaces the pair (the start-up restore). Not published.
void TIRO_SetKoraPIDs(bool isStatus, const TIRO_KoraPIDs& ids);
// Advances the pair from its own current values and publishes it: the module id becomes the next
// one (1 after 0xFFFFFFFF), the server id stays. Returns the pair as published.
TIRO_KoraPIDs TIRO_AdvanceKoraPIDs(bool isStatus);
// The same from given values (an out-of-sequence notice): module id moduleId + 1 (1 when the
// stored module id is 0xFFFFFFFF; a given 0xFFFFFFFF otherwise wraps to 0), server id serverId.
TIRO_KoraPIDs TIRO_AdvanceKoraPIDs(bool isStatus, uint32_t moduleId, uint32_t serverId);

// 1 on the module with the 8 GB flash device; set once at start-up before other threads run.
extern uint8_t g_is8gbautotrigger;

// Default pair: module id 0, server id 2.
constexpr uint32_t TIRO_KORAP_DEFAULT_MODULE_ID = 0;
constexpr uint32_t TIRO_KORAP_DEFAULT_SERVER_ID = 2;

// The provisioning flag byte (record 0); 0 when it cannot be read.
uint8_t TIRO_Get_ProvFlag();
// Writes the provisioning flag; 0 written, -2 not.
eFwkStatus TIRO_Set_ProvFlag(uint8_t value);

// The provisioning state byte (record 11); 0 when it cannot be read.
uint8_t TIRO_Get_ProvState();
// Writes the provisioning state; 0 written, -2 not.
eFwkStatus TIRO_Set_ProvState(uint8_t value);

// Sets the provisioning state to 1 unless it already reads non-zero.
void TIRO_CheckAndSet_ProvState();

// The module's ESN: the 8 bytes of record 9 up to the first NUL; empty when it cannot be read.
std::string TIRO_Get_ESN_DPS();

// Sets the ordinary pair (false) or the status pair (true) to the default pair. Does not publish it.
void TIRO_SetDefaultKoraPMIDSID(bool isStatus);

// Key index 0 to 6 for a new KoraP packet, derived from the current second: two calls within the
// same second give the same index. Uses a generator of its own, so the process-wide rand() is
// neither reseeded nor consumed.
int TIRO_GenRandCCPUKey();
// The index TIRO_GenRandCCPUKey gives during the second `seconds`.
int TIRO_CCPUKeyIndexForTime(time_t seconds);

// 1 when the 8 GB inventory trigger is due (8 GB module and "/fs/images/musicdata.img" missing).
int TIRO_Check8GBAutoTrigger();
