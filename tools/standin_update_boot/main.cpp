// Stand-in of "update_boot": "update_boot -i IFS -m MLO" replaces the module's image file system
// "/dev/ifs.img" with IFS and its boot loader "/dev/mlo.img" with MLO, and prints its result as a
// decimal number, "0" when both are written. On failure it prints "1" and, when a file is
// missing, writes nothing. It exits 0 either way: the caller reads the printed value. The call and
// what it printed go to the call log.
#include <cstdio>
#include <string>

#include "platform/files.h"
#include "tools/standins/standins.h"

namespace {

const char* const kName = "update_boot";

bool Install(int argc, char** argv) {
    std::string ifs;
    std::string mlo;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "-i") {
            ifs = argv[i + 1];
        } else if (option == "-m") {
            mlo = argv[i + 1];
        } else {
            return false;
        }
    }
    if (argc % 2 == 0 || ifs.empty() || mlo.empty() || !plat::Exists(ifs) || !plat::Exists(mlo)) return false;
    return standin::WriteOnto(ifs, "/dev/ifs.img", false) && standin::WriteOnto(mlo, "/dev/mlo.img", false);
}

}  // namespace

int main(int argc, char** argv) {
    standin::LogCall(argc, argv);
    standin::PauseIfAsked(kName);
    const bool ok = !standin::FailThisCall(kName) && Install(argc, argv);
    std::string printed = ok ? "0\n" : "1\n";
    standin::PrintSetting(kName, &printed);
    std::fputs(printed.c_str(), stdout);
    std::fflush(stdout);
    // The result line shows what was printed, without its closing line feed.
    standin::LogResult(kName, !printed.empty() && printed.back() == '\n' ? printed.substr(0, printed.size() - 1) : printed);
    return 0;
}
