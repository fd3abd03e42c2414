// Cloud status messages in a sandbox module: the status lines, the signed frame in the base64
// file checked by the OpenSSL reference with the key of its record, the status ids advanced and
// published per frame, and what stays when the key cannot be read or the index is unknown.
#include "install/base/cloud_status.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/base64.h"
#include "common/persist.h"
#include "common/prov_flags.h"
#include "common/vhm_notices.h"
#include "install/base/installer.h"
#include "inventory/raw_store/raw_store.h"
#include "platform/fwk.h"
#include "tests/support/korap_reference.h"
#include "tests/support/sandbox.h"

namespace {

constexpr char kCloudMsg[] = "/fs/images/tiro_cache/Tiro_cloud_msg.txt";
constexpr char kBase64Msg[] = "/fs/images/tiro_cache/Tiro_base64_cloud_msg.txt";
// This path is only handed to the medium. The tests read the frame back from kBase64Msg and expect
// no file to appear here.
constexpr char kKorapMsg[] = "/fs/images/tiro_cache/Tiro_korap_cloud_msg.txt";

// A medium that records the files handed to it and answers `answer`.
class RecordingMedium : public TIRO_Installer {
public:
    int SendStatusFileToCloud(const char* path) override {
        // Recorded before the answer is given, so a file the medium refuses is seen here too. The
        // list grows with every send until a test clears it.
        handed.emplace_back(path);
        return answer;
    }
    int ManifestfilePath(std::string&) override { return 36; }
    TIRO_Installer* Initialize(int) override { return nullptr; }
    uint64_t GetSizeofPkgsToBeInstalled(const std::string&) override { return 0; }
    int HandleDownloadMediaDisconnected() override { return 0; }

    std::vector<std::string> handed;
    // Zero accepts the file; the tests use 1 for a medium that refuses it.
    int answer = 0;
};

// The key of raw-store record r: printable, so that a key in a log line would show.
tiro_test::RefKorapKey KeyOfRecord(uint32_t record) {
    // The copy below takes key.size() characters, so the text must be at least that long:
    // "KEYRECORD-3-abcdef" has 18. The record number starts at the eleventh character and is what
    // makes the keys of two records differ.
    const std::string text = "KEYRECORD-" + std::to_string(record) + "-abcdef";
    tiro_test::RefKorapKey key{};
    std::copy(text.begin(), text.begin() + static_cast<long>(key.size()), key.begin());
    return key;
}

bool StoredStatusPair(TIRO_KoraPIDs* out) {
    // Reads the stored pair instead of asking TIRO_GetKoraPIDs, so a test can tell a published
    // pair from one that changed only in memory.
    return NPSynchronousReadPersistentData("ZURIDIZ_ORA", TIRO_NTFY_KORAP_SM_MIDSID, out, sizeof *out,
                                           TIRO_PERSIST_CATEGORY_DEFAULT) == 0;
}

class CloudStatusTest : public ::testing::Test {
protected:
    void SetUp() override {
        sandbox.MakeDir("/fs/images/tiro_cache");
        MakeDevice();
        // The id pairs and the progress belong to the whole process. They are kept before SetUp
        // overwrites them, and TearDown puts them back for later tests.
        m_ids = TIRO_GetKoraPIDs(true);
        m_progress = t_ConsCurrentStatus.load();
        // Module id 41 is the last one used, so the first frame a test sends carries 42. Server id
        // 7 has to stay as it is.
        TIRO_SetKoraPIDs(true, {41, 7});
        t_ConsCurrentStatus = 75;
    }
    void TearDown() override {
        TIRO_SetKoraPIDs(true, m_ids);
        t_ConsCurrentStatus = m_progress;
    }

    // The flash device with a key of its own in every key record and the ESN "ESN12345".
    void MakeDevice() {
        // O_TRUNC drops the old contents and ftruncate then extends the file with zeros to 64 MiB,
        // so no record of an earlier device survives. The file must exist at this size before the
        // records are written.
        int fd = open(sandbox.Host("/dev/hd0").c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, 64LL * 1024 * 1024), 0);
        close(fd);
        for (uint32_t r = DPS_REC_KEY_FIRST; r <= DPS_REC_KEY_LAST; ++r) {
            ASSERT_EQ(DPS_WriteRecord(r, KeyOfRecord(r).data(), DPS_KEY_SIZE), 0);
        }
        SetEsn("ESN12345");
    }

