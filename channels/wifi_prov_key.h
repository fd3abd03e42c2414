// The pre-shared key of the provisioning access point. It is a setting of the build (the CMake
// cache variable TIRO_WIFI_PROV_PSK, empty by default), so no key lives in the source tree; only
// the file behind this header is compiled with it. The key is copied into the one record that
// carries it to the Wi-Fi service and is never logged or shown.
#pragma once

#include <cstddef>

enum : size_t {
    TIRO_WIFI_PSK_DIGITS = 64,                      // hexadecimal digits of a key
    TIRO_WIFI_PSK_FIELD = TIRO_WIFI_PSK_DIGITS + 1,  // with its terminating NUL
};

enum class TiroWifiKeyState {
    kMissing,    // the build was given no key
    kMalformed,  // the build was given something that is not 64 hexadecimal digits
    kUsable,
};

// True for exactly 64 hexadecimal digits followed by the end of the text.
bool TIRO_IsWifiProvKey(const char* text);

// What this build carries.
TiroWifiKeyState TIRO_WifiProvKeyState();

// Copies the key with its NUL into out, which holds TIRO_WIFI_PSK_FIELD bytes. False, with out
// untouched, when the build carries no usable key.
bool TIRO_CopyWifiProvKey(char (&out)[TIRO_WIFI_PSK_FIELD]);
