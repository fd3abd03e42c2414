#include "channels/korap/korap_ids.h"

TIRO_KoraPIDs TIRO_Incrmnt_KoraP_ModID_SerVerID(uint32_t moduleId, uint32_t serverId, uint32_t isStatus) {
    return TIRO_AdvanceKoraPIDs(isStatus != 0, moduleId, serverId);
}

TIRO_KoraPIDs TIRO_Incrmnt_KoraP_ModID_SerVerID(uint32_t isStatus) {
    return TIRO_AdvanceKoraPIDs(isStatus != 0);
}
