// The build's provisioning key (see the header). The build defines TIRO_WIFI_PROV_PSK for this
// file alone; without it the build carries no key.
#include "channels/wifi_prov_key.h"

#include <algorithm>
#include <cstring>

#ifndef TIRO_WIFI_PROV_PSK
#define TIRO_WIFI_PROV_PSK ""
#endif

namespace {

const char kBuildKey[] = TIRO_WIFI_PROV_PSK;

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool TIRO_IsWifiProvKey(const char* text) {
    if (text == nullptr) return false;
    for (size_t i = 0; i < TIRO_WIFI_PSK_DIGITS; ++i)
        if (!IsHexDigit(text[i])) return false;  // a NUL ends the text early and is no digit
    return text[TIRO_WIFI_PSK_DIGITS] == '\0';
}

TiroWifiKeyState TIRO_WifiProvKeyState() {
    if (kBuildKey[0] == '\0') return TiroWifiKeyState::kMissing;
    return TIRO_IsWifiProvKey(kBuildKey) ? TiroWifiKeyState::kUsable : TiroWifiKeyState::kMalformed;
}

bool TIRO_CopyWifiProvKey(char (&out)[TIRO_WIFI_PSK_FIELD]) {
    if (TIRO_WifiProvKeyState() != TiroWifiKeyState::kUsable) return false;
    // A usable key is exactly the field's size; the bound only keeps the copy within both texts.
    std::memcpy(out, kBuildKey, std::min(sizeof kBuildKey, sizeof out));
    return true;
}
