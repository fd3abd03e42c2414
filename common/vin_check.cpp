/*
 * Counts each character before testing it, so an overlong text is given up at its 18th character
 * and the scan never reads further.
 */
#include "common/vin_check.h"

namespace {

constexpr int kVinMaxLength = 17;

bool IsAsciiAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

bool TIRO_IsValidVinForPath(const char* vin) {
    if (vin == nullptr) {
        return false;
    }
    int length = 0;
    for (const char* p = vin; *p != '\0'; ++p) {
        if (++length > kVinMaxLength || !IsAsciiAlnum(*p)) {
            return false;
        }
    }
    return length > 0;
}
