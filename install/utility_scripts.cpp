#include "install/utility_scripts.h"

#include <fcntl.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "common/command_utils.h"
#include "common/file_utils.h"
#include "common/module_state.h"
#include "common/persist.h"
#include "common/tiro_result_codes.h"
#include "install/base/install_timer.h"
#include "install/base/installer.h"
#include "install/package_checks.h"
#include "install/package_ops.h"
#include "packages/hash_verify.h"
#include "packages/version_checks.h"
#include "packages/version_inf.h"
#include "platform/files.h"
#include "platform/io.h"
#include "platform/nslog.h"

namespace {

constexpr unsigned kZoneTrace = 11;
constexpr unsigned kZoneInfo = 29;
constexpr unsigned kZoneError = 31;

// Where utility packages are extracted and their scripts run.
const char* const kUtilityDir = "/tmp/";

enum ScriptKind { PRE_SCRIPT = 0, POST_SCRIPT = 1 };

InstallerData& Data() { return *TIRO_Installer::get_dataObj(); }

TIRO_VersionINF* RecordOf(int index) {
    if (index < 0 || index >= TIRO_MAX_PACKAGES) return nullptr;
    return Data().VersionINF[index];
}

// A program the system can start itself: a script that names its interpreter ("#!") or a
// compiled program. Anything else is a plain shell script, which the module's shell would have
// run when started through a command line.
bool StartsByItself(const std::string& path) {
    plat::Fd fd = plat::Open(path, O_RDONLY);
    if (!fd) return false;
    char head[4] = {};
    const ssize_t n = plat::ReadAll(fd.get(), head, sizeof head);
    if (n >= 2 && head[0] == '#' && head[1] == '!') return true;
    return n == 4 && std::memcmp(head, "\x7f" "ELF", 4) == 0;
}

// True when the name, joined to a folder, stays below it: not empty, not absolute, no ".."
// component.
bool StaysInFolder(const std::string& name) {
    if (name.empty() || name[0] == '/') return false;
    std::stringstream in(name);
    std::string part;
    while (std::getline(in, part, '/'))
        if (part == "..") return false;
    return true;
}

// Removes from "/tmp/" what this package's archive is to bring there (its listed files and its
// two scripts), so that a file left by an earlier package can neither pass this package's hash
// check nor run as its script when the extraction fails.
void RemoveStaleUtilityFiles(const TIRO_VersionINF& record) {
    std::vector<std::string> names;
    for (uint32_t i = 0; i < record.FileCount && i < static_cast<uint32_t>(TIRO_INF_MAX_FILES); ++i)
        names.push_back(record.FileName[i]);
    names.push_back(record.PreScript);
    names.push_back(record.PostScript);
    for (const std::string& name : names) {
        if (name.empty()) continue;
        if (!StaysInFolder(name)) {
            TIRO_LOG(kZoneError, "DOZOZO:: %s does not lie below %s, not removed", name.c_str(), kUtilityDir);
            continue;
        }
        const std::string path = std::string(kUtilityDir) + name;
        if (plat::Exists(path)) TIRO_Remove_Files(path.c_str());
    }
}

// Marks the utility at `index` as run in this installation and persistently, and removes its
// archive from the install cache.
void MarkUtilityDone(int index, bool removeArchive) {
    InstallerData& data = Data();
    data.Utility_flag = true;
    data.TimeRecord->status[index] = 1;
    {
        TIRO_PersistLock lock(PERSIST_SW_UPDATE);
        if (lock.Exists()) {
            Obj_PersistData->PostScript_flag[index] = 1;
            TIRO_Write_ImmPersist(PERSIST_SW_UPDATE);
        }
    }
    if (!removeArchive) return;
    const std::string name = data.get_packagename(index);
    if (TIRO_Remove_Files(data.get_copy_path(index).c_str()) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "DOZOZO:: Success in removing the %s utility from Cache", name.c_str());
    } else {
        TIRO_LOG(kZoneError, "DOZOZO:: Error in removing the %s utility from Cache", name.c_str());
    }
}

