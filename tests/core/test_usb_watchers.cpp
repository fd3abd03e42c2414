// The USB medium watchers on real framework child threads, reading the PPS mount object and the
// eject object (FIFOs) of a sandbox module; the test plays "TiroMgrThread".
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/module_state.h"
#include "common/persist.h"
#include "common/prov_flags.h"
#include "common/tiro_messages.h"
#include "common/tiro_types.h"
#include "install/base/installer_data.h"
#include "packages/manifest_selection.h"
#include "core/globals.h"
#include "core/main_thread_handlers.h"
#include "core/usb_watchers.h"
#include "platform/fwk.h"
#include "platform/files.h"
#include "platform/linux/sandbox.h"
#include "platform/qnx.h"
#include "tests/core/child_thread.h"
#include "tests/support/handler_dispatcher.h"
#include "tests/support/peer_queue.h"
#include "tests/support/kept_records.h"
#include "tests/support/processes.h"
#include "tests/support/sandbox.h"
#include "tests/support/wait.h"

namespace {

using tiro_test::ChildThread;
using tiro_test::LogCapture;
using tiro_test::PeerMessage;
using tiro_test::PeerQueue;
using tiro_test::SandboxRoot;
using tiro_test::WaitUntil;

constexpr off_t kFlashBytes = 64LL * 1024 * 1024;
const int kQuietMs = 400;

// A watcher thread. The watcher hooks never return: stopping leaves them behind, blocked on the
// objects of a sandbox that no one writes to any more.
std::unique_ptr<ChildThread> StartWatcher(const char* name, FwkCallbackFn onStart, FwkCallbackFn onStop) {
    std::unique_ptr<ChildThread> thread(new ChildThread(name, onStart, onStop));
    thread->SetStopTimeout(1);
    return thread;
}

// Writes records into a media object, all in one write, once the watcher holds it open.
bool WriteRecords(const char* object, const std::vector<std::string>& records) {
    for (int i = 0; i < 500; ++i) {
        if (plat::WriteMediaRecords(object, records) == 0) return true;
        if (errno != ENXIO) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}
bool WriteRecord(const char* object, const std::string& record) { return WriteRecords(object, {record}); }

MediumInfo InfoOf(const PeerMessage& m) {
    MediumInfo info;
    EXPECT_EQ(m.payload.size(), sizeof info);
    if (m.payload.size() == sizeof info) std::memcpy(&info, m.payload.data(), sizeof info);
    return info;
}

std::string UsbMnt() { return TIRO_GetUsbMedium().mountPath; }

// The list name the insert watcher put into the update record.
std::string PersistedListName() {
    TIRO_PersistLock lock(PERSIST_SW_UPDATE);
    return Obj_PersistData->prov_lst_name;
}

class UsbWatchersTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(plat::CreateMediaObjects(), 0);
        const int fd = ::open(m_sandbox.Host("/dev/hd0").c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, kFlashBytes), 0);
        ::close(fd);
        g_usbListInUse = 0;
        TIRO_SetUsbMedium(TiroUsbMedium());
        TIRO_SetVin("1FTEW1E50KFA12345");
        TIRO_CreatePersistData();
        ASSERT_TRUE(m_mgr.ok());
    }
    void TearDown() override {
        m_remove.reset();
        m_insert.reset();
    }
    void StartWatchers() {
        m_insert = StartWatcher("USBInsertThread", InsertUsbThreadOnStart, InsertUsbThreadOnStop);
        m_remove = StartWatcher("USBRemoveThread", RemoveUsbThreadOnStart, RemoveUsbThreadOnStop);
        ASSERT_TRUE(m_insert->ok());
        ASSERT_TRUE(m_remove->ok());
    }
    // A stick at /fs/usbN with the given files at its root and the folder "Lumo".
    void MakeStick(const std::string& mount, std::initializer_list<const char*> files) {
        m_sandbox.MakeDir(mount + "/Lumo");
        for (const char* f : files) m_sandbox.WriteFile(mount + "/" + f, "[ALL]\n");
    }
    void Mount(const std::string& path) {
        ASSERT_TRUE(WriteRecord(QNX_PPS_MOUNT_OBJECT, "@" + path.substr(4) + "\nmount::" + path + "\n"));
    }
    void Eject(const std::string& record) { ASSERT_TRUE(WriteRecord(QNX_MCD_EJECT_OBJECT, record)); }
    bool NextFromWatchers(PeerMessage& m, int timeoutMs = 5000) { return m_mgr.Next(m, timeoutMs); }
    bool Quiet(int ms = kQuietMs) {
        PeerMessage m;
        return !m_mgr.Next(m, ms);
    }
    // Inserts and ejects a stick whose connect is expected, so that the next case starts watching.
    void ExpectConnectThenEject(const std::string& mount, uint32_t kind, const std::string& what) {
        PeerMessage m;
        ASSERT_TRUE(NextFromWatchers(m)) << what;
        EXPECT_EQ(m.id, static_cast<uint32_t>(ETIRO_Manager_MediumConnected)) << what;
        EXPECT_EQ(m.src, "USBInsertThread") << what;
        const MediumInfo info = InfoOf(m);
        EXPECT_EQ(info.medium, 1u) << what;
        EXPECT_EQ(info.kind, kind) << what;
        EXPECT_STREQ(info.mountPoint, (mount + "/").c_str()) << what;
        EXPECT_EQ(g_usbListInUse.load(), 1) << what;
        Eject(mount);
        ASSERT_TRUE(NextFromWatchers(m)) << what;
        EXPECT_EQ(m.id, static_cast<uint32_t>(ETIRO_Manager_MediumDisconnected)) << what;
        ASSERT_TRUE(WaitUntil([] { return g_usbListInUse.load() == 0; })) << what;
    }

    SandboxRoot m_sandbox;
    LogCapture m_log;
    PeerQueue m_mgr{"TiroMgrThread"};
    tiro_test::KeptRecords m_kept;
    std::unique_ptr<ChildThread> m_insert;
    std::unique_ptr<ChildThread> m_remove;
};

