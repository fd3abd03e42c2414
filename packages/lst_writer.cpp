/*
 * Turns sections already held in the list object into a second-phase list on flash, and moves
 * processed lists aside. TIRO_SetTransactionOption sets the transaction flag and hands over to
 * TIRO_CreateLSTFile, which writes a temporary file, fills the transaction record, may copy the
 * source list to its old name, and renames the temporary file into place before the session
 * records are written out. Failures after the temporary file has been written go through Fail,
 * which removes it. TIRO_Rename_Lst stands apart and uses neither the list object nor the records.
 */
#include "packages/lst_writer.h"

#include <cstdio>
#include <cstring>

#include "common/file_utils.h"
#include "common/persist.h"
#include "install/base/installer.h"
#include "platform/files.h"
#include "platform/holders.h"
#include "platform/nslog.h"

namespace {

const unsigned kZoneTrace = 50;
const unsigned kZoneInfo = 29;
const unsigned kZoneError = 31;

const char* const kTransSuffix = ".trans";
const char* const kTempSuffix = ".temp";
const char* const kOldSuffix = ".old";
const int kMaxOldNumber = 50;

// Prefers the object held by the installer and falls back to InstallerData::instance(), so callers
// need no null test of their own.
InstallerData& Data() {
    InstallerData* data = TIRO_Installer::get_dataObj();
    return data != nullptr ? *data : InstallerData::instance();
}

// Bounded copy into a persisted text field: always terminated, cut to size - 1 characters.
template <size_t N>
void SetText(char (&field)[N], const std::string& text) {
    // Zeroing the field first supplies the terminator, since strncpy adds none when the text fills
    // all N - 1 characters. With N = 8, "install.lst" is stored as "install".
    memset(field, 0, N);
    strncpy(field, text.c_str(), N - 1);
}

// The options in their written order and form; Include and Transaction belong to the
// two-section form only.
struct WrittenOption {
    Lst_Options option;
    const char* text;
    bool twoSectionsOnly;
};
const WrittenOption kWrittenOptions[] = {
    {LST_OPT_SilentInstall, "SilentInstall ,", false},
    {LST_OPT_AutoInstall, "AutoInstall , ", false},
    {LST_OPT_Delay, "Delay , ", false},
    {LST_OPT_RenameLst, "RenameLst , ", false},
    {LST_OPT_Include, "Include , ", true},
    {LST_OPT_Transaction, "Transaction , ", true},
};

// One section in the written form; false when the stream reports a write error.
bool WriteSection(FILE* fp, const TIRO_Section_tag& section, bool twoSections) {
    fprintf(fp, "\n%s\n", section.Name.c_str());
    int32_t count = section.Entry_count;
    // The count is brought into the range 0 to TIRO_LST_MAX_ENTRIES before it bounds the loop,
    // because it indexes Item and Open.
    if (count < 0) count = 0;
    if (count > static_cast<int32_t>(TIRO_LST_MAX_ENTRIES)) count = TIRO_LST_MAX_ENTRIES;
    // Numbers in the file start at 1 and the arrays at 0, so Item[0] is written as "Item1 = ..."
    // and Open[0] as "Open1 = ...".
    for (int32_t n = 1; n <= count; ++n) {
        TIRO_LOG(kZoneInfo, "Writing item %d %s", static_cast<int>(n), section.Item[n - 1].c_str());
        fprintf(fp, "%s%d = %s\n", "Item", static_cast<int>(n), section.Item[n - 1].c_str());
        TIRO_LOG(kZoneInfo, "Writing open %d %s", static_cast<int>(n), section.Open[n - 1].c_str());
        fprintf(fp, "%s%d = %s\n", "Open", static_cast<int>(n), section.Open[n - 1].c_str());
    }
    TIRO_LOG(kZoneInfo, "Writing options");
    fprintf(fp, "%s = ", "Options");
    for (const WrittenOption& w : kWrittenOptions) {
        // A section written alone loses Include and Transaction even when they are set:
        // SilentInstall with Include gives just "Options = SilentInstall ,".
        if ((twoSections || !w.twoSectionsOnly) && section.has_option(w.option)) fputs(w.text, fp);
    }
    // The stream's error mark stays set once a write has failed, so this one test covers the
    // prints above. Data still buffered is only tested when the caller closes the file.
    return ferror(fp) == 0;
}

// Whether the record exists now (the session records are never released once created).
bool RecordExists(int32_t index) {
    // The lock ends with this function, so code that goes on to use the record takes it again and
    // repeats the Exists test.
    TIRO_PersistLock lock(index);
    return lock.Exists();
}

// Common exit once the temporary file has been written: removes it and yields the -2 that the
// caller returns.
int32_t Fail(const std::string& temp) {
    TIRO_RemoveFile(temp.c_str());
    TIRO_LOG(kZoneInfo, "DOZOZO:: Error Occurred during creation of .trans file");
    TIRO_LOG(kZoneTrace, "-");
    return -2;
}

}  // namespace

