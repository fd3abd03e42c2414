// Cloud answers, made with the cloud-answer maker under the keys of a file-backed raw store,
// decoded in a sandbox module against a recording worker: the files stored, the message ids
// moved, the worker's slots called and the result, one row per answer.
#include "channels/cloud_answer.h"

#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/prov_flags.h"
#include "tests/support/korap_reference.h"
#include "tests/support/recording_worker.h"
#include "tests/support/keyed_raw_store.h"
#include "tests/support/sandbox.h"
#include "tools/cloud_answer/cloud_answer.h"

namespace {

using tiro_tools::CloudAnswerBuilder;
using tiro_tools::CloudFrameOptions;

constexpr char kAnswer[] = "/fs/images/tiro_cache/ODL";
// The two lists differ only in the ECU id, which is enough for the decoder to treat one as a
// change from the other.
constexpr char kOdl[] = "<?xml version=\"1.0\"?><OTAOptimizedDIDList><ECU id=\"7D0\"/></OTAOptimizedDIDList>";
constexpr char kOtherOdl[] = "<?xml version=\"1.0\"?><OTAOptimizedDIDList><ECU id=\"726\"/></OTAOptimizedDIDList>";
constexpr char kManifest[] = "[KORAGen3_CU]\nItem1=pkg_a.tar.gz\n";

// Record 4 starts at 0xAC and record 5 at 0xAF, so each record has its own key and a frame decoded
// with a neighbouring record's key fails.
tiro_tools::CloudKey KeyOfRecord(uint32_t record) {
    tiro_tools::CloudKey key{};
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0xA0 + record * 3 + i);
    return key;
}

// A frame in security mode `mode` under key index `keyIndex` and the key of its record.
CloudFrameOptions Mode(uint8_t mode, uint8_t keyIndex = 3) {
    // The key index in a frame is one less than the number of its raw-store record: the default
    // index 3 uses the key of record 4. In the rows below, mode 0 is plain, 1 encrypted only, 2
    // signed only and 3 both.
    CloudFrameOptions o;
    o.securityMode = mode;
    o.keyIndex = keyIndex;
    o.key = KeyOfRecord(keyIndex + 1u);
    return o;
}

std::string Answer(const CloudAnswerBuilder& b) { return b.Json(); }

// The frame of an answer's only string, changed by `edit`, as an answer again.
std::string Edited(const std::vector<uint8_t>& frame, const std::function<void(std::vector<uint8_t>&)>& edit) {
    // The edit works on a copy of the finished frame and nothing is signed again, so a changed
    // byte no longer fits the tag made for the original.
    std::vector<uint8_t> f = frame;
    edit(f);
    return CloudAnswerBuilder().Frame(f).Json();
}

std::vector<uint8_t> OdlFrame(uint8_t mode) {
    // Service type 4 with both following numbers 0 is the frame that carries an ODL or a manifest;
    // the payload text decides which. The edited rows need the raw frame, which the builder's Odl
    // call does not give them.
    const std::string odl = kOdl;
    return tiro_tools::MakeCloudFrame(4, 0, 0, std::vector<uint8_t>(odl.begin(), odl.end()), Mode(mode));
}

// Each test starts with a cache folder and a raw store whose records hold the keys from
// KeyOfRecord, the same keys the answers are made with. The two id pairs are kept and put back
// because the rows set and advance them.
class CloudAnswerTest : public ::testing::Test {
protected:
    void SetUp() override {
        sandbox.MakeDir("/fs/images/tiro_cache");
        tiro_test::MakeKeyedRawStore(sandbox, KeyOfRecord);
        m_kept[0] = TIRO_GetKoraPIDs(false);
        m_kept[1] = TIRO_GetKoraPIDs(true);
    }
    void TearDown() override {
        TIRO_SetKoraPIDs(false, m_kept[0]);
        TIRO_SetKoraPIDs(true, m_kept[1]);
    }
    bool Has(const char* path) const { return sandbox.Exists(path); }
    std::string Read(const char* path) const { return sandbox.ReadFile(path); }

    tiro_test::SandboxRoot sandbox;

private:
    TIRO_KoraPIDs m_kept[2] = {};
};

