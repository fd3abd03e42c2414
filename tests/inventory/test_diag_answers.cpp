// The diagnostic service's data requests through the real handlers on a real dispatcher, with
// "VS_DiagService" played by the test: versions, part numbers, the serial number, the
// provisioning block on a file-backed flash device and its CRC, the provisioning trigger, and
// requests that cannot be read or come from another source.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "channels/wifi_client.h"
#include "common/config.h"
#include "common/persist.h"
#include "common/prov_flags.h"
#include "core/main_thread_tables.h"
#include "inventory/diag_answers.h"
#include "inventory/diag_client/diag_client.h"
#include "inventory/raw_store/raw_store.h"
#include "packages/version_store.h"
#include "tests/support/handler_dispatcher.h"
#include "tests/support/keyed_raw_store.h"
#include "tests/support/peer_queue.h"
#include "tests/support/sandbox.h"

namespace {

using tiro_test::main_thread::HandlerDispatcher;

// A request record as the service sends it: the header and `data`, nothing after them (the
// handler reads it into a zeroed record).
std::string Request(uint8_t transaction, const std::string& data = "") {
    DiagRoutineMessage header;
    // Header fields not set here are sent as zero.
    std::memset(&header, 0, sizeof header);
    header.transactionId = transaction;
    header.messageLength = static_cast<uint16_t>(data.size());
    // The record is cut where the message buffer begins and the data appended, so the payload is
    // only as long as its content. A 136-byte block gives a messageLength of 136 and exactly 136
    // bytes after the header.
    return std::string(reinterpret_cast<const char*>(&header), offsetof(DiagRoutineMessage, messageBuffer)) + data;
}

struct Answer {
    uint32_t command = 0;
    uint32_t id = 0;
    uint32_t status = 0;
    uint32_t transaction = 0;
    uint32_t length = 0;
    std::string data;  // the whole data area, so zeros after the length are seen
};

// `command` is the number of the queue message and `id` the field inside the record. They differ
// for answers sent as DIAG_ID_RESPONSE, where only `id` tells which request is meant.
Answer Decode(const tiro_test::PeerMessage& m) {
    Answer a;
    a.command = m.id;
    EXPECT_EQ(m.payload.size(), TIRO_DIAG_MSG_SIZE);
    // A payload of another size is not copied, since the copy below could run past its end. The
    // test has already failed, and the caller gets zeros besides the command.
    if (m.payload.size() != TIRO_DIAG_MSG_SIZE) return a;
    DiagRoutineMessage r;
    // Copied into a real record instead of cast in place, so the alignment of the payload does not
    // matter.
    std::memcpy(&r, m.payload.data(), sizeof r);
    a.id = r.id;
    a.status = r.statusCode;
    a.transaction = r.transactionId;
    a.length = r.messageLength;
    a.data.assign(reinterpret_cast<const char*>(r.messageBuffer), sizeof r.messageBuffer);
    return a;
}

std::string Zeros(size_t n) { return std::string(n, '\0'); }

// The handlers as the main thread attaches them, each with its result recorded.
std::vector<_FwkProtocolCallbackHandler> RecordedTable() {
    // The numbers are the request ids. Requests 174, 175 and 192 are answered under
    // DIAG_ID_RESPONSE, the others under their own number.
    return {{17, HandlerDispatcher::Recorded<TIRO_ReadEolVersion>},
            {19, HandlerDispatcher::Recorded<TIRO_ReadCCPUImageVersion>},
            {32, HandlerDispatcher::Recorded<TIRO_GetProvisionCRC>},
            {33, HandlerDispatcher::Recorded<TIRO_SetProvisionData>},
            {147, HandlerDispatcher::Recorded<TIRO_Provisioning_Event1_DiagnosticCB>},
            {149, HandlerDispatcher::Recorded<TIRO_EMBEDDED_CONSUMER_PART_NUMBER_1_DiagnosticCB>},
            {150, HandlerDispatcher::Recorded<TIRO_EMBEDDED_CONSUMER_PART_NUMBER_2_DiagnosticCB>},
            {174, HandlerDispatcher::Recorded<TIRO_OS_VERSION_DATA_DiagnosticCB>},
            {175, HandlerDispatcher::Recorded<TIRO_CCPU_PART_NUMBER_DiagnosticCB>},
            {192, HandlerDispatcher::Recorded<TIRO_ECU_SERIAL_NUMBER_DiagnosticCB>}};
}

// Each test prepares its inputs, the .inf files for versions and part numbers and the file-backed
// device for provisioning data, then sends a request through the dispatcher and reads the reply
// from `service`, the queue the handlers answer to.
class DiagAnswersTest : public ::testing::Test {
protected:
    void SetUp() override {
        sandbox.MakeDir("/fs/rwdata/.Version");
        // Reads the empty folder, so no component of an earlier test stays in the version store.
        // The two settings below are emptied for the same reason.
        TIRO_read_InfFiles();
        APP_MPN.Set("");
        APP_OS_VERSION.Set("");
        // Without the queue no answer could be received, and the tests that expect silence would
        // pass for the wrong reason.
        ASSERT_TRUE(service.ok());
    }
    void TearDown() override {
        tiro_test::Shell("rm -rf " + tiro_test::ShellQuote(sandbox.Host("/fs/rwdata/.Version")) + "/*");
        TIRO_read_InfFiles();  // leaves an empty store behind
    }

