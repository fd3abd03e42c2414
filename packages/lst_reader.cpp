/*
 * Reads a list file line by line into the sections of a TIRO_Lst. TIRO_ParseAllSections first has
 * the file validated, then opens it again and lets TIRO_IsSectionLine start a section, after which
 * the Item, Open, Key, IV and Options tests are tried in that order on one shared line buffer. A
 * test that returns nonzero has used the line up, and the next one is read. Counters kept in the
 * section decide which of the ten slots a value goes to; an Open line raises Entry_count, so Key
 * and IV lines have to come after it.
 */
#include "packages/lst_reader.h"

#include <cstring>

#include "common/file_utils.h"
#include "common/tiro_result_codes.h"
#include "platform/files.h"
#include "platform/holders.h"
#include "platform/nslog.h"

const char* const TIRO_LST_GEN_TAG = "KORAGen3.0_";

namespace {

plat::FilePtr OpenList(const std::string& path) { return plat::FOpen(path, "r"); }

// A line that may carry key material: its text must not reach the log, not even through the
// white-space trim, which logs what it leaves.
bool MayHoldSecret(const char* line) {
    // A plain substring test that errs towards hiding: a line holding the letters "IV" inside
    // another word, such as "DRIVE", is treated as secret too.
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
    // Only the first '=' splits the line, so later ones stay in the value: "Key2 = ab=cd" gives
    // "ab=cd".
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
    // fgets leaves the buffer alone when it meets the end of the file at once. Without the
    // clearing, a caller that ignores the result would parse the previous line a second time; with
    // it, the buffer is an empty string.
    memset(buf, 0, TIRO_LST_LINE_BUFFER);
    start = ftell(fp);
    return fgets(buf, static_cast<int>(TIRO_LST_LINE_BUFFER), fp) != nullptr;
}

// Hands the line read from start back to the stream; false when the stream cannot step back.
bool HandBack(FILE* fp, long start) {
    // ftell reports failure as -1, which is caught here. A successful fseek also clears the
    // end-of-file state, so the stream can be read again afterwards.
    if (start < 0 || fseek(fp, start, SEEK_SET) != 0) {
        TIRO_LOG(52, "fseek returned Error");
        return false;
    }
    return true;
}

std::string Label(const char* keyword, int32_t number) {
    return std::string(keyword) + std::to_string(number);
}

// What a valid section line of each type records in the list, indexed by Lst_SectionType.
struct SectionKind {
    uint8_t TIRO_Lst::*seen;
    const char* name;
};
// The rows must stand in the order of Lst_SectionType, because TIRO_IsSectionLine indexes the
// table with the type. The assertion below catches a missing row but not two swapped ones.
const SectionKind kSectionKinds[] = {
    {&TIRO_Lst::b_img_version, "ImageVersion"}, {&TIRO_Lst::b_build_no, "Build_No"},
    {&TIRO_Lst::b_major_no, "Major_No"},        {&TIRO_Lst::b_minor_no, "Minor_No"},
    {&TIRO_Lst::b_all, "ALL"},
};
static_assert(sizeof kSectionKinds / sizeof kSectionKinds[0] == LST_ALL + 1, "one row per section type");

// Image types by the marker in an ImageVersion section's name; the first marker found decides.
struct ImageMarker {
    const char* marker;
    Lst_ImageType type;
};
const ImageMarker kImageMarkers[] = {
    {"DEVTEST", LST_DEVTEST},
    {"PRODTEST", LST_PRODTEST},
    {"PRODUCT", LST_PRODUCT},
};

// Optional parameters of a section line, in the order they are looked for, with the text their
// value is logged after. The DE0 parameter also names the configuration.
struct SectionParameter {
    const char* name;
    std::string TIRO_Section_tag::*field;
    bool config;
    const char* shownAs;
};
const SectionParameter kSectionParameters[] = {
    {"ESN", &TIRO_Section_tag::ESN, false, "ESN"},
    {"VIN", &TIRO_Section_tag::VIN, false, "VIN value is"},
    {"DE0", &TIRO_Section_tag::Config_Value, true, "Config Value is"},
};

// Item, Key and IV lines each store their value into one entry of the section; the kinds differ
// only in where the value goes, which counter numbers its entry and whether it may be logged.
struct EntryValue {
    const char* keyword;
    std::string (TIRO_Section_tag::*values)[TIRO_LST_MAX_ENTRIES];
    // Number (1 to 10) of the entry that receives the value. An Item line stands before its
    // entry's Open line, so its own counter numbers it; Key and IV lines follow the Open line and
    // belong to the last entry taken.
    int32_t TIRO_Section_tag::*entry;
    int32_t TIRO_Section_tag::*counter;  // lines of the kind taken in the section
    bool secret;                         // key material: its text never reaches the log
    int32_t (*store)(TIRO_Section_tag&, const char*);  // the setter the kind's lines are logged under
};
enum EntryKind { kItemValue, kKeyValue, kIvValue };
const EntryValue kEntryValues[] = {
    {"Item", &TIRO_Section_tag::Item, &TIRO_Section_tag::Item_counter, &TIRO_Section_tag::Item_counter, false,
     TIRO_Set_Item},
    {"Key", &TIRO_Section_tag::Key, &TIRO_Section_tag::Entry_count, &TIRO_Section_tag::Key_counter, true,
     TIRO_Set_Key},
    {"IV", &TIRO_Section_tag::IV, &TIRO_Section_tag::Entry_count, &TIRO_Section_tag::IV_counter, true, TIRO_Set_IV},
};

// Stores the line's value into the entry of its kind. The lines are logged under the name of the
// setter that was called (`function`), as each setter's lines always have been.
int32_t StoreEntryValue(const char* function, TIRO_Section_tag& section, const char* line, const EntryValue& kind) {
    NsLog(__LINE__, 50, function, "+");
    const std::string value = LineValue(line, kind.secret);
    // Entry numbers start at 1, slots at 0. While no Open line has been taken, a Key or IV value
    // has entry 0 and index -1, and it is not stored.
    const int32_t index = section.*kind.entry - 1;
    if (index >= 0 && index < static_cast<int32_t>(TIRO_LST_MAX_ENTRIES)) {
        (section.*kind.values)[index] = value;
    }
    // The slot has already been overwritten with the empty text. The 0 tells the caller to take
    // its counter back, so the same number is expected again.
    if (value.empty()) {
        NsLog(__LINE__, 51, function, "%s Parameter is empty", kind.keyword);
        NsLog(__LINE__, 50, function, "-");
        return 0;
    }
    if (!kind.secret) {
        NsLog(__LINE__, 51, function, "Description of %s Parameter is %s", kind.keyword, value.c_str());
    }
    NsLog(__LINE__, 50, function, "-");
    return 1;
}

}  // namespace

