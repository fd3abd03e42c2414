// Cache clean-up on a sandbox module: the medium-family switches, the automatic-update switch-off,
// the master reset and the post-activation sequence over three starts, with a real queue playing
// the HMI and the partition library's flag in its state file.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/cache_cleanup.h"
#include "common/msgq.h"
#include "common/persist.h"
#include "common/vhm_notices.h"
#include "common/vin_check.h"
#include "common/module_state.h"
#include "packages/version_store.h"
#include "platform/mc.h"
#include "platform/mmcfg.h"
#include "tests/support/kept_records.h"
#include "tests/support/sandbox.h"
#include "tests/support/sentinel.h"

namespace {

// Runs the cache clean-up entry points against a throwaway module tree and checks what each one
// leaves behind. A test plants files, sets the image-update flag or the VIN, calls one entry
// point, then compares the return code, the remaining files, the log text, the recorded pauses and
// the messages on the HMI queue. The flag, the VIN, the sender handle, the pause hook and the
// persisted records live outside the fixture, so SetUp and TearDown put most of them back between
// tests. In the calls made here 0 means the step did its work, and -2 means that it failed or
// found nothing to do.
const std::string kCache = "/fs/images/tiro_cache/";
const std::string kInstall = "/fs/images/tiro_installcache/";
const std::string kPending = "/fs/rwdata/.Pending/";
const std::string kVersion = "/fs/rwdata/.Version/";

// These names are planted and checked together by the cloud-to-USB test. They go in both of its
// branches, with and without the manifest, so a name added here must be one that the clean-up
// removes in either case.
const char* const kCloudFiles[] = {
    "Tiro_cloud_msg.txt", "Tiro_korap_cloud_msg.txt", "Tiro_base64_cloud_msg.txt", "ODL",
    "data_blob.txt",      "encrypted_data_blob.txt",  "encoded_data_blob.txt",     "ODL_DIL.xml",
    "decoded",            "todecode",
};

// Builds the text of a version record. The Type line is what matters for pruning: OLD1 and NEW1
// share "Application" while VOX1 is "Voice". The same call also gives the expected text after a
// move, which shows that the record arrives unaltered.
std::string Inf(const std::string& mpn, const std::string& type) {
    return "Orvo Part Number = " + mpn + "\nVersion Number = ABC_1.0\nType = " + type +
           "\nSave Location = /fs/images/\n";
}

// The default got = false is how a timeout shows itself, so a test must look at it before it
// trusts id or payload.
struct Received {
    bool got = false;
    std::string src;
    uint32_t id = 0;
    std::vector<uint8_t> payload;
};

class CacheCleanup : public ::testing::Test {
protected:
    // The handle is closed here as well as in TearDown, so that none opened by earlier code in the
    // same process is carried into the test.
    void SetUp() override {
        TIRO_CloseMcHandle();
        // Records the length of every requested pause in call order. The lambda holds a pointer to
        // this fixture, which is why TearDown has to take the hook out before the object is
        // destroyed.
        TIRO_SetPauseHook([this](unsigned seconds) { pauses.push_back(seconds); });
        // As at start-up: the installed-version store prunes before the pending records move in.
        TIRO_SetVersionRecordPruner(&TIRO_Remove_InfFiles);
        // An empty VIN keeps the provisioning-list step out of every test that does not set a VIN
        // itself.
        TIRO_SetVin("");
        root.MakeDir(kCache);
        root.MakeDir(kInstall);
        root.MakeDir(kPending);
        root.MakeDir(kVersion);
    }
    void TearDown() override {
        TIRO_SetPauseHook(nullptr);
        TIRO_CloseMcHandle();
        // Only tests that called OpenHmi own a receiver; the others leave the pointer null.
        if (hmi != nullptr) McCloseReceiver(hmi);
        TIRO_SetVin("");
    }

    // The records as main sees them: not created yet.
    void NoRecords() { tiro_test::ReleaseAllRecords(); }

