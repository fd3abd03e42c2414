// The USB installer medium on a sandbox stick: the list comparison with its persisted bookkeeping,
// finding and keeping the list, and the copy of real signed tar.gz packages from "Lumo" into the
// install cache, with the HMI and manager queues played by the test.
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/module_state.h"
#include "common/msgq.h"
#include "common/persist.h"
#include "common/tiro_messages.h"
#include "common/tiro_result_codes.h"
#include "install/base/installer.h"
#include "install/usb_installer.h"
#include "packages/manifest_selection.h"
#include "tests/packages/version_test_util.h"
#include "tests/support/handler_dispatcher.h"
#include "tests/support/kept_records.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_pki.h"

namespace {

using tiro_test::InfText;
using tiro_test::ShellQuote;
using tiro_test::TestPki;
using tiro_test::main_thread::PlayedQueue;

// The trailing slash matters: the helpers append "Lumo/" or a list name straight to this path
// without adding a separator.
const char* const kStick = "/fs/usb0/";
// The provisioning tests use this text as a file name too: with ".lst" appended it names the list
// looked for on a provisioning stick.
const char* const kVin = "1FTEW1E50KFA12345";

// The installer keeps its state in globals and statics, so the fixture sets it to known values
// before and after every test. Tests prepare a stick and the persisted records, call one step of
// the medium and then look at three places: the sandbox files, the records as stored, and the
// messages left in the two played queues.
class UsbInstallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The records are reached through global pointers, so they are created before the three
        // assignments below write through them.
        TIRO_CreatePersistData();
        TIRORegisterImmediatePersistence(nullptr);
        TIRO_CloseMcHandle();
        *Obj_PersistData = PersistData();
        *ObjInstall_session = InstallSessionData();
        *ObjTrans_session = TransSessionData();
        TIRO_SetUsbMedium(TiroUsbMedium{kStick, ""});
        TIRO_SetVin(kVin);
        data().Resume_flag = false;
        data().set_transaction_flag(false);
        TIRO_Installer::m_bYetToActivate_flag = false;
        g_eCallActive = 0;
        TestPki::Get().InstallBundles(root);
        root.MakeDir("/fs/images/tiro_cache");
        root.MakeDir("/fs/images/tiro_installcache");
        root.MakeDir("/tmp");
        // Initialize runs last because it writes the update type into the update record; resetting
        // that record afterwards would wipe the type again. If this assertion fails, gtest skips
        // the test body but still runs TearDown.
        ASSERT_NE(usb.Initialize(UPDATE_TYPE_USB), nullptr);
    }
    // Undoes what outlives the fixture object: the parsed list sections, the update type and mode,
    // a stop request left in the copier, the emergency call flag, the medium and the VIN. A test
    // may therefore leave any of these set when it returns.
    void TearDown() override {
        TIRO_CloseMcHandle();
        g_eCallActive = 0;
        g_Copy_Cache_NSFileCopier.cleanup();
        TIRO_Installer::m_bYetToActivate_flag = false;
        data().get_lstObj_pointer()->Reset_Lst_Sections();
        data().set_Update_type(UPDATE_TYPE_NONE);
        data().set_UpdateMode_type(UPDATE_MODE_NONE);
        TIRO_SetUsbMedium(TiroUsbMedium());
        TIRO_SetVin("");
    }
    static InstallerData& data() { return *TIRO_Installer::get_dataObj(); }

    // A package on the stick under "Lumo/": a tar.gz holding a Version.der signed (by the
    // production signer unless told) over a record of that type, and one payload file of `size`
    // bytes.
    void MakePackage(const std::string& name, const std::string& type, size_t size = 1000,
                     const tiro_test::PkiIdentity* signer = nullptr, bool partNumber = true) {
        // Each package gets a staging folder of its own, so nothing of an earlier package can end
        // up in a later archive.
        const std::string stage = "/var/stage" + std::to_string(m_stages++);
        std::string payload(size, 'x');
        // The counter, already incremented, shifts the letters so that neighbouring packages
        // differ: the first payload starts 'b', 'i', the second 'c', 'j'. A copy taken from the
        // wrong package then shows up in a content comparison. The pattern repeats and compresses
        // well, so `size` is the size of the payload and not of the archive.
        for (size_t i = 0; i < size; ++i) payload[i] = static_cast<char>('a' + (i * 7 + m_stages) % 26);
        root.WriteFile(stage + "/payload.bin", payload);
        // The listed hash is just 64 letters and not computed from the payload, so these packages
        // suit steps that do not compare it. Without `partNumber` the field is passed with an
        // empty value.
        const std::string inf = InfText({{"Orvo Part Number", partNumber ? "PN-" + name : ""},
                                         {"Version Number", "V_1.0"},
                                         {"Type", type},
                                         {"Save Location", "/fs/images/"}},
                                        {{"payload.bin", std::string(64, 'a'), std::to_string(size)}});
        // gtest allows the ASSERT macros only in functions returning void, and a failure leaves
        // this helper, not the calling test.
        ASSERT_TRUE(TestPki::SignText(root, inf, stage + "/Version.der",
                                      signer != nullptr ? *signer : TestPki::Get().prodSigner));
        // tar does not create the folder of its output file. WriteList does not create it either,
        // which the test of the missing package folder relies on.
        root.MakeDir(std::string(kStick) + "Lumo");
        ASSERT_EQ(tiro_test::Shell("tar -czf " + ShellQuote(root.Host(std::string(kStick) + "Lumo/" + name)) +
                                   " -C " + ShellQuote(root.Host(stage)) + " Version.der payload.bin"),
                  0);
    }
    // "install.lst" on the stick naming the packages under "Lumo/" (in that order).
    void WriteList(const std::vector<std::string>& packages, const std::string& options = "",
                   const std::string& name = "install.lst") {
        // WriteList only writes text, so a test can name packages that do not exist. For
        // {"a.tar.gz"} the result is the section line, "Item1 = p1" and "Open1 = Lumo/a.tar.gz".
        // Entries are numbered from 1 here, while the Copy marks and the source paths are indexed
        // from 0.
        std::string text = "[KORAGen3.0_ALL]\n";
        for (size_t i = 0; i < packages.size(); ++i) {
            const std::string n = std::to_string(i + 1);
            text += "Item" + n + " = p" + n + "\nOpen" + n + " = Lumo/" + packages[i] + "\n";
        }
        if (!options.empty()) text += "Options = " + options + "\n";
        root.WriteFile(std::string(kStick) + name, text);
    }
    // The stick's list found and parsed, without the list keeping of the pre-installation.
    void Parse() {
        // The path handed to the parser is the working copy that ManifestfilePath made, not the
        // file on the stick, so a list has to be written before this is called.
        std::string path;
        ASSERT_EQ(usb.ManifestfilePath(path), 0);
        ASSERT_EQ(ParseManifestfile(&usb, path, false), 0);
    }
    static std::string Cached(const std::string& name) { return std::string(TIRO_INSTALL_CACHE) + name; }

    // The record of that index as a restart would read it back.
    template <typename T>
    static T Stored(T* live, int32_t index) {
        // Reading the stored record and not the live one proves that the code published its
        // change. The index must belong to the record `live` points to, since the type is taken
        // from the pointer alone.
        return tiro_test::StoredRecord(live, index);
    }
    static void SetSessionList(const std::string& path, uint8_t completed, uint8_t transaction) {
        // The copy below brings no terminator, so the cleared array supplies it and also removes
        // the tail of a longer earlier path. The path must be shorter than the array; an empty one
        // leaves an empty string.
        std::memset(ObjInstall_session->directive_file, 0, sizeof ObjInstall_session->directive_file);
        std::memcpy(ObjInstall_session->directive_file, path.data(), path.size());
        // Only the live record changes here. A test that needs these values in the stored record
        // writes it itself.
        ObjInstall_session->install_status_flag = completed;
        ObjInstall_session->transaction_saved = transaction;
        ObjInstall_session->update_mode = UPDATE_MODE_USB;
    }
    // (package number, package count) of every TIRO_MSG_UPDATE_STATUS the HMI received.
    std::vector<std::pair<int, int>> Announcements() {
        std::vector<std::pair<int, int>> out;
        // Draining empties the queue, so each call returns only what arrived since the previous
        // one.
        for (const PlayedQueue::Msg& m : hmi.Drain()) {
            EXPECT_EQ(m.id, static_cast<uint32_t>(TIRO_MSG_UPDATE_STATUS));
            EXPECT_EQ(m.payload.size(), 202u);
            // The size check above does not stop the test when it fails, so this guard keeps a
            // short message from being read past its end.
            if (m.payload.size() >= 2) out.emplace_back(m.payload[0], m.payload[1]);
        }
        return out;
    }
    static ino_t Inode(const tiro_test::SandboxRoot& r, const std::string& path) {
        struct stat st {};
        // Gives 0 for a missing file. An unchanged number, together with unchanged content, shows
        // that a file was left in place and not written anew under the same name.
        return ::stat(r.Host(path).c_str(), &st) == 0 ? st.st_ino : 0;
    }

    // Members are destroyed in reverse order, so the sandbox, declared first, outlives the log
    // capture, the queues and the medium that work inside it.
    tiro_test::SandboxRoot root;
    tiro_test::LogCapture log;
    tiro_test::KeptRecords kept;
    PlayedQueue hmi{"HMI_MID"};
    PlayedQueue manager{TIRO_MGR_THREAD_NAME};
    TIRO_UsbInstaller usb;
    int m_stages = 0;
};

