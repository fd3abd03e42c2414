// A signed USB update stick, made the way a package builder makes one: three tar.gz packages,
// each beginning with a "Version.der" that the given signer signed (S/MIME, DER, the content
// inside) over a Version.inf listing the package's files with their SHA-256 hashes and sizes,
// and an "install.lst" naming them under "Lumo/":
//   1. "Lumo/application.tar.gz"  Type "Application", save location "/fs/mp/":
//                                  "apps.tar.gz", "QNX-IFS", "MLO"
//   2. "Lumo/voice.tar.gz"        Type "Voice", save location "/fs/images/": "voice_new.img"
//   3. "Lumo/utility.tar.gz"      Type "Utility", save location "/tmp/": "prescript.sh", the
//                                  pre-script, which writes its argument into "utility_marker"
//                                  beside itself (the module's "/tmp/utility_marker", where the
//                                  utility is extracted and run)
// The image and the application's file system hold random bytes (they do not compress), so that
// copying them takes long enough to be interrupted. Paths are host paths.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/test_pki/test_pki.h"

namespace tiro_tools {

// One signed package: its version record's entries and the files it carries (listed in the
// record in this order, with their SHA-256 hashes and sizes).
struct SignedPackage {
    struct File {
        std::string name;
        uint64_t randomBytes = 0;  // random content of that size; 0: `text`
        std::string text;
    };
    std::string partNumber;
    std::string type;
    std::string saveLocation;
    std::string preScript;   // "Pre-Script"; "" none
    std::string postScript;  // "Post-Script"; "" none
    std::vector<std::pair<std::string, std::string>> entries;  // further "key = value" lines ("VIN")
    std::vector<File> files;
};

// Stages the package in `stageFolder` (replaced, removed afterwards) and packs it into the tar.gz
// `archive`: "Version.der" (the record signed by `signer`) first, then the files. `seed` seeds
// random contents. Returns the archive's size; throws std::runtime_error when a step fails.
uint64_t MakeSignedPackage(const SignedPackage& package, const std::string& stageFolder,
                           const std::string& archive, const PkiIdentity& signer, uint32_t seed);

struct UsbUpdatePackage {
    std::string listPath;  // as the list names it ("Lumo/voice.tar.gz")
    std::string type;
    std::string partNumber;  // of its Version.inf record
    uint64_t archiveBytes = 0;
};

struct UsbUpdateStick {
    std::vector<UsbUpdatePackage> packages;  // in list order
};

// Makes the stick in `stickFolder` (created; what it held is replaced), staging the packages in
// `workFolder`. `imageBytes` is the size of the voice image; the application's file system is a
// quarter of it. Throws std::runtime_error when a file or a program fails.
UsbUpdateStick MakeUsbUpdateStick(const std::string& stickFolder, const std::string& workFolder,
                                  const PkiIdentity& signer, uint64_t imageBytes);

}  // namespace tiro_tools