// The record of the entry when a script pass runs it: a "Utility" package ("PopUpUtility" ones
// are run by the installation loop) with the pass's script set. Null, the skip logged, otherwise.
const TIRO_VersionINF* UtilityWithScript(int index, int which) {
    const TIRO_VersionINF* record = RecordOf(index);
    if (record == nullptr || record->Type != "Utility") {
        TIRO_LOG(kZoneInfo, "Package is not of utility type");
        return nullptr;
    }
    if (which == PRE_SCRIPT) {
        TIRO_LOG(kZoneInfo, "Package is utility type");
        if (record->PreScriptSet == 0) {
            TIRO_LOG(kZoneInfo, "Pre Script is not set");
            return nullptr;
        }
        return record;
    }
    if (record->PostScriptSet == 0) {
        TIRO_LOG(kZoneInfo, "Postprocessing Script is not set");
        return nullptr;
    }
    TIRO_LOG(kZoneInfo, "Package is utility type");
    return record;
}

// True when the name is one of the record's listed files, whose hashes the installation checked
// before any script runs.
bool ListedInRecord(const TIRO_VersionINF& record, const std::string& name) {
    for (uint32_t i = 0; i < record.FileCount && i < static_cast<uint32_t>(TIRO_INF_MAX_FILES); ++i)
        if (record.FileName[i] == name) return true;
    return false;
}

void StorePackageTime(int index) {
    InstallerData::InstallTimeRecord& record = *Data().TimeRecord;
    StopTimer(record);
    record.install_time[index] = TIRO_Time_diff(record);
}

}  // namespace

int32_t ExecuteScript(TIRO_Installer* /*installer*/, const std::string& directory, int which, int index) {
    TIRO_LOG(kZoneTrace, "+");
    const TIRO_VersionINF* record = RecordOf(index);
    if (record == nullptr) {
        TIRO_LOG(kZoneError, "DOZOZO:: No version record for package %d", index);
        return SCRIPT_INSTALL_ERROR;
    }
    const bool utility = Is_UtilityType(record) != 0;
    const std::string& name = which == PRE_SCRIPT ? record->PreScript : record->PostScript;
    const std::string script = directory + name;

    int32_t result = SCRIPT_INSTALL_ERROR;
    // Only a script the package's signed record lists with its hash runs, and only from the
    // folder the package was extracted to.
    if (!StaysInFolder(name)) {
        TIRO_LOG(kZoneError, "DOZOZO:: Script %s does not lie below %s", name.c_str(), directory.c_str());
    } else if (!ListedInRecord(*record, name)) {
        TIRO_LOG(kZoneError, "DOZOZO:: Script %s is not among the verified files of the package", name.c_str());
    } else if (!plat::Exists(script)) {
        TIRO_LOG(kZoneError, "DOZOZO:: File is not present %s", script.c_str());
    } else if (TIRO_Chmod(script.c_str(), 0755) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "DOZOZO:: Change Permission error %s", script.c_str());
    } else {
        TIRO_LOG(kZoneInfo, "DOZOZO:: Changed Permission %s", script.c_str());
        // The mount path is one argument of its own, whatever it holds; no shell reads it.
        std::vector<std::string> argv;
        if (!StartsByItself(script)) argv.push_back("sh");
        argv.push_back(script);
        const std::string usbMount = TIRO_GetUsbMedium().mountPath;
        if (!usbMount.empty()) argv.push_back(usbMount);
        if (TIRO_ExecuteArgv(argv) != FWK_SUCCESS) {
            TIRO_LOG(kZoneError, "DOZOZO:: Error in executing the script %s", script.c_str());
        } else {
            TIRO_LOG(kZoneInfo, "DOZOZO:: Success in executing the script %s", script.c_str());
            result = TIRO_OK;
        }
    }
    // An application or image package's post-script is its last step: its extraction folder goes.
    if (!utility && which == POST_SCRIPT) {
        if (TIRO_ClearDir(directory.c_str()) == FWK_SUCCESS) {
            TIRO_LOG(kZoneInfo, "DOZOZO:: Success in clearing %s directory", directory.c_str());
        } else {
            TIRO_LOG(kZoneError, "DOZOZO:: Error in clearing %s directory", directory.c_str());
        }
    }
    TIRO_LOG(kZoneTrace, "-");
    return result;
}

