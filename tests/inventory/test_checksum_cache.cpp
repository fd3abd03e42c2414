// Partition checksums with their cache files, on images, version records and cache files in a
// sandbox module: when an entry answers without reading the image, when it is computed and
// written again, the part number it is known by, and the types that touch no cache at all.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/module_state.h"
#include "inventory/background_worker.h"
#include "inventory/checksum_cache.h"
#include "packages/version_store.h"
#include "platform/linux/sandbox.h"
#include "tests/support/reference_crc.h"
#include "tests/support/sandbox.h"

namespace {

using tiro_test::ReferenceCrc;

const char* const kActive = "/dev/hd0t177";

std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(v));
    return text;
}

// The three lines a cache file must hold.
std::string CacheLines(const std::string& mpn, uint32_t crc, uint64_t size) {
    return "Orvo Part Number = " + mpn + "\nChecksum = " + Hex(crc) + "\nSize = " + std::to_string(size) + "\n";
}

std::string Bytes(size_t n, char seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 31 + (i >> 7));
    return s;
}

class ChecksumCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        sandbox.MakeDir("/fs/rwdata/.Version");
        TIRO_SetPartitions(kActive, "/dev/hd0t178");
        Reload();
    }
    void TearDown() override {
        tiro_test::Shell("rm -rf " + tiro_test::ShellQuote(sandbox.Host("/fs/rwdata/.Version")) + "/*");
        TIRO_read_InfFiles();  // leaves an empty store behind
        TIRO_SetPartitions("", "");
    }

    // Files an installed-version record and reads the store again.
    void Install(const std::string& type, const std::string& mpn) {
        sandbox.WriteFile("/fs/rwdata/.Version/" + mpn + "_Version.inf",
                          "Orvo Part Number = " + mpn + "\nVersion Number = A_1\nType = " + type + "\n");
        Reload();
    }
    void Uninstall(const std::string& mpn) {
        tiro_test::Shell("rm -f " + tiro_test::ShellQuote(sandbox.Host("/fs/rwdata/.Version/" + mpn + "_Version.inf")));
        Reload();
    }
    void Reload() { TIRO_read_InfFiles(); }

    // The answer to a type: its status and checksum.
    std::pair<int32_t, uint32_t> Ask(uint32_t type) {
        uint32_t crc = 0xA5A5A5A5u;
        const int32_t status = TIRO_GetPartitionChecksum(type, &crc);
        return {status, crc};
    }

    tiro_test::SandboxRoot sandbox;
    tiro_test::LogCapture log;
};

TEST_F(ChecksumCacheTest, AMatchingEntryAnswersWithoutTheImageAndAChangedSizeOrPartNumberIsComputedAgain) {
    Install("Map", "MAP-1");
    const std::string first = Bytes(3000, 1);
    sandbox.WriteFile("/fs/images/map.img", first);
    ASSERT_FALSE(sandbox.Exists("/fs/rwdata/.chksum"));

    // No cache yet: computed, and the folder and the file made.
    EXPECT_EQ(Ask(6), std::make_pair(0, ReferenceCrc(first)));
    EXPECT_EQ(sandbox.ReadFile("/fs/rwdata/.chksum/map.cksum"), CacheLines("MAP-1", ReferenceCrc(first), 3000));

    // Same part number, same size: the entry answers, the changed bytes are never read.
    sandbox.WriteFile("/fs/images/map.img", Bytes(3000, 2));
    log.Clear();
    EXPECT_EQ(Ask(6), std::make_pair(0, ReferenceCrc(first)));
    EXPECT_TRUE(log.Contains("DOZOZO::CRC for partition type 6 is " + Hex(ReferenceCrc(first))));
    EXPECT_EQ(sandbox.ReadFile("/fs/rwdata/.chksum/map.cksum"), CacheLines("MAP-1", ReferenceCrc(first), 3000));

    // An update changed the image's size: computed again, Checksum and Size lines rewritten.
    const std::string bigger = Bytes(5120 + 17, 3);
    sandbox.WriteFile("/fs/images/map.img", bigger);
    EXPECT_EQ(Ask(6), std::make_pair(0, ReferenceCrc(bigger)));
    EXPECT_EQ(sandbox.ReadFile("/fs/rwdata/.chksum/map.cksum"), CacheLines("MAP-1", ReferenceCrc(bigger), 5137));

    // An update changed the part number but not the size: computed again too.
    const std::string same = Bytes(5137, 4);
    sandbox.WriteFile("/fs/images/map.img", same);
    Uninstall("MAP-1");
    Install("Map", "MAP-2");
    EXPECT_EQ(Ask(6), std::make_pair(0, ReferenceCrc(same)));
    EXPECT_EQ(sandbox.ReadFile("/fs/rwdata/.chksum/map.cksum"), CacheLines("MAP-2", ReferenceCrc(same), 5137));
    // Nothing else is left beside it (no temporary file).
    EXPECT_EQ(tiro_test::ShellOutput("ls -A " + tiro_test::ShellQuote(sandbox.Host("/fs/rwdata/.chksum"))),
              "map.cksum\n");
}