    // A 4 MiB flash device whose store holds `block` as records 1 to 9 and the given flag and
    // state bytes.
    void MakeStore(const std::string& block, uint8_t flag = 1, uint8_t state = 0) {
        // The keys given here are only a start: the next write puts `block` over records 1 to 9. A
        // failed ASSERT in this helper leaves the helper, not the test that called it.
        tiro_test::MakeKeyedRawStore(sandbox, [](uint32_t) { return std::array<uint8_t, 16>{}; });
        ASSERT_EQ(DPS_WriteRecord(DPS_REC_PROV_BLOCK, reinterpret_cast<const uint8_t*>(block.data()),
                                  static_cast<uint32_t>(block.size())),
                  0);
        ASSERT_EQ(TIRO_Set_ProvFlag(flag), FWK_SUCCESS);
        ASSERT_EQ(TIRO_Set_ProvState(state), FWK_SUCCESS);
    }
    // From here on reads and writes of records fail, which is how the tests play a missing device.
    // No error is raised if the file is already gone.
    void RemoveStore() { tiro_test::Shell("rm -f " + tiro_test::ShellQuote(sandbox.Host("/dev/hd0"))); }
    std::string Record(uint32_t index, uint32_t size) {
        std::string out(size, '\0');
        EXPECT_EQ(DPS_ReadRecord(index, reinterpret_cast<uint8_t*>(&out[0]), size), 0);
        return out;
    }
    // The file is named after the part number, so different components add up, while a second call
    // with the same number replaces the first. The folder is read again each time, because the
    // handlers answer from the store and not from the files.
    void Install(const std::string& mpn, const std::string& type, const std::string& version = "A_1.0") {
        sandbox.WriteFile("/fs/rwdata/.Version/" + mpn + "_Version.inf",
                          "Orvo Part Number = " + mpn + "\nVersion Number = " + version + "\nType = " + type + "\n");
        TIRO_read_InfFiles();
    }

    // Every answer the service got since the last call.
    std::vector<Answer> Answers() {
        std::vector<Answer> out;
        for (const tiro_test::PeerMessage& m : service.TakeQueued()) out.push_back(Decode(m));
        return out;
    }
    // The one answer a request got.
    Answer Only() {
        const std::vector<Answer> all = Answers();
        EXPECT_EQ(all.size(), 1u);
        // With no answer a default one is returned, whose status of 0 looks like success. The size
        // check above is what reports the missing answer.
        return all.empty() ? Answer() : all.front();
    }