// ---- Directive comparison -------------------------------------------------------------------------

TEST_F(UsbInstallerTest, SameListAfterCompletedInstallationIsRefusedAndEmptiesTheInstallCache) {
    WriteList({"a.tar.gz"});
    // A byte-for-byte copy of the stick's list makes the comparison find them equal. With the
    // installation completed and no transaction saved, that means there is nothing left to do. The
    // package itself is not built, because the step ends before needing it.
    root.WriteFile("/fs/images/tiro_cache/install.lst", root.ReadFile("/fs/usb0/install.lst"));
    SetSessionList("/fs/images/tiro_cache/install.lst", 1, 0);
    root.WriteFile(Cached("old.tar.gz"), "archive");
    root.WriteFile(Cached("keep.img"), "image");

    EXPECT_EQ(usb.PreDownloadMediumSpecific(), -2);
    EXPECT_EQ(manager.DrainIds(), std::vector<uint32_t>{ETIRO_Manager_LSTAlreadyProcessed});
    EXPECT_FALSE(root.Exists(Cached("old.tar.gz")));
    // Emptying the install cache takes the archive but leaves the image, so other files there
    // survive a refused list.
    EXPECT_TRUE(root.Exists(Cached("keep.img")));
    EXPECT_EQ(usb.Map_Index, -1);
    EXPECT_EQ(usb.NavIndex, -1);
}

