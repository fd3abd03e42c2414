// libFuzzer target of the cloud answer decoder: any bytes as the answer file, decoded in a
// temporary module root whose file-backed raw store holds the fuzz key in every key record,
// against a recording worker. The decoder must stay inside its buffers, answer 0 or -2, call
// the worker's slots no more often than the answer's packets allow, and leave no working file behind it.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "channels/cloud_answer.h"
#include "common/prov_flags.h"
#include "inventory/raw_store/raw_store.h"
#include "platform/holders.h"
#include "platform/nslog.h"
#include "tests/support/fuzz_root.h"
#include "tests/support/korap_reference.h"
#include "tests/support/recording_worker.h"

namespace {

const std::string& Root() {
    static const std::string root = [] {
        const std::string host =
            tiro_test::MakeFuzzModuleRoot("cloud_answer_fuzz", {"/fs/images/tiro_cache", "/dev", "/tmp"});
        NsLogEnableAll(false);
        // The raw store: a sparse device with the fuzz key in every key record.
        const plat::Fd device(open((host + "/dev/hd0").c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644));
        if (!device || ftruncate(device.get(), 2LL * 1024 * 1024) != 0) abort();
        for (uint32_t r = DPS_REC_KEY_FIRST; r <= DPS_REC_KEY_LAST; ++r) {
            if (DPS_WriteRecord(r, tiro_test::kKorapFuzzKey.data(), DPS_KEY_SIZE) != 0) abort();
        }
        return host;
    }();
    return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& root = Root();
    const std::string answer = root + "/fs/images/tiro_cache/ODL";
    plat::FilePtr fp(fopen(answer.c_str(), "wb"));
    if (!fp) return 0;
    fwrite(data, 1, size, fp.get());
    fp.reset();

    tiro_test::RecordingWorker worker;
    const int32_t result = Base64_Decode_ODL(&worker, "/fs/images/tiro_cache/ODL");
    if (result != 0 && result != -2) abort();
    const long packets = std::count(data, data + size, static_cast<uint8_t>(',')) + 1;
    // A notice re-posts at most once per entry (255), any other packet at most once; "no update"
    // comes at most once per packet and once at the end.
    if (worker.headers > packets || worker.reposts > 255 * packets || worker.noUpdates > packets + 1) abort();
    for (const char* left : {"/fs/images/tiro_cache/decoded", "/fs/images/tiro_cache/Decoded_ODL_bk.xml",
                             "/fs/images/tiro_cache/CU_BOM_tmp.lst"}) {
        if (access((root + left).c_str(), F_OK) == 0) abort();
    }
    // Each input starts from the same ids, so a notice cannot walk them to the end.
    TIRO_SetKoraPIDs(false, {TIRO_KORAP_DEFAULT_MODULE_ID, TIRO_KORAP_DEFAULT_SERVER_ID});
    TIRO_SetKoraPIDs(true, {TIRO_KORAP_DEFAULT_MODULE_ID, TIRO_KORAP_DEFAULT_SERVER_ID});
    return 0;
}
