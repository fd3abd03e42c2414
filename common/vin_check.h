// The check a vehicle identification number must pass before it becomes part of a file name
// (the provisioning list "<VIN>.lst" in a cache or on a USB stick). The VIN arrives from the
// vehicle bus and may be anything; only a plain VIN is allowed to name a file.
#pragma once

// True for 1 to 17 ASCII letters and digits and nothing else; false for a null pointer, an
// empty text, a longer text or any other character ('/', '.', blanks, control bytes, ...).
bool TIRO_IsValidVinForPath(const char* vin);
