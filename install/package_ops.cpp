#include "install/package_ops.h"

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/command_utils.h"
#include "common/file_utils.h"
#include "common/module_state.h"
#include "common/persist.h"
#include "common/security.h"
#include "common/tiro_result_codes.h"
#include "install/base/installer.h"
#include "inventory/diag_client/diag_client.h"
#include "packages/version_inf.h"
#include "platform/nslog.h"

namespace {

constexpr unsigned kZoneInfo = 29;
constexpr unsigned kZoneError = 31;

// ---- archive listing -------------------------------------------------------------------------
// The archive is listed as "tar --quoting-style=c --numeric-owner -P -tvzf": one line per member,
// its type the first character ('l' symbolic link, 'h' hard link), its name and (for a link) its
// target the last one or two C-quoted texts of the line. Names with blanks, quotes or line feeds
// stay one quoted text, so nothing in a name can pass for a separator; owner and group are shown
// as numbers, because tar prints their names unquoted and a crafted one could pose as a line.

struct Member {
    char type = '-';
    std::string name;
    std::string target;  // links only
};

// Decodes the C-quoted text between the quotes at `open` and `close`.
std::string Unquote(const std::string& line, size_t open, size_t close) {
    std::string out;
    for (size_t i = open + 1; i < close; ++i) {
        if (line[i] != '\\' || i + 1 >= close) {
            out += line[i];
            continue;
        }
        const char c = line[++i];
        switch (c) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'f': out += '\f'; break;
            case 'v': out += '\v'; break;
            case 'b': out += '\b'; break;
            case 'a': out += '\a'; break;
            default:
                if (c >= '0' && c <= '7') {
                    int value = c - '0';
                    for (int n = 0; n < 2 && i + 1 < close && line[i + 1] >= '0' && line[i + 1] <= '7'; ++n)
                        value = value * 8 + (line[++i] - '0');
                    out += static_cast<char>(value);
                } else {
                    out += c;  // \\ \" \? and the like
                }
        }
    }
    return out;
}

// The quoted text that ends with the quote at `close`: its opening quote is the first quote
// before it that no odd run of backslashes escapes. False when there is none.
bool QuotedEndingAt(const std::string& line, size_t close, size_t* open, std::string* text) {
    if (close == 0 || close >= line.size() || line[close] != '"') return false;
    for (size_t q = close; q-- > 0;) {
        if (line[q] != '"') continue;
        size_t slashes = 0;
        while (slashes < q && line[q - 1 - slashes] == '\\') ++slashes;
        if (slashes % 2 == 0) {
            *open = q;
            *text = Unquote(line, q, close);
            return true;
        }
    }
    return false;
}

bool ParseMember(const std::string& line, Member* member) {
    if (line.size() < 3) return false;
    member->type = line[0];
    size_t open = 0;
    std::string last;
    if (!QuotedEndingAt(line, line.size() - 1, &open, &last)) return false;
    if (member->type != 'l' && member->type != 'h') {
        member->name = last;
        return true;
    }
    member->target = last;
    const size_t close = open == 0 ? std::string::npos : line.rfind('"', open - 1);
    return close != std::string::npos && QuotedEndingAt(line, close, &open, &member->name);
}

// The components of a relative path without "" and "." ("./a//b/" gives {"a", "b"}).
std::vector<std::string> Components(const std::string& path) {
    std::vector<std::string> parts;
    std::stringstream in(path);
    std::string part;
    while (std::getline(in, part, '/'))
        if (!part.empty() && part != ".") parts.push_back(part);
    return parts;
}

std::string Join(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : "/") + p;
    return out;
}

// True when `target`, taken from the folder `base` (components below the extraction folder),
// stays inside the extraction folder. A ".." that would step back over a link member of the
// archive cannot be judged without following the link, so it counts as leaving.
bool StaysInside(std::vector<std::string> base, const std::string& target, const std::set<std::string>& links) {
    if (!target.empty() && target[0] == '/') return false;
    for (const std::string& part : Components(target)) {
        if (part != "..") {
            base.push_back(part);
            continue;
        }
        if (base.empty() || links.count(Join(base)) != 0) return false;
        base.pop_back();
    }
    return true;
}