    void SetEsn(const std::string& esn) {
        // Just the characters are written, without a terminator: the length is 8 for "ESN12345"
        // and 4 for "AB12".
        ASSERT_EQ(DPS_WriteRecord(DPS_REC_ESN, reinterpret_cast<const uint8_t*>(esn.data()),
                                  static_cast<uint32_t>(esn.size())),
                  0);
    }

    // The frame the base64 file holds.
    std::vector<uint8_t> FrameInFile() const {
        const std::string text = sandbox.ReadFile(kBase64Msg);
        int length = 0;
        uint8_t* bytes = Base64Decoding(text.data(), static_cast<int>(text.size()), &length);
        // A null result gives an empty frame, because the length is then taken as 0. The bytes are
        // copied so that the decoder's buffer can be released at once, with free and not delete[].
        std::vector<uint8_t> frame(bytes, bytes + (bytes != nullptr ? length : 0));
        free(bytes);
        return frame;
    }

    // The files in the download cache, where the status files live.
    std::vector<std::string> CacheFiles() const {
        std::vector<std::string> files;
        for (const std::string& f : sandbox.ListFiles()) {
            // Searching backwards from position 0 can match only at the start, which makes this a
            // prefix test. It keeps the device file and other sandbox files out of the comparison.
            if (f.rfind("/fs/images/tiro_cache/", 0) == 0) files.push_back(f);
        }
        return files;
    }

    tiro_test::SandboxRoot sandbox;
    tiro_test::LogCapture log;
    RecordingMedium medium;

private:
    TIRO_KoraPIDs m_ids{};
    uint8_t m_progress = 0;
};

