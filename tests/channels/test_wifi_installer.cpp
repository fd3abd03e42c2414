// The Wi-Fi installer medium against the stand-in HTTP server on 127.0.0.1: real signed tar.gz
// packages served from a folder, a cloud manifest parsed as the pre-installation parses it, the
// space check against the sizes the server reports, the download into the download cache with
// resume, stop and failure, and what the HMI, the diagnostic service, the update manager and the
// persisted update record receive. The peers' queues are played by the test.
#include "channels/wifi_installer.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "channels/download_control.h"
#include "channels/download_manager.h"
#include "common/command_utils.h"
#include "common/config.h"
#include "common/module_state.h"
#include "common/msgq.h"
#include "common/persist.h"
#include "common/prov_flags.h"
#include "common/tiro_messages.h"
#include "common/tiro_result_codes.h"
#include "common/tiro_types.h"
#include "common/vhm_notices.h"
#include "install/base/installer.h"
#include "inventory/diag_client/diag_client.h"
#include "packages/manifest_selection.h"
#include "tests/support/handler_dispatcher.h"
#include "tests/support/kept_records.h"
#include "tests/support/keyed_raw_store.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_pki.h"
#include "tests/support/wait.h"
#include "tools/http_server/http_server.h"
#include "tools/test_pki/usb_update.h"