    tiro_test::SandboxRoot sandbox;
    tiro_test::LogCapture log;
    tiro_test::PeerQueue service{TIRO_DIAG_SERVICE};
    // Held by pointer because the last test has to destroy it and build another with a different
    // table.
    std::unique_ptr<HandlerDispatcher> dispatcher{new HandlerDispatcher(RecordedTable(), {TIRO_DIAG_SERVICE})};
    // Must be declared after `dispatcher`, from which it is initialised. It refers to the first
    // dispatcher only, so it may not be used once the pointer has been reset.
    HandlerDispatcher& d = *dispatcher;
};

// Eight keys of distinctive text and an 8-character ESN: 136 bytes.
std::string ProvisioningBlock() {
    std::string block;
    // Fifteen characters and one digit make 16 bytes per key, so the keys take 8 * 16 = 128 bytes
    // and the serial number the last 8. The digit tells the keys apart: record r holds the one
    // ending in r - 1.
    for (int k = 0; k < 8; ++k) block += "SECRETKEYBYTES-" + std::to_string(k);
    return block + "ESN12345";
}

// Sends the same request with and without a store. The transaction ids differ, and the echoed id
// ties the answer to its own request.
TEST_F(DiagAnswersTest, TheSerialNumberIsAnsweredUnderTheIdResponseOnlyWhenTheStoreHoldsOne) {
    MakeStore(ProvisioningBlock());
    EXPECT_EQ(d.Call(TIRO_DIAG_SERVICE, 192, Request(0x5A)), 0);
    const Answer a = Only();
    EXPECT_EQ(a.command, static_cast<uint32_t>(DIAG_ID_RESPONSE));
    EXPECT_EQ(a.id, 192u);
    EXPECT_EQ(a.status, 0u);
    EXPECT_EQ(a.transaction, 0x5Au);
    EXPECT_EQ(a.length, 16u);
    // The serial number has 8 characters but the answer is 16 long, so the second half must be
    // zeros.
    EXPECT_EQ(a.data.substr(0, 16), "ESN12345" + Zeros(8));

    // Record 9 cannot be read: the service gets nothing.
    RemoveStore();
    // The call still returns 0, so the empty queue and the log line are the only signs of the
    // missing serial number.
    EXPECT_EQ(d.Call(TIRO_DIAG_SERVICE, 192, Request(0x5B)), 0);
    EXPECT_TRUE(Answers().empty());
    EXPECT_TRUE(log.Contains("Error : NO ESN value in DPS!!"));
}

TEST_F(DiagAnswersTest, NewProvisioningDataReplaceTheBlockAndTheCrcDescribesIt) {
    // The old block is all 'o', so any record the request failed to replace would stand out.
    MakeStore(std::string(136, 'o'));
    const std::string block = ProvisioningBlock();
    // The search for key bytes below must cover the request alone, not the preparation of the
    // store.
    log.Clear();
    EXPECT_EQ(d.Call(TIRO_DIAG_SERVICE, 33, Request(0x21, block)), 0);
    Answer a = Only();
    EXPECT_EQ(a.command, 33u);
    EXPECT_EQ(a.status, 0u);
    EXPECT_EQ(a.transaction, 0x21u);
    EXPECT_EQ(a.length, 0u);
    for (uint32_t r = DPS_REC_KEY_FIRST; r <= DPS_REC_KEY_LAST; ++r) {
        // Record r is bytes (r - 1) * 16 onwards: record 1 is bytes 0 to 15 and record 8 is bytes
        // 112 to 127. The serial number follows at 128.
        EXPECT_EQ(Record(r, DPS_KEY_SIZE), block.substr((r - 1) * 16, 16)) << "record " << r;
    }
    EXPECT_EQ(Record(DPS_REC_ESN, DPS_ESN_SIZE), "ESN12345");
    // The log tells of the request but holds no key byte, as text or as hexadecimal digits.
    EXPECT_TRUE(log.Contains("Provisioning Data got from Diag command are ==="));
    EXPECT_TRUE(log.Contains("Write Provision Data to DPS successful"));
    for (const auto& line : log.Lines()) {
        EXPECT_EQ(line.text.find("SECRETKEY"), std::string::npos) << line.text;
        // These byte values have no letters among their hexadecimal digits, so one search covers
        // upper and lower case.
        EXPECT_EQ(line.text.find("534543524554"), std::string::npos) << line.text;  // "SECRET"
    }

    // The CRC of what was stored: the common CRC-32 of the block, inverted, little-endian.
    EXPECT_EQ(d.Call(TIRO_DIAG_SERVICE, 32, Request(0x22)), 0);
    a = Only();
    EXPECT_EQ(a.command, 32u);
    EXPECT_EQ(a.status, 0u);
    EXPECT_EQ(a.transaction, 0x22u);
    EXPECT_EQ(a.length, 4u);
    // zlib's crc32 already inverts its result at the end, so the ~ here takes that last step back.
    // A plain crc32 value would not match the answer.
    const uint32_t crc = ~static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(block.data()), static_cast<uInt>(block.size())));
    // The expected bytes are taken in the order of the host, which is little-endian only when the
    // test runs on a little-endian machine.
    EXPECT_EQ(a.data.substr(0, 4), std::string(reinterpret_cast<const char*>(&crc), 4));
    EXPECT_EQ(a.data.substr(4, 8), Zeros(8));

    // Shorter data fill the block with zeros behind them.
    EXPECT_EQ(d.Call(TIRO_DIAG_SERVICE, 33, Request(0x23, block.substr(0, 20))), 0);
    EXPECT_EQ(Only().status, 0u);
    // Twenty bytes cover the first key and four bytes of the second. The other 116 must be zero,
    // so nothing of the earlier block survives, the serial number included.
    EXPECT_EQ(Record(DPS_REC_PROV_BLOCK, DPS_PROV_BLOCK_SIZE), block.substr(0, 20) + Zeros(116));
}