TEST_F(ChecksumCacheTest, MapAndMapExtensionShareTheMapRecordEachWithItsOwnFileAndImage) {
    Install("Map", "MAP-7");
    const std::string map = Bytes(1024, 5);
    const std::string ext = Bytes(700, 6);
    sandbox.WriteFile("/fs/images/map.img", map);
    sandbox.WriteFile("/fs/images/map_ext.img", ext);
    EXPECT_EQ(Ask(6), std::make_pair(0, ReferenceCrc(map)));
    EXPECT_EQ(Ask(7), std::make_pair(0, ReferenceCrc(ext)));
    EXPECT_EQ(sandbox.ReadFile("/fs/rwdata/.chksum/map.cksum"), CacheLines("MAP-7", ReferenceCrc(map), 1024));
    EXPECT_EQ(sandbox.ReadFile("/fs/rwdata/.chksum/map_ext.cksum"), CacheLines("MAP-7", ReferenceCrc(ext), 700));
    // Each answers from its own entry.
    sandbox.WriteFile("/fs/images/map.img", Bytes(1024, 7));
    sandbox.WriteFile("/fs/images/map_ext.img", Bytes(700, 8));
    EXPECT_EQ(Ask(6), std::make_pair(0, ReferenceCrc(map)));
    EXPECT_EQ(Ask(7), std::make_pair(0, ReferenceCrc(ext)));
    // Only the extension's image changed size: only its entry is computed again.
    const std::string longer = Bytes(900, 9);
    sandbox.WriteFile("/fs/images/map_ext.img", longer);
    EXPECT_EQ(Ask(7), std::make_pair(0, ReferenceCrc(longer)));
    EXPECT_EQ(Ask(6), std::make_pair(0, ReferenceCrc(map)));
}

TEST_F(ChecksumCacheTest, TheApplicationEntryIsKnownByItsPartNumberWhateverItsSize) {
    Install("Application", "APP-1");
    const std::string partition = Bytes(4096 + 100, 10);
    sandbox.WriteFile(kActive, partition);
    EXPECT_EQ(Ask(3), std::make_pair(0, ReferenceCrc(partition)));
    // The Size line is that of "/dev/null", not of the partition.
    EXPECT_EQ(sandbox.ReadFile("/fs/rwdata/.chksum/apps.cksum"), CacheLines("APP-1", ReferenceCrc(partition), 0));

    sandbox.WriteFile("/fs/rwdata/.chksum/apps.cksum", CacheLines("APP-1", 0xDEADBEEF, 123456789));
    EXPECT_EQ(Ask(3), std::make_pair(0, 0xDEADBEEFu));
    sandbox.WriteFile("/fs/rwdata/.chksum/apps.cksum", "Orvo Part Number = APP-1\nChecksum = 0x1234\n");
    EXPECT_EQ(Ask(3), std::make_pair(0, 0x1234u));

    // Another application part number: the partition is read again.
    Uninstall("APP-1");
    Install("Application", "APP-2");
    EXPECT_EQ(Ask(3), std::make_pair(0, ReferenceCrc(partition)));
    EXPECT_EQ(sandbox.ReadFile("/fs/rwdata/.chksum/apps.cksum"), CacheLines("APP-2", ReferenceCrc(partition), 0));

    // Without a known active partition there is nothing to read.
    Uninstall("APP-2");
    TIRO_SetPartitions("", "");
    EXPECT_EQ(Ask(3), std::make_pair(-2, 0u));
}

