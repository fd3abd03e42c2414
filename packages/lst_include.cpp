/*
 * Folds the entries of other list sections into the selected one, or hands such a section over as
 * a second-phase list. TIRO_SetIncludeOption picks the sections by the type of the selected one
 * and sends each either through Merge to tiro_set_and_print_values, which appends within the same
 * TIRO_Lst, or to Transaction, which calls TIRO_SetTransactionOption. The selected section, named
 * by get_Section_version_value, must be set before the call, since both the choice and the append
 * read it from the list. The entry limit is checked before anything is copied.
 */
#include "packages/lst_include.h"

#include "common/tiro_result_codes.h"
#include "install/base/installer.h"
#include "platform/nslog.h"

namespace {

// Prefers the data object the installer holds and falls back to InstallerData::instance() while
// there is none, so callers need no null check.
InstallerData& Data() {
    InstallerData* data = TIRO_Installer::get_dataObj();
    return data != nullptr ? *data : InstallerData::instance();
}

// Transaction of the section of type t: refused while no update mode is set, otherwise written
// as a second-phase list. Never appends anything, so always -2.
int32_t Transaction(TIRO_Lst& list, TIRO_Installer* installer, uint32_t t, std::string& lstPath,
                    const char* refusal) {
    if (t == LST_Build_No) {
        TIRO_LOG(29, "Transaction option is set in Build Version Section");
    } else {
        TIRO_LOG(29, "Transaction option is set in ALL Version Section");
    }
    // Without an update mode no second list is written. A refusal, a success and a failed write
    // all return -2, so the difference shows in the log alone.
    if (Data().get_UpdateMode_type() == UPDATE_MODE_NONE) {
        TIRO_LOG(30, "%s", refusal);
        return -2;
    }
    if (TIRO_SetTransactionOption(list, installer, t, lstPath) == 0) {
        TIRO_LOG(29, "Transaction option is handled");
    } else {
        TIRO_LOG(31, "Error in handling the transaction option");
    }
    return -2;
}

// Takes the type by value because tiro_set_and_print_values wants a non-const reference, to which
// the caller's constants cannot bind.
int32_t Merge(TIRO_Lst& list, TIRO_Installer* installer, uint32_t t) {
    return tiro_set_and_print_values(list, installer, t);
}

}  // namespace

int32_t tiro_set_and_print_values(TIRO_Lst& list, TIRO_Installer* /*installer*/, uint32_t& type) {
    TIRO_LOG(50, "+");
    const uint32_t selected = list.get_Section_version_value();
    TIRO_Section_tag* s = list.get_ObjSection_value(selected);
    TIRO_Section_tag* x = list.get_ObjSection_value(type);
    // Including a section into itself must stop here: the loop below would raise the very
    // Entry_count it runs towards and not come to its end.
    if (s == nullptr || x == nullptr || s == x) {
        TIRO_LOG(50, "-");
        return -2;
    }
    TIRO_LOG(29, "%d", static_cast<int>(s->Entry_count));
    if (s->Entry_count + x->Entry_count > static_cast<int32_t>(TIRO_LST_MAX_ENTRIES)) {
        // A section holds ten packages; the excess would be lost or written past the tables.
        TIRO_LOG(31, "Include of section %s into %s gives more than %u entries, list refused",
                 x->Name.c_str(), s->Name.c_str(), TIRO_LST_MAX_ENTRIES);
        TIRO_LOG(50, "-");
        return TIRO_ERROR;
    }
    for (int32_t i = 0; i < x->Entry_count; ++i) {
        // Entry_count is both the next free slot and the number of entries. With 2 entries present
        // and 3 included, at runs 2, 3, 4 and the count ends at 5.
        const int32_t at = s->Entry_count;
        s->Item[at] = x->Item[i];
        TIRO_LOG(29, "%d Item Parameter %s", static_cast<int>(at), s->Item[at].c_str());
        s->Open[at] = x->Open[i];
        TIRO_LOG(29, "%d Open Parameter %s", static_cast<int>(at), s->Open[at].c_str());
        ++s->Entry_count;
    }
    // An unsafe path stays unsafe in the section that now carries it.
    if (x->Malicious_flag != 0) {
        s->Malicious_flag = 1;
    }
    TIRO_LOG(50, "-");
    return TIRO_OK;
}