TEST_F(UsbInstallerTest, SameListResumesAndReparsesOnlyAfterAnEarlierIgnitionCycle) {
    struct Case {
        const char* what;
        uint8_t completed, transaction, wakeUp;
        uint8_t parseAfter;   // LST_Parse and LST_Validation afterwards
        uint8_t copyAfter;    // Copy[0] afterwards
    };
    // The first two rows differ only in WakeUp_flag: when it is set the list is parsed and
    // validated again, while the mark of the copied package stays in both. In the third row the
    // first list is done and the transaction's next phase begins, so the copy mark goes as well.
    const Case cases[] = {
        {"interrupted in an earlier cycle", 0, 0, 1, 0, 1},
        {"interrupted in this cycle", 0, 0, 0, 1, 1},
        {"completed, transaction phase pending", 1, 1, 0, 0, 0},
    };
    WriteList({"a.tar.gz"});
    root.WriteFile("/fs/images/tiro_cache/install.lst", root.ReadFile("/fs/usb0/install.lst"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetSessionList("/fs/images/tiro_cache/install.lst", c.completed, c.transaction);
        Obj_PersistData->WakeUp_flag = c.wakeUp;
        Obj_PersistData->LST_Parse = Obj_PersistData->LST_Validation = 1;
        Obj_PersistData->Copy[0] = 1;
        // Storing the starting values makes the read-back meaningful. The first case leaves zeros
        // in the stored parse flags; if the second case had nothing to publish, those zeros would
        // be read in place of its ones.
        TIRO_Write_ImmPersist(PERSIST_SW_UPDATE);
        EXPECT_EQ(usb.PreDownloadMediumSpecific(), 0);
        const PersistData stored = Stored(Obj_PersistData, PERSIST_SW_UPDATE);
        EXPECT_EQ(stored.LST_Parse, c.parseAfter);
        EXPECT_EQ(stored.LST_Validation, c.parseAfter);
        EXPECT_EQ(stored.Copy[0], c.copyAfter);
        EXPECT_TRUE(manager.Drain().empty());
    }
}

TEST_F(UsbInstallerTest, DifferentListResetsAndPublishesAllThreeRecords) {
    for (bool activationPending : {false, true}) {
        SCOPED_TRACE(activationPending ? "activation pending" : "nothing pending");
        WriteList({"new.tar.gz"});
        // Only the content differs from the stick's list. The session below says completed with a
        // transaction saved, and yet the new list is accepted, because those flags belong to the
        // old one.
        root.WriteFile("/fs/images/tiro_cache/install.lst", "[KORAGen3.0_ALL]\nOpen1 = Lumo/old.tar.gz\n");
        SetSessionList("/fs/images/tiro_cache/install.lst", 1, 1);
        ObjTrans_session->Transaction_flag = 1;
        ObjTrans_session->Trans_Install_flag = 1;
        ObjTrans_session->update_mode = UPDATE_MODE_USB;
        std::strcpy(ObjTrans_session->lst_file_name, "/fs/images/tiro_cache/install.lst.trans");
        Obj_PersistData->Copy[2] = 1;
        Obj_PersistData->LST_Parse = 1;
        Obj_PersistData->bstart_2ndPartofMap = 1;
        data().BgMap_flag = true;
        // All three records are stored with their used values first, so the zeros read back below
        // can only come from a reset that was also written.
        for (int i : {0, 1, 2}) TIRO_Write_ImmPersist(i);
        root.WriteFile("/fs/rwdata/.Pending/PN-1_Version.inf", "pending");
        TIRO_Installer::m_bYetToActivate_flag = activationPending;

        EXPECT_EQ(usb.PreDownloadMediumSpecific(), 0);
        const PersistData update = Stored(Obj_PersistData, PERSIST_SW_UPDATE);
        EXPECT_EQ(update.Copy[2], 0);
        EXPECT_EQ(update.LST_Parse, 0);
        EXPECT_EQ(update.bstart_2ndPartofMap, 0);
        const TransSessionData trans = Stored(ObjTrans_session, PERSIST_TRANSACTION_SESSION);
        EXPECT_EQ(trans.Transaction_flag, 0);
        EXPECT_EQ(trans.Trans_Install_flag, 0);
        EXPECT_EQ(trans.update_mode, static_cast<uint32_t>(UPDATE_MODE_NONE));
        EXPECT_STREQ(trans.lst_file_name, "");
        const InstallSessionData session = Stored(ObjInstall_session, PERSIST_INSTALL_SESSION);
        EXPECT_EQ(session.install_status_flag, 0);
        EXPECT_EQ(session.transaction_saved, 0);
        EXPECT_FALSE(data().BgMap_flag);
        // The filed pending record is dropped with the old update, unless an activation is still
        // outstanding; then it has to survive the new list.
        EXPECT_EQ(root.Exists("/fs/rwdata/.Pending/PN-1_Version.inf"), activationPending);
        EXPECT_TRUE(manager.Drain().empty());
    }
}

// ---- Finding and keeping the list -------------------------------------------------------------------

TEST_F(UsbInstallerTest, StickListIsFoundAndCopiedToTmp) {
    struct Case {
        const char* what;
        int type;
        std::vector<std::string> lists;  // on the stick
        int result;
        std::string found;               // on the stick
        std::string working;             // the result path
    };
    const std::string vinList = std::string(kVin) + ".lst";
    const std::vector<Case> cases = {
        {"install.lst before autoinstall.lst", 0, {"install.lst", "autoinstall.lst"}, 0, "/fs/usb0/install.lst",
         "/tmp/install.lst"},
        {"autoinstall.lst alone", 0, {"autoinstall.lst"}, 0, "/fs/usb0/autoinstall.lst", "/tmp/autoinstall.lst"},
        {"no list", 0, {vinList}, 36, "", ""},
        {"the VIN list of a provisioning stick", 1, {"install.lst", vinList}, 0, "/fs/usb0/" + vinList,
         "/tmp/" + vinList},
        {"provisioning stick without the VIN list", 1, {"install.lst"}, 36, "", ""},
    };
    // The type passed to Initialize decides which names count. With 0 "install.lst" is preferred
    // to "autoinstall.lst" and a VIN list is ignored; with 1 only the VIN list counts. That is why
    // two cases give 36 although a list lies on the stick.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The wildcard stays outside the quotes so that the shell expands it. Working copies of an
        // earlier case go too, since they could pass for the result of this one.
        ASSERT_EQ(tiro_test::Shell("rm -rf " + ShellQuote(root.Host("/fs/usb0")) + " " +
                                   ShellQuote(root.Host("/tmp")) + "/*.lst"),
                  0);
        // Each list carries its own name in its text, so the content comparison below also tells
        // which of two lists was copied.
        for (const std::string& l : c.lists) root.WriteFile("/fs/usb0/" + l, "[KORAGen3.0_ALL]\n# " + l + "\n");
        ASSERT_NE(usb.Initialize(c.type), nullptr);
        std::string path;
        EXPECT_EQ(usb.ManifestfilePath(path), c.result);
        if (c.result != 0) continue;
        EXPECT_EQ(TIRO_GetUsbListFilePath(), c.found);
        EXPECT_EQ(path, c.working);
        EXPECT_EQ(root.ReadFile(c.working), root.ReadFile(c.found));
        EXPECT_STREQ(ObjInstall_session->directive_file, c.working.c_str());
    }
}