struct AnswerCase {
    const char* name;
    std::string answer;  // the file's text; nullptr-like "(none)" leaves the file out
    // Runs after the files of the previous row are removed and before the answer is decoded, so it
    // sets what the decoder finds already stored.
    std::function<void(const tiro_test::SandboxRoot&)> before;
    // 0 when an ODL or manifest was accepted or a notice was read, otherwise -2. A later empty
    // string does not turn an accepted ODL into a failure.
    int32_t result;
    // Busy alone asks for one re-post. Service down followed by busy asks for none and reports one
    // "no update" instead, so the two slots are not called for the same answer in these rows.
    int reposts;    // slot 0
    // An ODL without a manifest still counts as "no update"; a manifest in the same answer, before
    // or after the ODL, brings this to 0.
    int noUpdates;  // slot 1
    // The pairs expected afterwards. Each busy, service-down or empty-string packet advances the
    // ordinary pair once: down then busy takes {41, 7} to {43, 7}.
    TIRO_KoraPIDs ordinary;
    TIRO_KoraPIDs status;
    std::function<void(const tiro_test::SandboxRoot&)> check;
};

TEST_F(CloudAnswerTest, EachAnswerGivesItsFilesIdsAndCalls) {
    const auto none = [](const tiro_test::SandboxRoot&) {};
    // The state after an inventory was posted: the encoded form and the XML both exist, and no ODL
    // is stored yet.
    const auto inventoryPosted = [](const tiro_test::SandboxRoot& s) {
        s.WriteFile(TIRO_ENCODED_DIL_FILE, "{\"data\":[\"x\"]}");
        s.WriteFile(TIRO_DIL_FILE, "<OTAModuleSnapShot/>");
    };
    // The same state with an ODL from an earlier answer. The text is captured by value because the
    // returned function runs long after this call's argument is gone.
    const auto storedOdl = [](const std::string& odl) {
        return [odl](const tiro_test::SandboxRoot& s) {
            s.WriteFile(TIRO_DECODED_ODL_FILE, odl);
            s.WriteFile(TIRO_DIL_FILE, "<OTAModuleSnapShot/>");
            s.WriteFile(TIRO_ENCODED_DIL_FILE, "{\"data\":[\"x\"]}");
        };
    };
    // Each row starts from these. The pairs differ in both numbers, so a change to the wrong pair
    // is seen.
    const TIRO_KoraPIDs start{41, 7}, status{20, 5};
    // Passes only when the stored ODL matches exactly, its backup is gone and the posted inventory
    // was removed. The captured copy outlives the temporary string made from kOdl.
    const auto odlIs = [](const std::string& odl) {
        return [odl](const tiro_test::SandboxRoot& s) {
            EXPECT_EQ(s.ReadFile(TIRO_DECODED_ODL_FILE), odl);
            EXPECT_FALSE(s.Exists(TIRO_DECODED_ODL_BK_FILE));
            EXPECT_FALSE(s.Exists(TIRO_ENCODED_DIL_FILE)) << "the posted inventory goes once an ODL came";
        };
    };
    // Covers the working and backup files as well as the final ones, so a half-finished store
    // fails the row too.
    const auto nothingStored = [](const tiro_test::SandboxRoot& s) {
        EXPECT_FALSE(s.Exists(TIRO_DECODED_ODL_FILE));
        EXPECT_FALSE(s.Exists(TIRO_DECODED_ODL_BK_FILE));
        EXPECT_FALSE(s.Exists(TIRO_CU_BOM_FILE));
        EXPECT_FALSE(s.Exists(TIRO_CU_BOM_TMP_FILE));
    };
    const auto both = [](const tiro_test::SandboxRoot& s) {
        EXPECT_EQ(s.ReadFile(TIRO_DECODED_ODL_FILE), kOdl);
        EXPECT_EQ(s.ReadFile(TIRO_CU_BOM_FILE), kManifest);
    };
    // The leading bytes include unprintable ones. They must be cut off, since the check compares
    // the stored file with kOdl alone.
    const std::string junkOdl = std::string("\x01\x02junk ") + kOdl;
    // One valid frame shared by the two damaged-ODL rows: one flips a bit at byte 30, the other
    // changes the length in the header. Both end as "no update" with -2.
    const std::vector<uint8_t> signedOdl = OdlFrame(2);

    // A notice payload is a count, then entries of 9 bytes: service type, module id and server id,
    // high byte first. The cut-short row claims 3 entries in 13 bytes: the first (4, 60, 9) sets
    // the ordinary pair to {61, 9}, and the 3 bytes left are too few for another. Type 4 sets the
    // ordinary pair and asks for a re-post, type 1 sets the status pair without one; either way
    // the module id ends one above the value sent.
    const AnswerCase cases[] = {
        {"a signed ODL with bytes before its declaration is stored from the declaration",
         Answer(CloudAnswerBuilder().Odl(junkOdl, Mode(2))), inventoryPosted, 0, 0, 1, start, status,
         [&](const tiro_test::SandboxRoot& s) {
             odlIs(kOdl)(s);
             EXPECT_FALSE(s.Exists(TIRO_DIL_FILE)) << "no ODL before: the inventory is built afresh";
         }},
        {"the same ODL again is kept", Answer(CloudAnswerBuilder().Odl(kOdl, Mode(3))), storedOdl(kOdl), 0, 0, 1,
         start, status,
         [&](const tiro_test::SandboxRoot& s) {
             // An unchanged ODL leaves the inventory XML valid, so only the encoded, already
             // posted form is removed.
             odlIs(kOdl)(s);
             EXPECT_TRUE(s.Exists(TIRO_DIL_FILE));
         }},
        {"a changed ODL replaces the old one and the inventory XML goes",
         Answer(CloudAnswerBuilder().Odl(kOdl, Mode(2))), storedOdl(kOtherOdl), 0, 0, 1, start, status,
         [&](const tiro_test::SandboxRoot& s) {
             odlIs(kOdl)(s);
             EXPECT_FALSE(s.Exists(TIRO_DIL_FILE));
         }},
        {"an encrypted-only ODL is refused", Answer(CloudAnswerBuilder().Odl(kOdl, Mode(1))), inventoryPosted, -2, 0,
         1, start, status,
         [&](const tiro_test::SandboxRoot& s) {
             // A refused ODL must not clean up as a stored one does: the posted inventory stays.
             nothingStored(s);
             EXPECT_TRUE(s.Exists(TIRO_ENCODED_DIL_FILE));
         }},
        {"a signed-only manifest is refused", Answer(CloudAnswerBuilder().Manifest(kManifest, Mode(2))), none, -2, 0,
         1, start, status, nothingStored},
        {"an encrypted and signed manifest is stored from its section header",
         Answer(CloudAnswerBuilder().Manifest(std::string("BOM follows:") + kManifest, Mode(3))), none, 0, 0, 0,
         start, status,
         [](const tiro_test::SandboxRoot& s) {
             // The text "BOM follows:" in front is dropped, and the working file must not remain
             // beside the final one.
             EXPECT_EQ(s.ReadFile(TIRO_CU_BOM_FILE), kManifest);
             EXPECT_FALSE(s.Exists(TIRO_CU_BOM_TMP_FILE));
         }},
        {"ODL then manifest: both stored, an update", Answer(CloudAnswerBuilder().Odl(kOdl, Mode(2)).Manifest(kManifest, Mode(3))),
         none, 0, 0, 0, start, status, both},
        {"manifest then ODL: both stored, still an update",
         Answer(CloudAnswerBuilder().Manifest(kManifest, Mode(3)).Odl(kOdl, Mode(2))), none, 0, 0, 0, start, status,
         both},
        {"a notice about the inventory sets the ordinary ids and asks for a re-post",
         Answer(CloudAnswerBuilder().Notice({{4, 41, 7}}, Mode(2))), none, 0, 1, 0, {42, 7}, status, nothingStored},
        {"a notice about status messages sets the status ids only",
         Answer(CloudAnswerBuilder().Notice({{1, 100, 3}}, Mode(0))), none, 0, 0, 0, start, {101, 3}, nothingStored},
        {"a notice is read only as far as its payload holds entries",
         Answer(CloudAnswerBuilder().Frame(tiro_tools::MakeCloudFrame(
             1, 2, 0, {3, 4, 0, 0, 0, 60, 0, 0, 0, 9, 1, 0, 0}, Mode(2)))),
         none, 0, 1, 0, {61, 9}, status, nothingStored},
        {"a notice entry of service type 7 is only logged", Answer(CloudAnswerBuilder().Notice({{7, 5, 5}}, Mode(2))),
         none, 0, 0, 0, start, status, nothingStored},
        {"service down, then busy: two advances and no update",
         Answer(CloudAnswerBuilder().Status(3, Mode(2)).Status(2, Mode(2))), none, -2, 0, 1, {43, 7}, status,
         nothingStored},
        {"busy alone, unsigned: one advance and a re-post", Answer(CloudAnswerBuilder().Status(2, Mode(0))), none, -2,
         1, 0, {42, 7}, status, nothingStored},
        {"service error: only logged", Answer(CloudAnswerBuilder().Status(9, Mode(2))), none, -2, 0, 0, start, status,
         nothingStored},
        {"an empty string ends the answer with no update", Answer(CloudAnswerBuilder().Text("")), none, -2, 0, 1,
         {42, 7}, status, nothingStored},
        {"an ODL, then an empty string: the answer ends there, the ODL counts",
         Answer(CloudAnswerBuilder().Odl(kOdl, Mode(2)).Text("")), none, 0, 0, 1, {42, 7}, status, odlIs(kOdl)},
        {"no array: nothing is called", "{\"data\":\"none\"}", none, -2, 0, 0, start, status, nothingStored},
        {"text that is no base64 ends the answer", Answer(CloudAnswerBuilder().Text("!!!!")), none, -2, 0, 0, start,
         status, nothingStored},
        {"a bad tag is no update",
         Edited(signedOdl, [](std::vector<uint8_t>& f) { f[30] ^= 0x01; }), inventoryPosted, -2, 0, 1, start, status,
         nothingStored},
        {"a header length beyond the frame allocates nothing and is no update",
         Edited(signedOdl, [](std::vector<uint8_t>& f) { f[3] = 0x7F; }), none, -2, 0, 1, start, status,
         nothingStored},
        {"a broken frame of another service is passed over",
         CloudAnswerBuilder()
             .Frame([] {
                 // The damaged length makes this frame undecodable, but its service type is 7, so
                 // the decoder goes on to the ODL behind it and the row ends with 0. The same
                 // damage in a frame of type 4 counts as "no update".
                 std::vector<uint8_t> f = tiro_tools::MakeCloudFrame(7, 0, 0, {1, 2, 3}, Mode(2));
                 f[3] = 0x7F;
                 return f;
             }())
             .Odl(kOdl, Mode(2))
             .Json(),
         none, 0, 0, 1, start, status, odlIs(kOdl)},
        {"a frame of another service that decodes is ignored",
         CloudAnswerBuilder().Frame(tiro_tools::MakeCloudFrame(7, 0, 0, {1, 2, 3}, Mode(2))).Json(), none, -2, 0, 0,
         start, status, nothingStored},
        {"a payload with neither an ODL nor a manifest stores nothing",
         CloudAnswerBuilder().Frame(tiro_tools::MakeCloudFrame(4, 0, 0, {'h', 'i'}, Mode(3))).Json(), none, -2, 0, 0,
         start, status, nothingStored},
    };
    // All rows share one sandbox and one pair of ids, so each pass has to reset both before
    // decoding. The trace puts the row's name on a failure.
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* f : {TIRO_DECODED_ODL_FILE, TIRO_DECODED_ODL_BK_FILE, TIRO_CU_BOM_FILE, TIRO_DIL_FILE,
                              TIRO_ENCODED_DIL_FILE}) {
            // The result is ignored because most rows leave some of these files absent.
            unlink(sandbox.Host(f).c_str());
        }
        // Has to follow the removal above, or the files it lays down would be deleted again.
        c.before(sandbox);
        sandbox.WriteFile(kAnswer, c.answer);
        TIRO_SetKoraPIDs(false, start);
        TIRO_SetKoraPIDs(true, status);
        // A fresh worker per row, so its counts cover this answer alone.
        tiro_test::RecordingWorker worker;
        EXPECT_EQ(Base64_Decode_ODL(&worker, kAnswer), c.result);
        EXPECT_EQ(worker.reposts, c.reposts) << "slot 0";
        EXPECT_EQ(worker.noUpdates, c.noUpdates) << "slot 1";
        // Both pairs are compared in every row, including rows that expect no change, so an
        // unwanted advance fails as well.
        EXPECT_EQ(TIRO_GetKoraPIDs(false).moduleId, c.ordinary.moduleId);
        EXPECT_EQ(TIRO_GetKoraPIDs(false).serverId, c.ordinary.serverId);
        EXPECT_EQ(TIRO_GetKoraPIDs(true).moduleId, c.status.moduleId);
        EXPECT_EQ(TIRO_GetKoraPIDs(true).serverId, c.status.serverId);
        c.check(sandbox);
        // Holds for every row, refused and broken answers included: nothing called "decoded" is
        // left in the cache folder.
        EXPECT_FALSE(sandbox.Exists("/fs/images/tiro_cache/decoded"));
    }
}