TEST_F(DiagAnswersTest, EmptyProvisioningDataAndAMissingStoreAreAnsweredNegatively) {
    MakeStore(ProvisioningBlock());
    const std::string device = sandbox.ReadFile("/dev/hd0");
    // A request without data is refused with status 128, yet the handler's own result is 0.
    // Comparing the whole device shows that nothing was written, not even zeros.
    EXPECT_EQ(d.Call(TIRO_DIAG_SERVICE, 33, Request(0x31)), 0);
    Answer a = Only();
    EXPECT_EQ(a.status, 128u);
    EXPECT_EQ(a.transaction, 0x31u);
    EXPECT_EQ(sandbox.ReadFile("/dev/hd0"), device);

    // No device: no CRC to report, so no positive answer with an invented one.
    RemoveStore();
    EXPECT_EQ(d.Call(TIRO_DIAG_SERVICE, 32, Request(0x32)), 0);
    a = Only();
    EXPECT_EQ(a.status, 128u);
    EXPECT_EQ(a.transaction, 0x32u);
    // A negative CRC answer keeps its length of 4 and carries zeros, so the length alone does not
    // tell success from failure.
    EXPECT_EQ(a.length, 4u);
    EXPECT_EQ(a.data.substr(0, 4), Zeros(4));
    EXPECT_EQ(d.Call(TIRO_DIAG_SERVICE, 33, Request(0x33, ProvisioningBlock())), 0);
    EXPECT_EQ(Only().status, 128u);
}

// Adds the state the trigger works on outside the store: the update record with its reboot budget,
// the configuration record, the registration flag and the provisioning entry. None of it belongs
// to the fixture, so it is set before each test and put back after it.
class ProvisioningTriggerTest : public DiagAnswersTest {
protected:
    void SetUp() override {
        DiagAnswersTest::SetUp();
        TIRO_CreatePersistData();
        TIRO_ReleaseConfig();
        g_bWifiClientRegistered = false;
        // The trigger starts provisioning through this entry; with none set it is refused, as a
        // later test shows.
        TIRO_SetProvisioningStarter(&TIRO_ProvisioningCB);
    }
    void TearDown() override {
        TIRO_SetProvisioningStarter(nullptr);
        g_bWifiClientRegistered = false;
        TIRO_ReleaseConfig();
        DiagAnswersTest::TearDown();
    }
    uint32_t RebootsLeft() {
        // The record is read under its lock, which is held until the value has been copied for the
        // return.
        TIRO_PersistLock lock(PERSIST_SW_UPDATE);
        return Obj_PersistData->prov_reboots_left;
    }
    void SetRebootsLeft(uint32_t value) {
        TIRO_PersistLock lock(PERSIST_SW_UPDATE);
        Obj_PersistData->prov_reboots_left = value;
    }
};