TEST_F(UsbInstallerTest, ProvisioningListNeedsAVinThatCanNameAFile) {
    root.WriteFile("/fs/usb0/AB.lst", "x");
    root.WriteFile("/fs/usb0/..lst", "x");
    // One VIN holds a path separator, one is empty and one holds a space. Each is turned down
    // before a path is built from it, with the same 36 as for a missing list, and the caller's
    // path is left as it was.
    for (const char* vin : {"../AB", "", "A B"}) {
        SCOPED_TRACE(vin);
        TIRO_SetVin(vin);
        ASSERT_NE(usb.Initialize(UPDATE_TYPE_USB_PROV), nullptr);
        std::string path = "unchanged";
        EXPECT_EQ(usb.ManifestfilePath(path), 36);
        EXPECT_EQ(path, "unchanged");
    }
    EXPECT_TRUE(log.Contains("cannot name a list file"));
}

TEST_F(UsbInstallerTest, ResumeFindsTheCachedList) {
    WriteList({"a.tar.gz"});  // a list on the stick that the resume must not take
    // An interrupted update: the recorded name, with ".old" dropped when that file exists.
    data().Resume_flag = true;
    root.WriteFile("/fs/images/tiro_cache/install.lst", "cached");
    root.WriteFile("/fs/images/tiro_cache/install.lst.old", "renamed");
    // The session names the ".old" file and both files exist, so the name without the suffix is
    // the one returned.
    SetSessionList("/fs/images/tiro_cache/install.lst.old", 0, 0);
    std::string path;
    EXPECT_EQ(usb.ManifestfilePath(path), 0);
    EXPECT_EQ(path, "/fs/images/tiro_cache/install.lst");

    // A transaction's second list, without a resume.
    data().Resume_flag = false;
    root.WriteFile("/fs/images/tiro_cache/autoinstall.lst", "second");
    // With this file gone, "autoinstall.lst" is the list left for the second phase. The saved
    // transaction is enough to make the search look in the cache, even with an empty recorded name
    // and no resume.
    std::remove(root.Host("/fs/images/tiro_cache/install.lst").c_str());
    SetSessionList("", 0, 1);
    EXPECT_EQ(usb.ManifestfilePath(path), 0);
    EXPECT_EQ(path, "/fs/images/tiro_cache/autoinstall.lst");
    EXPECT_EQ(ObjInstall_session->transaction_saved, 1) << "the cached list keeps the phase";

    // The second list of a provisioning stick is named by the VIN.
    ASSERT_NE(usb.Initialize(UPDATE_TYPE_USB_PROV), nullptr);
    // "autoinstall.lst" is still in the cache at this point, so the result shows that the update
    // type selects the name.
    root.WriteFile(std::string("/fs/images/tiro_cache/") + kVin + ".lst", "second");
    EXPECT_EQ(usb.ResumeManifestfile(path), 0);
    EXPECT_EQ(path, std::string("/fs/images/tiro_cache/") + kVin + ".lst");

    // Neither: the stick's list, and the phase is over.
    ASSERT_NE(usb.Initialize(UPDATE_TYPE_USB), nullptr);
    // The VIN list remains in the cache but does not count for a plain USB update. The search
    // therefore falls through to the stick, makes a working copy in "/tmp/" and clears the saved
    // transaction.
    std::remove(root.Host("/fs/images/tiro_cache/autoinstall.lst").c_str());
    EXPECT_EQ(usb.ManifestfilePath(path), 0);
    EXPECT_EQ(path, "/tmp/install.lst");
    EXPECT_EQ(ObjInstall_session->transaction_saved, 0);
}