TEST_F(ChecksumCacheTest, APartNumberFromTheVersionFileIsWrittenTrimmedAndMatches) {
    // No record in the store: the version file on the map partition names the part.
    sandbox.WriteFile("/fs/sd/MAP/Version.inf", "Orvo Part Number = ABCD-77K001-AAA  \t\nType = Map\n");
    const std::string map = Bytes(600, 11);
    sandbox.WriteFile("/fs/images/map.img", map);
    EXPECT_EQ(Ask(6), std::make_pair(0, ReferenceCrc(map)));
    EXPECT_EQ(sandbox.ReadFile("/fs/rwdata/.chksum/map.cksum"),
              CacheLines("ABCD-77K001-AAA", ReferenceCrc(map), 600));
    sandbox.WriteFile("/fs/images/map.img", Bytes(600, 12));
    EXPECT_EQ(Ask(6), std::make_pair(0, ReferenceCrc(map)));

    // A cache file whose part number carries blanks and a tab still matches the installed one.
    sandbox.WriteFile("/fs/rwdata/.chksum/map.cksum",
                      "Orvo Part Number = ABCD-77K001-AAA \t \nChecksum = 0xabc\nSize = 600\n");
    EXPECT_EQ(Ask(6), std::make_pair(0, 0xABCu));

    // No part number anywhere: the file says so, and such an entry never answers.
    sandbox.WriteFile("/fs/Voxa/Voxa/Version.inf", "Type = Voice\n");
    const std::string voice = Bytes(800, 13);
    sandbox.WriteFile("/fs/images/voice.img", voice);
    EXPECT_EQ(Ask(4), std::make_pair(0, ReferenceCrc(voice)));
    EXPECT_EQ(sandbox.ReadFile("/fs/rwdata/.chksum/voice.cksum"), CacheLines("", ReferenceCrc(voice), 800));
    const std::string changed = Bytes(800, 14);
    sandbox.WriteFile("/fs/images/voice.img", changed);
    EXPECT_EQ(Ask(4), std::make_pair(0, ReferenceCrc(changed)));
}

