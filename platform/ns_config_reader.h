// Configuration reader of the framework. A file holds lines "key = value" (blanks allowed inside
// keys, around "=" optional); a line "[SECTION]" makes the following keys "SECTION.key" as well.
// Lines beginning with "#" or ";" are comments.
#pragma once

#include <map>
#include <string>

class CNSConfigReader {
public:
    explicit CNSConfigReader(const char* modulePath);
    bool IsLoaded() const { return m_loaded; }
    // Integer value of the key; 0 when absent or not a number.
    int GetInt(const char* key) const;
    // Value text of the key; empty when absent.
    std::string GetString(const char* key) const;
    // Number value of the key; 0 when absent.
    double GetDouble(const char* key) const;

private:
    bool m_loaded = false;
    std::map<std::string, std::string> m_values;
};
