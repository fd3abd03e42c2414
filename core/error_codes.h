// Error numbers of the update flow as the HMI's display-code texts, and the record that carries
// a display code to the HMI.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The display-code text of a result code ("LST_ERR04", ...); empty when the code has none
// (success, TIRO_ERROR 36, 16, 20 and every number outside 2 to 36).
std::string tiroReturnErrorCode(uint32_t resultCode);

// Payload of TIRO_MSG_ERROR_CODE (0xB9) to "HMI_MID".
struct TiroErrorCodeMsg {
    char code[200] = {};           // the display code, terminated
    uint8_t bDispDisableInfo = 0;  // 1 when an image the display needs is missing
};
static_assert(sizeof(TiroErrorCodeMsg) == 201, "TIRO_MSG_ERROR_CODE carries 201 bytes");
static_assert(offsetof(TiroErrorCodeMsg, bDispDisableInfo) == 200, "layout");