TEST_F(ProvisioningTriggerTest, AProvisionedModuleRefusesAndNothingChanges) {
    // Flag 7 and a budget of 2 are values that a started provisioning would change: the flag would
    // go to 0 and the budget to another number.
    MakeStore(ProvisioningBlock(), 7, 1);
    SetRebootsLeft(2);
    const std::string device = sandbox.ReadFile("/dev/hd0");
    EXPECT_EQ(d.Call(TIRO_DIAG_SERVICE, 147, Request(0x47)), 0);
    const Answer a = Only();
    EXPECT_EQ(a.command, 147u);
    EXPECT_EQ(a.status, 128u);
    EXPECT_EQ(a.transaction, 0x47u);
    EXPECT_EQ(a.length, 0u);
    // One comparison of the whole device covers the block, the flag and the state together.
    EXPECT_EQ(sandbox.ReadFile("/dev/hd0"), device);
    EXPECT_EQ(RebootsLeft(), 2u);
    EXPECT_FALSE(g_bWifiClientRegistered.load());
    EXPECT_TRUE(log.Contains("The module cannot be provisioned"));
}

TEST_F(ProvisioningTriggerTest, AnUnprovisionedModuleClearsTheFlagTakesTheRebootBudgetAndSubscribes) {
    // `reboots` is the budget expected afterwards: the configured retry count of 9, or 5 when
    // there is no configuration record.
    struct Case {
        const char* name;
        bool configured;
        uint32_t reboots;
    };
    for (const Case& c : {Case{"configured", true, 9}, Case{"no configuration record", false, 5}}) {
        SCOPED_TRACE(c.name);
        // The round before has cleared the flag, filled the budget and registered the client. All
        // of it is set back here, or the second round would pass on what the first left behind.
        MakeStore(ProvisioningBlock(), 1, 0);
        SetRebootsLeft(0);
        g_bWifiClientRegistered = false;
        TIRO_ReleaseConfig();
        // Only the first round creates a configuration; the release above keeps it out of the
        // second.
        if (c.configured) TIRO_CreateConfig()->prov_reboot_retry_count = 9;
        EXPECT_EQ(d.Call(TIRO_DIAG_SERVICE, 147, Request(0x48)), 0);
        const Answer a = Only();
        EXPECT_EQ(a.status, 0u);
        EXPECT_EQ(a.transaction, 0x48u);
        EXPECT_EQ(TIRO_Get_ProvFlag(), 0);
        EXPECT_EQ(RebootsLeft(), c.reboots);
        EXPECT_TRUE(g_bWifiClientRegistered.load());
    }
    EXPECT_TRUE(log.Contains("Connected to WiFi provisioning server [KORAPROV]"));

    // A flag that cannot be written stops the road before the budget is touched.
    RemoveStore();
    // 3 is neither the default of 5 nor 0, so any write to the budget would show.
    SetRebootsLeft(3);
    g_bWifiClientRegistered = false;
    EXPECT_EQ(d.Call(TIRO_DIAG_SERVICE, 147, Request(0x49)), 0);
    EXPECT_EQ(Only().status, 128u);
    EXPECT_EQ(RebootsLeft(), 3u);
    EXPECT_FALSE(g_bWifiClientRegistered.load());
}