TEST_F(UsbWatchersTest, StickWithInstallListIsReportedOnceAndItsEjectEndsIt) {
    MakeStick("/fs/usb0", {"install.lst", "autoinstall.lst"});
    MakeStick("/fs/usb1", {"install.lst"});
    StartWatchers();
    Mount("/fs/usb0");

    PeerMessage m;
    ASSERT_TRUE(NextFromWatchers(m)) << "no connect";
    EXPECT_EQ(m.id, static_cast<uint32_t>(ETIRO_Manager_MediumConnected));
    EXPECT_EQ(m.src, "USBInsertThread");
    MediumInfo info = InfoOf(m);
    EXPECT_EQ(info.medium, 1u);
    EXPECT_EQ(info.kind, 2u);
    EXPECT_STREQ(info.mountPoint, "/fs/usb0/");
    EXPECT_EQ(g_usbListInUse.load(), 1);
    EXPECT_EQ(UsbMnt(), "/fs/usb0/");
    EXPECT_TRUE(m_log.Contains("LST File /fs/usb0/install.lst exists start the installation"));
    EXPECT_FALSE(m_log.Contains("autoinstall.lst exists"));

    // While the list is in use no mount record is read: a second stick waits in the object.
    Mount("/fs/usb1");
    EXPECT_TRUE(Quiet());
    EXPECT_EQ(UsbMnt(), "/fs/usb0/");

    // The eject of the other stick ends the one in use (seven characters match), with the
    // stored path.
    Eject("/fs/usb1\n");
    ASSERT_TRUE(NextFromWatchers(m));
    EXPECT_EQ(m.id, static_cast<uint32_t>(ETIRO_Manager_MediumDisconnected));
    EXPECT_EQ(m.src, "USBRemoveThread");
    info = InfoOf(m);
    EXPECT_EQ(info.medium, 1u);
    EXPECT_EQ(info.kind, 2u);
    EXPECT_STREQ(info.mountPoint, "/fs/usb0/");
    EXPECT_TRUE(m_log.Contains("USB file [used for installation] is removed- /fs/usb1"));

    // Watching again: the record that waited is read now.
    ASSERT_TRUE(NextFromWatchers(m));
    EXPECT_EQ(m.id, static_cast<uint32_t>(ETIRO_Manager_MediumConnected));
    EXPECT_STREQ(InfoOf(m).mountPoint, "/fs/usb1/");
}