TEST_F(UsbInstallerTest, FailedCopyToTmpFallsBackToTheCache) {
    WriteList({"a.tar.gz"});
    // A folder with something in it can be neither overwritten as a file nor replaced by a rename.
    root.MakeDir("/tmp/install.lst/blocked");  // a folder where the copy must go: the copy fails
    std::string path;
    EXPECT_EQ(usb.ManifestfilePath(path), 0);
    EXPECT_EQ(path, "/fs/images/tiro_cache/install.lst");
    EXPECT_EQ(root.ReadFile(path), root.ReadFile("/fs/usb0/install.lst"));
    EXPECT_STREQ(ObjInstall_session->directive_file, "/fs/images/tiro_cache/install.lst");

    std::remove(root.Host(path).c_str());
    // The folder in "/tmp/" still stands, so now both destinations are blocked. Only then does the
    // step fail, and it leaves the caller's path alone.
    root.MakeDir("/fs/images/tiro_cache/install.lst/blocked");
    path = "unchanged";
    EXPECT_EQ(usb.ManifestfilePath(path), MEM_NOSPACE_TO_COPY);
    EXPECT_EQ(path, "unchanged");
}

TEST_F(UsbInstallerTest, ListStaysInTmpOnlyForUtilitiesOutsideATransaction) {
    struct Case {
        const char* what;
        std::vector<std::string> types;
        bool transaction;
        bool kept;  // in the download cache
    };
    const Case cases[] = {
        {"utilities only", {"Utility", "PopUpUtility"}, false, false},
        {"an image after a utility", {"Utility", "Voice"}, false, true},
        {"utilities of a transaction", {"Utility"}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The second case leaves its list in the cache; without this removal the third would find
        // it there and pass even if nothing had been kept.
        std::remove(root.Host("/fs/images/tiro_cache/install.lst").c_str());
        std::vector<std::string> names;
        for (size_t i = 0; i < c.types.size(); ++i) {
            names.push_back("p" + std::to_string(i) + ".tar.gz");
            MakePackage(names.back(), c.types[i]);
        }
        WriteList(names, c.transaction ? "Transaction" : "");
        ASSERT_EQ(TIRO_ParseLSTFile(&usb, false), 0);
        // Set for every case after the parse, so that the decision below rests on the value in the
        // table and not on what an earlier step left in the shared data.
        data().set_transaction_flag(c.transaction);
        std::string path;
        ASSERT_EQ(usb.CopyLSTToCache(path), 0);
        // One package that is no utility is enough to keep the list, wherever it stands, and so is
        // a transaction. The returned path and the session's recorded path must agree, because a
        // later resume starts from the recorded one.
        const std::string expected = c.kept ? "/fs/images/tiro_cache/install.lst" : "/tmp/install.lst";
        EXPECT_EQ(path, expected);
        EXPECT_EQ(root.Exists("/fs/images/tiro_cache/install.lst"), c.kept);
        EXPECT_STREQ(ObjInstall_session->directive_file, expected.c_str());
    }
}

TEST_F(UsbInstallerTest, ListKeepingFailsForAMissingOrUnreadablePackage) {
    MakePackage("a.tar.gz", "Utility");
    MakePackage("stranger.tar.gz", "Utility", 1000, &TestPki::Get().unknownSigner);
    root.WriteFile("/fs/usb0/Lumo/plain.tar.gz", "not an archive");
    struct Case {
        std::vector<std::string> packages;
        int result;
        const char* logged;
    };
    // The first row puts a good utility before the missing package, so the check has to go through
    // the whole list. The other two separate an archive that yields no Version.der from one whose
    // Version.der is there but carries a signature that is not accepted.
    const Case cases[] = {
        {{"a.tar.gz", "missing.tar.gz"}, LST_PKG_FILE_NOT_FOUND, "Package /fs/usb0/Lumo/missing.tar.gz is not present in USB"},
        {{"plain.tar.gz"}, VER_UNABLE_TO_FIND_VER_FILE, "Unable to extract the Version.der from pkg"},
        {{"stranger.tar.gz"}, UNSIGN_ERROR, "Unable to unsign the version file in"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        WriteList(c.packages);
        Parse();
        // The capture is shared by all cases, and the closing "type failed" line of an earlier one
        // would satisfy the check for a later one.
        log.Clear();
        std::string path = "unchanged";
        EXPECT_EQ(usb.CopyLSTToCache(path), c.result);
        EXPECT_EQ(path, "unchanged");
        EXPECT_TRUE(log.Contains(c.logged));
        EXPECT_TRUE(log.Contains("Finding Packages type failed"));
        EXPECT_FALSE(log.Contains("Error in parsing the Version File"));
    }
}

// The classification only reads each record's type: a utility whose record names no part number
// does not stop it.
TEST_F(UsbInstallerTest, ListKeepingNeedsOnlyTheTypeOfEachRecord) {
    MakePackage("nameless.tar.gz", "Utility", 1000, nullptr, false);
    MakePackage("image.tar.gz", "Voice");
    WriteList({"nameless.tar.gz", "image.tar.gz"});
    Parse();
    std::string path;
    EXPECT_EQ(usb.CopyLSTToCache(path), 0);
    // The cache path proves that the second entry was classified: had only the nameless utility
    // been looked at, the list would have stayed in "/tmp/".
    EXPECT_EQ(path, "/fs/images/tiro_cache/install.lst");
}

// ---- Copy to cache ------------------------------------------------------------------------------------

TEST_F(UsbInstallerTest, CopiesOnlyWhatIsNotInTheCacheAndAnnouncesEveryEntry) {
    MakePackage("first.tar.gz", "Voice");
    MakePackage("second.tar.gz", "Voice", 300000);
    WriteList({"first.tar.gz", "second.tar.gz"});
    ASSERT_EQ(TIRO_ParseLSTFile(&usb, false), 0);
    // This text differs from the archive on the stick on purpose, so a second copy of the package
    // would be noticed. The file and its Copy mark together make the package count as present.
    root.WriteFile(Cached("first.tar.gz"), "copied in an earlier run");
    Obj_PersistData->Copy[0] = 1;
    const ino_t firstInode = Inode(root, Cached("first.tar.gz"));

    EXPECT_EQ(usb.DownloadPackages(), 0);
    // The skipped package is announced as well, so the HMI sees 1 of 2 and then 2 of 2 although
    // only one file is copied.
    EXPECT_EQ(Announcements(), (std::vector<std::pair<int, int>>{{1, 2}, {2, 2}}));
    EXPECT_EQ(root.ReadFile(Cached("first.tar.gz")), "copied in an earlier run");
    EXPECT_EQ(Inode(root, Cached("first.tar.gz")), firstInode);
    EXPECT_EQ(root.ReadFile(Cached("second.tar.gz")), root.ReadFile("/fs/usb0/Lumo/second.tar.gz"));
    const PersistData stored = Stored(Obj_PersistData, PERSIST_SW_UPDATE);
    EXPECT_EQ(stored.Copy[0], 1);
    EXPECT_EQ(stored.Copy[1], 1);
    EXPECT_EQ(data().TimeRecord->pkgs_copied, 1);
    EXPECT_EQ(data().get_Pkg_dir(), TIRO_INSTALL_CACHE);
    EXPECT_TRUE(log.Contains("DOZOZO:: Pkg first.tar.gz already copied/downloaded to cache"));

    // Both there: the last skip ends the copy at once.
    EXPECT_EQ(usb.DownloadPackages(), 0);
    EXPECT_EQ(Announcements().size(), 2u);
    // When every package is skipped the step returns before its closing summary, so no count of
    // zero is logged.
    EXPECT_FALSE(log.Contains("DOZOZO:: Number of pkgs copied to cache 0"));
}

// A resume points a map or navigation-voice package back at the stick without marking it: the
// copy leaves the stick's file alone and marks it, the other package is copied.
TEST_F(UsbInstallerTest, PackageInstalledFromTheStickIsNeverCopiedOntoItself) {
    MakePackage("map.tar.gz", "Map", 200000);
    MakePackage("voice.tar.gz", "Voice");
    WriteList({"map.tar.gz", "voice.tar.gz"});
    ASSERT_EQ(TIRO_ParseLSTFile(&usb, false), 0);
    const std::string stickMap = data().get_source_path(0);
    const std::string before = root.ReadFile(stickMap);
    // Source and destination are now the same file, and opening it for writing would destroy what
    // is to be read. The content saved above shows whether that happened.
    data().set_copy_path(0, stickMap);
    data().Resume_flag = true;

    EXPECT_EQ(usb.DownloadPackages(), 0);
    EXPECT_EQ(root.ReadFile(stickMap), before);
    EXPECT_FALSE(root.Exists(Cached("map.tar.gz")));
    EXPECT_EQ(root.ReadFile(Cached("voice.tar.gz")), root.ReadFile("/fs/usb0/Lumo/voice.tar.gz"));
    const PersistData stored = Stored(Obj_PersistData, PERSIST_SW_UPDATE);
    EXPECT_EQ(stored.Copy[0], 1);
    EXPECT_EQ(stored.Copy[1], 1);
    // The map is marked but not counted: the number covers files that were really copied, here the
    // voice package alone.
    EXPECT_EQ(data().TimeRecord->pkgs_copied, 1);
}

TEST_F(UsbInstallerTest, SilentSectionIsNotAnnounced) {
    MakePackage("a.tar.gz", "Voice");
    WriteList({"a.tar.gz"}, "SilentInstall");
    ASSERT_EQ(TIRO_ParseLSTFile(&usb, false), 0);
    EXPECT_EQ(usb.DownloadPackages(), 0);
    // Only the message is left out for a silent section; the copy itself takes place as usual.
    EXPECT_TRUE(Announcements().empty());
    EXPECT_TRUE(root.Exists(Cached("a.tar.gz")));
}

TEST_F(UsbInstallerTest, PackageFolderIsNeededForAFreshUpdateOnly) {
    WriteList({"a.tar.gz"});
    Parse();
    EXPECT_EQ(usb.DownloadPackages(), TIRO_ERROR) << "no Lumo";
    EXPECT_TRUE(Announcements().empty());
    // A resume skips the check for the folder, as its packages may already be in the cache. The
    // search then gets as far as the package itself, and the result changes from the general error
    // to the one for a missing package.
    data().Resume_flag = true;
    EXPECT_EQ(usb.DownloadPackages(), LST_PKG_FILE_NOT_FOUND) << "resume: the package is nowhere";

    // A package marked but gone from the cache is copied again.
    data().Resume_flag = false;
    MakePackage("a.tar.gz", "Voice");
    // A mark without its file does not count, so the step looks for both before it skips a
    // package.
    Obj_PersistData->Copy[0] = 1;
    EXPECT_EQ(usb.DownloadPackages(), 0);
    EXPECT_EQ(root.ReadFile(Cached("a.tar.gz")), root.ReadFile("/fs/usb0/Lumo/a.tar.gz"));
}

// A stop ends the copy with 20 and the packages copied before keep their marks. The copier's
// clean-up forgets a stop request that arrives between one copy and the next, so the loop also
// asks for the emergency call before each package.
TEST_F(UsbInstallerTest, StopRequestEndsTheCopyAndKeepsEarlierMarks) {
    MakePackage("a.tar.gz", "Voice");
    MakePackage("b.tar.gz", "Voice");
    MakePackage("c.tar.gz", "Voice");
    WriteList({"a.tar.gz", "b.tar.gz", "c.tar.gz"});
    ASSERT_EQ(TIRO_ParseLSTFile(&usb, false), 0);
    struct Case {
        const char* what;
        bool stopPending;  // the request still stands in the copier
        uint8_t eCall;     // the emergency call is still marked
    };
    for (const Case& c : {Case{"stop standing in the copier", true, 0}, Case{"stop cleared by clean-up", false, 1}}) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(tiro_test::Shell("rm -f " + ShellQuote(root.Host(TIRO_INSTALL_CACHE)) + "*"), 0);
        *Obj_PersistData = PersistData();
        // The first package is present and marked, so it is skipped and the stop takes effect at
        // the second.
        root.WriteFile(Cached("a.tar.gz"), root.ReadFile("/fs/usb0/Lumo/a.tar.gz"));
        Obj_PersistData->Copy[0] = 1;
        TIRO_Write_ImmPersist(PERSIST_SW_UPDATE);
        g_eCallActive = c.eCall;
        g_Copy_Cache_NSFileCopier.stopRequest();
        // Clean-up forgets the request, which leaves the emergency call flag as the only reason to
        // stop in the second case. In the first case the flag is 0 and the copier itself has to
        // break off.
        if (!c.stopPending) g_Copy_Cache_NSFileCopier.cleanup();
        log.Clear();

        EXPECT_EQ(usb.DownloadPackages(), PKG_COPY_FAILURE);
        // The copier logs this line when a copy it has begun breaks off. Its absence in the second
        // case shows that the loop stopped before starting the copy.
        EXPECT_EQ(log.Contains("unsuccessful using blocks"), c.stopPending) << "which of the two ended the copy";
        const PersistData stored = Stored(Obj_PersistData, PERSIST_SW_UPDATE);
        EXPECT_EQ(stored.Copy[0], 1);
        EXPECT_EQ(stored.Copy[1], 0);
        EXPECT_EQ(stored.Copy[2], 0);
        EXPECT_FALSE(root.Exists(Cached("c.tar.gz")));
        // The announcement precedes the stop, so the skipped package and the one being stopped are
        // both announced, and the third is not.
        EXPECT_EQ(Announcements().size(), 2u) << "stopped at the second package";
        g_eCallActive = 0;
        g_Copy_Cache_NSFileCopier.cleanup();
    }
}

// ---- The other slots ----------------------------------------------------------------------------------

TEST_F(UsbInstallerTest, InitializeTakesTheTwoUsbTypes) {
    EXPECT_EQ(usb.Initialize(UPDATE_TYPE_USB_PROV), &usb);
    EXPECT_EQ(data().get_UpdateMode_type(), UPDATE_MODE_USB_PROV);
    EXPECT_EQ(Obj_PersistData->update_type, static_cast<uint32_t>(UPDATE_TYPE_USB_PROV));
    EXPECT_EQ(usb.Initialize(UPDATE_TYPE_USB), &usb);
    EXPECT_EQ(data().get_UpdateMode_type(), UPDATE_MODE_USB);
    // A type the medium does not serve gives null, and the type set by the call before it stays in
    // force.
    EXPECT_EQ(usb.Initialize(UPDATE_TYPE_WIFI_CU), nullptr);
    EXPECT_TRUE(log.Contains("Invalid update type to initialize this type=5"));
    EXPECT_EQ(data().get_Update_type(), UPDATE_TYPE_USB);
}

// An installation request whose pre-installation fails (here: the stick and its list are gone)
// reports the failure to the manager as a pre-installation failure of update type 0.
TEST_F(UsbInstallerTest, FailedPreInstallationOfAnInstallationRequestIsReported) {
    // Both flags start at 1, so the zeros expected below show that the failure path clears them.
    ObjInstall_session->install_status_flag = 1;
    B_Wakeup = 1;
    EXPECT_EQ(usb.PreInstallMediumSpecific(false), TIRO_ERROR);
    EXPECT_EQ(ObjInstall_session->install_status_flag, 0);
    EXPECT_EQ(B_Wakeup.load(), 0);
    const std::vector<PlayedQueue::Msg> sent = manager.Drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, static_cast<uint32_t>(ETIRO_Manager_InstallFail));
    EXPECT_EQ(sent[0].src, TIRO_INSTALL_THREAD_NAME);
    InstallErrorInfo info;
    // The size is compared before the bytes are copied into the structure, so the copy cannot read
    // past the payload.
    ASSERT_EQ(sent[0].payload.size(), sizeof info);
    std::memcpy(&info, sent[0].payload.data(), sizeof info);
    EXPECT_EQ(info.result, TIRO_ERROR);
    EXPECT_EQ(info.phase, 4);
    EXPECT_EQ(info.update_type, 0);
    EXPECT_TRUE(log.Contains("DOZOZO:: Error in pre-installation process, stop installation !!!"));
}

