// libFuzzer target of the package-list reader: the input becomes a list file under a temporary
// module root, is read, its section selected and its Include options applied.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "install/base/installer_data.h"
#include "packages/lst_include.h"
#include "packages/model/lst_model.h"
#include "packages/lst_reader.h"
#include "packages/manifest_selection.h"
#include "platform/nslog.h"
#include "tests/support/fuzz_root.h"

namespace {

// Feeds arbitrary bytes to the list reader and aborts, which libFuzzer reports as a crash, when a
// result or an entry count leaves its allowed range. The module root is made once per process and
// reused, with logging switched off for speed of the many runs, and each input overwrites the same
// list file.
const std::string& Root() {
    static const std::string root = [] {
        const std::string host = tiro_test::MakeFuzzModuleRoot("lst_reader_fuzz", {"/tmp"});
        NsLogEnableAll(false);
        return host;
    }();
    return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& root = Root();
    const std::string file = root + "/tmp/fuzz.lst";
    FILE* fp = fopen(file.c_str(), "wb");
    if (fp == nullptr) {
        return 0;
    }
    fwrite(data, 1, size, fp);
    fclose(fp);

    TIRO_Lst list;
    const int32_t result = TIRO_ParseAllSections(list, "/tmp/fuzz.lst");
    // These are the reader's possible outcomes: 0 for a list read, 2 for no usable start, 4 for a
    // malicious value with more lines after it, and 36 for an unreadable file or overlong line.
    if (result != 0 && result != 2 && result != 4 && result != 36) {
        abort();
    }
    for (uint32_t t = 0; t < TIRO_LST_SLOTS; ++t) {
        const TIRO_Section_tag* s = list.get_ObjSection_value(t);
        if (s != nullptr && (s->Entry_count < 0 || s->Entry_count > static_cast<int32_t>(TIRO_LST_MAX_ENTRIES))) {
            abort();
        }
    }
    // Includes and package paths work on the selected section, so they run only after a successful
    // selection.
    if (result == 0 && tiro_select_section(list) == 0) {
        std::string path = "/tmp/fuzz.lst";
        TIRO_SetIncludeOption(list, nullptr, path);
        const TIRO_Section_tag* s = list.current_section();
        if (s == nullptr || s->Entry_count > static_cast<int32_t>(TIRO_LST_MAX_ENTRIES)) {
            abort();
        }
        InstallerData paths;
        paths.set_Update_type(UPDATE_TYPE_USB);
        tiro_build_package_paths(paths, list, "/fs/usb0/");
    }
    return 0;
}