TEST_F(CloudAnswerTest, AnAnswerThatCannotBeReadCallsNothing) {
    tiro_test::RecordingWorker worker;
    // SetUp makes the folder but no answer, so the call fails at opening the file. The header slot
    // is counted here too, to show that the worker is not touched at all.
    EXPECT_EQ(Base64_Decode_ODL(&worker, kAnswer), -2) << "no answer file";
    EXPECT_EQ(worker.noUpdates + worker.reposts + worker.headers, 0);
}

// Without the raw store no key can be read: the answer ends, without "no update", and nothing
// is stored.
TEST_F(CloudAnswerTest, AFrameWhoseKeyCannotBeReadEndsTheAnswer) {
    // SetUp has already built the store, so it has to be removed here. The ODL is signed, which
    // makes its key necessary.
    ASSERT_EQ(unlink(sandbox.Host("/dev/hd0").c_str()), 0);
    sandbox.WriteFile(kAnswer, CloudAnswerBuilder().Odl(kOdl, Mode(2)).Json());
    tiro_test::RecordingWorker worker;
    EXPECT_EQ(Base64_Decode_ODL(&worker, kAnswer), -2);
    // This differs from a bad tag, where the key was read but the frame failed: that answer does
    // report "no update".
    EXPECT_EQ(worker.noUpdates + worker.reposts, 0);
    EXPECT_FALSE(sandbox.Exists(TIRO_DECODED_ODL_FILE));
}

