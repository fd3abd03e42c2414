// The platform's numeric settings, read from the environment.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace plat {

// The whole number in the environment variable `name`, kept within [least, most]; `fallback`
// when the variable is unset or empty, or holds anything but decimal digits (then *malformed is
// set to true, when given, so the caller can say so).
inline uint64_t SettingNumber(const char* name, uint64_t fallback, uint64_t least, uint64_t most,
                              bool* malformed = nullptr) {
    if (malformed != nullptr) *malformed = false;
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (*text < '0' || *text > '9' || errno != 0 || *end != '\0') {
        if (malformed != nullptr) *malformed = true;
        return fallback;
    }
    return std::min<uint64_t>(std::max<uint64_t>(value, least), most);
}

}  // namespace plat