// An ImageVersion selection looks at Build_No first and then at ALL, a Build_No selection looks at
// ALL only, and any other selected type returns -2 with the list untouched.
int32_t TIRO_SetIncludeOption(TIRO_Lst& list, TIRO_Installer* installer, std::string& lstPath) {
    TIRO_LOG(50, "+");
    const uint32_t t = list.get_Section_version_value();
    const uint32_t buildType = LST_Build_No;
    const uint32_t allType = LST_ALL;
    TIRO_Section_tag* b = list.get_ObjSection_value(buildType);
    TIRO_Section_tag* a = list.get_ObjSection_value(allType);
    auto include = [](const TIRO_Section_tag* s) { return s->has_option(LST_OPT_Include); };
    auto transaction = [](const TIRO_Section_tag* s) { return s->has_option(LST_OPT_Transaction); };
    int32_t result = -2;

    if (t == LST_ImageVersion) {
        TIRO_LOG(29, "The Section is of type Image Version");
        TIRO_LOG(29, "Check for Include option in Build Version and ALL Version");
        if (b != nullptr) {
            TIRO_LOG(29, "The Build Version Section exists");
            if (include(b) && !transaction(b)) {
                // Both sections go into the preferred one: refuse before appending either, so a
                // refused list is never left half merged.
                TIRO_Section_tag* s = list.get_ObjSection_value(t);
                // Merge checks one section at a time, which is not enough here: with 4 entries in
                // each of the three sections the first merge gives 8 and passes, the second would
                // give 12 and fail with Build_No already appended.
                if (s != nullptr && a != nullptr && include(a) && !transaction(a) &&
                    s->Entry_count + b->Entry_count + a->Entry_count > static_cast<int32_t>(TIRO_LST_MAX_ENTRIES)) {
                    TIRO_LOG(31, "Include of sections %s and %s into %s gives more than %u entries, list refused",
                             b->Name.c_str(), a->Name.c_str(), s->Name.c_str(), TIRO_LST_MAX_ENTRIES);
                    TIRO_LOG(50, "-");
                    return TIRO_ERROR;
                }
                result = Merge(list, installer, buildType);
                // ALL follows only after a successful Build_No merge, so a refusal is returned as
                // it is and not overwritten by a second result.
                if (result == TIRO_OK && a != nullptr) {
                    TIRO_LOG(29, "The ALL Version Section exists");
                    if (include(a) && !transaction(a)) {
                        result = Merge(list, installer, allType);
                    }
                }
            } else if (include(b)) {
                // Include together with Transaction: Build_No goes to the second phase and ALL is
                // not looked at.
                result = Transaction(list, installer, buildType, lstPath, "Invalid update Mode type!");
            } else if (a == nullptr) {
                TIRO_LOG(29, "Include option is not set in Build Version Section");
            } else {
                TIRO_LOG(29, "The ALL Version Section exists");
                if (include(a) && !transaction(a)) {
                    result = Merge(list, installer, allType);
                } else if (include(a)) {
                    result = Transaction(list, installer, allType, lstPath, "Invalid update mode!)");
                } else {
                    TIRO_LOG(29, "Include option is not set in All Version Section");
                }
            }
        } else if (a != nullptr) {
            TIRO_LOG(29, "The ALL Version Section exists");
            if (include(a) && !transaction(a)) {
                result = Merge(list, installer, allType);
            } else if (include(a)) {
                result = Transaction(list, installer, allType, lstPath, "Invalid update mode type!");
            } else {
                TIRO_LOG(29, "Include option is not set in All Version Section");
            }
        }
    } else if (t == LST_Build_No) {
        TIRO_LOG(29, "The Section is of type Build Version");
        TIRO_LOG(29, "Check for Include option in ALL Version");
        if (a != nullptr) {
            TIRO_LOG(29, "The ALL Version Section exists");
            if (include(a) && !transaction(a)) {
                result = Merge(list, installer, allType);
            } else if (include(a)) {
                result = Transaction(list, installer, allType, lstPath, "Invalid update mode type");
            } else {
                TIRO_LOG(29, "Include option is not set in All Version Section");
            }
        }
    }
    TIRO_LOG(50, "-");
    return result;
}
