// Configuration reader of the framework (see ns_config_reader.h for the line syntax).
//
// Choices beyond the header: a later entry of the same key replaces an earlier one; values are
// taken as they stand between the first "=" and the end of the line, blanks and tabs around them
// removed (no quoting, no trailing comments, so values may hold "#" and ";"); carriage returns
// at line ends and a UTF-8 byte order mark at the start are ignored; a line that is neither a
// comment, a section nor "key = value" is skipped.
#include "platform/ns_config_reader.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "platform/files.h"
#include "platform/io.h"

namespace {

// A settings file is a few kilobytes; anything far beyond is not one.
const size_t kMaxFileBytes = 4 * 1024 * 1024;

std::string Trim(const std::string& text) {
    const char* blanks = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    const size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

}  // namespace

CNSConfigReader::CNSConfigReader(const char* modulePath) {
    if (modulePath == nullptr || *modulePath == '\0') return;
    // Read only from a regular file, and never waited on: the file is read at start.
    const plat::Fd fd = plat::OpenStored(modulePath);
    std::string content;
    if (!fd || !plat::ReadToEnd(fd.get(), content, kMaxFileBytes)) return;
    m_loaded = true;
    std::istringstream in(content);

    std::string section;
    std::string line;
    bool firstLine = true;
    while (std::getline(in, line)) {
        if (firstLine) {
            firstLine = false;
            if (line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        }
        const std::string text = Trim(line);
        if (text.empty() || text[0] == '#' || text[0] == ';') continue;
        if (text.front() == '[') {
            if (text.back() == ']') section = Trim(text.substr(1, text.size() - 2));
            continue;
        }
        const size_t eq = text.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = Trim(text.substr(0, eq));
        if (key.empty()) continue;
        const std::string value = Trim(text.substr(eq + 1));
        m_values[key] = value;
        if (!section.empty()) m_values[section + "." + key] = value;
    }
}

std::string CNSConfigReader::GetString(const char* key) const {
    if (key == nullptr) return std::string();
    const auto it = m_values.find(key);
    return it == m_values.end() ? std::string() : it->second;
}

int CNSConfigReader::GetInt(const char* key) const {
    const std::string text = GetString(key);
    if (text.empty()) return 0;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || errno == ERANGE) return 0;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) return 0;
    return static_cast<int>(value);
}

double CNSConfigReader::GetDouble(const char* key) const {
    const std::string text = GetString(key);
    if (text.empty()) return 0.0;
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || errno == ERANGE || !std::isfinite(value)) return 0.0;
    return value;
}