// The member that makes the archive unsafe to extract into a folder; empty when there is none.
std::string UnsafeMember(const std::vector<Member>& members) {
    std::set<std::string> links;
    for (const Member& m : members)
        if (m.type == 'l') links.insert(Join(Components(m.name)));
    for (const Member& m : members) {
        if (!m.name.empty() && m.name[0] == '/') return m.name;
        std::vector<std::string> parts = Components(m.name);
        for (const std::string& part : parts)
            if (part == "..") return m.name;
        if (m.type == 'l') {
            if (!parts.empty()) parts.pop_back();  // a symbolic link's target is taken from its own folder
            if (!StaysInside(parts, m.target, links)) return m.name + " -> " + m.target;
        } else if (m.type == 'h') {
            // A hard link to a symbolic link is that link again under another name, in another
            // folder, where its target may lead out: such a member is refused.
            if (!StaysInside({}, m.target, links) || links.count(Join(Components(m.target))) != 0)
                return m.name + " link to " + m.target;
        }
    }
    return std::string();
}

// A member name as a log line can carry it: control bytes and backslashes escaped.
std::string Printable(const std::string& text) {
    std::string out;
    for (const unsigned char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\%03o", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Lists the archive; false when tar cannot list it or a line cannot be read.
bool ListArchive(const char* archive, std::vector<Member>* members) {
    std::string listing;
    // "-P": the names and link targets as stored, not as tar would shorten them on extraction.
    if (TIRO_ExecuteArgvOutput({"tar", "--quoting-style=c", "--numeric-owner", "-P", "-tvzf", archive}, listing) != FWK_SUCCESS)
        return false;
    std::stringstream in(listing);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        Member m;
        if (!ParseMember(line, &m)) return false;
        members->push_back(m);
    }
    return true;
}

InstallerData& Data() { return *TIRO_Installer::get_dataObj(); }

}  // namespace

bool TIRO_IsUnsafeMemberName(const std::string& name) {
    if (name.empty() || name[0] == '/' || name[0] == '-') return true;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        if (end - start == 2 && name.compare(start, 2, "..") == 0) return true;
        start = end + 1;
    }
    return false;
}

int TIRO_Untar_Files(TIRO_Installer* /*installer*/, const char* archive, const char* directory) {
    if (g_eCallActive.load() != 0) {
        TIRO_LOG(kZoneError, "DOZOZO:: eCall is activated, can't execute untar");
        return PKG_UNTAR_FAILURE;
    }
    if (archive == nullptr || directory == nullptr || TIRO_IsDirPresent(directory) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "Destination %s Directory for Untarring does not exist.", directory ? directory : "");
        return PKG_UNTAR_FAILURE;
    }
    std::vector<Member> members;
    if (!ListArchive(archive, &members)) {
        TIRO_LOG(kZoneError, "Error in listing %s", archive);
        TIRO_LOG(kZoneError, "Error in Untarring.");
        return PKG_UNTAR_FAILURE;
    }
    const std::string unsafe = UnsafeMember(members);
    if (!unsafe.empty()) {
        TIRO_LOG(kZoneError, "Member %s of %s leaves %s: nothing is extracted", Printable(unsafe).c_str(), archive,
                 directory);
        TIRO_LOG(kZoneError, "Error in Untarring.");
        return PKG_UNTAR_FAILURE;
    }
    if (TIRO_ExecuteArgv({"tar", "-xzf", archive, "-C", directory}) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "Error in Untarring.");
        return PKG_UNTAR_FAILURE;
    }
    TIRO_LOG(kZoneInfo, "Success in Untarring.");
    return TIRO_OK;
}

eFwkStatus TIRO_CopyLargeFile(const char* source, const char* destination) {
    if (source == nullptr || destination == nullptr) return FWK_FAILURE;
    const bool copied = g_Copy_Cache_NSFileCopier.copy(source, destination, 0);
    if (!copied) {
        TIRO_LOG(kZoneError, "Transferring contents from %s to %s unsuccessful using blocks.", source, destination);
    }
    g_Copy_Cache_NSFileCopier.cleanup();
    return copied ? FWK_SUCCESS : FWK_FAILURE;
}