namespace {

using tiro_test::main_thread::PlayedQueue;
using tiro_tools::HttpFault;
using tiro_tools::HttpRequest;
using Msg = PlayedQueue::Msg;

// Manifest() writes one of these two paths, picked by update type. ManifestOfTheUpdateType removes
// both before each row, so a leftover of the other type can't stand in for the one under test.
const char* const kCuManifest = "/fs/images/tiro_cache/CU_BOM.lst";
const char* const kProvManifest = "/fs/images/tiro_cache/Prov_BOM.lst";
constexpr uint64_t kMiB = 1024 * 1024;

// Takes the object's raw memory, so a payload compared with it has to match in length as well as
// in content, including any padding of the struct.
std::string Bytes(const void* data, size_t size) { return std::string(static_cast<const char*>(data), size); }

// Changes the status alone; the other fields keep the defaults of HttpFault, so the answer is not
// slowed as it is in the stop test.
HttpFault Status(int status) {
    HttpFault f;
    f.status = status;
    return f;
}

// Fills all 16 bytes with one value, 0x41 for record 1 and 0x42 for record 2. The cast to one byte
// makes records that are 256 apart share a fill.
std::array<uint8_t, 16> KeyOfRecord(uint32_t record) {
    std::array<uint8_t, 16> key{};
    key.fill(static_cast<uint8_t>(0x40 + record));
    return key;
}

// Much of what the medium works on is process-wide: the records, the stop flag, the installer
// data, the configuration and the hooks. SetUp therefore overwrites that state instead of relying
// on the previous test, and TearDown undoes what could reach a later one.
class WiFiInstallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        TIRO_HttpGlobalInit();
        TIRO_ReleaseConfig();
        ASSERT_NE(TIRO_CreateConfig(), nullptr);
        // The hook ignores its argument and returns at once, so a pause routed through it costs
        // the tests no time. TearDown takes it out again.
        TIRO_SetPauseHook([](unsigned) {});
        TIRO_CreatePersistData();
        TIRORegisterImmediatePersistence(nullptr);
        TIRO_CloseMcHandle();  // every queue row opens afresh, to the queues of this sandbox
        *Obj_PersistData = PersistData();
        *ObjInstall_session = InstallSessionData();
        *ObjTrans_session = TransSessionData();
        // The assignments above change only the objects in memory. Writing all three out keeps the
        // persisted copies in step, otherwise Stored() could show marks from an earlier test.
        for (int32_t i : {PERSIST_SW_UPDATE, PERSIST_TRANSACTION_SESSION, PERSIST_INSTALL_SESSION})
            TIRO_Write_ImmPersist(i);
        // A stop request or an 8 GB flag left over from another test would change results here:
        // the first ends a download with DWNLD_STOPPED, the second lets the space check give up
        // the music data.
        bStopDownload = 0;
        g_is8gbautotrigger = 0;
        B_Wakeup = 1;
        TIRO_SetErrorMessages("");
        // Consumer downloads raise moduleId by one per package, so the ids are saved here and put
        // back in TearDown.
        m_statusIds = TIRO_GetKoraPIDs(true);
        *data().TimeRecord = InstallerData::InstallTimeRecord();
        data().Trans_lst_name.clear();
        for (const char* dir : {"/srv/pkg", "/fs/images/tiro_cache", "/fs/images/tiro_installcache", "/tmp"})
            root.MakeDir(dir);
        tiro_test::MakeKeyedRawStore(root, KeyOfRecord);
        ASSERT_TRUE(server.Start());
    }
    void TearDown() override {
        server.Stop();
        // The free-space hook captures this fixture's `this`. It has to go before the fixture is
        // destroyed, or a later question would reach a dead object.
        TIRO_SetFreeSpaceHook(nullptr);
        TIRO_SetPauseHook(nullptr);
        TIRO_CloseMcHandle();
        bStopDownload = 0;
        g_is8gbautotrigger = 0;
        TIRO_SetErrorMessages("");
        TIRO_SetKoraPIDs(true, m_statusIds);
        data().get_lstObj_pointer()->Reset_Lst_Sections();
        data().set_Update_type(UPDATE_TYPE_NONE);
        data().set_UpdateMode_type(UPDATE_MODE_NONE);
        data().Trans_lst_name.clear();
        // The configuration is replaced and not just released, so code that runs after this test
        // finds a fresh one instead of none.
        TIRO_ReleaseConfig();
        TIRO_CreateConfig();
    }
    // Both accessors return references to objects shared by the process, so what one test sets
    // through them is still there in the next unless it is reset.
    static InstallerData& data() { return *TIRO_Installer::get_dataObj(); }
    static TIRO_Installer& wifi() { return *TIRO_WiFiInstallerMedium(); }

    // Index i ties three names together: for 0, the server path /pkg/p0.tar.gz, the sandbox file
    // /srv/pkg/p0.tar.gz behind it, and p0.tar.gz in the download cache. The last components must
    // stay equal, because the cached file is looked for under the name the URL ends in.
    static std::string ServedPath(int i) { return "/pkg/p" + std::to_string(i) + ".tar.gz"; }
    static std::string Cached(int i) { return std::string(TIRO_DOWNLOAD_CACHE) + "p" + std::to_string(i) + ".tar.gz"; }
    std::string Url(int i) const { return server.Url(ServedPath(i)); }

    // `count` signed packages served by the server, each carrying an image of `imageBytes`
    // random bytes (they do not compress, so a slow answer takes a while).
    void ServePackages(int count, uint64_t imageBytes = 16 * 1024) {
        sources.clear();
        for (int i = 0; i < count; ++i) {
            tiro_tools::SignedPackage package;
            package.partNumber = "WIFI-14C00" + std::to_string(i) + "-AB";
            package.type = "Voice";
            package.saveLocation = "/fs/images/";
            package.files = {{"voice" + std::to_string(i) + "_new.img", imageBytes, ""}};
            tiro_tools::MakeSignedPackage(package, root.Host("/var/stage"), root.Host("/srv" + ServedPath(i)),
                                          tiro_test::TestPki::Get().prodSigner, static_cast<uint32_t>(i + 1));
            // Keeps the finished archive as it is served. Sizes and contents in the tests are
            // taken from here and not from imageBytes, since the archive's size differs from the
            // image's.
            sources.push_back(root.ReadFile("/srv" + ServedPath(i)));
        }
    }
    // Sums whole archives, the same quantity the space check adds up from the server's answers, so
    // the tests can set the free space to the exact byte.
    uint64_t ServedBytes() const {
        uint64_t sum = 0;
        for (const std::string& s : sources) sum += s.size();
        return sum;
    }

    // The manifest of update type `type` naming `urls`, parsed into the installation's list as the
    // pre-installation parses it.
    void Manifest(int type, const std::vector<std::string>& urls, const std::string& options = "") {
        std::string text = "[KORAGen3.0_ALL]\n";
        for (size_t i = 0; i < urls.size(); ++i) {
            // Manifest entries count from 1 while packages count from 0: urls[0] becomes Item1 and
            // Open1, yet its marks are in Copy[0].
            const std::string n = std::to_string(i + 1);
            text += "Item" + n + " = Voice\nOpen" + n + " = " + urls[i] + "\n";
        }
        if (!options.empty()) text += "Options = " + options + "\n";
        // Provisioning gets its own file; any other type is written to the consumer manifest.
        root.WriteFile(type == UPDATE_TYPE_WIFI_PROV ? kProvManifest : kCuManifest, text);
        // Initialize comes first because the type it records decides which manifest
        // ManifestfilePath looks for. A failed ASSERT leaves only this helper, and the calling
        // test goes on.
        ASSERT_NE(wifi().Initialize(type), nullptr);
        std::string path;
        ASSERT_EQ(wifi().ManifestfilePath(path), 0);
        ASSERT_EQ(ParseManifestfile(&wifi(), path, false), 0);
    }
    // Takes its URLs from `sources`, so ServePackages has to run first; with nothing served the
    // manifest has a section but no entries.
    void ManifestOfServed(int type, const std::string& options = "") {
        std::vector<std::string> urls;
        for (size_t i = 0; i < sources.size(); ++i) urls.push_back(Url(static_cast<int>(i)));
        Manifest(type, urls, options);
    }

    // Free space of "/fs/images/" as the test sets it, counting the questions.
    void FreeSpaceOfImages(uint64_t bytes) {
        freeSpaceQuestions = 0;
        // The figure is captured by value and stays the same however many files are written or
        // removed meanwhile. Tests that expect a changed result must therefore get it from the
        // code and not from a new measurement.
        TIRO_SetFreeSpaceHook([this, bytes](const char* p, uint64_t* out) {
            // The comparison is exact, trailing slash included. For another path the hook returns
            // false and neither counts the question nor gives a figure.
            if (std::string(p) != "/fs/images/") return false;
            ++freeSpaceQuestions;
            *out = bytes;
            return true;
        });
    }

    static PersistData Stored() { return tiro_test::StoredRecord(Obj_PersistData, PERSIST_SW_UPDATE); }
    // `entries` must be an array inside Obj_PersistData, such as Copy or PostScript_flag, because
    // that record is the one written out. The mark then stands both in memory and in the persisted
    // copy, as after an earlier run.
    static void Mark(uint8_t* entries, int i) {
        entries[i] = 1;
        TIRO_Write_ImmPersist(PERSIST_SW_UPDATE);
    }

    // The HMI's messages in order: "progress 16" for the cloud-update progress, "status 0/2/3" for
    // a provisioning download status, "failed" for the provisioning failure, else the id.
    static std::vector<std::string> HmiView(const std::vector<Msg>& msgs) {
        std::vector<std::string> out;
        for (const Msg& m : msgs) {
            // Goes through uint8_t so that a byte above 127 does not print as negative where char
            // is signed: 0xC8 gives 200 and not -56.
            const auto byte = [&m](size_t k) { return std::to_string(static_cast<uint8_t>(m.payload[k])); };
            // The payload length is part of the match here and in the next two branches. A known
            // id with the wrong length falls through to the last branch, where its id and size
            // appear in the failure output.
            if (m.id == TIRO_HMI_CU_PROGRESS && m.payload.size() == 1) {
                out.push_back("progress " + byte(0));
            } else if (m.id == TIRO_MSG_PROV_DOWNLOAD_STATUS && m.payload.size() == 3) {
                out.push_back("status " + byte(0) + "/" + byte(1) + "/" + byte(2));
            } else if (m.id == TIRO_MSG_PROV_DOWNLOAD_FAILED && m.payload.empty()) {
                out.push_back("failed");
            } else {
                out.push_back("id " + std::to_string(m.id) + " (" + std::to_string(m.payload.size()) + " bytes)");
            }
        }
        return out;
    }
    // A Range header is added after the path, so a resumed transfer from byte 1000 reads "GET
    // /pkg/p0.tar.gz bytes=1000-". An entry without that suffix shows that the whole file was
    // asked for.
    std::vector<std::string> RequestsSeen() const {
        std::vector<std::string> out;
        for (const HttpRequest& r : server.Requests()) {
            const std::string range = r.Header("Range");
            out.push_back(r.method + " " + r.path + (range.empty() ? "" : " " + range));
        }
        return out;
    }
    // Reads the current id afresh at each call; tests compare it before and after a download to
    // count the cloud statuses sent.
    uint32_t StatusModuleId() const { return TIRO_GetKoraPIDs(true).moduleId; }

    // Must stay ahead of `server`, whose initializer asks it for the served folder. Members are
    // destroyed in reverse order, so the server also goes before the sandbox does.
    tiro_test::SandboxRoot root;
    tiro_test::LogCapture log;
    tiro_tools::HttpServer server{root.Host("/srv")};
    // The queues exist before SetUp runs, so the handles it closes can be reopened towards them.
    // Draining takes the messages out, which lets each row of a table test see just its own.
    PlayedQueue hmi{"HMI_MID"};
    PlayedQueue diag{TIRO_DIAG_SERVICE};
    PlayedQueue mgr{TIRO_MGR_THREAD_NAME};
    std::vector<std::string> sources;
    int freeSpaceQuestions = 0;
    TIRO_KoraPIDs m_statusIds{};
};