TEST_F(CloudStatusTest, EachIndexWritesItsLineAndHandsTheKorapPathToTheMedium) {
    // Only the value of index 2 follows t_ConsCurrentStatus, so it is tried at 0, 75 and 100.
    // Indexes 1 and 3 expect their fixed values 20 and 3 although the progress is 75.
    const struct {
        int index;
        uint8_t progress;
        const char* line;
    } cases[] = {
        {0, 75, "{\"type\":1,\"id\":100}\n"},
        {1, 75, "{\"type\":0,\"id\":1,\"value\":20}\n"},
        {2, 75, "{\"type\":0,\"id\":3,\"value\":75}\n"},
        {2, 0, "{\"type\":0,\"id\":3,\"value\":0}\n"},
        {2, 100, "{\"type\":0,\"id\":3,\"value\":100}\n"},
        {3, 75, "{\"type\":1,\"id\":104,\"value\":3}\n"},
        {4, 75, "{\"type\":1,\"id\":110}\n"},
        {5, 75, "{\"type\":0,\"id\":2}\n"},
        {6, 75, "{\"type\":0,\"id\":4}\n"},
        {7, 75, "{\"type\":1,\"id\":105}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("index " + std::to_string(c.index) + ", progress " + std::to_string(c.progress));
        t_ConsCurrentStatus = c.progress;
        medium.handed.clear();
        EXPECT_EQ(SendStatusMsgToCloud(&medium, c.index), FWK_SUCCESS);
        // The whole file is compared after each of several sends in a row, so a line that was
        // appended instead of replacing the last one would fail here.
        EXPECT_EQ(sandbox.ReadFile(kCloudMsg), c.line);
        EXPECT_EQ(medium.handed, std::vector<std::string>{kKorapMsg});
        EXPECT_FALSE(sandbox.Exists(kKorapMsg)) << "the medium's file is not written here";
    }
}

TEST_F(CloudStatusTest, AnIndexOutsideTheTableWritesNothing) {
    const std::vector<std::string> before = sandbox.ListFiles();
    const TIRO_KoraPIDs ids = TIRO_GetKoraPIDs(true);
    // The table covers 0 to 7, so 8 is the first index past its end.
    for (int index : {-1, 8, 1000}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(SendStatusMsgToCloud(&medium, index), FWK_FAILURE);
    }
    EXPECT_EQ(sandbox.ListFiles(), before);
    EXPECT_TRUE(medium.handed.empty());
    EXPECT_EQ(TIRO_GetKoraPIDs(true).moduleId, ids.moduleId) << "no id is used up";
}

TEST_F(CloudStatusTest, TheBase64FileHoldsTheLastFrameSignedWithTheKeyOfItsRecord) {
    const TIRO_KoraPIDs ordinary = TIRO_GetKoraPIDs(false);
    // SetUp leaves module id 41, so the three sends must carry 42, 43 and 44.
    uint32_t expectedModuleId = 42;
    // The longest line is sent in the middle, so bytes left over from it would show in the third
    // file.
    for (int index : {5, 2, 6}) {
        SCOPED_TRACE("index " + std::to_string(index));
        ASSERT_EQ(SendStatusMsgToCloud(&medium, index), FWK_SUCCESS);
        const std::string line = sandbox.ReadFile(kCloudMsg);
        const std::vector<uint8_t> frame = FrameInFile();
        // 24 bytes stand before the line and 16 after it. Index 5 has a line of 18 bytes and gives
        // 58; index 2 at progress 75 has 29 and gives 69.
        ASSERT_EQ(frame.size(), 24 + line.size() + 16) << "exactly one frame";

        // The low three bits of the third byte carry the key index. Values 0 to 6 stand for
        // records 1 to 7, so a 2 is opened with the key "KEYRECORD-3...".
        const uint8_t keyIndex = frame[2] & 0x07;
        ASSERT_LE(keyIndex, 6);
        tiro_test::RefKorapFrame opened;
        std::string why;
        ASSERT_TRUE(tiro_test::RefKorapOpen(frame, KeyOfRecord(keyIndex + 1u), &opened, &why)) << why;
        EXPECT_FALSE(tiro_test::RefKorapOpen(frame, KeyOfRecord(keyIndex), &opened, &why))
            << "signed with the key of record index + 1, not of record index";
        EXPECT_EQ(frame[0], 0x1D);
        EXPECT_EQ(opened.serviceType, 4);
        EXPECT_EQ(opened.subCommand, 6);
        EXPECT_TRUE(opened.cpu);
        EXPECT_EQ(opened.status, 1);
        EXPECT_EQ(std::string(opened.esn.begin(), opened.esn.end()), "ESN12345");
        EXPECT_EQ(std::string(opened.payload.begin(), opened.payload.end()), line);

        // Each frame carries the next module id, the server id stays, and that pair is published.
        EXPECT_EQ(opened.moduleId, expectedModuleId);
        EXPECT_EQ(opened.serverId, 7u);
        TIRO_KoraPIDs stored{};
        // The id must agree in three places: in the frame, in the stored pair and in the pair held
        // by the process.
        ASSERT_TRUE(StoredStatusPair(&stored));
        EXPECT_EQ(stored.moduleId, expectedModuleId);
        EXPECT_EQ(stored.serverId, 7u);
        EXPECT_EQ(TIRO_GetKoraPIDs(true).moduleId, expectedModuleId);
        ++expectedModuleId;

        // The log names the record number, not the index in the frame: index 2 is logged as 3.
        EXPECT_TRUE(log.Contains("Security Key index used=" + std::to_string(keyIndex + 1)));
    }
    EXPECT_EQ(TIRO_GetKoraPIDs(false).moduleId, ordinary.moduleId) << "the ordinary pair stays";
    EXPECT_EQ(log.Count("KEYRECORD"), 0u) << "no key reaches the log";

    // A shorter ESN travels zero-filled.
    SetEsn("AB12");
    ASSERT_EQ(SendStatusMsgToCloud(&medium, 0), FWK_SUCCESS);
    const std::vector<uint8_t> frame = FrameInFile();
    // Guards the range taken below: the ESN fills bytes 7 to 14, so the frame needs at least 15.
    // These bytes are read without opening the frame.
    ASSERT_GE(frame.size(), 15u);
    EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 7, frame.begin() + 15),
              (std::vector<uint8_t>{'A', 'B', '1', '2', 0, 0, 0, 0}));
}

