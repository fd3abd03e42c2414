#include "packages/lst_reader.h"

#include <cstring>
#include <memory>

#include "common/file_utils.h"
#include "common/tiro_result_codes.h"
#include "platform/linux/module_root.h"
#include "platform/nslog.h"

const char* const TIRO_LST_GEN_TAG = "KORAGen3.0_";

namespace {

struct FileCloser {
    void operator()(FILE* fp) const {
        if (fp != nullptr) {
            fclose(fp);
        }
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

FilePtr OpenList(const std::string& path) {
    return FilePtr(fopen(plat::HostPath(path).c_str(), "r"));
}

// A line that may carry key material: its text must not reach the log, not even through the
// white-space trim, which logs what it leaves.
bool MayHoldSecret(const char* line) {
    return strstr(line, "Key") != nullptr || strstr(line, "IV") != nullptr;
}

bool IsTrailingSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string TrimTrailingSilently(std::string text) {
    while (!text.empty() && IsTrailingSpace(text.back())) {
        text.pop_back();
    }
    return text;
}

// The value of an entry or Options line: the text after the first '=' (the whole line when
// there is none), without leading blanks, tabs, carriage returns and line feeds and without
// trailing white space. Secret values are trimmed without logging.
std::string LineValue(const char* line, bool secret) {
    const char* eq = strchr(line, '=');
    const char* start = (eq != nullptr) ? eq + 1 : line;
    while (*start == ' ' || *start == '\t' || *start == '\r' || *start == '\n') {
        ++start;
    }
    std::string value(start);
    return secret ? TrimTrailingSilently(value) : TIRO_RemoveWhiteSpace(value);
}

bool IsAllowedOpenChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '/' || c == ':' || c == '\\' || c == '_';
}

// One line into the zeroed buffer; start receives the stream position of the line so that it
// can be handed back. False when nothing was read.
bool ReadLine(FILE* fp, char* buf, long& start) {
    memset(buf, 0, TIRO_LST_LINE_BUFFER);
    start = ftell(fp);
    return fgets(buf, static_cast<int>(TIRO_LST_LINE_BUFFER), fp) != nullptr;
}

// Hands the line read from start back to the stream; false when the stream cannot step back.
bool HandBack(FILE* fp, long start) {
    if (start < 0 || fseek(fp, start, SEEK_SET) != 0) {
        TIRO_LOG(52, "fseek returned Error");
        return false;
    }
    return true;
}

std::string Label(const char* keyword, int32_t number) {
    return std::string(keyword) + std::to_string(number);
}

}  // namespace

bool TIRO_IsUnsafeOpenValue(const std::string& value, char* bad) {
    // Characters from the last to the first, as the list has always been checked.
    for (size_t i = value.size(); i > 0; --i) {
        if (!IsAllowedOpenChar(value[i - 1])) {
            if (bad != nullptr) {
                *bad = value[i - 1];
            }
            return true;
        }
    }
    // A ".." component would lead the copy out of the medium or the cache.
    size_t begin = 0;
    while (begin <= value.size()) {
        size_t end = value.find_first_of("/\\", begin);
        if (end == std::string::npos) {
            end = value.size();
        }
        if (end - begin == 2 && value.compare(begin, 2, "..") == 0) {
            if (bad != nullptr) {
                *bad = '.';
            }
            return true;
        }
        begin = end + 1;
    }
    return false;
}

void TIRO_SkipComments(TIRO_Lst& /*list*/, FILE* stream) {
    TIRO_LOG(50, "+");
    while (stream != nullptr) {
        if (feof(stream)) {
            break;
        }
        int c = fgetc(stream);
        if (c == EOF) {
            if (ferror(stream)) {
                TIRO_LOG(52, "Error in reading parameters from LST file");
            } else {
                TIRO_LOG(52, "Error in reading LST file");
            }
            break;
        }
        if (c == ';' || c == '#' || c == ' ') {
            int d = 0;
            do {
                d = fgetc(stream);
            } while (d != EOF && d != '\n');
            if (d == EOF) {
                TIRO_LOG(52, "Error in reading characters from LST file");
                break;
            }
            continue;
        }
        if (c == '%' || c == '\t' || c == '\n' || c == '\r') {
            continue;
        }
        if (ungetc(c, stream) == EOF) {
            TIRO_LOG(52, "Error in fseek");
        }
        break;
    }
    TIRO_LOG(50, "-");
}

int32_t TIRO_ValidateLSTfile(TIRO_Lst& list, const std::string& path) {
    TIRO_LOG(11, "+");
    FilePtr fp = OpenList(path);
    if (!fp) {
        TIRO_LOG(31, "Unable to open LST file %s ..", path.c_str());
        TIRO_LOG(11, "-");
        return TIRO_ERROR;
    }
    bool valid = false;
    char buf[TIRO_LST_LINE_BUFFER];
    long start = 0;
    while (true) {
        TIRO_SkipComments(list, fp.get());
        if (!ReadLine(fp.get(), buf, start)) {
            TIRO_LOG(29, "Reached End of the file");
            break;
        }
        if (strlen(buf) > TIRO_LST_LINE_BUFFER - 2) {
            continue;
        }
        if (strstr(buf, TIRO_LST_GEN_TAG) != nullptr) {
            TIRO_LOG(29, "LST File in path %s is validated", path.c_str());
            valid = true;
            break;
        }
        if (strstr(buf, "Item") != nullptr || strstr(buf, "Open") != nullptr) {
            break;
        }
    }
    fp.reset();
    if (!valid) {
        TIRO_LOG(31, "No section found in LST. Hence %s is Not a Valid LST File", path.c_str());
        TIRO_LOG(11, "-");
        return LST_ERR_NO_SECTION;
    }
    TIRO_LOG(11, "-");
    return TIRO_OK;
}

std::string TIRO_Extract_Value(TIRO_Section_tag& section, const std::string& text, bool config) {
    TIRO_LOG(50, "+");
    std::string value;
    size_t close = text.find_first_of(",]");
    if (close != std::string::npos) {
        std::string param = text.substr(0, close);
        size_t eq = param.find('=');
        if (eq != std::string::npos) {
            if (config) {
                section.Config_Name = param.substr(0, eq);
                TIRO_LOG(51, "Config Name is %s", section.Config_Name.c_str());
            }
            for (char c : param.substr(eq + 1)) {
                if (c != '"') {
                    value.push_back(c);
                }
            }
            value = TIRO_RemoveWhiteSpace(value);
        }
    }
    TIRO_LOG(51, "Param value is %s", value.c_str());
    TIRO_LOG(50, "-");
    return value;
}

void TIRO_Find_Image_Type(TIRO_Section_tag& section) {
    TIRO_LOG(50, "+");
    if (section.Name.find("DEVTEST") != std::string::npos) {
        section.Image_type = LST_DEVTEST;
        TIRO_LOG(51, "Image Type is DEVTEST");
    } else if (section.Name.find("PRODTEST") != std::string::npos) {
        section.Image_type = LST_PRODTEST;
        TIRO_LOG(51, "Image Type is PRODTEST");
    } else if (section.Name.find("PRODUCT") != std::string::npos) {
        section.Image_type = LST_PRODUCT;
        TIRO_LOG(51, "Image Type is PRODUCT");
    }
    TIRO_LOG(50, "-");
}

int32_t TIRO_Set_Name(TIRO_Section_tag& section, const std::string& line, uint32_t /*type*/) {
    TIRO_LOG(50, "+");
    section.Name = TIRO_RemoveWhiteSpace(line);
    TIRO_LOG(51, "The name of the Section is %s", section.Name.c_str());
    size_t comma = section.Name.find(',');
    if (comma == std::string::npos) {
        TIRO_LOG(51, "Optional Params are not found in %s", section.Name.c_str());
        TIRO_LOG(50, "-");
        return 1;
    }
    const std::string params = section.Name.substr(comma + 1);
    TIRO_LOG(51, "Optional Params are found %s", params.c_str());
    size_t at = params.find("ESN");
    if (at != std::string::npos) {
        section.ESN = TIRO_Extract_Value(section, params.substr(at), false);
        TIRO_LOG(51, "ESN %s", section.ESN.c_str());
    }
    at = params.find("VIN");
    if (at != std::string::npos) {
        section.VIN = TIRO_Extract_Value(section, params.substr(at), false);
        TIRO_LOG(51, "VIN value is %s", section.VIN.c_str());
    }
    at = params.find("DE0");
    if (at != std::string::npos) {
        section.Config_Value = TIRO_Extract_Value(section, params.substr(at), true);
        TIRO_LOG(51, "Config Value is %s", section.Config_Value.c_str());
    }
    TIRO_LOG(50, "-");
    return 1;
}

uint8_t TIRO_IsSectionLine(TIRO_Lst& list, const char* line, size_t length) {
    TIRO_LOG(50, "+");
    if (line == nullptr) {
        TIRO_LOG(52, "Parameter passed is NULL");
        TIRO_LOG(50, "-");
        return 0;
    }
    const std::string raw(line, strnlen(line, length));
    const bool secret = MayHoldSecret(raw.c_str());
    const std::string trimmed = secret ? TrimTrailingSilently(raw) : TIRO_RemoveWhiteSpace(raw);
    // What the log may show of this line.
    const char* shown = secret ? "(hidden)" : trimmed.c_str();
    if (trimmed.empty()) {
        TIRO_LOG(50, "-");
        return 0;
    }
    list.Underscore_count = 0;
    list.Dot_count = 0;
    if (trimmed.find('[') == std::string::npos || trimmed.find(']') == std::string::npos) {
        TIRO_LOG(50, "-");
        return 0;
    }
    if (trimmed.find(TIRO_LST_GEN_TAG) == std::string::npos) {
        TIRO_LOG(52, "This Section %s does not belong to Gen3", shown);
        list.Invalid_section = 1;
        TIRO_LOG(50, "-");
        return 1;
    }
    list.Invalid_section = 0;
    TIRO_LOG(51, "The line read is a Section");
    for (char c : raw) {
        if (c == '_') {
            ++list.Underscore_count;
        } else if (c == '.') {
            ++list.Dot_count;
        }
    }
    const uint32_t u = list.Underscore_count;
    const uint32_t d = list.Dot_count;
    const bool hasAll = trimmed.find("ALL") != std::string::npos;
    uint32_t type = LST_None;
    if (u == 2) {
        type = LST_ImageVersion;
    } else if (u == 1 && d == 3) {
        type = LST_Build_No;
    } else if (u == 1 && !hasAll) {
        type = LST_Major_No;
    } else if (u == 1 && d == 2) {
        type = LST_Minor_No;
    } else if (hasAll && trimmed.find("[KORAGen3.0_ALL") != std::string::npos &&
               (trimmed.find(',') == 15 || trimmed.find(']') == 15)) {
        type = LST_ALL;
    } else {
        TIRO_LOG(52, "This Section %s does not belong to Gen3", shown);
        list.Invalid_section = 1;
        TIRO_LOG(50, "-");
        return 1;
    }

    TIRO_Section_tag* section = list.new_section(type);
    list.Section_version = type;
    switch (type) {
        case LST_ImageVersion:
            list.b_img_version = 1;
            TIRO_LOG(51, "The Section is of type ImageVersion");
            break;
        case LST_Build_No:
            list.b_build_no = 1;
            TIRO_LOG(51, "The Section is of type Build_No");
            break;
        case LST_Major_No:
            list.b_major_no = 1;
            TIRO_LOG(51, "The Section is of type Major_No");
            break;
        case LST_Minor_No:
            list.b_minor_no = 1;
            TIRO_LOG(51, "The Section is of type Minor_No");
            break;
        default:
            list.b_all = 1;
            TIRO_LOG(51, "The Section is of type ALL");
            break;
    }
    TIRO_Set_Name(*section, trimmed, type);
    if (type == LST_ImageVersion) {
        TIRO_Find_Image_Type(*section);
    }
    TIRO_LOG(50, "-");
    return 1;
}

int32_t TIRO_Set_Item(TIRO_Section_tag& section, const char* line) {
    TIRO_LOG(50, "+");
    const std::string value = LineValue(line, false);
    const int32_t index = section.Item_counter - 1;
    if (index >= 0 && index < static_cast<int32_t>(TIRO_LST_MAX_ENTRIES)) {
        section.Item[index] = value;
    }
    if (value.empty()) {
        TIRO_LOG(51, "Item Parameter is empty");
        TIRO_LOG(50, "-");
        return 0;
    }
    TIRO_LOG(51, "Description of Item Parameter is %s", value.c_str());
    TIRO_LOG(50, "-");
    return 1;
}

int32_t TIRO_Set_Key(TIRO_Section_tag& section, const char* line) {
    TIRO_LOG(50, "+");
    const std::string value = LineValue(line, true);
    const int32_t index = section.Entry_count - 1;
    if (index >= 0 && index < static_cast<int32_t>(TIRO_LST_MAX_ENTRIES)) {
        section.Key[index] = value;
    }
    if (value.empty()) {
        TIRO_LOG(51, "Key Parameter is empty");
        TIRO_LOG(50, "-");
        return 0;
    }
    TIRO_LOG(50, "-");
    return 1;
}

int32_t TIRO_Set_IV(TIRO_Section_tag& section, const char* line) {
    TIRO_LOG(50, "+");
    const std::string value = LineValue(line, true);
    const int32_t index = section.Entry_count - 1;
    if (index >= 0 && index < static_cast<int32_t>(TIRO_LST_MAX_ENTRIES)) {
        section.IV[index] = value;
    }
    if (value.empty()) {
        TIRO_LOG(51, "IV Parameter is empty");
        TIRO_LOG(50, "-");
        return 0;
    }
    TIRO_LOG(50, "-");
    return 1;
}

int32_t TIRO_Set_Open(TIRO_Section_tag& section, const char* line) {
    TIRO_LOG(50, "+");
    const std::string value = LineValue(line, false);
    const int32_t index = section.Entry_count - 1;
    const bool inRange = index >= 0 && index < static_cast<int32_t>(TIRO_LST_MAX_ENTRIES);
    if (inRange) {
        section.Open[index] = value;
    }
    if (value.empty()) {
        TIRO_LOG(51, "DOZOZO::Open Parameter is empty");
        TIRO_LOG(50, "-");
        return 0;
    }
    char bad = 0;
    if (TIRO_IsUnsafeOpenValue(value, &bad)) {
        TIRO_LOG(52, "DOZOZO::The open parameter %s contains malicious character (%c)", value.c_str(), bad);
        section.Malicious_flag = 1;
        TIRO_LOG(50, "-");
        return 1;
    }
    if (section.Malicious_flag != 0) {
        TIRO_LOG(50, "-");
        return 0;
    }
    TIRO_LOG(51, "Description of Open Parameter is %s", value.c_str());
    if (value.find("image") != std::string::npos && inRange) {
        section.Image_path[index] = 1;
        TIRO_LOG(51, "The open parameter contains the path of an image");
    }
    TIRO_LOG(50, "-");
    return 1;
}

int32_t TIRO_Set_Options(TIRO_Section_tag& section, const char* line) {
    TIRO_LOG(50, "+");
    section.Options = LineValue(line, false);
    struct Keyword {
        const char* text;
        Lst_Options flag;
        const char* message;
    };
    static const Keyword keywords[] = {
        {"AutoInstall", LST_OPT_AutoInstall, "AutoInstall option is found"},
        {"RenameLst", LST_OPT_RenameLst, "RenameLst option is found"},
        {"Silent", LST_OPT_SilentInstall, "SilentInstall option is found"},
        {"Include", LST_OPT_Include, "Include option is found"},
        {"Delay", LST_OPT_Delay, "Delay option is found"},
        {"Transaction", LST_OPT_Transaction, "Transaction option is found"},
    };
    for (const Keyword& k : keywords) {
        if (section.Options.find(k.text) != std::string::npos) {
            section.Option_flags[k.flag] = 1;
            TIRO_LOG(51, "%s", k.message);
        }
    }
    TIRO_LOG(50, "-");
    return 1;
}

int32_t TIRO_IsItem(TIRO_Lst& list, const char* line, size_t /*length*/) {
    TIRO_LOG(50, "+");
    TIRO_Section_tag* s = list.current_section();
    if (s == nullptr || line == nullptr) {
        TIRO_LOG(50, "-");
        return 0;
    }
    if (s->Item_counter < s->Entry_count) {
        s->Item_counter = s->Entry_count;
    }
    if (strstr(line, "Item") == nullptr) {
        TIRO_LOG(50, "-");
        return 0;
    }
    const std::string label = Label("Item", s->Item_counter + 1);
    if (strstr(line, label.c_str()) == nullptr || s->Item_counter >= static_cast<int32_t>(TIRO_LST_MAX_ENTRIES)) {
        TIRO_LOG(51, "The %s parameter not found", label.c_str());
        TIRO_LOG(50, "-");
        return 1;
    }
    TIRO_LOG(51, "The line read is the Item parameter");
    ++s->Item_counter;
    if (TIRO_Set_Item(*s, line) == 0) {
        TIRO_LOG(51, "The Item parameter is empty");
        --s->Item_counter;
    } else {
        TIRO_LOG(51, "The %s parameter is set", label.c_str());
    }
    TIRO_LOG(50, "-");
    return 1;
}

int32_t TIRO_IsOpen(TIRO_Lst& list, const char* line, size_t /*length*/) {
    TIRO_LOG(50, "+");
    TIRO_Section_tag* s = list.current_section();
    if (s == nullptr || line == nullptr) {
        TIRO_LOG(50, "-");
        return 0;
    }
    const std::string label = Label("Open", s->Entry_count + 1);
    if (strstr(line, "Open1") != nullptr) {
        s->Open1_flag = 1;
        TIRO_LOG(51, "The Section contains the Open1 parameter");
    }
    if (strstr(line, "Open") == nullptr) {
        TIRO_LOG(50, "-");
        return 0;
    }
    if (strstr(line, label.c_str()) == nullptr || s->Entry_count >= static_cast<int32_t>(TIRO_LST_MAX_ENTRIES)) {
        TIRO_LOG(51, "The %s parameter not found", label.c_str());
        TIRO_LOG(50, "-");
        return 1;
    }
    TIRO_LOG(51, "The line read is the Open parameter");
    ++s->Entry_count;
    if (TIRO_Set_Open(*s, line) == 0) {
        TIRO_LOG(51, "The open parameter is empty");
        if (s->Entry_count == 1) {
            s->Open1_flag = 0;
        } else {
            --s->Entry_count;
        }
    } else {
        TIRO_LOG(51, "The %s parameter is set", label.c_str());
    }
    if (s->Malicious_flag != 0) {
        list.Malicious_flag = 1;
    }
    TIRO_LOG(50, "-");
    return 1;
}

namespace {

// Key and IV lines share their numbering rule: the label carries the current entry's number.
int32_t IsNumberedSecret(TIRO_Lst& list, const char* line, const char* keyword, bool key) {
    TIRO_Section_tag* s = list.current_section();
    if (s == nullptr || line == nullptr) {
        return 0;
    }
    int32_t& counter = key ? s->Key_counter : s->IV_counter;
    if (counter < s->Entry_count) {
        counter = s->Entry_count;
    }
    if (strstr(line, keyword) == nullptr) {
        return 0;
    }
    const std::string label = Label(keyword, counter);
    if (strstr(line, label.c_str()) == nullptr) {
        TIRO_LOG(51, "The %s parameter not found", label.c_str());
        return 1;
    }
    TIRO_LOG(51, key ? "The line read is the Key parameter" : "The line read is the IV parameter");
    ++counter;
    const int32_t stored = key ? TIRO_Set_Key(*s, line) : TIRO_Set_IV(*s, line);
    if (stored == 0) {
        TIRO_LOG(51, key ? "The Key parameter is empty" : "The IV parameter is empty");
        --counter;
    } else {
        TIRO_LOG(51, "The %s parameter is set", label.c_str());
    }
    return 1;
}

}  // namespace

int32_t TIRO_IsKey(TIRO_Lst& list, const char* line, size_t /*length*/) {
    TIRO_LOG(50, "+");
    const int32_t taken = IsNumberedSecret(list, line, "Key", true);
    TIRO_LOG(50, "-");
    return taken;
}

int32_t TIRO_IsIV(TIRO_Lst& list, const char* line, size_t /*length*/) {
    TIRO_LOG(50, "+");
    const int32_t taken = IsNumberedSecret(list, line, "IV", false);
    TIRO_LOG(50, "-");
    return taken;
}

int32_t TIRO_IsOptions(TIRO_Lst& list, const char* line, size_t /*length*/) {
    TIRO_LOG(50, "+");
    TIRO_Section_tag* s = list.current_section();
    if (s == nullptr || line == nullptr || strstr(line, "Options") == nullptr) {
        TIRO_LOG(50, "-");
        return 0;
    }
    TIRO_LOG(51, "The line read is the Options parameter");
    TIRO_Set_Options(*s, line);
    TIRO_LOG(50, "-");
    return 1;
}

int32_t TIRO_ParseAllSections(TIRO_Lst& list, const std::string& path) {
    TIRO_LOG(50, "+");
    int32_t status = TIRO_ValidateLSTfile(list, path);
    if (status != TIRO_OK) {
        TIRO_LOG(50, "-");
        return status;
    }
    FilePtr fp = OpenList(path);
    if (!fp) {
        TIRO_LOG(31, "Unable to open LST file %s ..", path.c_str());
        TIRO_LOG(50, "-");
        return TIRO_ERROR;
    }
    FILE* const stream = fp.get();
    char buf[TIRO_LST_LINE_BUFFER];
    long start = 0;
    const size_t len = sizeof(buf);
    // Reads the next line of a section's entries (comments skipped); an empty buffer at the end.
    auto next = [&]() {
        TIRO_SkipComments(list, stream);
        ReadLine(stream, buf, start);
    };

    while (true) {
        TIRO_SkipComments(list, stream);
        if (!ReadLine(stream, buf, start)) {
            break;
        }
        if (feof(stream) || buf[0] == '\0') {
            // A last line without a line feed is not looked at.
            TIRO_LOG(51, "Reached End of the file");
            break;
        }
        if (list.Malicious_flag != 0) {
            TIRO_LOG(52, "The Open Parameter contains a malicious character");
            status = LST_ERR_MALICIOUS_CHAR;
            break;
        }
        if (strlen(buf) > TIRO_LST_LINE_BUFFER - 2) {
            status = TIRO_ERROR;
            continue;
        }
        if (TIRO_IsSectionLine(list, buf, len) == 0) {
            TIRO_LOG(51, "Not a Section");
            continue;
        }
        if (list.Invalid_section != 0) {
            TIRO_LOG(52, "Invalid Section");
            continue;
        }
        TIRO_SkipComments(list, stream);
        if (!ReadLine(stream, buf, start)) {
            TIRO_LOG(51, "Reached End of the file");
            break;
        }
        for (int n = 1; n <= static_cast<int>(TIRO_LST_MAX_ENTRIES); ++n) {
            if (TIRO_IsItem(list, buf, len) != 0) {
                next();
            }
            if (TIRO_IsOpen(list, buf, len) == 0) {
                if (!HandBack(stream, start)) {
                    status = TIRO_ERROR;
                }
                TIRO_LOG(51, "No Open parameter is found");
                break;
            }
            next();
            if (TIRO_IsKey(list, buf, len) != 0) {
                next();
            }
            if (TIRO_IsIV(list, buf, len) != 0) {
                next();
            }
            if (TIRO_IsOptions(list, buf, len) != 0) {
                status = TIRO_OK;
                break;
            }
            status = TIRO_OK;
            if (n == static_cast<int>(TIRO_LST_MAX_ENTRIES)) {
                if (!HandBack(stream, start)) {
                    status = TIRO_ERROR;
                }
            }
        }
    }
    fp.reset();
    TIRO_LOG(50, "-");
    return status;
}