// Applies two tests: each character must be in the allowed set, and no path component may be "..".
// For an unsafe value bad receives the last forbidden character, so "a*b?c" reports '?', or a dot
// for the component test; otherwise it is left unchanged. An empty value passes both tests.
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
    // Cuts the value at both kinds of slash and compares whole components: "a/../b" is refused at
    // its second component, while "a..b" and "..." pass. After a trailing slash begin equals the
    // size and one last empty component is examined.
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

// Moves the stream to the first character of the next line worth reading. A line that begins with
// ';', '#' or a blank is dropped whole, so an entry line indented with a blank counts as a
// comment. '%', tabs and line ends are dropped one character at a time, so "%Item1=x" is read on
// as "Item1=x". Expects the stream to stand at the start of a line.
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
        // The character belongs to the line the caller reads next. Pushing back one character is
        // all that the C library guarantees, and one is enough here.
        if (ungetc(c, stream) == EOF) {
            TIRO_LOG(52, "Error in fseek");
        }
        break;
    }
    TIRO_LOG(50, "-");
}

// Accepts the file when the generation tag appears in a line before the first Item or Open line;
// it reads no further than that. It uses its own stream and stores nothing in the list, so the
// parser starts afresh from the beginning of the file.
int32_t TIRO_ValidateLSTfile(TIRO_Lst& list, const std::string& path) {
    TIRO_LOG(11, "+");
    plat::FilePtr fp = OpenList(path);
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
        // fgets returns at most TIRO_LST_LINE_BUFFER - 1 characters, so this length means the
        // buffer was filled. Such a piece is passed over, and whatever remains of the line comes
        // back as the next line.
        if (strlen(buf) > TIRO_LST_LINE_BUFFER - 2) {
            continue;
        }
        if (strstr(buf, TIRO_LST_GEN_TAG) != nullptr) {
            TIRO_LOG(29, "LST File in path %s is validated", path.c_str());
            valid = true;
            break;
        }
        // Entries ahead of any tagged section make the list invalid. The tag is tested first, so a
        // line holding both the tag and one of these words still validates.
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

// Expects text to begin at the parameter and ends it at the first comma or closing bracket, even
// inside quotes. With config set, DE08="Low"] stores DE08 as Config_Name and returns Low. Without
// a closing character or '=' the result is empty and Config_Name keeps its value.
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
    for (const ImageMarker& m : kImageMarkers) {
        if (section.Name.find(m.marker) != std::string::npos) {
            section.Image_type = m.type;
            TIRO_LOG(51, "Image Type is %s", m.marker);
            break;
        }
    }
    TIRO_LOG(50, "-");
}

