// Version.inf texts for the version-record tests.
#pragma once

#include <string>
#include <vector>

namespace tiro_test {

struct InfFile {
    std::string name;
    std::string hash;
    std::string size;  // as written in the file; empty = no size entry
};

// "key = value" lines as the system writes them: the header entries first, then File<n>,
// File<n> Hash Value and File<n> Size for each file, numbered from 1.
inline std::string InfText(const std::vector<std::pair<std::string, std::string>>& header,
                           const std::vector<InfFile>& files = {}) {
    std::string text;
    for (const auto& kv : header) text += kv.first + " = " + kv.second + "\n";
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        if (!files[i].name.empty()) text += "File" + n + " = " + files[i].name + "\n";
        if (!files[i].hash.empty()) text += "File" + n + " Hash Value = " + files[i].hash + "\n";
        if (!files[i].size.empty()) text += "File" + n + " Size = " + files[i].size + "\n";
    }
    return text;
}

// A record of the given part number and type with no restrictions and one file.
inline std::string SimpleInf(const std::string& mpn, const std::string& type,
                             const std::string& version = "ABC_1.0",
                             const std::string& saveLocation = "/fs/images/") {
    return InfText({{"Orvo Part Number", mpn},
                    {"Version Number", version},
                    {"Type", type},
                    {"Save Location", saveLocation}},
                   {{"data.img", std::string(64, 'a'), "10"}});
}

}  // namespace tiro_test