    // A failed ASSERT in here leaves only this helper, not the test that called it. Tests that
    // never call this run without a listener, which is a case of its own in
    // FlagThreeClearsEvenWithoutHmi.
    void OpenHmi() {
        hmi = McOpenReceiver("HMI_MID");
        ASSERT_NE(hmi, nullptr);
    }
    // Waits up to timeoutMs for one message and takes it off the queue. Any non-zero result from
    // the receive call gives back a Received with got still false.
    Received Receive(uint32_t timeoutMs = 2000) {
        Received out;
        char src[FWK_NAME_MAX] = {};
        uint8_t buf[64] = {};
        if (McReceiveTimed(hmi, src, sizeof(src), &out.id, buf, sizeof(buf), timeoutMs) != 0) return out;
        out.got = true;
        out.src = src;
        // The length is asked from the receiver after the message came in; the notices expected in
        // these tests carry a single byte, well inside the 64 of buf.
        out.payload.assign(buf, buf + McGetLength(hmi));
        return out;
    }
    // Takes exactly one message from the queue and expects the byte 1 under id 0xD0. Calling it
    // once after each start, and finding the queue empty at the end, shows that there was one
    // notice per start and no more.
    void ExpectActivatedNotice() {
        Received r = Receive();
        ASSERT_TRUE(r.got);
        EXPECT_EQ(r.src, "ZURIDIZ_ORA");
        EXPECT_EQ(r.id, 0xD0u);
        EXPECT_EQ(r.payload, std::vector<uint8_t>{1});
    }

    void Touch(const std::string& path) { root.WriteFile(path, "x"); }

