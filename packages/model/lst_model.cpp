/*
 * Keeps a parsed package list in memory as ten owned slots, indexed by section type, with presence
 * flags beside them and one selected type. A reader puts a section in with new_section(), and the
 * type set through set_Section_version_value() is what current_section() then resolves to a slot.
 * These are separate steps: creating a section changes neither the selected type nor the flags.
 * Replacing a section or resetting the list destroys it, so borrowed pointers end there.
 */
#include "packages/model/lst_model.h"

#include "platform/nslog.h"

// Image_type starts at LST_IMAGE_NOT_GIVEN because 0 already means LST_DEVTEST.
TIRO_Section_tag::TIRO_Section_tag()
    : Item_counter(0),
      Entry_count(0),
      Key_counter(0),
      IV_counter(0),
      Option_flags{},
      Open1_flag(0),
      Malicious_flag(0),
      Image_path{},
      Image_type(LST_IMAGE_NOT_GIVEN) {
    TIRO_LOG(50, "+");
    TIRO_LOG(50, "-");
}

TIRO_Section_tag::~TIRO_Section_tag() {
    TIRO_LOG(50, "+");
    TIRO_LOG(50, "-");
}

// Section_version starts at LST_None, since 0 would select LST_ImageVersion.
TIRO_Lst::TIRO_Lst()
    : Underscore_count(0),
      Dot_count(0),
      Invalid_section(0),
      Malicious_flag(0),
      b_img_version(0),
      b_build_no(0),
      b_major_no(0),
      b_minor_no(0),
      b_all(0),
      Section_version(LST_None) {
    TIRO_LOG(50, "+");
    TIRO_LOG(50, "-");
}

TIRO_Lst::~TIRO_Lst() {
    TIRO_LOG(50, "+");
    // Emptying the slots here puts the sections' own log lines between this destructor's "+" and
    // "-"; left to the member they would come after both.
    for (auto& slot : ObjSection) {
        slot.reset();
    }
    TIRO_LOG(50, "-");
}

TIRO_Section_tag* TIRO_Lst::get_ObjSection_value(const uint32_t& index) const {
    if (index >= TIRO_LST_SLOTS) {
        return nullptr;
    }
    return ObjSection[index].get();
}

void TIRO_Lst::set_Section_version_value(const uint32_t& type) {
    TIRO_LOG(11, "+");
    Section_version = type;
    TIRO_LOG(53, "Section_version flag is set to  %d", static_cast<int>(Section_version));
    TIRO_LOG(11, "-");
}

void TIRO_Lst::set_img_version_flag(uint8_t value) {
    TIRO_LOG(11, "+");
    b_img_version = value;
    TIRO_LOG(53, "b_img_version flag is set to %d", static_cast<int>(b_img_version));
    TIRO_LOG(11, "-");
}

void TIRO_Lst::set_build_no_flag(uint8_t value) {
    TIRO_LOG(11, "+");
    b_build_no = value;
    TIRO_LOG(53, "b_build_no flag is set to  %d", static_cast<int>(b_build_no));
    TIRO_LOG(11, "-");
}

void TIRO_Lst::set_all_flag(uint8_t value) {
    TIRO_LOG(11, "+");
    b_all = value;
    TIRO_LOG(53, "b_all flag is set to  %d", static_cast<int>(b_all));
    TIRO_LOG(11, "-");
}

void TIRO_Lst::set_ObjSection_value(const uint32_t& index) {
    TIRO_LOG(11, "+");
    TIRO_Section_tag* section = new_section(index);
    TIRO_LOG(53, "ObjSection value is set to %p", static_cast<void*>(section));
    TIRO_LOG(11, "-");
}

TIRO_Section_tag* TIRO_Lst::new_section(uint32_t type) {
    if (type >= TIRO_LST_SLOTS) {
        return nullptr;
    }
    // The new section is built before the assignment destroys the old one.
    ObjSection[type] = std::make_unique<TIRO_Section_tag>();
    return ObjSection[type].get();
}

void TIRO_Lst::Reset_Lst_Sections() {
    TIRO_LOG(50, "+");
    Invalid_section = 0;
    Malicious_flag = 0;
    b_img_version = 0;
    b_build_no = 0;
    b_major_no = 0;
    b_minor_no = 0;
    b_all = 0;
    Section_version = LST_None;
    for (auto& slot : ObjSection) {
        slot.reset();
    }
    TIRO_LOG(50, "-");
}
