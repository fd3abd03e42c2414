// The scenario "diag_tester": the vehicle diagnostic service plays a diagnostic tester. It asks
// for the checksum of every component twice (the second round comes from the cache files the
// first one wrote), then for the versions, the application part number, the serial number and
// the installed part numbers, and writes new provisioning data whose CRC it asks for after.
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/tiro_messages.h"
#include "inventory/diag_client/diag_client.h"
#include "inventory/raw_store/raw_store.h"
#include "platform/crc32.h"
#include "platform/linux/sandbox.h"
#include "platform/mmcfg.h"
#include "tools/simulator/next_start.h"
#include "tools/simulator/peer_diag.h"
#include "tools/simulator/peer_power.h"

namespace sim {
namespace {

const int kStartMs = 15000;
const int kLogMs = 2000;
const size_t kPartNumberField = 24;
const char* const kEsn = "SIMU0042";  // the serial number in the module's raw provisioning store
// The application image's own version record (see the module): what 17, 19, 174 and 175 give.
const char* const kAppVersion = "14.0.1";
const char* const kAppPartNumber = "SIMU-14C000-AA";

// A data component with its image, the version file on its data partition and its installed
// record; types 6 and 7 share the map's record.
struct DataComponent {
    uint8_t type;
    const char* what;
    const char* typeText;
    const char* versionFile;
    const char* image;
    const char* partNumber;
    size_t size;
};
const DataComponent kComponents[] = {
    {2, "music-metadata data set", "Musicdata", "/fs/Voxa/musicdata/Version.inf", "/fs/images/musicdata.img",
     "SIMU-MD0001-AA", 40 * 1024 + 100},
    {4, "voice data", "Voice", "/fs/Voxa/Voxa/Version.inf", "/fs/images/voice.img", "SIMU-VC0001-AA", 24 * 1024},
    {5, "navigation voice data", "Nav_Voice", "/fs/Voxa/Nav_Data/Version.inf", "/fs/images/voice_nav.img",
     "SIMU-NV0001-AA", 16 * 1024 + 7},
    {6, "map data", "Map", "/fs/sd/MAP/Version.inf", "/fs/images/map.img", "SIMU-MP0001-AA", 64 * 1024},
    {7, "map extension data", "Map", "/fs/sd/MAP/Version.inf", "/fs/images/map_ext.img", "SIMU-MP0001-AA",
     8 * 1024 + 300},
};

// What a checksum request asks for and how its checksum comes about.
struct ChecksumCase {
    uint32_t command;  // 31 or 179
    uint8_t type;      // the first data byte of request 31
    std::string what;
    std::string source;  // module path of the image, "" for the partition library's checksums
    uint32_t expected;
};

uint32_t U32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

std::string TextOf(const DiagRoutineMessage& answer) {
    const char* s = reinterpret_cast<const char*>(answer.messageBuffer);
    return std::string(s, strnlen(s, answer.messageLength));
}

bool WriteImage(const std::string& modulePath, size_t size, uint8_t seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 7 + (i >> 9));
    return WriteModuleFile(modulePath, bytes);
}

// The data images with the version files of their partitions and their installed records, and
// the serial number in the raw store.
bool InstallDataComponents(Context& ctx) {
    ctx.Step("the module carries its data images, their version files and installed records, and its ESN");
    std::error_code ec;
    bool ok = true;
    for (const DataComponent& c : kComponents) {
        std::filesystem::create_directories(std::filesystem::path(plat::HostPath(c.versionFile)).parent_path(), ec);
        const std::string record = std::string("Orvo Part Number = ") + c.partNumber +
                                   "\nVersion Number = DATA_1.0\nType = " + c.typeText + "\n";
        ok = ok && WriteImage(c.image, c.size, c.type) && WriteModuleFile(c.versionFile, record) &&
             WriteModuleFile(std::string("/fs/rwdata/.Version/") + c.partNumber + "_Version.inf", record);
        Say(Format("   %s: %s, %zu bytes, part number %s", c.what, c.image, c.size, c.partNumber));
    }
    ok = ok && DPS_WriteRecord(DPS_REC_ESN, reinterpret_cast<const uint8_t*>(kEsn), DPS_ESN_SIZE) == 0;
    Say(Format("   ESN %s in record 9 of /dev/hd0", kEsn));
    return ctx.Expect(ok, "the data components and the ESN are written");
}

std::vector<ChecksumCase> ChecksumCases() {
    std::vector<ChecksumCase> cases;
    cases.push_back({TIRO_DIAG_PARTITION_CHECKSUM, 1, "boot loader (MLO)", "", mmc_get_mlo_checksum()});
    char active[128] = {};
    char passive[128] = {};
    mmc_get_active_part(active, passive, sizeof active);
    const uint32_t app = FileCrc32(plat::HostPath(active));
    for (const DataComponent& c : kComponents) {
        if (c.type == 4) cases.push_back({TIRO_DIAG_PARTITION_CHECKSUM, 3, "application partition", active, app});
        cases.push_back({TIRO_DIAG_PARTITION_CHECKSUM, c.type, c.what, c.image, FileCrc32(plat::HostPath(c.image))});
    }
    cases.push_back({TIRO_DIAG_PARTITION_CHECKSUM, 8, "operating-system image (IFS)", "", mmc_get_ifs_checksum()});
    cases.push_back({TIRO_DIAG_APP_PARTITION_CHECKSUM, 3, "active application partition", active, app});
    return cases;
}

// The daemon's line of a cache hit for the type.
std::string CacheHitLine(const ChecksumCase& c) {
    return Format("DOZOZO::CRC for partition type %u is 0x%x", static_cast<unsigned>(c.type),
                  static_cast<unsigned>(c.expected));
}

void PlayChecksumRound(Context& ctx, int round, uint8_t firstTransaction) {
    ctx.Step(round == 1 ? "diagnostic tester: the checksum of every component (31 for types 1 to 8, then 179)"
                        : "diagnostic tester: the same again, answered from the cache files");
    uint8_t transaction = firstTransaction;
    std::set<std::string> computed;  // in this round: 179 finds the entry that 31 for type 3 wrote
    for (const ChecksumCase& c : ChecksumCases()) {
        if (ctx.OutOfTime()) return;
        const bool typed = c.command == TIRO_DIAG_PARTITION_CHECKSUM;
        const DiagAsk ask = {c.command, transaction++, typed ? std::string(1, static_cast<char>(c.type)) : "",
                             typed ? Format("partition type %u (%s)", static_cast<unsigned>(c.type), c.what.c_str())
                                   : "(" + c.what + ")"};
        const size_t hits = ctx.DaemonLogCount(CacheHitLine(c));
        std::unique_ptr<DiagRoutineMessage> answer(new DiagRoutineMessage());
        if (!AskDiagService(ctx, ask, answer.get())) continue;
        const uint32_t got = U32(answer->messageBuffer);
        ctx.Expect(answer->statusCode == TIRO_DIAG_STATUS_POSITIVE && got == c.expected,
                   Format("type %u: positive, checksum 0x%08X", static_cast<unsigned>(c.type),
                          static_cast<unsigned>(c.expected)));
        if (c.source.empty()) {
            Say(Format("   %s: 0x%08X from the partition library, no cache", c.what.c_str(), static_cast<unsigned>(got)));
            continue;
        }
        if (round == 1 && computed.insert(c.source).second) {
            ctx.Expect(ctx.WaitForDaemonLog(Format("DOZOZO::CRC for %s is 0x%x", c.source.c_str(),
                                                   static_cast<unsigned>(c.expected)),
                                            ctx.Budget(kLogMs)),
                       "the daemon computed it over " + c.source);
            Say(Format("   %s: 0x%08X computed over %s", c.what.c_str(), static_cast<unsigned>(got), c.source.c_str()));
        } else {
            ctx.Expect(ctx.WaitForDaemonLog(CacheHitLine(c), ctx.Budget(kLogMs), hits + 1),
                       "the daemon log shows the cache hit \"" + CacheHitLine(c) + "\"");
            Say(Format("   %s: 0x%08X from the cache, daemon log: %s", c.what.c_str(), static_cast<unsigned>(got),
                       CacheHitLine(c).c_str()));
        }
    }
}

// One data request and its positive answer; the answer itself is printed by the peer.
bool AskPositive(Context& ctx, uint32_t command, uint8_t transaction, const std::string& what,
                 DiagRoutineMessage* answer, const std::string& data = "", const std::string& details = "") {
    if (ctx.OutOfTime()) return false;
    if (!AskDiagService(ctx, {command, transaction, data, details}, answer))
        return false;
    return ctx.Expect(answer->statusCode == TIRO_DIAG_STATUS_POSITIVE, what + ": a positive answer");
}

void PlayIdentity(Context& ctx) {
    ctx.Step("diagnostic tester: versions, part numbers and the serial number");
    std::unique_ptr<DiagRoutineMessage> a(new DiagRoutineMessage());
    const struct {
        uint32_t command;
        const char* what;
        const char* text;
    } texts[] = {
        {TIRO_DIAG_READ_EOL_VERSION, "EOL version", kAppVersion},
        {TIRO_DIAG_READ_IMAGE_VERSION, "image version", kAppVersion},
        {TIRO_DIAG_OS_VERSION_DATA, "DID FD02 operating-system version", kAppVersion},
        {TIRO_DIAG_CCPU_PART_NUMBER, "DID 8033 application part number", kAppPartNumber},
        {TIRO_DIAG_ECU_SERIAL_NUMBER, "DID F141 ECU serial number", kEsn},
    };
    uint8_t transaction = 0x70;
    for (const auto& t : texts) {
        if (AskPositive(ctx, t.command, transaction++, t.what, a.get())) {
            ctx.Expect(TextOf(*a) == t.text, Format("%s \"%s\"", t.what, t.text));
        }
    }
    std::set<std::string> installed;
    for (const DataComponent& c : kComponents) installed.insert(c.partNumber);
    for (const uint32_t command : {TIRO_DIAG_CONSUMER_PART_NUMBER_1, TIRO_DIAG_CONSUMER_PART_NUMBER_2}) {
        const bool first = command == TIRO_DIAG_CONSUMER_PART_NUMBER_1;
        if (!AskPositive(ctx, command, transaction++, first ? "part numbers 1 to 16" : "part numbers 17 to 32",
                         a.get())) {
            continue;
        }
        std::set<std::string> named;
        for (size_t at = 0; at + kPartNumberField <= a->messageLength; at += kPartNumberField) {
            const char* s = reinterpret_cast<const char*>(a->messageBuffer + at);
            const std::string part(s, strnlen(s, kPartNumberField));
            if (!part.empty()) named.insert(part);
        }
        ctx.Expect(named == (first ? installed : std::set<std::string>()),
                   first ? "the installed data components' part numbers" : "no further part numbers");
    }
}

void PlayProvisioningData(Context& ctx) {
    ctx.Step("diagnostic tester: new provisioning data (eight packet keys and the ESN), then their CRC");
    // Fresh keys for this run; they are never printed, by the simulator or by the daemon.
    std::random_device random;
    std::string block(DPS_PROV_BLOCK_SIZE - DPS_ESN_SIZE, '\0');
    for (char& c : block) c = static_cast<char>(random() & 0xFF);
    block += kEsn;
    const uint32_t crc = plat::Crc32Update(0xFFFFFFFFu, block.data(), block.size());
    std::unique_ptr<DiagRoutineMessage> a(new DiagRoutineMessage());
    if (!AskPositive(ctx, TIRO_DIAG_SET_PROVISION_DATA, 0x80, "provisioning data", a.get(), block,
                     Format("%zu bytes: eight packet keys and ESN %s (the keys are not shown)", block.size(), kEsn))) {
        return;
    }
    if (AskPositive(ctx, TIRO_DIAG_GET_PROVISION_CRC, 0x81, "provisioning-block CRC", a.get())) {
        ctx.Expect(U32(a->messageBuffer) == crc,
                   Format("the CRC of the 136 bytes just written, 0x%08X", static_cast<unsigned>(crc)));
        Say(Format("   the module's CRC 0x%08X is the tester's own over the data it wrote",
                   static_cast<unsigned>(U32(a->messageBuffer))));
    }
}

void Run(Context& ctx) {
    // The installed-version store is read at start: the first daemon is let go once it has
    // initialised, and the one started after it finds the records.
    if (!ctx.Expect(AwaitCurrentStateRequest(ctx, kStartMs), "CID_PM_GET_CURRENT_STATE_REQ from ZURIDIZ_ORA")) return;
    if (!InstallDataComponents(ctx)) return;
    Say("   the daemon is stopped and started again, so that its start reads the installed records");
    if (!ctx.Expect(StopDaemon(ctx.daemon(), 5000) >= 0, "the first daemon stopped on SIGTERM")) return;
    if (!RestartDaemon(ctx, "")) return;

    PlayChecksumRound(ctx, 1, 0x40);
    PlayChecksumRound(ctx, 2, 0x60);
    PlayIdentity(ctx);
    PlayProvisioningData(ctx);
}

const ScenarioRegistration kRegistration(
    "diag_tester",
    "a diagnostic tester asks for every partition checksum twice (the second round from the cache), the versions, "
    "part numbers and ESN, writes new provisioning data and reads their CRC",
    Run);

}  // namespace
}  // namespace sim
