// A setting of the process environment, set or unset for the life of the object and then put
// back as it was (the platform reads its settings when a queue, a sender or a log copy opens).
#pragma once

#include <cstdlib>
#include <string>

namespace tiro_test {

class ScopedSetting {
public:
    // A null value unsets the setting.
    ScopedSetting(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old, m_had = true;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedSetting() {
        if (m_had)
            ::setenv(m_name.c_str(), m_old.c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    ScopedSetting(const ScopedSetting&) = delete;
    ScopedSetting& operator=(const ScopedSetting&) = delete;

private:
    std::string m_name, m_old;
    bool m_had = false;
};

}  // namespace tiro_test