int32_t TIRO_SetTransactionOption(TIRO_Lst& list, TIRO_Installer* installer, uint32_t& type,
                                  std::string& lstPath) {
    TIRO_LOG(kZoneTrace, "+");
    // Must come before the list is written, because TIRO_CreateLSTFile copies this flag into the
    // transaction session record.
    Data().set_transaction_flag(true);
    if (TIRO_CreateLSTFile(list, installer, type, lstPath) != 0) {
        TIRO_LOG(kZoneError, "Error in Creating the LST File");
        TIRO_LOG(kZoneTrace, "-");
        return -2;
    }
    TIRO_LOG(kZoneInfo, "Success in creating the LST File");
    TIRO_LOG(kZoneTrace, "-");
    return 0;
}

int32_t TIRO_CreateLSTFile(TIRO_Lst& list, TIRO_Installer* /*installer*/, uint32_t& type, std::string& lstPath) {
    TIRO_LOG(kZoneTrace, "+");
    InstallerData& data = Data();
    // Both names are fixed here from the path as passed in. For "install.lst" they are
    // "install.lst.trans" and "install.lst.trans.temp", even if lstPath becomes "install.lst.old"
    // further down.
    const std::string finalPath = lstPath + kTransSuffix;
    const std::string temp = finalPath + kTempSuffix;

    const uint32_t allType = LST_ALL;
    TIRO_Section_tag* first = list.get_ObjSection_value(type);
    TIRO_Section_tag* second = nullptr;
    // Just Build_No can bring in a second section; a call with type ALL writes the ALL section by
    // itself.
    if (type == LST_Build_No && list.get_ObjSection_value(allType) != nullptr) {
        second = list.get_ObjSection_value(allType);
        TIRO_LOG(kZoneInfo, "Loop cnt is 2");
    } else {
        TIRO_LOG(kZoneInfo, "Loop cnt is 1");
    }
    if (first == nullptr) {
        TIRO_LOG(kZoneError, "Section of type %u is not present", static_cast<unsigned>(type));
        TIRO_LOG(kZoneTrace, "-");
        return -2;
    }
    const bool twoSections = second != nullptr;

    {
        plat::FilePtr fp = plat::FOpen(temp, "w");
        if (!fp) {
            TIRO_LOG(kZoneError, "Unable to open LST File %s ..", temp.c_str());
            TIRO_LOG(kZoneTrace, "-");
            return -2;
        }
        TIRO_LOG(kZoneInfo, "%s", first->Name.c_str());
        bool written = WriteSection(fp.get(), *first, twoSections);
        if (twoSections) {
            TIRO_LOG(kZoneInfo, "Handling Multiple Transaction");
            TIRO_LOG(kZoneInfo, "%s", second->Name.c_str());
            // WriteSection stands left of && so that the second section is attempted even after a
            // failed first one, while the earlier failure is kept.
            written = WriteSection(fp.get(), *second, twoSections) && written;
        }
        // A list cut short by a full flash must not become the second phase.
        if (plat::CloseFile(fp) != 0 || !written) {
            TIRO_LOG(kZoneError, "Error in writing LST File %s", temp.c_str());
            return Fail(temp);
        }
    }

    // Tested before the list is copied, so a missing record leaves the source list and the
    // caller's lstPath unchanged.
    if (!RecordExists(PERSIST_TRANSACTION_SESSION) || !RecordExists(PERSIST_INSTALL_SESSION)) {
        TIRO_LOG(kZoneError, "Session records are not created, transaction cannot be saved");
        return Fail(temp);
    }
    std::string cachedName;
    {
        TIRO_PersistLock lock(PERSIST_TRANSACTION_SESSION);
        if (lock.Exists()) {
            ObjTrans_session->Transaction_flag = data.get_transaction_flag() ? 1 : 0;
            ObjTrans_session->Trans_Install_flag = 0;
            ObjTrans_session->update_mode = static_cast<uint32_t>(data.get_UpdateMode_type());
            // Provisional name: it is replaced by oldPath below when the list's old name is taken
            // over.
            SetText(ObjTrans_session->lst_file_name, data.Trans_lst_name);
            TIRO_LOG(kZoneInfo, "Transaction Flag %d", ObjTrans_session->Transaction_flag);
            TIRO_LOG(kZoneInfo, "LST Filename ImmPersist %s", ObjTrans_session->lst_file_name);
            cachedName = ObjTrans_session->lst_file_name;
        }
    }

    // A lone section in a list of another type skips this block, leaving lstPath and the install
    // session directive as they were.
    if (list.get_Section_version_value() == LST_ImageVersion || twoSections) {
        if (TIRO_IsFilePresent(lstPath.c_str()) != FWK_SUCCESS) {
            TIRO_LOG(kZoneInfo, "%s file not present", lstPath.c_str());
            return Fail(temp);
        }
        // The suffix may stand anywhere in the path, so "install.lst.old3" also counts as a kept
        // copy and is used under its own name.
        const bool alreadyOld = lstPath.find(kOldSuffix) != std::string::npos;
        const std::string oldPath = alreadyOld ? lstPath : lstPath + kOldSuffix;
        TIRO_LOG(kZoneInfo, "LST Filename in Cache %s", cachedName.c_str());
        if (alreadyOld) {
            // Copying the list onto itself would destroy it: it already is the kept copy.
            TIRO_LOG(kZoneInfo, "%s is already the copy of the list, not copied", lstPath.c_str());
        } else if (TIRO_CopyFile(lstPath.c_str(), oldPath.c_str()) != FWK_SUCCESS) {
            TIRO_LOG(kZoneError, "Error: failed to copy from %s to %s", lstPath.c_str(), oldPath.c_str());
            return Fail(temp);
        } else {
            TIRO_LOG(kZoneInfo, "Copied file from %s to %s", lstPath.c_str(), oldPath.c_str());
        }
        lstPath = oldPath;
        {
            TIRO_PersistLock lock(PERSIST_TRANSACTION_SESSION);
            if (lock.Exists()) SetText(ObjTrans_session->lst_file_name, oldPath);
        }
        TIRO_SetInstallSessionDirective(oldPath);
    }

    // Renaming this late means the ".trans" name appears only after the file was closed without
    // error and the copy, where needed, was made.
    if (TIRO_RenameFile(temp.c_str(), finalPath.c_str()) != FWK_SUCCESS) {
        return Fail(temp);
    }
    // The records are written out after the rename, so a failure in the steps above leaves this
    // call's transaction unpublished.
    TIRO_Write_ImmPersist(PERSIST_TRANSACTION_SESSION);
    TIRO_Write_ImmPersist(PERSIST_INSTALL_SESSION);
    TIRO_LOG(kZoneInfo, "Transaction Session is saved");
    TIRO_LOG(kZoneTrace, "-");
    return 0;
}

bool TIRO_Rename_Lst(const char* path) {
    TIRO_LOG(kZoneTrace, "+");
    if (path == nullptr || *path == '\0') {
        TIRO_LOG(52, "No LST file to rename");
        TIRO_LOG(kZoneTrace, "-");
        return false;
    }
    const std::string base = std::string(path) + kOldSuffix;
    std::string target = base;
    // Stops at the first free name: with ".old" and ".old1" present, n = 2 yields ".old2". If the
    // last round, n = 49, finds its name taken as well, the target becomes ".old50" without a
    // further test.
    for (int n = 0; n < kMaxOldNumber; ++n) {
        target = n == 0 ? base : base + std::to_string(n);
        if (!plat::Exists(target)) break;
        if (n == kMaxOldNumber - 1) target = base + std::to_string(kMaxOldNumber);
    }
    if (TIRO_RenameFile(path, target.c_str()) != FWK_SUCCESS) {
        TIRO_LOG(52, "Error in Renaming the LST file from %s to %s", path, target.c_str());
        TIRO_LOG(kZoneTrace, "-");
        return false;
    }
    TIRO_LOG(51, "LST File is renamed as %s", target.c_str());
    TIRO_LOG(kZoneTrace, "-");
    return true;
}