int tiro_remove_InstalledPacks(TIRO_Installer* /*installer*/) {
    bool completed = false;
    {
        TIRO_PersistLock lock(PERSIST_INSTALL_SESSION);
        completed = lock.Exists() && ObjInstall_session->install_status_flag != 0;
    }
    if (!completed) return 0;
    TIRO_LOG(kZoneInfo, "Clearing the contents of %s", TIRO_INSTALL_CACHE);
    if (TIRO_RemovePackageArchives(TIRO_INSTALL_CACHE) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Removed contents of %s", TIRO_INSTALL_CACHE);
    } else {
        TIRO_LOG(kZoneError, "Unable to remove contents of %s", TIRO_INSTALL_CACHE);
    }
    return 0;
}

void UpdateDTCforUSBProv(TIRO_Installer* /*installer*/) {
    if (Data().get_UpdateMode_type() != UPDATE_MODE_USB_PROV) return;
    TIRO_SendDtcBitLogged(7, 1);
}

eFwkStatus TIRO_UtilityPkg_ClearCache() {
    InstallerData& data = Data();
    const TIRO_Section_tag* section = data.get_lstObj_pointer()->current_section();
    if (section == nullptr) return FWK_FAILURE;
    bool removed = false;
    const int32_t count = TIRO_SectionPackageCount(section);
    for (int32_t i = 0; i < count; ++i) {
        const TIRO_VersionINF* record = data.VersionINF[i];
        if (record == nullptr || (record->Type != "Utility" && record->Type != "PopUpUtility")) continue;
        if (TIRO_GetPackageMark(TIRO_PackageMark::PostScript, i) != 0) continue;
        const std::string name = data.get_packagename(i);
        TIRO_LOG(kZoneInfo, "USB removal: Utility %s was not installed/executing while USB removal", name.c_str());
        TIRO_LOG(kZoneInfo, "USB removal: Deleting Utility %s from cache", name.c_str());
        if (TIRO_Remove_Files(data.get_copy_path(i).c_str()) == FWK_SUCCESS) {
            TIRO_LOG(kZoneInfo, "USB removal: Success in removing the %s utility from Cache", name.c_str());
            removed = true;
        } else {
            TIRO_LOG(kZoneError, "USB removal: Error in removing the %s utility from Cache", name.c_str());
        }
    }
    return removed ? FWK_SUCCESS : FWK_FAILURE;
}

eFwkStatus TIRO_Decrypt_Pckg_Using_key_iv() {
    InstallerData& data = Data();
    const TIRO_Section_tag* section = data.get_lstObj_pointer()->current_section();
    const int32_t count = TIRO_SectionPackageCount(section);
    if (count == 0) return FWK_FAILURE;
    for (int32_t i = 0; i < count; ++i) {
        const std::string name = data.get_packagename(i);
        if (section->Key[i].empty() || section->IV[i].empty()) {
            TIRO_LOG(kZoneInfo, "Package %s does not contain key and iv. Not encrypted", name.c_str());
            continue;
        }
        const std::string encrypted = data.get_copy_path(i);
        if (encrypted.size() < 3) {
            TIRO_LOG(kZoneError, "Error in decryption of package %s", name.c_str());
            return FWK_FAILURE;
        }
        const std::string decrypted = encrypted.substr(0, encrypted.size() - 3) + "tar.gz";
        if (TIRO_Decrypt_Pckg(encrypted.c_str(), section->Key[i].c_str(), section->IV[i].c_str(), decrypted.c_str()) !=
            FWK_SUCCESS) {
            TIRO_LOG(kZoneError, "Error in decryption of package %s", name.c_str());
            return FWK_FAILURE;
        }
        data.set_copy_path(i, decrypted);
        TIRO_LOG(kZoneInfo, "Success in decryption of package %s. Installation of package %s will continue",
                 name.c_str(), name.c_str());
    }
    return FWK_SUCCESS;
}
