/*
 * Copies the VIN out of its fixed buffer even when unterminated, and clears the second-map-part
 * flag, holding the persistence lock until it is written.
 */
#include "packages/version_unit.h"

#include <cstring>

#include "common/persist.h"
#include "core/globals.h"

std::string TIRO_VehicleVIN() { return std::string(vindata, strnlen(vindata, sizeof vindata)); }

void TIRO_ClearSecondPartOfMap() {
    TIRO_PersistLock lock(PERSIST_SW_UPDATE);
    if (Obj_PersistData == nullptr) return;
    set_bstart_2ndPartofMap_flag(Obj_PersistData, 0);
    TIRO_Write_ImmPersist(PERSIST_SW_UPDATE);
}