// A manifest that cannot be written whole is never renamed into place, and the answer ends.
TEST_F(CloudAnswerTest, AManifestThatCannotBeWrittenIsNotStored) {
    sandbox.MakeDir(TIRO_CU_BOM_TMP_FILE);  // a folder where the working file would go
    // The ODL comes second on purpose. It is valid and would be stored on its own, so its absence
    // shows that decoding stopped at the manifest.
    sandbox.WriteFile(kAnswer, CloudAnswerBuilder().Manifest(kManifest, Mode(3)).Odl(kOdl, Mode(2)).Json());
    tiro_test::RecordingWorker worker;
    EXPECT_EQ(Base64_Decode_ODL(&worker, kAnswer), -2);
    EXPECT_FALSE(sandbox.Exists(TIRO_CU_BOM_FILE));
    EXPECT_FALSE(sandbox.Exists(TIRO_DECODED_ODL_FILE)) << "the answer ended at the manifest";
    EXPECT_EQ(worker.noUpdates, 0);
}

// The fuzz target's seeds are valid answers of each kind under the fuzz key: a seed that no
// longer decodes would leave the fuzzer starting from noise.
TEST_F(CloudAnswerTest, TheFuzzSeedsAreValidAnswersOfEachKind) {
    // Replaces the store from SetUp with one that holds the same key in every record, so a seed
    // decodes whichever key index its frame carries.
    tiro_test::MakeKeyedRawStore(sandbox, [](uint32_t) { return tiro_test::kKorapFuzzKey; });
    const struct {
        const char* seed;
        int32_t result;
        int reposts;
        int noUpdates;
        // Only the file's presence is checked. For the seed with both parts the manifest is the
        // one looked for, and its zero "no update" count tells it apart from an ODL alone.
        const char* stored;  // a file the answer leaves, or nullptr
    } seeds[] = {
        {"odl_signed.json", 0, 0, 1, TIRO_DECODED_ODL_FILE},
        {"manifest_encrypted_signed.json", 0, 0, 0, TIRO_CU_BOM_FILE},
        {"odl_then_manifest.json", 0, 0, 0, TIRO_CU_BOM_FILE},
        {"notice.json", 0, 1, 0, nullptr},
        {"status_down_busy.json", -2, 0, 1, nullptr},
        {"empty_packet.json", -2, 0, 1, nullptr},
    };
    // The seeds are read from the source tree, outside the sandbox, and then copied in as the
    // answer file.
    const std::string dir = tiro_test::SourceDir() + "/tests/channels/fuzz_corpus/cloud_answer_fuzz/";
    for (const auto& s : seeds) {
        SCOPED_TRACE(s.seed);
        // Removes what an earlier seed stored; otherwise the presence check could pass on an old
        // file.
        unlink(sandbox.Host(TIRO_DECODED_ODL_FILE).c_str());
        unlink(sandbox.Host(TIRO_CU_BOM_FILE).c_str());
        std::ifstream in(dir + s.seed, std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A missing seed file also reads as empty text, so it fails here under its own name
        // instead of as a wrong result later.
        ASSERT_FALSE(text.empty());
        sandbox.WriteFile(kAnswer, text);
        tiro_test::RecordingWorker worker;
        EXPECT_EQ(Base64_Decode_ODL(&worker, kAnswer), s.result);
        EXPECT_EQ(worker.reposts, s.reposts);
        EXPECT_EQ(worker.noUpdates, s.noUpdates);
        if (s.stored != nullptr) {
            EXPECT_TRUE(sandbox.Exists(s.stored));
        }
    }
}

}  // namespace