// Name keeps the whole trimmed line, brackets and parameters included. Parameters are searched for
// only behind the first comma, so the same letters in the section name itself are not taken for
// one. Their order in the line does not matter, and an absent one leaves its field unchanged.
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
    for (const SectionParameter& p : kSectionParameters) {
        const size_t at = params.find(p.name);
        if (at != std::string::npos) {
            std::string& field = section.*p.field;
            field = TIRO_Extract_Value(section, params.substr(at), p.config);
            TIRO_LOG(51, "%s %s", p.shownAs, field.c_str());
        }
    }
    TIRO_LOG(50, "-");
    return 1;
}

// Returns 1 for any line with both brackets, including sections of another generation or an
// unknown shape. The caller must therefore look at Invalid_section before it reads entries. A line
// that is no section gives 0 and leaves Invalid_section as it was.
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
        // No section is created and Section_version stays as it was. The parser then moves on line
        // by line, so the entries under this header are dropped as lines that are no section.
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
    // The tag itself contributes one underscore and one dot to the counts. So "[KORAGen3.0_5.1.2]"
    // has 1 and 3 and is Build_No, "[KORAGen3.0_5.1]" has 1 and 2 without ALL and is Major_No,
    // "[KORAGen3.0_5.ALL]" has 1 and 2 with ALL and is Minor_No. A second underscore makes it
    // ImageVersion. For "[KORAGen3.0_ALL]" the 15 characters before the bracket put it at position
    // 15. The order of the tests matters, since Major_No accepts any dot count other than 3.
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
    // LST_None cannot get here: the last branch above has returned for it, so type is a valid row
    // of the table.
    const SectionKind& kind = kSectionKinds[type];
    list.*kind.seen = 1;
    TIRO_LOG(51, "The Section is of type %s", kind.name);
    TIRO_Set_Name(*section, trimmed, type);
    if (type == LST_ImageVersion) {
        TIRO_Find_Image_Type(*section);
    }
    TIRO_LOG(50, "-");
    return 1;
}

int32_t TIRO_Set_Item(TIRO_Section_tag& section, const char* line) {
    return StoreEntryValue(__FUNCTION__, section, line, kEntryValues[kItemValue]);
}

int32_t TIRO_Set_Key(TIRO_Section_tag& section, const char* line) {
    return StoreEntryValue(__FUNCTION__, section, line, kEntryValues[kKeyValue]);
}

int32_t TIRO_Set_IV(TIRO_Section_tag& section, const char* line) {
    return StoreEntryValue(__FUNCTION__, section, line, kEntryValues[kIvValue]);
}

// Fills the slot of the entry the caller has just counted, so Entry_count must be raised
// beforehand. The value is stored before it is checked; an unsafe one stays in the table and is
// marked by Malicious_flag alone. Returns 0 for an empty value, and also for an acceptable one
// once the section carries that flag.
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

// Matches by substring, so neither separators nor order matter, and "Silent" also finds
// "SilentInstall". Flags are set but not cleared here: a second Options line replaces the text
// while the earlier flags stay.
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