// The road cannot be started without its entry: the trigger is refused, never acknowledged. With
// the update record released (shutdown) the road still starts, and the record is left alone.
TEST_F(ProvisioningTriggerTest, NoProvisioningEntryIsRefusedAndAReleasedRecordIsLeftAlone) {
    MakeStore(ProvisioningBlock(), 1, 0);
    TIRO_SetProvisioningStarter(nullptr);
    // Here the handler itself reports failure, unlike the refusals above, where the call returned
    // 0 and only the answer was negative.
    EXPECT_NE(d.Call(TIRO_DIAG_SERVICE, 147, Request(0x4A)), 0);
    Answer a = Only();
    EXPECT_EQ(a.status, 128u);
    EXPECT_EQ(a.transaction, 0x4Au);
    EXPECT_FALSE(g_bWifiClientRegistered.load());
    EXPECT_TRUE(log.Contains("Couldn't connect to WiFi provisioning server [KORAPROV]"));

    TIRO_SetProvisioningStarter(&TIRO_ProvisioningCB);
    // Set while the record still exists. A refill would give 5, since there is no configuration,
    // so 2 proves that the budget was left alone.
    SetRebootsLeft(2);
    TIRO_ReleasePersistData();
    EXPECT_EQ(d.Call(TIRO_DIAG_SERVICE, 147, Request(0x4B)), 0);
    a = Only();
    EXPECT_EQ(a.status, 0u);
    EXPECT_EQ(a.transaction, 0x4Bu);
    EXPECT_EQ(RebootsLeft(), 2u);
    EXPECT_TRUE(g_bWifiClientRegistered.load());
    TIRO_CreatePersistData();
}

// The application is installed along with three other components, so its absence from the page is
// a real result.
TEST_F(DiagAnswersTest, PartNumberPagesHoldTheInstalledComponentsOtherThanTheApplication) {
    Install("APP-1", "Application");
    Install("MAP-1", "Map");
    Install("VOICE-1", "Voice");
    Install("MUSIC-1", "Musicdata");
    EXPECT_EQ(d.Call(TIRO_DIAG_SERVICE, 149, Request(0x49)), 0);
    Answer a = Only();
    EXPECT_EQ(a.command, 149u);
    EXPECT_EQ(a.status, 0u);
    EXPECT_EQ(a.transaction, 0x49u);
    EXPECT_EQ(a.length, 384u);
    std::vector<std::string> fields;
    // The 384 bytes are 16 fields of 24, each padded with zeros.
    for (size_t i = 0; i < 16; ++i) fields.push_back(a.data.substr(i * 24, 24));
    std::vector<std::string> named(fields.begin(), fields.begin() + 3);
    // Sorted first, so the test does not depend on the order in which the store lists its
    // components.
    std::sort(named.begin(), named.end());
    EXPECT_EQ(named, (std::vector<std::string>{"MAP-1" + Zeros(19), "MUSIC-1" + Zeros(17), "VOICE-1" + Zeros(17)}));
    for (size_t i = 3; i < 16; ++i) EXPECT_EQ(fields[i], Zeros(24)) << "field " << i;

    EXPECT_EQ(d.Call(TIRO_DIAG_SERVICE, 150, Request(0x50)), 0);
    a = Only();
    EXPECT_EQ(a.command, 150u);
    EXPECT_EQ(a.status, 0u);
    EXPECT_EQ(a.length, 384u);
    // Three components fit on the first page, so the second is empty, yet it is answered
    // positively and at full length.
    EXPECT_EQ(a.data, Zeros(a.data.size()));
}