TEST_F(CloudStatusTest, WithoutItsKeyRecordOnlyTheStatusLineIsNew) {
    // From an empty cache: the status line is the one new status file.
    ASSERT_EQ(unlink(sandbox.Host("/dev/hd0").c_str()), 0);
    EXPECT_EQ(SendStatusMsgToCloud(&medium, 6), FWK_FAILURE);
    EXPECT_EQ(CacheFiles(), std::vector<std::string>{kCloudMsg});
    EXPECT_EQ(sandbox.ReadFile(kCloudMsg), "{\"type\":0,\"id\":4}\n");
    EXPECT_TRUE(medium.handed.empty());

    // After a status that went out: its base64 file stays as it was.
    MakeDevice();
    ASSERT_EQ(SendStatusMsgToCloud(&medium, 5), FWK_SUCCESS);
    const std::string frameText = sandbox.ReadFile(kBase64Msg);
    ASSERT_FALSE(frameText.empty());
    ASSERT_EQ(unlink(sandbox.Host("/dev/hd0").c_str()), 0);
    medium.handed.clear();
    // Taken after the successful send, so the cache already holds both files and the failed send
    // may add none.
    const std::vector<std::string> before = CacheFiles();
    EXPECT_EQ(SendStatusMsgToCloud(&medium, 7), FWK_FAILURE);
    EXPECT_EQ(CacheFiles(), before);
    // The two files now differ on purpose: the line is that of index 7, while the base64 file
    // still holds the frame of index 5.
    EXPECT_EQ(sandbox.ReadFile(kCloudMsg), "{\"type\":1,\"id\":105}\n");
    EXPECT_EQ(sandbox.ReadFile(kBase64Msg), frameText);
    EXPECT_TRUE(medium.handed.empty());
}

TEST_F(CloudStatusTest, OnlyAMediumThatAcceptsTheFileGivesSuccess) {
    medium.answer = 1;
    EXPECT_EQ(SendStatusMsgToCloud(&medium, 4), FWK_FAILURE);
    // The refusal comes from the medium itself, after the file was handed over, and not from an
    // earlier step.
    EXPECT_EQ(medium.handed.size(), 1u);
    EXPECT_FALSE(FrameInFile().empty()) << "the files are written all the same";
    // Without a medium the send must report failure and not crash.
    EXPECT_EQ(SendStatusMsgToCloud(nullptr, 4), FWK_FAILURE);
}

TEST_F(CloudStatusTest, TheArrayFormHandsOutAFrameTheCallerReleases) {
    ASSERT_EQ(SendStatusMsgToCloud(&medium, 1), FWK_SUCCESS);
    const std::string line = sandbox.ReadFile(kCloudMsg);
    uint8_t* frame = nullptr;
    uint32_t length = 0;
    // The call takes no index or text. Its payload is expected to be the line that the send above
    // left in kCloudMsg.
    ASSERT_EQ(Encode_cloud_msg_to_koraP(&medium, &frame, &length), FWK_SUCCESS);
    ASSERT_NE(frame, nullptr);
    // Copied first so that the array can be released before the checks; a failing ASSERT returns
    // from the test and would otherwise leak it.
    const std::vector<uint8_t> bytes(frame, frame + length);
    delete[] frame;
    ASSERT_EQ(bytes.size(), 24 + line.size() + 16);
    tiro_test::RefKorapFrame opened;
    std::string why;
    ASSERT_TRUE(tiro_test::RefKorapOpen(bytes, KeyOfRecord((bytes[2] & 0x07) + 1u), &opened, &why)) << why;
    EXPECT_EQ(std::string(opened.payload.begin(), opened.payload.end()), line);
    // Compared with the pair as it stands after the call, so the id in the frame must be the
    // current one and not the one before it.
    EXPECT_EQ(opened.moduleId, TIRO_GetKoraPIDs(true).moduleId);
}

}  // namespace