TEST_F(UsbWatchersTest, EjectsThatEndNothing) {
    MakeStick("/fs/usb0", {"install.lst"});
    StartWatchers();
    Mount("/fs/usb0");
    PeerMessage m;
    ASSERT_TRUE(NextFromWatchers(m));
    ASSERT_EQ(m.id, static_cast<uint32_t>(ETIRO_Manager_MediumConnected));
    // A record that does not begin like the stored path is not a match.
    Eject("/dev/sd0\n");
    EXPECT_TRUE(Quiet());
    EXPECT_EQ(g_usbListInUse.load(), 1);
    Eject("/fs/usb0");
    ASSERT_TRUE(NextFromWatchers(m));
    EXPECT_EQ(m.id, static_cast<uint32_t>(ETIRO_Manager_MediumDisconnected));
    ASSERT_TRUE(WaitUntil([] { return g_usbListInUse.load() == 0; }));
    // Nothing in use: a USB eject is only logged.
    Eject("/fs/usb0");
    EXPECT_TRUE(WaitUntil([this] {
        return m_log.Contains("USB /fs/usb0 is ejection detected: It doesn't contain install directive to stop installation");
    }));
    EXPECT_TRUE(Quiet());
}

// Records that arrive together or long: each is examined on its own and whole.
TEST_F(UsbWatchersTest, RecordsWrittenTogetherAndLongRecordsAreEachSeen) {
    MakeStick("/fs/sd0", {"install.lst"});
    MakeStick("/fs/usb0", {"install.lst"});
    MakeStick("/fs/usb1", {"install.lst"});
    StartWatchers();
    // Another medium's record in front of the stick's, in one write.
    ASSERT_TRUE(WriteRecords(QNX_PPS_MOUNT_OBJECT, {"@sd0\nmount::/fs/sd0\n", "@usb0\nmount::/fs/usb0\n"}));
    ExpectConnectThenEject("/fs/usb0", 2, "the record behind another medium's");
    EXPECT_TRUE(m_log.Contains("\nUSB not detected :::\n"));

    // A record of 4 KiB whose mount comes last, and an eject record as long.
    std::string attributes;
    while (attributes.size() < 4096 - 32) attributes += "attribute" + std::to_string(attributes.size()) + "::x\n";
    const std::string big = "@usb1\n" + attributes + "mount::/fs/usb1\n";
    ASSERT_GE(big.size(), 4096u);
    ASSERT_TRUE(WriteRecord(QNX_PPS_MOUNT_OBJECT, big));
    PeerMessage m;
    ASSERT_TRUE(NextFromWatchers(m));
    EXPECT_EQ(m.id, static_cast<uint32_t>(ETIRO_Manager_MediumConnected));
    EXPECT_STREQ(InfoOf(m).mountPoint, "/fs/usb1/");
    Eject("/fs/usb1" + std::string(4096, ' '));
    ASSERT_TRUE(NextFromWatchers(m));
    EXPECT_EQ(m.id, static_cast<uint32_t>(ETIRO_Manager_MediumDisconnected));
}

