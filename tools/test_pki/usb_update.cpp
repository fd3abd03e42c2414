/*
 * Builds a signed update stick on the host from a fixed table of three packages. For each one, the
 * files are written into a staging folder, hashed and measured there, described in a text record,
 * and the record is signed and packed together with them. The packages share one staging folder,
 * so they must be built one after another. A failed step throws through one check helper, and the
 * install list is written last, so a run that throws while packing leaves a stick without a list.
 */
#include "tools/test_pki/usb_update.h"

#include <sys/stat.h>

#include <fstream>
#include <random>
#include <stdexcept>
#include <vector>

#include "common/security.h"

namespace tiro_tools {
namespace {

void Need(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error("USB update stick: " + what);
}

void WriteText(const std::string& hostPath, const std::string& text) {
    std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
    out << text;
    // The flush brings buffered write errors out here; left to the stream's destructor, they would
    // go unnoticed.
    Need(static_cast<bool>(out.flush()), "cannot write " + hostPath);
}

// `bytes` random bytes, written in blocks.
void WriteRandom(const std::string& hostPath, uint64_t bytes, uint32_t seed) {
    std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
    std::mt19937_64 random(seed);
    std::vector<uint64_t> block(64 * 1024 / sizeof(uint64_t));
    // A failed write ends the loop early; the stream stays failed, so the check after the loop
    // throws.
    for (uint64_t left = bytes; left > 0 && out;) {
        for (uint64_t& w : block) w = random();
        // The last block is cut to what is left: 100000 bytes go out as 65536 and then 34464.
        const uint64_t n = left < block.size() * sizeof(uint64_t) ? left : block.size() * sizeof(uint64_t);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        left -= n;
    }
    Need(static_cast<bool>(out.flush()), "cannot write " + hostPath);
}

uint64_t SizeOf(const std::string& hostPath) {
    struct stat st {};
    Need(::stat(hostPath.c_str(), &st) == 0, "cannot stat " + hostPath);
    return static_cast<uint64_t>(st.st_size);
}

const char* const kPreScript =
    "#!/bin/sh\n"
    "# Leaves a mark that the utility ran, with the argument it was given (the stick's mount path),\n"
    "# beside itself: in the module's \"/tmp/\", where the utility is extracted and run.\n"
    "echo \"$1\" > \"$(dirname \"$0\")/utility_marker\"\n";

}  // namespace

uint64_t MakeSignedPackage(const SignedPackage& p, const std::string& stage, const std::string& archive,
                           const PkiIdentity& signer, uint32_t seed) {
    // The stage is made as one flat folder, so a file name with a subfolder in it would fail to
    // open.
    Need(RunTool("", {"rm", "-rf", stage}) && RunTool("", {"mkdir", "-p", stage}), "cannot make " + stage);
    std::string inf = "Orvo Part Number = " + p.partNumber + "\nVersion Number = V_1.0\nType = " + p.type +
                      "\nSave Location = " + p.saveLocation + "\n";
    if (!p.preScript.empty()) inf += "Pre-Script = " + p.preScript + "\n";
    if (!p.postScript.empty()) inf += "Post-Script = " + p.postScript + "\n";
    for (const auto& entry : p.entries) inf += entry.first + " = " + entry.second + "\n";
    std::vector<std::string> members{"Version.der"};
    for (size_t i = 0; i < p.files.size(); ++i) {
        const SignedPackage::File& f = p.files[i];
        const std::string path = stage + "/" + f.name;
        if (f.randomBytes > 0) {
            WriteRandom(path, f.randomBytes, seed + static_cast<uint32_t>(i));
        } else {
            WriteText(path, f.text);
        }
        // Hash and size are taken from the staged file itself, the same one that tar packs, so
        // record and content agree. An empty digest counts as failure.
        const std::string digest = TIRO_Calculate_Hash_Value(path.c_str());
        Need(!digest.empty(), "cannot hash " + path);
        // Numbering starts at 1: the application's second file gives "File2 = QNX-IFS" and "File2
        // Size = 262144".
        const std::string n = std::to_string(i + 1);
        inf += "File" + n + " = " + f.name + "\nFile" + n + " Hash Value = " + digest + "\nFile" + n +
               " Size = " + std::to_string(SizeOf(path)) + "\n";
        members.push_back(f.name);
    }
    // Version.inf is not among the members packed; its text travels inside Version.der.
    WriteText(stage + "/Version.inf", inf);
    Need(SignSmime(stage + "/Version.inf", stage + "/Version.der", signer), "cannot sign " + stage);
    // The signed record first, so that the record's extraction needs to read only the archive's
    // beginning.
    std::vector<std::string> tar{"tar", "-czf", archive, "-C", stage};
    // With -C the members are named relative to the stage, so no host path gets into the archive.
    tar.insert(tar.end(), members.begin(), members.end());
    Need(RunTool("", tar), "cannot pack " + archive);
    RunTool("", {"rm", "-rf", stage});
    return SizeOf(archive);
}

UsbUpdateStick MakeUsbUpdateStick(const std::string& stickFolder, const std::string& workFolder,
                                  const PkiIdentity& signer, uint64_t imageBytes) {
    struct Listed {
        const char* archive;
        SignedPackage package;
    };
    // The division rounds down, and an `imageBytes` below 4 gives 0, which selects the empty text
    // and so an empty "apps.tar.gz".
    const std::vector<Listed> packages = {
        {"application.tar.gz",
         {"SIMU-14C001-AB", "Application", "/fs/mp/", "", "", {},
          {{"apps.tar.gz", imageBytes / 4, ""}, {"QNX-IFS", 256 * 1024, ""}, {"MLO", 64 * 1024, ""}}}},
        {"voice.tar.gz", {"SIMU-14C002-AB", "Voice", "/fs/images/", "", "", {}, {{"voice_new.img", imageBytes, ""}}}},
        {"utility.tar.gz",
         {"SIMU-14C003-AB", "Utility", "/tmp/", "prescript.sh", "", {}, {{"prescript.sh", 0, kPreScript}}}},
    };
    // "Lumo" must exist before the first package, since tar does not create the archive's folder.
    Need(RunTool("", {"rm", "-rf", stickFolder}) && RunTool("", {"mkdir", "-p", stickFolder + "/Lumo", workFolder}),
         "cannot make " + stickFolder);
    UsbUpdateStick stick;
    std::string list = "[KORAGen3.0_ALL]\n";
    for (size_t i = 0; i < packages.size(); ++i) {
        const Listed& p = packages[i];
        UsbUpdatePackage made;
        made.listPath = std::string("Lumo/") + p.archive;
        made.type = p.package.type;
        made.partNumber = p.package.partNumber;
        // Each file adds its index to the package's seed: the application uses 17 to 19 and the
        // voice image 34, so no two random files share a seed.
        made.archiveBytes = MakeSignedPackage(p.package, workFolder + "/stage", stickFolder + "/" + made.listPath,
                                              signer, static_cast<uint32_t>(17 * (i + 1)));
        const std::string n = std::to_string(i + 1);
        list += "Item" + n + " = " + p.package.type + "\nOpen" + n + " = " + made.listPath + "\n";
        stick.packages.push_back(made);
    }
    WriteText(stickFolder + "/install.lst", list);
    return stick;
}

}  // namespace tiro_tools