int32_t TIRO_Process_Utility(TIRO_Installer* installer, int index, int which) {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_VersionINF* record = RecordOf(index);
    if (record == nullptr) {
        TIRO_LOG(kZoneError, "DOZOZO:: No version record for package %d", index);
        return TIRO_ERROR;
    }
    InstallerData& data = Data();
    const TIRO_Section_tag* section = data.get_lstObj_pointer()->current_section();
    const std::string sectionEsn = section != nullptr ? section->ESN : std::string();
    if (!sectionEsn.empty() && !record->ESN.empty() && sectionEsn != record->ESN) {
        TIRO_LOG(kZoneError, "ESN of the package does not match with ESN of Section defined in LST");
        return VER_ESN_MISMATCH;
    }
    TIRO_LOG(kZoneInfo, "ESN is same");

    const uint32_t compared = TIRO_CompareVersion_MPN(record, static_cast<uint32_t>(index));
    if (compared != 0) {
        TIRO_LOG(kZoneError, "DOZOZO:: Error:ESN/VIN/Date does not match or Save location does not exist");
        return static_cast<int32_t>(compared);
    }
    TIRO_LOG(kZoneInfo, "DOZOZO:: Success:Compare Version");

    const std::string archive = data.get_copy_path(index);
    const int32_t room = TIRO_CheckExtractionSpace(kUtilityDir, archive, record->TotalSize);
    if (room != TIRO_OK) return room;

    RemoveStaleUtilityFiles(*record);
    // Not checked: what did not come out of the archive fails the hash check below.
    if (TIRO_Untar_Files(installer, archive.c_str(), kUtilityDir) == TIRO_OK)
        TIRO_LOG(kZoneInfo, "DOZOZO:: Untaring of %s..is done", archive.c_str());

    if (Verify_HashValue(record, kUtilityDir) != 0) {
        TIRO_LOG(kZoneError, "DOZOZO:: Hash Values do not match");
        return SIGN_HASH_VALUE_MISMATCH;
    }
    TIRO_LOG(kZoneInfo, "DOZOZO:: Hash Values of all the files are verified");

    if (ExecuteScript(installer, kUtilityDir, which, index) != TIRO_OK) {
        TIRO_LOG(kZoneError, "DOZOZO:: error in executing pre/post script");
        return SCRIPT_INSTALL_ERROR;
    }
    TIRO_LOG(kZoneInfo, "DOZOZO:: success in executing pre/post script");
    TIRO_LOG(kZoneTrace, "-");
    return TIRO_OK;
}

namespace {

// The texts of a script pass.
struct ScriptPass {
    int which;
    const char* scriptIsSet;
    const char* succeeded;
    const char* failed;
};
const ScriptPass kPrePass = {PRE_SCRIPT, "Preprocessing script is set %s",
                             "DOZOZO:: Success in executing the preprocessing scripts",
                             "DOZOZO:: Error in executing the preprocessing scripts"};
const ScriptPass kPostPass = {POST_SCRIPT, "Postprocessing script is set %s",
                              "DOZOZO:: Success in executing the postprocessing scripts",
                              "DOZOZO:: Error in executing the postprocessing scripts"};

int32_t RunScriptPass(TIRO_Installer* installer, const ScriptPass& pass) {
    TIRO_LOG(kZoneTrace, "+");
    InstallerData& data = Data();
    int32_t result = TIRO_ERROR;  // a section without entries
    const int32_t count = TIRO_SectionPackageCount(data.get_lstObj_pointer()->current_section());
    for (int32_t i = 0; i < count; ++i) {
        const TIRO_VersionINF* record = UtilityWithScript(i, pass.which);
        if (record == nullptr) {
            result = TIRO_OK;
            continue;
        }
        StartTimer(*data.TimeRecord);
        TIRO_LOG(kZoneInfo, pass.scriptIsSet,
                 (pass.which == PRE_SCRIPT ? record->PreScript : record->PostScript).c_str());
        result = TIRO_Process_Utility(installer, i, pass.which);
        if (result != TIRO_OK) {
            TIRO_LOG(kZoneError, "%s", pass.failed);
        } else {
            TIRO_LOG(kZoneInfo, "%s", pass.succeeded);
            // A post-script of a utility whose pre-script did not run in this installation ends
            // the pass here.
            if (pass.which == POST_SCRIPT && data.TimeRecord->status[i] == 0 && record->PreScriptSet != 0) {
                TIRO_LOG(kZoneTrace, "-");
                return TIRO_OK;
            }
            // The archive goes after the utility's last script.
            MarkUtilityDone(i, pass.which == POST_SCRIPT || record->PostScriptSet == 0);
        }
        StorePackageTime(i);
    }
    TIRO_LOG(kZoneTrace, "-");
    return result;
}

}  // namespace

int32_t TIRO_PreProcessingScript_Utility(TIRO_Installer* installer) { return RunScriptPass(installer, kPrePass); }

int32_t TIRO_PostProcessingScript_Utility(TIRO_Installer* installer) { return RunScriptPass(installer, kPostPass); }