// ---- The medium's type and manifest -------------------------------------------------------------

TEST_F(WiFiInstallerTest, TakesTheTwoWiFiTypesOnly) {
    EXPECT_EQ(TIRO_WiFiInstallerMedium(), TIRO_WiFiInstallerMedium()) << "one object for the process";
    // Provisioning must stay last: the loop over refused types expects UPDATE_TYPE_WIFI_PROV to be
    // the type still in force.
    const struct {
        int type;
        int mode;
    } accepted[] = {{UPDATE_TYPE_WIFI_CU, UPDATE_MODE_WIFI_CU}, {UPDATE_TYPE_WIFI_PROV, UPDATE_MODE_WIFI_PROV}};
    for (const auto& row : accepted) {
        SCOPED_TRACE(row.type);
        EXPECT_EQ(wifi().Initialize(row.type), &wifi());
        EXPECT_EQ(data().get_Update_type(), row.type);
        EXPECT_EQ(data().get_UpdateMode_type(), row.mode);
        EXPECT_EQ(Obj_PersistData->update_type, static_cast<uint32_t>(row.type));
    }
    for (int type : {0, 1, 2, 3, 11, -1}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(wifi().Initialize(type), nullptr);
        EXPECT_EQ(data().get_Update_type(), UPDATE_TYPE_WIFI_PROV) << "a refused type changes nothing";
    }
    TIRO_ReleasePersistData();
    EXPECT_EQ(wifi().Initialize(UPDATE_TYPE_WIFI_CU), nullptr) << "no update record";
    // Puts a record back, since the release above left none and code that runs later may
    // dereference Obj_PersistData.
    TIRO_CreatePersistData();
}

