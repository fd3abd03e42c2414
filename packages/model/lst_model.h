// The package list (LST file) as the system holds it once read: the list object and its
// sections, one slot per section type. The reader (lst_reader.h) fills a list, the section
// selection (manifest_selection.h) picks one section and records its type, and the installation
// engine reads the selected section's package paths and options.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// Type of a section; the value is also the index of the section's slot in the list.
enum Lst_SectionType : uint32_t {
    LST_ImageVersion = 0,  // section line with two underscores
    LST_Build_No = 1,      // one underscore and three dots
    LST_Major_No = 2,      // one underscore, not three dots, no "ALL"
    LST_Minor_No = 3,      // one underscore, "ALL" and two dots
    LST_ALL = 4,           // "[KORAGen3.0_ALL" followed by ']' or ','
    LST_None = 5,          // no section selected
};

// Image type of an ImageVersion section, taken from its name.
enum Lst_ImageType : uint32_t {
    LST_DEVTEST = 0,
    LST_PRODTEST = 1,
    LST_PRODUCT = 2,
    LST_IMAGE_NOT_GIVEN = 3,
};

// Index of each option flag of a section.
enum Lst_Options : uint32_t {
    LST_OPT_AutoInstall = 0,
    LST_OPT_RenameLst = 1,
    LST_OPT_SilentInstall = 2,
    LST_OPT_Include = 3,
    LST_OPT_Delay = 4,
    LST_OPT_Transaction = 5,
    LST_OPT_COUNT = 6,
};

constexpr uint32_t TIRO_LST_MAX_ENTRIES = 10;  // entries per section
constexpr uint32_t TIRO_LST_SLOTS = 10;        // section slots of a list (5 to 9 stay empty)

// One section of a list. Entry k (1 to Entry_count) is formed by Item, Open, Key and IV at index
// k-1. Key and IV are kept as the list gives them and are never written to the log.
class TIRO_Section_tag {
public:
    TIRO_Section_tag();
    ~TIRO_Section_tag();
    TIRO_Section_tag(const TIRO_Section_tag&) = delete;
    TIRO_Section_tag& operator=(const TIRO_Section_tag&) = delete;

    bool has_option(Lst_Options option) const { return option < LST_OPT_COUNT && Option_flags[option] != 0; }

    std::string Name;          // whole section line, trailing white space removed
    std::string ESN;           // ESN parameter of the section line; empty: any module
    std::string VIN;           // VIN parameter; empty: any vehicle
    std::string Config_Name;   // name of the DE0 parameter
    std::string Config_Value;  // value of the DE0 parameter
    std::string Item[TIRO_LST_MAX_ENTRIES];
    std::string Open[TIRO_LST_MAX_ENTRIES];  // package path on the medium (or URL in a manifest)
    std::string Key[TIRO_LST_MAX_ENTRIES];
    std::string IV[TIRO_LST_MAX_ENTRIES];
    std::string Options;       // value of the Options line as read
    int32_t Item_counter;
    int32_t Entry_count;       // Open values taken, 0 to 10: the package count of the section
    int32_t Key_counter;
    int32_t IV_counter;
    uint8_t Option_flags[LST_OPT_COUNT];  // indexed by Lst_Options
    uint8_t Open1_flag;        // the section has an Open1 entry with a value
    uint8_t Malicious_flag;    // an Open value held a forbidden character or a ".." component
    uint8_t Image_path[TIRO_LST_MAX_ENTRIES];  // the entry's Open value contains "image"
    uint32_t Image_type;       // Lst_ImageType
};

// One parsed list. Owns its sections; callers only borrow them (get_ObjSection_value) and never
// keep them across a reset or a new read.
class TIRO_Lst {
public:
    TIRO_Lst();
    ~TIRO_Lst();
    TIRO_Lst(const TIRO_Lst&) = delete;
    TIRO_Lst& operator=(const TIRO_Lst&) = delete;

    uint8_t get_img_version_flag() const { return b_img_version; }
    uint8_t get_build_no_flag() const { return b_build_no; }
    uint8_t get_all_flag() const { return b_all; }
    uint32_t get_Section_version_value() const { return Section_version; }
    // The section of a slot, null when it is empty or the index is not a slot.
    TIRO_Section_tag* get_ObjSection_value(const uint32_t& index) const;

    void set_Section_version_value(const uint32_t& type);
    void set_img_version_flag(uint8_t value);
    void set_build_no_flag(uint8_t value);
    void set_all_flag(uint8_t value);
    // Stores a new empty section in the slot, destroying one already there (nothing for an
    // index outside the slots).
    void set_ObjSection_value(const uint32_t& index);

    // Back to the state of a new list (the two scratch counts excepted); destroys every section.
    void Reset_Lst_Sections();

    // The section whose entries are being read (or, after selection, the selected one).
    TIRO_Section_tag* current_section() const { return get_ObjSection_value(Section_version); }
    // Puts a fresh section of the given type in its slot (replacing and destroying an earlier
    // one) and returns it; null for a type that has no slot.
    TIRO_Section_tag* new_section(uint32_t type);

    uint32_t Underscore_count;  // scratch of the reader: '_' of the section line being classified
    uint32_t Dot_count;         // scratch of the reader: '.' of that line
    uint8_t Invalid_section;    // the last section line read was rejected
    uint8_t Malicious_flag;     // an Open value of a section of this list was malicious
    uint8_t b_img_version;
    uint8_t b_build_no;
    uint8_t b_major_no;
    uint8_t b_minor_no;
    uint8_t b_all;
    uint32_t Section_version;   // Lst_SectionType

private:
    std::unique_ptr<TIRO_Section_tag> ObjSection[TIRO_LST_SLOTS];
};
