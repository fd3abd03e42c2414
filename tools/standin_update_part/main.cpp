// Stand-in of "/sbin/update_part": "update_part PARTITION IMAGE" writes the image's bytes onto the
// partition image file from its start, the file keeping its size. Exits 0 when written; 1 for a
// wrong call, a missing file, an image larger than the partition or a failed write. It never
// touches a partition of the host; the call and its result go to the call log.
#include <string>

#include "tools/standins/standins.h"

namespace {

const char* const kName = "update_part";

int Finish(int status) {
    standin::LogResult(kName, std::to_string(status));
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    standin::LogCall(argc, argv);
    standin::PauseIfAsked(kName);
    if (argc != 3 || standin::FailThisCall(kName)) return Finish(1);
    return Finish(standin::WriteOnto(argv[2], argv[1], true) ? 0 : 1);
}
