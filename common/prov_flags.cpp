#include "common/prov_flags.h"

#include <cstdint>
#include <mutex>
#include <random>

#include "common/file_utils.h"
#include "common/persist.h"
#include "inventory/raw_store/raw_store.h"
#include "platform/nslog.h"

uint8_t g_is8gbautotrigger = 0;

namespace {

constexpr unsigned kZoneInfo = 29;
constexpr unsigned kZoneError = 31;

// One KoraP id pair with its lock. Recursive: the publication, made under the lock, reads the
// pair through TIRO_GetKoraPIDs.
struct GuardedIds {
    std::recursive_mutex mutex;
    TIRO_KoraPIDs ids{TIRO_KORAP_DEFAULT_MODULE_ID, TIRO_KORAP_DEFAULT_SERVER_ID};
};
// Made on first use and never destroyed: a channel thread may still advance a pair while the
// process ends.
GuardedIds& PairOf(bool isStatus) {
    static GuardedIds* const pairs = new GuardedIds[2];
    return pairs[isStatus ? 1 : 0];
}

}  // namespace

TIRO_KoraPIDs TIRO_GetKoraPIDs(bool isStatus) {
    GuardedIds& pair = PairOf(isStatus);
    std::lock_guard<std::recursive_mutex> lock(pair.mutex);
    return pair.ids;
}

void TIRO_SetKoraPIDs(bool isStatus, const TIRO_KoraPIDs& ids) {
    GuardedIds& pair = PairOf(isStatus);
    std::lock_guard<std::recursive_mutex> lock(pair.mutex);
    pair.ids = ids;
}

TIRO_KoraPIDs TIRO_AdvanceKoraPIDs(bool isStatus) {
    GuardedIds& pair = PairOf(isStatus);
    std::lock_guard<std::recursive_mutex> lock(pair.mutex);
    return TIRO_AdvanceKoraPIDs(isStatus, pair.ids.moduleId, pair.ids.serverId);
}

TIRO_KoraPIDs TIRO_AdvanceKoraPIDs(bool isStatus, uint32_t moduleId, uint32_t serverId) {
    GuardedIds& pair = PairOf(isStatus);
    std::lock_guard<std::recursive_mutex> lock(pair.mutex);
    // A stored id at its end starts again at 1; otherwise the given id plus 1, which wraps to 0
    // for a given id at its end (the value the cloud's sequence check expects next).
    pair.ids.moduleId = pair.ids.moduleId == UINT32_MAX ? 1u : moduleId + 1u;
    pair.ids.serverId = serverId;
    const TIRO_KoraPIDs published = pair.ids;
    TIRO_PublishNotification_KoraPModIDServerID(isStatus ? 1u : 0u);
    TIRO_LOG(kZoneInfo,
             isStatus ? "DOZOZO:: Incremented [Status Message] Module ID = %d\t Server ID = %d"
                      : "DOZOZO:: Incremented Module ID = %d\t Server ID = %d",
             static_cast<int>(published.moduleId), static_cast<int>(published.serverId));
    return published;
}

uint8_t TIRO_Get_ProvFlag() {
    uint8_t value = 0;
    // The reader zeroes the byte before it can fail, so a failed read yields 0.
    if (DPS_ReadRecord(DPS_REC_PROV_FLAG, &value, 1) == 0) {
        TIRO_LOG(kZoneInfo, "Prov flag %d is read successfully", static_cast<int>(value));
    } else {
        TIRO_LOG(kZoneError, "Error in reading prov flag %d", static_cast<int>(value));
    }
    return value;
}

eFwkStatus TIRO_Set_ProvFlag(uint8_t value) {
    if (DPS_WriteRecord(DPS_REC_PROV_FLAG, &value, 1) == 0) {
        TIRO_LOG(kZoneInfo, "Prov flag is written successfully");
        return FWK_SUCCESS;
    }
    TIRO_LOG(kZoneError, "Error in writing prov flag");
    return FWK_FAILURE;
}

uint8_t TIRO_Get_ProvState() {
    uint8_t value = 0;
    if (DPS_ReadRecord(DPS_REC_PROV_STATE, &value, 1) == 0) {
        TIRO_LOG(kZoneInfo, "Prov status %d is read successfully", static_cast<int>(value));
    } else {
        TIRO_LOG(kZoneError, "Error in reading prov state %d", static_cast<int>(value));
    }
    return value;
}

eFwkStatus TIRO_Set_ProvState(uint8_t value) {
    if (DPS_WriteRecord(DPS_REC_PROV_STATE, &value, 1) == 0) {
        TIRO_LOG(kZoneInfo, "Prov status is written successfully");
        return FWK_SUCCESS;
    }
    TIRO_LOG(kZoneError, "Error in writing prov state");
    return FWK_FAILURE;
}

void TIRO_CheckAndSet_ProvState() {
    if (TIRO_Get_ProvState() != 0) {
        return;
    }
    if (TIRO_Set_ProvState(1) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "After checking for CU: Success Prov state is set to 1");
    } else {
        TIRO_LOG(kZoneError, "After checking for CU: Error in setting the prov state");
    }
}

std::string TIRO_Get_ESN_DPS() {
    char esn[DPS_ESN_SIZE + 1] = {};
    if (DPS_ReadRecord(DPS_REC_ESN, reinterpret_cast<uint8_t*>(esn), DPS_ESN_SIZE) != 0) {
        TIRO_LOG(kZoneError, "Error in reading ESN");
        return std::string();
    }
    // The ninth byte stays 0, so the text ends at the first NUL or after 8 characters.
    TIRO_LOG(kZoneInfo, "ESN %s is read successfully", esn);
    return std::string(esn);
}

void TIRO_SetDefaultKoraPMIDSID(bool isStatus) {
    const TIRO_KoraPIDs defaults{TIRO_KORAP_DEFAULT_MODULE_ID, TIRO_KORAP_DEFAULT_SERVER_ID};
    TIRO_SetKoraPIDs(isStatus, defaults);
    TIRO_LOG(kZoneInfo, "Default Values: Module ID = %d\t Server ID = %d",
             static_cast<int>(defaults.moduleId), static_cast<int>(defaults.serverId));
}

int TIRO_CCPUKeyIndexForTime(time_t seconds) {
    // A private engine seeded with the second: the same second always gives the same index, and
    // the process-wide rand() state that other code may rely on is left alone.
    std::mt19937 engine(static_cast<std::mt19937::result_type>(static_cast<uint64_t>(seconds)));
    // Index 7 of the 3-bit field is never chosen.
    return static_cast<int>(engine() % 7u);
}

int TIRO_GenRandCCPUKey() {
    const int index = TIRO_CCPUKeyIndexForTime(time(nullptr));
    TIRO_LOG(kZoneInfo, "DOZOZO:: CCPU Key index generated = %d", index);
    return index;
}

int TIRO_Check8GBAutoTrigger() {
    if (g_is8gbautotrigger == 0) {
        return 0;
    }
    return TIRO_IsFilePresent("/fs/images/musicdata.img") != FWK_SUCCESS ? 1 : 0;
}