// Returns 0 when the line is no Item line and must be offered to the next test. An Item line with
// an unexpected number, or one after the tenth, is used up with 1 but stores nothing.
int32_t TIRO_IsItem(TIRO_Lst& list, const char* line, size_t /*length*/) {
    TIRO_LOG(50, "+");
    TIRO_Section_tag* s = list.current_section();
    if (s == nullptr || line == nullptr) {
        TIRO_LOG(50, "-");
        return 0;
    }
    // Entries may lack an Item line. After Open1 and Open2 without items the counter moves from 0
    // to 2, so the next label looked for is Item3.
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
    // Raised before the call because the setter derives the slot from this counter; an empty value
    // takes it back.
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

// An Open line is what makes an entry: it raises Entry_count, which numbers the Key and IV lines
// behind it. A result of 0 tells the parser that the section has no further entries.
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
        // An empty Open1 keeps its entry: the count stays at 1, only the flag is cleared, and
        // Open2 is expected next. For a later number the count goes back, so the same number is
        // expected again.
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
int32_t IsNumberedSecret(TIRO_Lst& list, const char* line, const EntryValue& kind) {
    TIRO_Section_tag* s = list.current_section();
    if (s == nullptr || line == nullptr) {
        return 0;
    }
    int32_t& counter = s->*kind.counter;
    if (counter < s->Entry_count) {
        counter = s->Entry_count;
    }
    if (strstr(line, kind.keyword) == nullptr) {
        return 0;
    }
    // Uses the counter itself, not the next number. After Open2 the counter is caught up to 2 and
    // "Key2" matches; taking it raises the counter to 3, so a repeated "Key2" no longer matches
    // and is used up without being stored. Once Open3 is taken, "Key3" fits the counter again.
    const std::string label = Label(kind.keyword, counter);
    if (strstr(line, label.c_str()) == nullptr) {
        TIRO_LOG(51, "The %s parameter not found", label.c_str());
        return 1;
    }
    TIRO_LOG(51, "The line read is the %s parameter", kind.keyword);
    ++counter;
    if (kind.store(*s, line) == 0) {
        TIRO_LOG(51, "The %s parameter is empty", kind.keyword);
        --counter;
    } else {
        TIRO_LOG(51, "The %s parameter is set", label.c_str());
    }
    return 1;
}

}  // namespace

int32_t TIRO_IsKey(TIRO_Lst& list, const char* line, size_t /*length*/) {
    TIRO_LOG(50, "+");
    const int32_t taken = IsNumberedSecret(list, line, kEntryValues[kKeyValue]);
    TIRO_LOG(50, "-");
    return taken;
}

int32_t TIRO_IsIV(TIRO_Lst& list, const char* line, size_t /*length*/) {
    TIRO_LOG(50, "+");
    const int32_t taken = IsNumberedSecret(list, line, kEntryValues[kIvValue]);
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

// A failed validation is returned unchanged, before any section is created. Sections are added to
// the list as they are met, so on a later error the list may already hold some of them.
int32_t TIRO_ParseAllSections(TIRO_Lst& list, const std::string& path) {
    TIRO_LOG(50, "+");
    int32_t status = TIRO_ValidateLSTfile(list, path);
    if (status != TIRO_OK) {
        TIRO_LOG(50, "-");
        return status;
    }
    plat::FilePtr fp = OpenList(path);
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
        // The result of ReadLine can be ignored because the buffer is empty at the end of the
        // file. None of the line tests accepts an empty line, so the entry loop ends by itself at
        // the Open test.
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
        // Raised by TIRO_IsOpen while the entries of an earlier section were read; stopping here
        // keeps further sections from being opened.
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
        // The entry loop tests a line that has already been read, so the first one is fetched
        // before it starts.
        if (!ReadLine(stream, buf, start)) {
            TIRO_LOG(51, "Reached End of the file");
            break;
        }
        // At the top of each pass buf holds one line not yet used, and start is its position.
        // Item, Key, IV and Options may be missing, but a pass without an Open line ends the
        // section. An Options line ends it as well.
        for (int n = 1; n <= static_cast<int>(TIRO_LST_MAX_ENTRIES); ++n) {
            if (TIRO_IsItem(list, buf, len) != 0) {
                next();
            }
            if (TIRO_IsOpen(list, buf, len) == 0) {
                // The refused line may be the header of the next section. It goes back to the
                // stream because the outer loop reads a new line before it tests anything.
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
            // After the tenth entry one line has been read ahead and nobody has used it. Without
            // handing it back, a section header right behind a full section would be lost.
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
