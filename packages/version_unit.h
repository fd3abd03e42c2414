// What the version checks read and change of the unit beyond the record files: the vehicle's VIN
// and the persisted map-update flag. Kept apart so that the checks name one small seam.
#pragma once

#include <string>

// The VIN received on "CANShadow/VIN" (empty until it arrives), at most 17 characters.
std::string TIRO_VehicleVIN();

// Clears bstart_2ndPartofMap of the persisted update record and publishes the record.
void TIRO_ClearSecondPartOfMap();