TEST_F(WiFiInstallerTest, ManifestOfTheUpdateType) {
    const char* const kTransList = "/fs/images/tiro_cache/CU_BOM.lst.trans";
    struct Row {
        const char* what;
        int type;
        const char* present;     // manifest file in the cache, or null
        uint32_t transMode;      // update mode of the transaction session record
        int result;
        const char* path;        // expected path on 0
        bool takesTransName;
    };
    // The transaction's list name is taken in one case alone: consumer type, a consumer update
    // mode in the session record and a manifest that is present. The provisioning row and the
    // missing-manifest row keep that mode set to show that it is not enough by itself.
    const Row rows[] = {
        {"consumer update", UPDATE_TYPE_WIFI_CU, kCuManifest, UPDATE_MODE_NONE, 0, kCuManifest, false},
        {"consumer update in a transaction", UPDATE_TYPE_WIFI_CU, kCuManifest, UPDATE_MODE_WIFI_CU, 0, kCuManifest,
         true},
        {"provisioning", UPDATE_TYPE_WIFI_PROV, kProvManifest, UPDATE_MODE_WIFI_CU, 0, kProvManifest, false},
        {"consumer manifest missing", UPDATE_TYPE_WIFI_CU, nullptr, UPDATE_MODE_WIFI_CU, TIRO_ERROR, "", false},
        {"provisioning with only the consumer manifest", UPDATE_TYPE_WIFI_PROV, kCuManifest, UPDATE_MODE_NONE,
         TIRO_ERROR, "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        for (const char* f : {kCuManifest, kProvManifest}) std::remove(root.Host(f).c_str());
        if (row.present != nullptr) {
            root.WriteFile(row.present, "[KORAGen3.0_ALL]\nItem1 = Voice\nOpen1 = http://h/p\n");
        }
        *ObjTrans_session = TransSessionData();
        ObjTrans_session->update_mode = row.transMode;
        // The length leaves out the terminator, so what follows the name is whatever the fresh
        // TransSessionData above holds there.
        std::memcpy(ObjTrans_session->lst_file_name, kTransList, std::strlen(kTransList));
        data().Trans_lst_name = "before";
        ASSERT_NE(wifi().Initialize(row.type), nullptr);
        // A list parsed before: a found manifest starts from empty sections.
        std::string path = "untouched";
        if (row.result == 0) {
            std::string first;
            ASSERT_EQ(wifi().ManifestfilePath(first), 0);
            ASSERT_EQ(ParseManifestfile(&wifi(), first, false), 0);
            // Proves that a section is selected before the second call; without it the null
            // expected below could simply mean that nothing had been parsed.
            ASSERT_NE(data().get_lstObj_pointer()->current_section(), nullptr);
        }
        EXPECT_EQ(wifi().ManifestfilePath(path), row.result);
        if (row.result == 0) {
            EXPECT_EQ(path, row.path);
            EXPECT_EQ(data().get_lstObj_pointer()->current_section(), nullptr);
        } else {
            // On failure the output argument keeps its old value, so a caller must go by the
            // result and not by an empty path.
            EXPECT_EQ(path, "untouched");
        }
        EXPECT_EQ(data().Trans_lst_name, row.takesTransName ? kTransList : "before");
    }
}

// ---- Space --------------------------------------------------------------------------------------

// Three packages; the free space against the server sizes of the packages still to fetch, with
// what an interrupted download left counted as room and finished packages left out.
TEST_F(WiFiInstallerTest, FreeSpaceMustExceedTheServerSizes) {
    ServePackages(3);
    const uint64_t all = ServedBytes();
    const uint64_t size0 = sources[0].size(), size1 = sources[1].size(), size2 = sources[2].size();
    // Has to be smaller than a package for the partial file to be a real prefix. The images hold
    // 16 KiB of random bytes, so the archives are well above 5000.
    const uint64_t residue = 5000;
    struct Row {
        const char* what;
        std::function<void()> prepare;
        uint64_t freeBytes;
        int result;
        std::vector<std::string> heads;
    };
    const std::vector<std::string> allHeads = {"HEAD /pkg/p0.tar.gz", "HEAD /pkg/p1.tar.gz", "HEAD /pkg/p2.tar.gz"};
    // The check wants free bytes plus partial bytes to be greater than the sum still to fetch.
    // With 5000 bytes of p1 on disk, all - 5000 + 1 free gives all + 1 and passes, while all -
    // 5000 gives exactly all and fails. A Copy mark counts only while its file is in the cache,
    // whereas a PostScript_flag mark leaves the package out even with no file there.
    const Row rows[] = {
        {"equal is not enough", [] {}, all, MEM_NOSPACE_TO_COPY, allHeads},
        {"one byte more", [] {}, all + 1, TIRO_OK, allHeads},
        {"partial download counts as room",
         [&] { root.WriteFile(Cached(1), sources[1].substr(0, residue)); }, all - residue + 1, TIRO_OK, allHeads},
        {"partial download, one byte short",
         [&] { root.WriteFile(Cached(1), sources[1].substr(0, residue)); }, all - residue, MEM_NOSPACE_TO_COPY,
         allHeads},
        {"downloaded package left out",
         [&] {
             root.WriteFile(Cached(0), sources[0]);
             Mark(Obj_PersistData->Copy, 0);
         },
         size1 + size2 + 1, TIRO_OK, {"HEAD /pkg/p1.tar.gz", "HEAD /pkg/p2.tar.gz"}},
        {"marked downloaded but gone: fetched again",
         [&] { Mark(Obj_PersistData->Copy, 0); }, size1 + size2 + 1, MEM_NOSPACE_TO_COPY, allHeads},
        {"installed package left out", [&] { Mark(Obj_PersistData->PostScript_flag, 2); }, size0 + size1 + 1,
         TIRO_OK, {"HEAD /pkg/p0.tar.gz", "HEAD /pkg/p1.tar.gz"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        *Obj_PersistData = PersistData();
        for (int i = 0; i < 3; ++i) std::remove(root.Host(Cached(i)).c_str());
        ManifestOfServed(UPDATE_TYPE_WIFI_CU);
        // Runs after the record is reset and the manifest parsed, so neither step can wipe the
        // marks or files it makes. The request list is cleared afterwards, which leaves just the
        // requests of the check.
        row.prepare();
        server.ClearRequests();
        FreeSpaceOfImages(row.freeBytes);
        EXPECT_EQ(wifi().validate_available_space(), row.result);
        EXPECT_EQ(RequestsSeen(), row.heads);
    }
    // Covers all rows at once: even the failing checks send the HMI nothing, so reporting a lack
    // of space is left to the caller.
    EXPECT_TRUE(hmi.Drain().empty());
}

// A size the server does not give counts as nothing.
TEST_F(WiFiInstallerTest, SizeTheServerDoesNotGiveCountsAsZero) {
    ServePackages(2);
    // Three cases follow: a size the server gives, an error answer for an existing package, and a
    // path that is not served. The last two both come back as 0.
    server.SetFault(ServedPath(1), Status(500));
    EXPECT_EQ(wifi().GetSizeofPkgsToBeInstalled(Url(0)), sources[0].size());
    EXPECT_EQ(wifi().GetSizeofPkgsToBeInstalled(Url(1)), 0u);
    EXPECT_EQ(wifi().GetSizeofPkgsToBeInstalled(server.Url("/pkg/missing.tar.gz")), 0u);

    ManifestOfServed(UPDATE_TYPE_WIFI_CU);
    // Enough for p0 alone, with the one spare byte the strict comparison needs. The check passes
    // only because p1 adds nothing to the sum.
    FreeSpaceOfImages(sources[0].size() + 1);
    EXPECT_EQ(wifi().validate_available_space(), TIRO_OK);
}

// The 8 GB module gives up its music data when the packages do not fit, and does not measure
// again; without the image the check fails.
TEST_F(WiFiInstallerTest, EightGigabyteModuleGivesUpMusicData) {
    ServePackages(1);
    const char* const kMusic = "/fs/images/musicdata.img";
    // The order matters: the first pass ends with the image deleted, which is what gives the
    // second pass a module without one.
    for (bool imagePresent : {true, false}) {
        SCOPED_TRACE(imagePresent);
        g_is8gbautotrigger = 1;
        if (imagePresent) root.WriteFile(kMusic, std::string(4096, 'm'));
        ManifestOfServed(UPDATE_TYPE_WIFI_CU);
        // Exactly the size of the package, so the check fails by a single byte and the music data
        // comes into play.
        FreeSpaceOfImages(ServedBytes());
        EXPECT_EQ(wifi().validate_available_space(), imagePresent ? TIRO_OK : MEM_NOSPACE_TO_COPY);
        EXPECT_FALSE(root.Exists(kMusic));
        EXPECT_EQ(freeSpaceQuestions, 1) << "the room is not measured again";
    }
    g_is8gbautotrigger = 0;
    root.WriteFile(kMusic, "m");
    FreeSpaceOfImages(ServedBytes());
    EXPECT_EQ(wifi().validate_available_space(), MEM_NOSPACE_TO_COPY);
    EXPECT_TRUE(root.Exists(kMusic)) << "only the 8 GB module gives it up";
}

// ---- Download -----------------------------------------------------------------------------------

TEST_F(WiFiInstallerTest, ConsumerUpdateDownloadsEveryPackage) {
    ServePackages(3);
    ManifestOfServed(UPDATE_TYPE_WIFI_CU);
    const uint32_t idsBefore = StatusModuleId();

    // The exact request list below also shows that the download sends no HEAD: sizes are asked for
    // by the space check, which is a separate call.
    EXPECT_EQ(wifi().DownloadPackages(), TIRO_OK);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(root.ReadFile(Cached(i)), sources[i]) << i;
    const PersistData stored = Stored();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(stored.Copy[i], 1) << i;
    EXPECT_EQ(stored.ObjSessionStatus.Binary_Download_Failure, 0);
    EXPECT_EQ(RequestsSeen(),
              (std::vector<std::string>{"GET /pkg/p0.tar.gz", "GET /pkg/p1.tar.gz", "GET /pkg/p2.tar.gz"}));
    // Progress on the first half of the bar, and one "download starts" status per package.
    EXPECT_EQ(HmiView(hmi.Drain()), (std::vector<std::string>{"progress 0", "progress 16", "progress 33"}));
    EXPECT_EQ(StatusModuleId(), idsBefore + 3);
    // A single line after three packages, so the file does not grow by one line per package.
    EXPECT_EQ(root.ReadFile("/fs/images/tiro_cache/Tiro_cloud_msg.txt"), "{\"type\":0,\"id\":1,\"value\":20}\n");
    EXPECT_EQ(data().TimeRecord->pkgs_copied, 3);
    EXPECT_TRUE(diag.Drain().empty());
    EXPECT_TRUE(mgr.Drain().empty());
}

TEST_F(WiFiInstallerTest, ProvisioningTellsTheHmiWhichPackageItFetches) {
    ServePackages(2);
    for (bool silent : {false, true}) {
        SCOPED_TRACE(silent);
        *Obj_PersistData = PersistData();
        // Without this and the reset of the record, the silent pass would find both packages
        // already downloaded and fetch nothing.
        for (int i = 0; i < 2; ++i) std::remove(root.Host(Cached(i)).c_str());
        ManifestOfServed(UPDATE_TYPE_WIFI_PROV, silent ? "SilentInstall" : "");
        const uint32_t idsBefore = StatusModuleId();
        EXPECT_EQ(wifi().DownloadPackages(), TIRO_OK);
        EXPECT_EQ(root.ReadFile(Cached(1)), sources[1]);
        // The last two numbers of a status are the package, counted from 1, and the total: "status
        // 0/2/2" is the second of two. Each follows the progress message of its package.
        // SilentInstall drops the statuses but keeps the progress.
        const std::vector<std::string> expected =
            silent ? std::vector<std::string>{"progress 0", "progress 25"}
                   : std::vector<std::string>{"progress 0", "status 0/1/2", "progress 25", "status 0/2/2"};
        EXPECT_EQ(HmiView(hmi.Drain()), expected);
        EXPECT_EQ(StatusModuleId(), idsBefore) << "no cloud status for provisioning";
        EXPECT_TRUE(diag.Drain().empty());
    }
}

// A failed download: 16, the failed package's index and the failure flag persisted, the progress
// at its end, the provisioning HMI told unless silent and trouble-code bit 7 set for provisioning,
// "Cache Full" only under 1 MiB free. The error page never becomes the package.
TEST_F(WiFiInstallerTest, FailedDownloadIsRecordedForTheResume) {
    ServePackages(2);
    struct Row {
        const char* what;
        int type;
        bool silent;
        // Index of the package answered with 500. With 0 the loop ends at once and p1 is never
        // tried; with 1, p0 has been downloaded and marked before the failure.
        int failing;
        uint64_t freeBytes;
        std::vector<std::string> hmi;
        bool dtc;
        bool cacheFull;
    };
    // The free space does not cause these failures, the server's 500 does; it only decides the
    // error text. Exactly 1 MiB leaves the text empty, and one byte less gives "Cache Full".
    const Row rows[] = {
        {"consumer update, 2 MiB free", UPDATE_TYPE_WIFI_CU, false, 1, 2 * kMiB,
         {"progress 0", "progress 25", "progress 100"}, false, false},
        {"consumer update, 1 MiB free", UPDATE_TYPE_WIFI_CU, false, 0, kMiB, {"progress 0", "progress 100"}, false,
         false},
        {"consumer update, a byte under 1 MiB", UPDATE_TYPE_WIFI_CU, false, 0, kMiB - 1,
         {"progress 0", "progress 100"}, false, true},
        {"provisioning", UPDATE_TYPE_WIFI_PROV, false, 1, 2 * kMiB,
         {"progress 0", "status 0/1/2", "progress 25", "status 0/2/2", "failed", "progress 100"}, true, false},
        {"silent provisioning", UPDATE_TYPE_WIFI_PROV, true, 0, 2 * kMiB, {"progress 0", "progress 100"}, true,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        *Obj_PersistData = PersistData();
        TIRO_SetErrorMessages("");
        for (int i = 0; i < 2; ++i) std::remove(root.Host(Cached(i)).c_str());
        server.ClearFaults();
        // The old faults are cleared just above, so a package that failed in an earlier row is
        // served normally unless this row names it.
        server.SetFault(ServedPath(row.failing), Status(500));
        ManifestOfServed(row.type, row.silent ? "SilentInstall" : "");
        FreeSpaceOfImages(row.freeBytes);

        EXPECT_EQ(wifi().DownloadPackages(), PKG_DWNLD_FAILURE);
        EXPECT_FALSE(root.Exists(Cached(row.failing))) << "the error page is not stored";
        const PersistData stored = Stored();
        EXPECT_EQ(stored.ObjSessionStatus.Pckg_No_Resume_Download, static_cast<uint32_t>(row.failing));
        EXPECT_EQ(stored.ObjSessionStatus.Binary_Download_Failure, 1);
        // The package finished before the failure keeps its mark, which lets the next download
        // skip it and go on at the failing index.
        EXPECT_EQ(stored.Copy[0], row.failing == 1 ? 1 : 0);
        EXPECT_EQ(stored.Copy[1], 0);
        EXPECT_EQ(HmiView(hmi.Drain()), row.hmi);
        const std::vector<Msg> toDiag = diag.Drain();
        // The trouble code depends on the type alone: silent provisioning still reports it,
        // although its HMI gets no "failed".
        if (row.dtc) {
            const DiagDtcBitMessage bit{7, 1};
            ASSERT_EQ(toDiag.size(), 1u);
            EXPECT_EQ(toDiag[0].id, static_cast<uint32_t>(DIAG_DTC_BIT_REQ));
            EXPECT_EQ(toDiag[0].payload, Bytes(&bit, sizeof bit));
        } else {
            EXPECT_TRUE(toDiag.empty());
        }
        EXPECT_EQ(TIRO_GetErrorMessages(), row.cacheFull ? "Cache Full" : "");
        EXPECT_EQ(t_ConsCurrentStatus.load(), 100);
        // A failure must not leave a stop request behind, or the next download would end as
        // stopped.
        EXPECT_EQ(bStopDownload.load(), 0);
    }
}

// The update manager stops a slow download: 30, the stop request cleared, the partial file kept;
// the next download resumes it from the bytes on disk.
TEST_F(WiFiInstallerTest, StoppedDownloadGives30AndResumesFromThePartialFile) {
    ServePackages(1, 512 * 1024);
    ManifestOfServed(UPDATE_TYPE_WIFI_CU);
    HttpFault slow;
    // 512 KiB at 64 KiB per second takes about eight seconds, long enough for the other thread to
    // see the first bytes and stop the transfer midway.
    slow.bytesPerSecond = 64 * 1024;
    server.SetFault(ServedPath(0), slow);
    std::atomic<bool> stopped{false};
    std::thread manager([&] {
        const bool started = tiro_test::WaitUntil([&] { return !root.ReadFile(Cached(0)).empty(); }, 20000);
        // Called even when the wait ran out, so that the download on the test's own thread is told
        // to end either way. `stopped` then says whether any bytes had arrived.
        StopDownload();
        stopped = started;
    });
    const int result = wifi().DownloadPackages();
    // Joined before the first ASSERT: returning from the test with the thread still joinable would
    // end the process.
    manager.join();
    ASSERT_TRUE(stopped.load()) << "the download never began";
    EXPECT_EQ(result, DWNLD_STOPPED);
    EXPECT_EQ(bStopDownload.load(), 0);
    const std::string partial = root.ReadFile(Cached(0));
    ASSERT_FALSE(partial.empty());
    // The file must be neither empty nor complete, otherwise the Range check further down would
    // not be testing a resume.
    ASSERT_LT(partial.size(), sources[0].size());
    EXPECT_EQ(partial, sources[0].substr(0, partial.size()));
    PersistData stored = Stored();
    // A stop leaves the same record as a failure, with flag and index set and the package
    // unmarked, so the resume does not need to tell them apart.
    EXPECT_EQ(stored.ObjSessionStatus.Binary_Download_Failure, 1);
    EXPECT_EQ(stored.ObjSessionStatus.Pckg_No_Resume_Download, 0u);
    EXPECT_EQ(stored.Copy[0], 0);

    server.ClearFaults();
    server.ClearRequests();
    EXPECT_EQ(wifi().DownloadPackages(), TIRO_OK);
    EXPECT_EQ(RequestsSeen(),
              std::vector<std::string>{"GET /pkg/p0.tar.gz bytes=" + std::to_string(partial.size()) + "-"});
    EXPECT_EQ(root.ReadFile(Cached(0)), sources[0]);
    EXPECT_EQ(Stored().Copy[0], 1);
}

// Packages downloaded in an earlier run are skipped; when the last one is there, the loop ends
// with 0 on reaching it. A section without entries gives 36.
TEST_F(WiFiInstallerTest, PackagesAlreadyThereAreSkipped) {
    ServePackages(3);
    struct Row {
        const char* what;
        // Indices that get both the complete file and the Copy mark. The space check treats a mark
        // without its file as still to be fetched, so one without the other would not stand for a
        // finished package.
        std::vector<int> there;
        std::vector<std::string> gets;
    };
    const Row rows[] = {
        {"last already there", {2}, {"GET /pkg/p0.tar.gz", "GET /pkg/p1.tar.gz"}},
        {"first already there", {0}, {"GET /pkg/p1.tar.gz", "GET /pkg/p2.tar.gz"}},
        {"all there", {0, 1, 2}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        *Obj_PersistData = PersistData();
        for (int i = 0; i < 3; ++i) std::remove(root.Host(Cached(i)).c_str());
        ManifestOfServed(UPDATE_TYPE_WIFI_CU);
        for (int i : row.there) {
            root.WriteFile(Cached(i), sources[i]);
            Mark(Obj_PersistData->Copy, i);
        }
        server.ClearRequests();
        EXPECT_EQ(wifi().DownloadPackages(), TIRO_OK);
        // Rows with a gap matter most here: skipping p0 must not end the loop, and a skipped p2 at
        // the end must still give TIRO_OK.
        EXPECT_EQ(RequestsSeen(), row.gets);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(root.ReadFile(Cached(i)), sources[i]) << i;
    }
    data().get_lstObj_pointer()->Reset_Lst_Sections();
    EXPECT_EQ(wifi().DownloadPackages(), TIRO_ERROR);
}

// A URL whose last component names no file (empty, "." or "..") would make a folder the
// destination: 16 before anything is fetched, recorded like a failed download of that package.
TEST_F(WiFiInstallerTest, PackageNameThatNamesNoFileFailsBeforeAnyTransfer) {
    ServePackages(1);
    struct Row {
        const char* what;
        std::string url;
        const char* name;  // set in the installer data after the parse, or null
    };
    const Row rows[] = {
        {"URL ending in a slash", server.Url("/pkg/"), nullptr},
        {"dot", server.Url("/pkg/."), nullptr},
        {"dot dot", server.Url("/pkg/p9.tar.gz"), ".."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        *Obj_PersistData = PersistData();
        // The bad name is the second entry on purpose. That p0 is not requested either shows that
        // the names are checked for the whole list before the first transfer.
        Manifest(UPDATE_TYPE_WIFI_CU, {Url(0), row.url});
        // The ".." is put in after the parse, in both the name and the destination, so that the
        // two agree as they do for a parsed entry.
        if (row.name != nullptr) {
            data().set_packagename(1, row.name);
            data().set_copy_path(1, std::string(TIRO_DOWNLOAD_CACHE) + row.name);
        }
        server.ClearRequests();
        EXPECT_EQ(wifi().DownloadPackages(), PKG_DWNLD_FAILURE);
        EXPECT_TRUE(RequestsSeen().empty());
        EXPECT_FALSE(root.Exists(Cached(0)));
        const PersistData stored = Stored();
        EXPECT_EQ(stored.ObjSessionStatus.Pckg_No_Resume_Download, 1u);
        EXPECT_EQ(stored.ObjSessionStatus.Binary_Download_Failure, 1);
        // No "progress 0" comes first, because the download ends before it starts on a package.
        EXPECT_EQ(HmiView(hmi.Drain()), std::vector<std::string>{"progress 100"});
    }
}

// ---- The download and installation requests' medium steps --------------------------------------

TEST_F(WiFiInstallerTest, UsbListsGoUnlessADownloadIsToBeResumed) {
    const char* const kUsbList = "/fs/images/tiro_cache/install.lst";
    for (uint8_t failure : {0, 1}) {
        SCOPED_TRACE(failure);
        root.WriteFile(kUsbList, "[KORAGen3.0_ALL]\n");
        // Set in memory and not written out, so the step goes by Obj_PersistData as it stands and
        // not by the stored copy.
        Obj_PersistData->ObjSessionStatus.Binary_Download_Failure = failure;
        EXPECT_EQ(wifi().PreDownloadMediumSpecific(), 0);
        EXPECT_EQ(root.Exists(kUsbList), failure != 0);
    }
}

// The installation request's pre-installation: a failure goes to the manager as {code, 4, 0}.
TEST_F(WiFiInstallerTest, PreInstallationFailureGoesToTheManager) {
    ASSERT_NE(wifi().Initialize(UPDATE_TYPE_WIFI_CU), nullptr);
    // Starts at 1, as B_Wakeup does from SetUp, so that the zeros checked below can only come from
    // the failing call.
    ObjInstall_session->install_status_flag = 1;
    EXPECT_EQ(wifi().PreInstallMediumSpecific(true), TIRO_ERROR) << "no manifest";
    EXPECT_EQ(ObjInstall_session->install_status_flag, 0);
    EXPECT_EQ(B_Wakeup.load(), 0);
    const std::vector<Msg> toManager = mgr.Drain();
    ASSERT_EQ(toManager.size(), 1u);
    const InstallErrorInfo error{TIRO_ERROR, 4, 0};
    EXPECT_EQ(toManager[0].id, static_cast<uint32_t>(ETIRO_Manager_InstallFail));
    EXPECT_EQ(toManager[0].payload, Bytes(&error, sizeof error));

    // The cache still holds no manifest. The same call now succeeds because a list marked as
    // parsed is not looked for again.
    Obj_PersistData->LST_Parse = 1;  // parsed by the download request
    EXPECT_EQ(wifi().PreInstallMediumSpecific(true), TIRO_OK);
    EXPECT_TRUE(mgr.Drain().empty());
}

}  // namespace