TEST_F(ChecksumCacheTest, AnEntryThatIsCutShortOrDoesNotHoldAChecksumIsComputedAgain) {
    Install("Musicdata", "MD-1");
    const std::string image = Bytes(2048, 15);
    sandbox.WriteFile("/fs/images/musicdata.img", image);
    const struct Case {
        const char* name;
        std::string content;
    } cases[] = {
        {"empty", ""},
        {"the part number line only", "Orvo Part Number = MD-1\n"},
        {"no Size line", "Orvo Part Number = MD-1\nChecksum = 0x1\n"},
        {"no Checksum line", "Orvo Part Number = MD-1\nSize = 2048\n"},
        {"a Checksum cut after 0x", "Orvo Part Number = MD-1\nChecksum = 0x\nSize = 2048\n"},
        {"a Checksum that is not hexadecimal", "Orvo Part Number = MD-1\nChecksum = 0x12G4\nSize = 2048\n"},
        {"a Checksum beyond 32 bits", "Orvo Part Number = MD-1\nChecksum = 0x123456789\nSize = 2048\n"},
        {"another part number", "Orvo Part Number = MD-0\nChecksum = 0x1\nSize = 2048\n"},
        {"another size", "Orvo Part Number = MD-1\nChecksum = 0x1\nSize = 2047\n"},
        {"the size with a leading zero", "Orvo Part Number = MD-1\nChecksum = 0x1\nSize = 02048\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sandbox.WriteFile("/fs/rwdata/.chksum/musicdata.cksum", c.content);
        EXPECT_EQ(Ask(2), std::make_pair(0, ReferenceCrc(image)));
        EXPECT_EQ(sandbox.ReadFile("/fs/rwdata/.chksum/musicdata.cksum"), CacheLines("MD-1", ReferenceCrc(image), 2048));
    }
    // A checksum without its "0x" is one.
    sandbox.WriteFile("/fs/rwdata/.chksum/musicdata.cksum", "Orvo Part Number = MD-1\nChecksum = 00c0ffee\nSize = 2048\n");
    EXPECT_EQ(Ask(2), std::make_pair(0, 0xC0FFEEu));
}

TEST_F(ChecksumCacheTest, AnUnwritableCacheLeavesTheAnswerAndAMissingImageIsAFailure) {
    Install("Nav_Voice", "NV-1");
    const std::string image = Bytes(1500, 16);
    sandbox.WriteFile("/fs/images/voice_nav.img", image);
    // A file where the cache folder should be: nothing can be written.
    sandbox.WriteFile("/fs/rwdata/.chksum", "not a folder");
    EXPECT_EQ(Ask(5), std::make_pair(0, ReferenceCrc(image)));
    EXPECT_TRUE(log.Contains("failed to open file /fs/rwdata/.chksum/voice_nav.cksum for writing"));
    // Each request computes again.
    const std::string changed = Bytes(1500, 17);
    sandbox.WriteFile("/fs/images/voice_nav.img", changed);
    EXPECT_EQ(Ask(5), std::make_pair(0, ReferenceCrc(changed)));

    // No image: a failure, and no entry written for it.
    tiro_test::Shell("rm -f " + tiro_test::ShellQuote(sandbox.Host("/fs/rwdata/.chksum")));
    Install("Voice", "VO-1");
    EXPECT_EQ(Ask(4), std::make_pair(-2, 0u));
    EXPECT_TRUE(log.Contains("getPartitionCksum Failed, Didn't get checksum value for /fs/images/voice.img"));
    EXPECT_FALSE(sandbox.Exists("/fs/rwdata/.chksum/voice.cksum"));
}

// Every file of the sandbox with its content.
std::map<std::string, std::string> Snapshot(const tiro_test::SandboxRoot& sandbox) {
    std::map<std::string, std::string> files;
    for (const std::string& path : sandbox.ListFiles()) files[path] = sandbox.ReadFile(path);
    return files;
}

TEST_F(ChecksumCacheTest, TypesOutsideTheTableAndThePartitionLibrarysTypesTouchNoCache) {
    ASSERT_EQ(plat::PreparePartitions(64 * 1024), 0);
    Install("Application", "APP-1");
    sandbox.WriteFile("/fs/rwdata/.chksum/apps.cksum", CacheLines("APP-1", 0x1111, 0));
    sandbox.WriteFile("/fs/rwdata/.chksum/map.cksum", CacheLines("MAP-1", 0x2222, 10));
    const auto before = Snapshot(sandbox);

    for (const uint32_t type : {0u, 9u, 255u, 0x103u}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(Ask(type), std::make_pair(-2, 0u));
        uint32_t crc = 0x77;
        EXPECT_EQ(TIRO_ReadChecSumfrmFile(&crc, type), -2);
        EXPECT_EQ(crc, 0u);
        EXPECT_EQ(Write_Checksum_File(type, 0x1234), -2);
    }
    EXPECT_TRUE(log.Contains("unknown partition type  9"));
    EXPECT_EQ(Ask(1), std::make_pair(0, ReferenceCrc(sandbox.ReadFile("/dev/mlo.img"))));
    EXPECT_EQ(Ask(8), std::make_pair(0, ReferenceCrc(sandbox.ReadFile("/dev/ifs.img"))));
    EXPECT_EQ(Snapshot(sandbox), before);

    // A checksum the partition library cannot take is a failure with the checksum 0.
    tiro_test::Shell("rm -f " + tiro_test::ShellQuote(sandbox.Host("/dev/mlo.img")) + " " +
                     tiro_test::ShellQuote(sandbox.Host("/dev/ifs.img")));
    EXPECT_EQ(Ask(1), std::make_pair(-2, 0u));
    EXPECT_EQ(Ask(8), std::make_pair(-2, 0u));
    EXPECT_TRUE(log.Contains("DOZOZO::CRC for MLO read FAILED"));
    EXPECT_TRUE(log.Contains("DOZOZO::CRC for IFS read FAILED"));
    EXPECT_EQ(sandbox.ListFiles().size(), before.size() - 2);
}

TEST(ChecksumCacheComparisons, PartNumbersAreTrimmedAndSizesComparedAsDecimalText) {
    tiro_test::SandboxRoot sandbox;
    tiro_test::LogCapture log;
    const struct {
        std::string found, expected, trimmed;
        int32_t result;
    } parts[] = {
        {" \tABC-1\r\n", "ABC-1", "ABC-1", 0},
        {"ABC-1", "ABC-1 ", "ABC-1", -2},  // only the found value is trimmed
        {"ABC 1", "ABC-1", "ABC 1", -2},   // blanks inside stay
        {"abc-1", "ABC-1", "abc-1", -2},
        {"", "", "", -2},  // an empty part number never matches
    };
    for (const auto& p : parts) {
        std::string found = p.found;
        EXPECT_EQ(Compare_MPN(found, p.expected), p.result) << "[" << p.found << "]";
        EXPECT_EQ(found, p.trimmed) << "[" << p.found << "]";
    }
    EXPECT_TRUE(log.Contains("MPN EMPTY"));

    sandbox.WriteFile("/fs/images/x.img", std::string(100, 'x'));
    const struct {
        std::string text, path;
        int32_t result;
    } sizes[] = {
        {"100", "/fs/images/x.img", 0}, {"0100", "/fs/images/x.img", -2}, {"100 ", "/fs/images/x.img", -2},
        {"", "/fs/images/x.img", -2},   {"0", "/fs/images/none.img", 0},  {"", "/fs/images/none.img", -2},
    };
    for (const auto& s : sizes) EXPECT_EQ(Compare_Size(s.text, s.path), s.result) << "[" << s.text << "] " << s.path;
    EXPECT_TRUE(log.Contains("SIZE EMPTY"));

    // Readers of key = value files.
    std::string mpn, checksum, size;
    EXPECT_EQ(Parse_Checksum_File("/fs/rwdata/.chksum/none.cksum", mpn, checksum, size), -2);
    EXPECT_TRUE(log.Contains("Unable to open checksum file [/fs/rwdata/.chksum/none.cksum] for Reading"));
    sandbox.MakeDir("/fs/rwdata/.chksum/folder.cksum");
    EXPECT_EQ(Parse_Checksum_File("/fs/rwdata/.chksum/folder.cksum", mpn, checksum, size), -2);
    EXPECT_TRUE(log.Contains("Couldn't use the Config parser"));
    EXPECT_EQ(Read_MPN_From_Bkp("/fs/mp/Version.inf"), "");
    sandbox.WriteFile("/fs/mp/Version.inf", "Version Number = X_1\nOrvo Part Number = APP-9\n");
    EXPECT_EQ(Read_MPN_From_Bkp("/fs/mp/Version.inf"), "APP-9");
    EXPECT_TRUE(log.Contains("MPN [from file /fs/mp/Version.inf]: APP-9"));
}

}  // namespace