    // Declared first and so destroyed last: the sandbox tree outlives the log capture and the kept
    // records.
    tiro_test::SandboxRoot root;
    tiro_test::LogCapture log;
    HMCRECEIVER hmi = nullptr;
    // Pause lengths in seconds, in the order they were asked for. Comparing the whole vector
    // catches an extra or a missing pause as well as a wrong length.
    std::vector<unsigned> pauses;
    tiro_test::KeptRecords kept;
};

// The rule under test is 1 to 17 ASCII letters or digits. The first row has 17 characters and
// passes; the same text with a 6 added has 18 and fails. A slash, a dot, a blank, a line feed and
// the two bytes of a UTF-8 letter are each enough to refuse the text.
TEST(VinCheck, OnlyPlainVinsMayNameAFile) {
    struct Case {
        const char* vin;
        bool ok;
    } cases[] = {
        {"1FTEW1E50KFA12345", true}, {"A", true},           {"abc123", true},
        {nullptr, false},            {"", false},           {"1FTEW1E50KFA123456", false},
        {"../../rwdata/x", false},   {"VIN/1", false},      {"VIN 1", false},
        {"VIN.1", false},            {"VIN\n", false},      {"V\xC3\x84N", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TIRO_IsValidVinForPath(c.vin), c.ok) << (c.vin ? c.vin : "(null)");
    }
}

// Flag 2 with a pending record, then flag 3, then flag 0: three starts of an activated image.
TEST_F(CacheCleanup, ActivationSequenceOverThreeStarts) {
    NoRecords();  // main runs the clean-up before the persisted records exist
    OpenHmi();
    // The planted names cover a package archive, the manifest and the log in the cache, and an
    // archive with an upper-case extension in the install cache. The file keep.cfg belongs to none
    // of these groups and must survive, which shows that the folder is not simply emptied.
    Touch(kCache + "cu1.tar.gz");
    Touch(kCache + "CU_BOM.lst");
    Touch(kCache + "Interrogator_Log.xml");
    Touch(kCache + "keep.cfg");
    Touch(kInstall + "app.TAR.GZ");
    root.WriteFile(kVersion + "OLD1_Version.inf", Inf("OLD1", "Application"));
    // The control for pruning: its type differs from that of NEW1, so it stays although it is just
    // as old as OLD1.
    root.WriteFile(kVersion + "VOX1_Version.inf", Inf("VOX1", "Voice"));
    root.WriteFile(kPending + "NEW1_Version.inf", Inf("NEW1", "Application"));
    ASSERT_EQ(mmc_set_image_update(2), 0);

    EXPECT_EQ(TIRO_ClearCache_MV_PNDG_VER(), 0);
    // The flag moves from 2 to 3 because the pending record could be moved;
    // FailedMoveKeepsFlagTwoAndRepeats shows the other outcome.
    EXPECT_EQ(mmc_get_image_update(), 3);
    ExpectActivatedNotice();
    EXPECT_FALSE(root.Exists(kPending + "NEW1_Version.inf"));
    EXPECT_EQ(root.ReadFile(kVersion + "NEW1_Version.inf"), Inf("NEW1", "Application"));
    EXPECT_FALSE(root.Exists(kVersion + "OLD1_Version.inf")) << "same type as the pending record";
    EXPECT_TRUE(root.Exists(kVersion + "VOX1_Version.inf"));
    EXPECT_FALSE(root.Exists(kCache + "cu1.tar.gz"));
    EXPECT_FALSE(root.Exists(kCache + "CU_BOM.lst"));
    EXPECT_FALSE(root.Exists(kCache + "Interrogator_Log.xml"));
    EXPECT_FALSE(root.Exists(kInstall + "app.TAR.GZ"));
    EXPECT_TRUE(root.Exists(kCache + "keep.cfg"));
    EXPECT_TRUE(log.Contains("Moved Version.inf files from /fs/rwdata/.Pending/ to /fs/rwdata/.Version/"));
    // Both pauses belong to the first start, since nothing before it in this test runs a clean-up.
    EXPECT_EQ(pauses, (std::vector<unsigned>{2, 2}));

    // Second start: flag 3 has no record left to move. It sends the notice once more and then
    // brings the flag down to 0, which ends the sequence.
    EXPECT_EQ(TIRO_ClearCache_MV_PNDG_VER(), 0);
    EXPECT_EQ(mmc_get_image_update(), 0);
    ExpectActivatedNotice();
    EXPECT_TRUE(log.Contains("Success in updating flag for IMG_UPDATE_NOT_PENDING"));

    // Emptied so that the error line looked for below can only come from the third start.
    log.Clear();
    EXPECT_EQ(TIRO_ClearCache_MV_PNDG_VER(), -2);
    EXPECT_EQ(mmc_get_image_update(), 0);
    // TakeQueued gives the ids still waiting. An empty list proves that the start with flag 0 sent
    // nothing.
    EXPECT_EQ(tiro_test::TakeQueued("HMI_MID", hmi), std::vector<uint32_t>{});
    EXPECT_TRUE(log.Contains("Image Update Error: Update flag value is 0"));
}

// The pending folder exists but is empty, so there is no record to move and the step fails.
// Keeping flag 2 is what lets the next start try again; going on to 3 would announce an activation
// whose records never arrived.
TEST_F(CacheCleanup, FailedMoveKeepsFlagTwoAndRepeats) {
    NoRecords();
    OpenHmi();
    ASSERT_EQ(mmc_set_image_update(2), 0);
    root.WriteFile(kVersion + "OLD1_Version.inf", Inf("OLD1", "Application"));

    for (int start = 0; start < 2; ++start) {
        // Planted anew in each round, because the round before has already removed it.
        Touch(kInstall + "pkg.tar.gz");
        EXPECT_EQ(TIRO_ClearCache_MV_PNDG_VER(), -2);
        EXPECT_EQ(mmc_get_image_update(), 2);
        EXPECT_FALSE(root.Exists(kInstall + "pkg.tar.gz")) << "the clean-up itself runs each time";
    }
    // The old record must stay when no pending one replaces it, or the module would have no record
    // of that type at all.
    EXPECT_TRUE(root.Exists(kVersion + "OLD1_Version.inf"));
    EXPECT_TRUE(log.Contains("Image Update Error: Unable to move /fs/rwdata/.Pending/ to /fs/rwdata/.Version/"));
    // No notice may go out in either round, as the activation is not complete while the flag is 2.
    EXPECT_EQ(tiro_test::TakeQueued("HMI_MID", hmi), std::vector<uint32_t>{});
}

// With flag 0 or 1 the call returns -2 and leaves even the archive that flag 2 would clear. Both a
// pending record and a cached archive are present, so that neither half of the work can happen
// unseen.
TEST_F(CacheCleanup, OtherFlagsChangeNothing) {
    for (int flag : {0, 1}) {
        ASSERT_EQ(mmc_set_image_update(flag), 0);
        root.WriteFile(kPending + "NEW1_Version.inf", Inf("NEW1", "Application"));
        Touch(kCache + "a.tar.gz");
        EXPECT_EQ(TIRO_ClearCache_MV_PNDG_VER(), -2) << flag;
        EXPECT_EQ(mmc_get_image_update(), flag);
        EXPECT_TRUE(root.Exists(kPending + "NEW1_Version.inf"));
        EXPECT_TRUE(root.Exists(kCache + "a.tar.gz"));
    }
}

// No receiver is opened here, so the notice cannot be delivered. The flag still goes from 3 to 0
// and the result is still 0: a missing HMI must not hold the module in the activation sequence.
// The "d0" in the log line is the id 0xD0 in hexadecimal.
TEST_F(CacheCleanup, FlagThreeClearsEvenWithoutHmi) {
    ASSERT_EQ(mmc_set_image_update(3), 0);
    EXPECT_EQ(TIRO_ClearCache_MV_PNDG_VER(), 0);
    EXPECT_EQ(mmc_get_image_update(), 0);
    EXPECT_TRUE(log.Contains("Could not send the message d0 to HMI_AL"));
}

// Switch from the cloud to USB: with the manifest the downloaded packages, the manifest and the
// persisted progress go; without it only the cloud message files go.
TEST_F(CacheCleanup, CloudToUsbClearsCloudFamily) {
    // The clean-up resets fields of the persisted records, so they have to exist before it runs.
    ASSERT_NE(TIRO_CreatePersistData(), nullptr);
    ASSERT_EQ(TIRORegisterImmediatePersistence(nullptr), 0);
    // All four fields start away from zero, so that the reset is visible. Copy[3] is an entry in
    // the middle of the data, which a reset of only the first entry would miss, and the trigger
    // sits in the second record, ObjSystem_date.
    Obj_PersistData->Install_flag = 1;
    Obj_PersistData->Copy[3] = 1;
    Obj_PersistData->downloaded_size = 1234;
    ObjSystem_date->trigger_cons_updt_next_cycle = 1;

    Touch(kCache + "CU_BOM.lst");
    Touch(kCache + "p1.tar.gz");
    Touch(kCache + "P2.TAR.GZ");
    // This list and the archive in the install cache belong to the USB side. A switch to USB must
    // leave both, although the archive has the same extension as the ones removed from the cache.
    Touch(kCache + "install.lst");
    Touch(kInstall + "usb.tar.gz");
    for (const char* name : kCloudFiles) Touch(kCache + name);

    EXPECT_EQ(TIRO_WTCU_to_USB_ClearCache(), 0);
    EXPECT_FALSE(root.Exists(kCache + "CU_BOM.lst"));
    EXPECT_FALSE(root.Exists(kCache + "p1.tar.gz"));
    EXPECT_FALSE(root.Exists(kCache + "P2.TAR.GZ"));
    for (const char* name : kCloudFiles) EXPECT_FALSE(root.Exists(kCache + name)) << name;
    EXPECT_TRUE(root.Exists(kCache + "install.lst"));
    EXPECT_TRUE(root.Exists(kInstall + "usb.tar.gz"));
    EXPECT_EQ(Obj_PersistData->Install_flag, 0);
    EXPECT_EQ(Obj_PersistData->Copy[3], 0);
    EXPECT_EQ(Obj_PersistData->downloaded_size, 0u);
    EXPECT_EQ(ObjSystem_date->trigger_cons_updt_next_cycle, 0);
    EXPECT_EQ(pauses, (std::vector<unsigned>{2, 2}));

    // The first call removed the manifest, so this one takes the other branch: the archive stays,
    // the message files go, the result is -2 and no pause is made. The vector is cleared so that
    // the last check speaks only of this call.
    pauses.clear();
    Touch(kCache + "p1.tar.gz");
    for (const char* name : kCloudFiles) Touch(kCache + name);
    EXPECT_EQ(TIRO_WTCU_to_USB_ClearCache(), -2);
    EXPECT_TRUE(root.Exists(kCache + "p1.tar.gz"));
    for (const char* name : kCloudFiles) EXPECT_FALSE(root.Exists(kCache + name)) << name;
    EXPECT_TRUE(pauses.empty());
}

// The manifest decides whether the install cache may be cleared. While it exists the archive there
// stays and the call has nothing else to do; once it is gone the same call removes archives with
// either spelling of the extension.
TEST_F(CacheCleanup, UsbToCloudKeepsInstallCacheWhileManifestExists) {
    Touch(kCache + "CU_BOM.lst");
    Touch(kInstall + "usb.tar.gz");
    EXPECT_EQ(TIRO_USB_to_WTCU_ClearCache(), -2) << "nothing to remove";
    EXPECT_TRUE(root.Exists(kInstall + "usb.tar.gz"));

    // This is the C library's remove, which knows nothing of module paths, so the path is
    // translated to the host first.
    ASSERT_EQ(::remove(root.Host(kCache + "CU_BOM.lst").c_str()), 0);
    Touch(kInstall + "USB2.TAR.GZ");
    EXPECT_EQ(TIRO_USB_to_WTCU_ClearCache(), 0);
    EXPECT_FALSE(root.Exists(kInstall + "usb.tar.gz"));
    EXPECT_FALSE(root.Exists(kInstall + "USB2.TAR.GZ"));
}

// One USB list per call: "autoinstall.lst" first, then "install.lst".
TEST_F(CacheCleanup, DirectiveFilesGoOnePerCallInOrder) {
    Touch(kCache + "CU_BOM.lst");  // keeps step 1 out of the result
    Touch(kCache + "autoinstall.lst");
    Touch(kCache + "install.lst");

    // With both lists present only the first is taken. Each later call then handles what the one
    // before left over.
    EXPECT_EQ(TIRO_USB_to_WTCU_ClearCache(), 0);
    EXPECT_FALSE(root.Exists(kCache + "autoinstall.lst"));
    EXPECT_TRUE(root.Exists(kCache + "install.lst"));

    EXPECT_EQ(TIRO_USB_to_WTCU_ClearCache(), 0);
    EXPECT_FALSE(root.Exists(kCache + "install.lst"));

    // Both lists are gone now. The log is emptied so that the line below is known to come from
    // this third call.
    log.Clear();
    EXPECT_EQ(TIRO_USB_to_WTCU_ClearCache(), -2);
    EXPECT_TRUE(log.Contains("No directive file @ /fs/images/tiro_cache/ to clear"));
}

// The manifest again keeps the install cache out of the result, so 0 or -2 tells only whether a
// list was removed. The list's name is the VIN followed by ".lst".
TEST_F(CacheCleanup, ProvisioningListOnlyForAPlainVin) {
    Touch(kCache + "CU_BOM.lst");
    TIRO_SetVin("1FTEW1E50KFA12345");
    Touch(kCache + "1FTEW1E50KFA12345.lst");
    EXPECT_EQ(TIRO_USB_to_WTCU_ClearCache(), 0);
    EXPECT_FALSE(root.Exists(kCache + "1FTEW1E50KFA12345.lst"));

    // A VIN that walks out of the cache must not choose what is removed.
    TIRO_SetVin("../../rwdata/x");
    // This is the file such a VIN would reach: /fs/images/tiro_cache/../../rwdata/x.lst goes up
    // two folders to /fs and comes down at /fs/rwdata/x.lst.
    Touch("/fs/rwdata/x.lst");
    EXPECT_EQ(TIRO_USB_to_WTCU_ClearCache(), -2);
    EXPECT_TRUE(root.Exists("/fs/rwdata/x.lst"));
    EXPECT_TRUE(log.Contains("VIN is not usable in a file name"));

    // A text longer than a VIN is kept as its first 17 characters.
    TIRO_SetVin(std::string(18, 'A'));
    // The 18 letters are cut to 17, which is a valid name, but no list of that name was planted,
    // so there is nothing to remove.
    EXPECT_EQ(TIRO_USB_to_WTCU_ClearCache(), -2);
}

// Checks the edges of the name patterns by pairs of near misses. "12KORA" goes and "KORA" stays,
// because the word needs a digit before it; "base64_Decode_9x" goes and "base64_Decode_0" stays.
// The plain log stays too, while its two prefixed forms go.
TEST_F(CacheCleanup, AutoUpdateOffRemovesPhoneLinkFiles) {
    OpenHmi();
    ConsUpdt_triggered = 1;
    const char* gone[] = {"12KORA", "7TIRO", "base64_Decode_1", "base64_Decode_9x", "EncodedDIL.json",
                          "EncodedPolicyTable.json", "sdl_snapshot.json", "Encoded_Interrogator_Log.xml",
                          "Korap_Interrogator_Log.xml"};
    const char* kept[] = {"KORA", "xTIRO", "base64_Decode_0", "Interrogator_Log.xml"};
    for (const char* name : gone) Touch(kCache + name);
    for (const char* name : kept) Touch(kCache + name);

    tiro_clear_cu_cachedata_while_autoupdateoff();
    EXPECT_EQ(ConsUpdt_triggered.load(), 0);
    for (const char* name : gone) EXPECT_FALSE(root.Exists(kCache + name)) << name;
    for (const char* name : kept) EXPECT_TRUE(root.Exists(kCache + name)) << name;
    // The HMI is told with another id than at activation, 0xD1, and the single byte 100.
    Received r = Receive();
    ASSERT_TRUE(r.got);
    EXPECT_EQ(r.id, 0xD1u);
    EXPECT_EQ(r.payload, std::vector<uint8_t>{100});
}

// Here the folders themselves go, so names do not matter. The fixture has a nested file and a
// hidden sub-folder to show that nothing is skipped on the way down.
TEST_F(CacheCleanup, MasterResetLeavesNoCacheBehind) {
    NoRecords();
    ConsUpdt_triggered = 1;
    Touch(kCache + "CU_BOM.lst");
    Touch(kCache + "install.lst");
    Touch(kCache + "cert.pem");
    Touch(kCache + "Interrogator_Log.xml");
    Touch(kCache + "sub/deep.bin");
    Touch(kInstall + "usb.tar.gz");
    Touch(kInstall + ".extract_apps/x");

    EXPECT_EQ(TIRO_MasterReset_ClearCache(), 0);
    EXPECT_FALSE(root.Exists(kCache));
    EXPECT_FALSE(root.Exists(kInstall));
    // The trigger flag is cleared together with the files, so that no update stays marked as
    // triggered after the reset.
    EXPECT_EQ(ConsUpdt_triggered.load(), 0);
    EXPECT_TRUE(log.Contains(" Success in clearing contents of /fs/images/tiro_cache/ directory @ Master Reset"));
    EXPECT_TRUE(log.Contains(" Success in clearing contents of /fs/images/tiro_installcache/ directory @ Master Reset"));
    EXPECT_TRUE(log.Contains("Cleared certs @ /fs/images/tiro_cache/"));

    // A second reset finds no cache and still reports the certificate step's success.
    log.Clear();
    EXPECT_EQ(TIRO_MasterReset_ClearCache(), 0);
    EXPECT_TRUE(log.Contains(" Error in clearing contents of /fs/images/tiro_cache/ directory @ Master Reset"));
}

}  // namespace