// One watcher pair, one stick after the other; each case ends watching again.
TEST_F(UsbWatchersTest, WhichListsAndRecordsMakeAConnect) {
    StartWatchers();
    const std::string vin = TIRO_GetVin();
    const std::string vinList = vin + ".lst";
    struct Case {
        const char* what;
        std::string record;           // the mount record
        std::string stick;            // folder of the stick ("" none)
        std::vector<std::string> files;
        uint8_t provState;            // 0 unprovisioned
        std::string vin;
        int kind;                     // 0: no connect; the pass ends with `endLine` logged
        std::string endLine;
        std::string usbMnt;           // usb_mnt after the record
    };
    const Case cases[] = {
        {"autoinstall.lst when install.lst is absent", "mount::/fs/usb0\n", "/fs/usb0", {"autoinstall.lst"}, 0,
         vin, 2, "", "/fs/usb0/"},
        {"VIN list on an unprovisioned module", "mount::/fs/usb0\n", "/fs/usb0", {vinList}, 0, vin, 1, "",
         "/fs/usb0/"},
        {"install.lst beside a VIN list is an update medium", "mount::/fs/usb0\n", "/fs/usb0",
         {"install.lst", vinList}, 0, vin, 2, "", "/fs/usb0/"},
        {"VIN list on a provisioned module", "mount::/fs/usb0\n", "/fs/usb0", {vinList}, 1, vin, 0,
         "module is  already provisioned", "/fs/usb0/"},
        {"no list at all", "mount::/fs/usb0\n", "/fs/usb0", {}, 0, vin, 0, "not found", "/fs/usb0/"},
        {"a VIN that cannot name a file", "mount::/fs/usb0\n", "/fs/usb0", {"../x.lst"}, 0, "../x", 0,
         "VIN from CAN is not usable in a file name", "/fs/usb0/"},
        {"an empty VIN", "mount::/fs/usb0\n", "/fs/usb0", {".lst"}, 0, "", 0,
         "VIN from CAN is not usable in a file name", "/fs/usb0/"},
        {"a medium that is not USB", "@sd0\nmount::/fs/sd0", "/fs/sd0", {"install.lst"}, 0, vin, 0,
         "\nUSB not detected :::\n", "/fs/sd0/"},
        {"eight characters of the path are kept", "mount::/fs/usb10\n", "/fs/usb1", {"install.lst"}, 0, vin,
         2, "", "/fs/usb1/"},
        {"a record without a mount", "@usb0\nstatus::ok\n", "", {}, 0, vin, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_sandbox.MakeDir("/fs");
        TIRO_Set_ProvState(c.provState);
        ASSERT_EQ(TIRO_Set_ProvFlag(1), FWK_SUCCESS);
        TIRO_SetVin(c.vin);
        TIRO_SetUsbMedium({"", "stale.lst"});
        TIRO_CreatePersistData();
        if (!c.stick.empty()) MakeStick(c.stick, {});
        for (const std::string& f : c.files) m_sandbox.WriteFile(c.stick + "/" + f, "[ALL]\n");
        m_log.Clear();
        ASSERT_TRUE(WriteRecord(QNX_PPS_MOUNT_OBJECT, c.record));

        if (c.kind == 0) {
            if (!c.endLine.empty()) {
                EXPECT_TRUE(WaitUntil([&] { return m_log.Contains(c.endLine); }));
            }
            EXPECT_TRUE(Quiet());
            EXPECT_EQ(g_usbListInUse.load(), 0);
            EXPECT_EQ(TIRO_Get_ProvFlag(), 1);
            EXPECT_EQ(TIRO_GetUsbMedium().listName, "stale.lst") << "only a list found names one";
        } else {
            ExpectConnectThenEject(c.usbMnt.substr(0, c.usbMnt.size() - 1), static_cast<uint32_t>(c.kind), c.what);
            if (c.kind == 1) {
                EXPECT_EQ(TIRO_GetUsbMedium().listName, vinList);
                EXPECT_EQ(PersistedListName(), vinList);
                EXPECT_EQ(TIRO_Get_ProvFlag(), 0);  // the provisioning flag was written
                EXPECT_TRUE(m_log.Contains("LST File  matches the vin from CAN"));
            } else {
                EXPECT_EQ(TIRO_GetUsbMedium().listName, "");
                EXPECT_EQ(PersistedListName(), "");
            }
        }
        EXPECT_EQ(UsbMnt(), c.usbMnt);
        // The next case gets fresh sticks.
        tiro_test::Shell("rm -rf " + tiro_test::ShellQuote(m_sandbox.Host("/fs")));
    }
}

// ---- The VIN across threads ------------------------------------------------------------------------

// "InstallThread" as the list comparison runs on it: compares the list recorded in the install
// session with the VIN-named list on the medium in use, again and again until told to stop.
std::atomic<bool> g_stopComparing{false};
std::atomic<int> g_comparisons{0};
eFwkStatus CompareListsUntilStopped(HFWKAPP) {
    while (!g_stopComparing.load()) {
        TIRO_CalculateCompare_Hash_Lst(UPDATE_MODE_USB_PROV);
        ++g_comparisons;
    }
    return FWK_SUCCESS;
}

// The path of every log line that begins with `lead`.
std::vector<std::string> PathsAfter(const LogCapture& log, const std::string& lead) {
    std::vector<std::string> paths;
    for (const LogCapture::Line& line : log.Lines()) {
        if (line.text.rfind(lead, 0) != 0) continue;
        std::string path = line.text.substr(lead.size());
        while (!path.empty() && path.back() == '\n') path.pop_back();
        paths.push_back(path);
    }
    return paths;
}

// The main thread takes VIN after VIN from "CANShadow/VIN" while "USBInsertThread" names the
// provisioning list it searches after the VIN and "InstallThread" builds the same name for its
// list comparison: each reader only ever sees one of the VINs, whole, and both see them change.
TEST_F(UsbWatchersTest, VinNotificationsOnTheMainThreadReachTheWatcherAndTheInstallThreadWhole) {
    const std::string vins[] = {"1FTEW1E50KFA12345", "2GCEK19T1X1123456"};
    const char* const kNotify = "CANShadow";
    const uint32_t kVinId = 1;
    const char* const kCached = "/fs/images/tiro_cache/prov.lst";
    // An unprovisioned module and a stick without any list: every mount record makes the watcher
    // search the VIN-named list, and none is ever found (no connect, the watcher keeps reading).
    MakeStick("/fs/usb0", {});
    m_sandbox.WriteFile(kCached, "[ALL]\n");
    TIRO_CreatePersistRecord(PERSIST_INSTALL_SESSION);
    {
        TIRO_PersistLock lock(PERSIST_INSTALL_SESSION);
        std::strcpy(ObjInstall_session->directive_file, kCached);
    }
    TIRO_SetVin(vins[0]);
    tiro_test::main_thread::HandlerDispatcher mainThread{
        {{kVinId, tiro_test::main_thread::HandlerDispatcher::Recorded<TIROGetVin>}}, {kNotify}};
    // The insert watcher alone: an eject watcher would stay blocked opening its object, past the
    // end of this module root.
    m_insert = StartWatcher("USBInsertThread", InsertUsbThreadOnStart, InsertUsbThreadOnStop);
    ASSERT_TRUE(m_insert->ok());
    g_stopComparing = false;
    g_comparisons = 0;
    ChildThread install(TIRO_INSTALL_THREAD_NAME, CompareListsUntilStopped);
    ASSERT_TRUE(install.ok());

    // Mount records from a thread that shares nothing with the main one, each once the watcher
    // has finished with the one before: when the feeding ends, the watcher is back at its read
    // and touches nothing of this test's module any more.
    const std::string searched = ".lst not found";
    std::atomic<bool> stopFeeding{false};
    std::atomic<size_t> fed{0};
    const auto watcherDone = [&] { return m_log.Count(searched) >= fed.load(); };
    std::thread feeder([&] {
        while (!stopFeeding.load()) {
            if (!WriteRecord(QNX_PPS_MOUNT_OBJECT, "mount::/fs/usb0\n")) break;
            ++fed;
            WaitUntil(watcherDone, 10000);
        }
    });
    const auto enough = [&] { return m_log.Count(searched) >= 20 && g_comparisons.load() >= 200; };
    // A failed call ends the loop instead of the test: the feeder must be stopped and joined.
    for (int i = 0; i < 100000 && !enough(); ++i) {
        const eFwkStatus called = mainThread.Call(kNotify, kVinId, vins[i % 2]);
        EXPECT_EQ(called, FWK_SUCCESS);
        if (called != FWK_SUCCESS) break;
    }
    stopFeeding = true;
    feeder.join();
    g_stopComparing = true;
    ASSERT_TRUE(enough()) << "the readers did not get their turns";
    ASSERT_TRUE(WaitUntil(watcherDone, 10000)) << "the watcher did not finish its last record";
    const std::string searchLead = "Searching for LST file ";

    const auto expectWholeVins = [&](const std::vector<std::string>& paths, const std::vector<std::string>& mounts,
                                     const char* reader) {
        std::set<std::string> seen;
        for (const std::string& path : paths) {
            bool whole = false;
            for (const std::string& mount : mounts) {
                for (const std::string& vin : vins) {
                    if (path != mount + vin + ".lst") continue;
                    whole = true;
                    seen.insert(vin);
                }
            }
            EXPECT_TRUE(whole) << reader << " built " << path;
        }
        EXPECT_EQ(seen.size(), 2u) << reader << " saw the VIN change";
    };
    expectWholeVins(PathsAfter(m_log, searchLead), {"/fs/usb0/"}, "USBInsertThread");
    // Before the watcher's first record the comparison finds no medium path at all.
    expectWholeVins(PathsAfter(m_log, "LST NOT present in the path "), {"", "/fs/usb0/"}, "InstallThread");
    PeerMessage m;
    EXPECT_FALSE(m_mgr.Next(m, 0)) << "a connect without a list";
}

TEST(UsbWatcherStart, HooksReturnWhenTheyCannotWatch) {
    SandboxRoot sandbox;
    LogCapture log;
    // No eject object: logged, 0.
    EXPECT_EQ(RemoveUsbThreadOnStart(nullptr), FWK_SUCCESS);
    EXPECT_TRUE(log.Contains("Unable to open - /dev/mcd/EJECTED"));
    // The mount folder is there, the object is not: 0 without a log.
    sandbox.MakeDir("/pps/qnx/mount");
    EXPECT_EQ(InsertUsbThreadOnStart(nullptr), FWK_SUCCESS);
    EXPECT_FALSE(log.Contains("PPS is not mounted"));
    EXPECT_EQ(InsertUsbThreadOnStop(nullptr), FWK_SUCCESS);
    EXPECT_EQ(RemoveUsbThreadOnStop(nullptr), FWK_SUCCESS);
}

TEST(UsbWatcherStart, NoPpsFolderEndsTheInsertWatcherAfterItsWait) {
    SandboxRoot sandbox;
    LogCapture log;
    EXPECT_EQ(InsertUsbThreadOnStart(nullptr), FWK_FAILURE);
    EXPECT_TRUE(log.Contains("Return from waitfor = -1"));
    EXPECT_TRUE(log.Contains("DOZOZO::USB insert path doesn't exist. Exiting the Thread"));
    EXPECT_TRUE(log.Contains("PPS is not mounted [wait time = 5000]"));
}

// The daemon as a real process under the module simulator: the stick reaches its manager.
// The stick of an update that ends in the reboot request is pulled only after the next start: the
// restarted daemon never saw it, so its eject ends nothing (the eject of a stick in use is 1802,
// shown above on the watchers themselves).
TEST(UsbStickSimulated, InsertReachesTheManagerAs1801AndTheUpdateIsActivated) {
    SandboxRoot sandbox;
    const tiro_test::SimulatorRun run = tiro_test::RunSimulator(
        sandbox, {"--root", sandbox.host() + "/simulated/module", "--daemon", tiro_test::DaemonPath(),
                  "--scenario", "usb_stick", "--seconds", "40"},
        90000);
    tiro_test::ExpectCleanEnd(
        run, {"TiroMgrThread <- ETIRO_Manager_MediumConnected (1801) from USBInsertThread: USB, update medium, /fs/usb0/",
              "the update state machine left sIdle for sInitiation",
              "TiroMgrThread <- ETIRO_Manager_InstallSuccess (1807) from InstallThread",
              "== USB stick: pulled after the next start",
              "scenario usb_stick: every expectation met; update outcome: installed and activated"});
    EXPECT_EQ(run.printed.find("ETIRO_Manager_MediumDisconnected"), std::string::npos) << run.printed;
}

}  // namespace