// A resumed installation whose package is still to come from a stick that is not there waits for
// the stick: 35, and the medium reports no failure to the manager.
TEST_F(UsbInstallerTest, ResumedInstallationWithoutTheStickWaitsForIt) {
    const char* const kCachedList = "/fs/images/tiro_cache/install.lst";
    root.WriteFile(kCachedList, "[KORAGen3.0_ALL]\nItem1 = p1\nOpen1 = Lumo/a.tar.gz\n");
    SetSessionList(kCachedList, 1, 0);
    data().Resume_flag = true;
    // The list is in the cache but its package is not, and with no medium set there is nowhere to
    // fetch it from. The session flag is cleared here as well, but the manager's queue stays
    // empty, unlike after the failure in the test above.
    TIRO_SetUsbMedium(TiroUsbMedium());
    EXPECT_EQ(usb.PreInstallMediumSpecific(true), WAIT_FOR_USB);
    EXPECT_EQ(ObjInstall_session->install_status_flag, 0);
    EXPECT_TRUE(manager.Drain().empty());
    EXPECT_FALSE(log.Contains("DOZOZO:: Error in pre-installation process, stop installation !!!"));
}

TEST_F(UsbInstallerTest, OnlyOneUtilityNeedsOneEntryOfAUtilityType) {
    struct Case {
        const char* type;
        size_t entries;
        bool only;
    };
    const Case cases[] = {{"PopUpUtility", 1, true}, {"Utility", 1, true}, {"Utility", 2, false}, {"Voice", 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " x" + std::to_string(c.entries));
        // The same package is named several times, so what counts is the number of entries and not
        // of different packages.
        WriteList(std::vector<std::string>(c.entries, "u.tar.gz"));
        Parse();
        // The type comes from the unsigned record in "/tmp/", so the test writes that file
        // directly and needs no package on the stick. Each case overwrites the record of the one
        // before.
        root.WriteFile("/tmp/Version.inf", InfText({{"Orvo Part Number", "PN-U"}, {"Type", c.type}}));
        EXPECT_EQ(usb.HasOnlyOneUtility(), c.only);
    }
    // The list below has a single entry, which leaves the missing record as the only reason for
    // the answer to be false.
    std::remove(root.Host("/tmp/Version.inf").c_str());
    WriteList({"u.tar.gz"});
    Parse();
    EXPECT_FALSE(usb.HasOnlyOneUtility()) << "no unsigned record";
}

}  // namespace