TEST_F(DiagAnswersTest, VersionTextsAreCutToTheirAnswersWithATerminatorWhereTheAnswerIsShorter) {
    const std::string version = "VERSION-TEXT-OF-24-CHARS";
    ASSERT_EQ(version.size(), 24u);
    // The file holds "A_" in front of the text, and the expected answers do not: the prefix is
    // dropped before the text is sent.
    Install("APP-7", "Application", "A_" + version);
    // The text has 24 characters. Requests 17 and 19 answer in 24 bytes, so they keep 23 and a
    // terminating zero; request 174 has 32 bytes and takes the whole text with 8 zeros behind it.
    const struct {
        uint32_t request, command;
        uint16_t length;
        std::string text;
    } cases[] = {
        {17, 17, 24, version.substr(0, 23)},
        {19, 19, 24, version.substr(0, 23)},
        {174, DIAG_ID_RESPONSE, 32, version},
        {175, DIAG_ID_RESPONSE, 24, "APP-7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(d.Call(TIRO_DIAG_SERVICE, c.request, Request(0x70)), 0);
        const Answer a = Only();
        EXPECT_EQ(a.command, c.command);
        EXPECT_EQ(a.id, c.request);
        EXPECT_EQ(a.status, 0u);
        EXPECT_EQ(a.transaction, 0x70u);
        EXPECT_EQ(a.length, c.length);
        // Checks text and padding in one go; for request 17 that is 23 characters and one zero.
        EXPECT_EQ(a.data.substr(0, c.length), c.text + Zeros(c.length - c.text.size()));
    }

    // No application record anywhere: 17 and 19 answer negatively with zeros, 174 and 175 not at
    // all.
    tiro_test::Shell("rm -f " + tiro_test::ShellQuote(sandbox.Host("/fs/rwdata/.Version")) + "/*");
    // The handlers answer from the store, so it has to be read again for the deletion to take
    // effect.
    TIRO_read_InfFiles();
    for (const uint32_t request : {17u, 19u}) {
        SCOPED_TRACE(request);
        EXPECT_EQ(d.Call(TIRO_DIAG_SERVICE, request, Request(0x71)), 0);
        const Answer a = Only();
        EXPECT_EQ(a.status, 128u);
        EXPECT_EQ(a.transaction, 0x71u);
        EXPECT_EQ(a.length, 24u);
        EXPECT_EQ(a.data.substr(0, 24), Zeros(24));
    }
    // Both calls return 0 although nothing is sent, so the service learns of a missing value only
    // by silence.
    EXPECT_EQ(d.Call(TIRO_DIAG_SERVICE, 174, Request(0x72)), 0);
    EXPECT_EQ(d.Call(TIRO_DIAG_SERVICE, 175, Request(0x73)), 0);
    EXPECT_TRUE(Answers().empty());
    EXPECT_TRUE(log.Contains("OS VERSION is not available"));
    EXPECT_TRUE(log.Contains("APP MPN is not available"));
}

// Outside a dispatcher the request cannot be read: the answers that are always sent go out
// negatively with transaction id 0, the others not at all, and nothing is changed.
TEST_F(DiagAnswersTest, ARequestThatCannotBeReadGetsANegativeAnswerOrNone) {
    // The flag starts at 1 so that the last check can show that the unread trigger did not clear
    // it.
    MakeStore(ProvisioningBlock(), 1, 0);
    // With an application and a map installed, requests 17 and 149 would have something to report,
    // so their negative answers come from the unreadable request alone.
    Install("APP-7", "Application", "A_1.0");
    Install("MAP-1", "Map");
    const std::string device = sandbox.ReadFile("/dev/hd0");
    const struct {
        uint32_t command;
        eFwkStatus (*handler)(HFWKAPP);
        uint32_t length;    // of the negative answer
        eFwkStatus result;  // 17 gives the send's, the others the read's
    } answered[] = {
        {17, TIRO_ReadEolVersion, 24, FWK_SUCCESS},
        {32, TIRO_GetProvisionCRC, 4, FWK_FAILURE},
        {33, TIRO_SetProvisionData, 0, FWK_FAILURE},
        {147, TIRO_Provisioning_Event1_DiagnosticCB, 0, FWK_FAILURE},
        {149, TIRO_EMBEDDED_CONSUMER_PART_NUMBER_1_DiagnosticCB, 384, FWK_FAILURE},
        {150, TIRO_EMBEDDED_CONSUMER_PART_NUMBER_2_DiagnosticCB, 384, FWK_FAILURE},
    };
    for (const auto& c : answered) {
        SCOPED_TRACE(c.command);
        // The handlers are called directly with no application handle, so there is no message to
        // read and the transaction id falls back to 0.
        EXPECT_EQ(c.handler(nullptr), c.result);
        const Answer a = Only();
        EXPECT_EQ(a.command, c.command);
        EXPECT_EQ(a.status, 128u);
        EXPECT_EQ(a.transaction, 0u);
        EXPECT_EQ(a.length, c.length);
    }
    for (const auto handler : {TIRO_ReadCCPUImageVersion, TIRO_OS_VERSION_DATA_DiagnosticCB,
                               TIRO_CCPU_PART_NUMBER_DiagnosticCB, TIRO_ECU_SERIAL_NUMBER_DiagnosticCB}) {
        EXPECT_EQ(handler(nullptr), FWK_FAILURE);
    }
    // Checked once after the loop, so it covers all four silent handlers.
    EXPECT_TRUE(Answers().empty());
    EXPECT_EQ(sandbox.ReadFile("/dev/hd0"), device);
    EXPECT_EQ(TIRO_Get_ProvFlag(), 1);
}

// The main thread's own tables: the requests that change the module are attached for the
// diagnostic service alone, and the dispatcher serves them to no other source.
TEST_F(DiagAnswersTest, ProvisioningRequestsFromAnotherSourceAreNotServed) {
    // Goes through every row of every peer table, so attaching one of these two handlers for
    // another source later makes this test fail.
    for (const TiroPeerCommandTable& peer : TIRO_PeerCommandTables) {
        for (uint32_t i = 0; i < peer.count; ++i) {
            const _FwkProtocolCallbackHandler& row = peer.table[i];
            // Compares function addresses, which works because these are the main thread's tables
            // with the plain handlers, not the recorded wrappers of RecordedTable().
            if (row.callback == TIRO_SetProvisionData || row.callback == TIRO_Provisioning_Event1_DiagnosticCB) {
                EXPECT_STREQ(peer.source, TIRO_SRC_DIAG) << "command " << row.id;
            }
        }
    }
    // Nor on the own queue or the timer, whose sender names any local process can give.
    for (const _FwkProtocolCallbackHandler& row : TIRO_ProtocolMsgHandlers) {
        EXPECT_NE(row.callback, TIRO_SetProvisionData) << "own-queue command " << row.id;
        EXPECT_NE(row.callback, TIRO_Provisioning_Event1_DiagnosticCB) << "own-queue command " << row.id;
    }
    for (const _FwkProtocolCallbackHandler& row : g_TimerPauseCallbackHandlers) {
        EXPECT_NE(row.callback, TIRO_SetProvisionData) << "timer " << row.id;
        EXPECT_NE(row.callback, TIRO_Provisioning_Event1_DiagnosticCB) << "timer " << row.id;
    }

    MakeStore(std::string(136, 'o'), 1, 0);
    const std::string device = sandbox.ReadFile("/dev/hd0");
    // A reset with the new object alone would build it while the old one was still alive, so the
    // old one is destroyed first. From here on only `dispatcher` may be used, not `d`.
    dispatcher.reset();  // one test dispatcher at a time
    dispatcher.reset(new HandlerDispatcher(
        std::vector<_FwkProtocolCallbackHandler>(std::begin(TIRO_DiagProtocolMsgHandlers),
                                                 std::end(TIRO_DiagProtocolMsgHandlers)),
        {TIRO_SRC_DIAG}));
    for (const char* source : {TIRO_SRC_HMI, "SomeOtherDiagnosticClient"}) {
        SCOPED_TRACE(source);
        // The payload is a complete, valid block, so only the sender's name can be the reason it
        // is not served. The results of the calls are not checked; the empty queue and the
        // unchanged device are the proof.
        dispatcher->Call(source, 33, Request(1, ProvisioningBlock()));
        dispatcher->Call(source, 147, Request(2));
        EXPECT_TRUE(Answers().empty());
        EXPECT_EQ(sandbox.ReadFile("/dev/hd0"), device);
    }
    // The same request from the permitted source is answered and stored, which shows that the
    // silence above was not caused by a faulty request or table.
    dispatcher->Call(TIRO_SRC_DIAG, 33, Request(3, ProvisioningBlock()));
    EXPECT_EQ(Only().status, 0u);
    EXPECT_EQ(Record(DPS_REC_PROV_BLOCK, DPS_PROV_BLOCK_SIZE), ProvisioningBlock());
}

}  // namespace
