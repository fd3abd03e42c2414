// The daemon started as a real process: start-up with defaults, its caches and plain threads,
// the current-state request, a clean stop, and persisted records that survive kill -9.
#include <dirent.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/last_update_check.h"
#include "common/persist.h"
#include "common/tiro_messages.h"
#include "platform/fwk.h"
#include "platform/mc.h"
#include "tests/core/daemon_process.h"
#include "tests/support/sandbox.h"

namespace {

using tiro_test::DaemonProcess;

std::set<std::string> ThreadNames(pid_t pid) {
    std::set<std::string> names;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(dir + "/" + e->d_name + "/comm");
        std::string name;
        std::getline(in, name);
        names.insert(name);
    }
    closedir(d);
    return names;
}

HMCSENDER OpenWhenReady(const char* queue) {
    for (int i = 0; i < 500; ++i) {
        if (HMCSENDER s = McOpenSender(queue)) return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
}

template <typename T>
bool ReadStored(const char* name, T* out, uint32_t category) {
    return NPSynchronousReadPersistentData("ZURIDIZ_ORA", name, out, sizeof(T), category) == 0;
}

TEST(DaemonStart, StartsWithDefaultsCachesAndBothThreads) {
    tiro_test::SandboxRoot sandbox;
    HMCRECEIVER pm = McOpenReceiver("PowerManager");
    ASSERT_NE(pm, nullptr);

    DaemonProcess daemon(sandbox);
    ASSERT_GT(daemon.pid(), 0);

    // The last step of the framework initialisation asks the power manager for its state.
    char src[FWK_NAME_MAX] = {};
    uint32_t id = 0;
    ASSERT_EQ(McReceiveTimed(pm, src, sizeof(src), &id, nullptr, 0, 15000), 0) << daemon.Log();
    EXPECT_STREQ(src, "ZURIDIZ_ORA");
    EXPECT_EQ(id, static_cast<uint32_t>(CID_PM_GET_CURRENT_STATE_REQ));
    EXPECT_EQ(McGetLength(pm), 0u);
    ASSERT_TRUE(daemon.WaitForLog("Sent CID_PM_GET_CURRENT_STATE_REQ successfully to the PM"));

    const std::string log = daemon.Log();
    EXPECT_NE(log.find("TIRO : Starting Application"), std::string::npos);
    for (const char* line : {"Trigger ignition count              = 1 no.",
                             "Trigger elapsed days                = 1 days",
                             "WiFi Connection timeout             = 15 sec",
                             "Lowest Download speed to disconnect = 10 bps",
                             "Lowest Download time to disconnect  = 2 sec",
                             "Maximun number of retry [download[  = 2 no.",
                             "Reboot Retry count for WiFi Prov    = 5 no.",
                             "Tether Pause response timeout      = 1 sec",
                             "Able to read config parameters from /fs/mp/etc/system/config/koragen3_sys.cfg",
                             "Caching path /fs/images/tiro_cache/ is created",
                             "Caching path /fs/images/tiro_installcache/ is created",
                             "Registration for Immediate Persistence successful",
                             "NPSynchronousReadPersistentData[PERSIST_SW_UPDATE] Failed"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    EXPECT_TRUE(sandbox.Exists("/fs/images/tiro_cache"));
    EXPECT_TRUE(sandbox.Exists("/fs/images/tiro_installcache"));

    // Both plain threads run, carry their names and take messages on their own queues.
    const struct {
        const char* queue;
        std::string taken;
    } threads[] = {{TIRO_DIL_THREAD_NAME, "Current DIL will be generated for source 2"},
                   {TIRO_BGWORKER_THREAD_NAME, "Unknown request ID : 433"}};
    for (const auto& thread : threads) {
        HMCSENDER s = OpenWhenReady(thread.queue);
        ASSERT_NE(s, nullptr) << thread.queue;
        const uint32_t source = 2;
        EXPECT_EQ(McSend(s, "ZURIDIZ_ORA", 433, sizeof(source), &source), 0);
        McClose(s);
        EXPECT_TRUE(daemon.WaitForLog(thread.taken)) << thread.queue;
    }
    const std::set<std::string> names = ThreadNames(daemon.pid());
    EXPECT_EQ(names.count("TiroDILReqHandl"), 1u);  // the kernel keeps 15 characters
    EXPECT_EQ(names.count("TiroBGWorkerThr"), 1u);

    // SIGTERM ends the dispatcher and main returns 0.
    const int status = daemon.Stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(daemon.LogContains("TIRO : End of the Application"));
    McCloseReceiver(pm);

    // A second start finds both caches and still reports them created.
    DaemonProcess again(sandbox, "again.log");
    ASSERT_TRUE(again.WaitForLog("Could not send CID_PM_GET_CURRENT_STATE_REQ to PM"));
    EXPECT_TRUE(again.LogContains("Directory /fs/images/tiro_cache/ already present"));
    EXPECT_TRUE(again.LogContains("Caching path /fs/images/tiro_installcache/ is created"));
}

// Whatever lies where a stored file should be, the start reads it as absent without waiting on
// it, and SIGTERM still ends the process. A temporary file of a writer that is gone is removed.
TEST(DaemonStart, WhatLiesInAStoredFilesPlaceNeitherHoldsTheStartNorOutlivesSigterm) {
    tiro_test::SandboxRoot sandbox;
    ASSERT_NE(TIRO_CreatePersistData(), nullptr);
    ASSERT_EQ(TIRORegisterImmediatePersistence(nullptr), 0);
    for (int i = PERSIST_SW_UPDATE; i < PERSIST_COUNT; ++i) TIRO_Write_ImmPersist(i);
    std::vector<std::string> records;
    for (const std::string& f : sandbox.ListFiles())
        if (f.rfind("/var/nps/", 0) == 0 && f.find('/', 9) == std::string::npos) records.push_back(f);
    ASSERT_GE(records.size(), static_cast<size_t>(PERSIST_COUNT));  // the session records and their kin

    // Every other record a FIFO, the rest folders; a FIFO for a partition state file and for the
    // settings file.
    for (size_t i = 0; i < records.size(); ++i) {
        const std::string host = sandbox.Host(records[i]);
        ASSERT_EQ(::unlink(host.c_str()), 0);
        ASSERT_EQ(i % 2 == 0 ? ::mkfifo(host.c_str(), 0600) : ::mkdir(host.c_str(), 0700), 0) << records[i];
    }
    sandbox.MakeDir("/var/mmcfg");
    ASSERT_EQ(::mkfifo(sandbox.Host("/var/mmcfg/image_update").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(sandbox.Host("/fs/mp/etc/system/config/koragen3_sys.cfg").c_str(), 0600), 0);

    // Temporaries beside the records: one of a writer that is gone, one of a writer that runs.
    const pid_t gone = fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) _exit(0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    const std::string base = records[0].substr(records[0].rfind('/') + 1);
    const std::string leftover = "/var/nps/." + base + "." + std::to_string(gone) + ".0.tmp";
    const std::string running = "/var/nps/." + base + "." + std::to_string(getpid()) + ".0.tmp";
    sandbox.WriteFile(leftover, "half");
    sandbox.WriteFile(running, "half");

    DaemonProcess daemon(sandbox);
    ASSERT_TRUE(daemon.WaitForLog("Could not send CID_PM_GET_CURRENT_STATE_REQ to PM", 30000)) << daemon.Log();
    const std::string log = daemon.Log();
    for (const char* line : {"NPSynchronousReadPersistentData[PERSIST_SW_UPDATE] Failed",
                             "NPSynchronousReadPersistentData[PERSIST_TRANSACTION_SESSION] Failed",
                             "NPSynchronousReadPersistentData[PERSIST_SYSTEM_DATE] Failed.",
                             "NPSynchronousReadPersistentData[PERSIST_IGNITION_COUNT] Failed",
                             "NPSynchronousReadPersistentData[PERSIST_INSTALL_SESSION] Failed"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    EXPECT_GE(daemon.LogCount("is not a regular file: read as absent"), static_cast<size_t>(PERSIST_COUNT));
    EXPECT_FALSE(sandbox.Exists(leftover));
    EXPECT_TRUE(sandbox.Exists(running));

    const int status = daemon.StopWithin(SIGTERM, 30000);
    ASSERT_NE(status, -1) << "SIGTERM did not end the daemon";
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Every entry under the module root but the test's own log files, with what a change would
// alter: kind and mode, size, modification time and the content of regular files.
std::map<std::string, std::string> RootState(const tiro_test::SandboxRoot& sandbox) {
    std::map<std::string, std::string> state;
    std::vector<std::string> folders = {""};
    while (!folders.empty()) {
        const std::string rel = folders.back();
        folders.pop_back();
        DIR* d = opendir((sandbox.host() + rel).c_str());
        if (!d) continue;
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == ".." || (rel.empty() && name.size() > 4 &&
                                                name.compare(name.size() - 4, 4, ".log") == 0))
                continue;
            const std::string path = rel + "/" + name;
            struct stat st {};
            if (lstat((sandbox.host() + path).c_str(), &st) != 0) continue;
            std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                               std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
            if (S_ISDIR(st.st_mode)) folders.push_back(path);
            if (S_ISREG(st.st_mode)) what += " " + sandbox.ReadFile(path);
            state[path] = what;
        }
        closedir(d);
    }
    return state;
}

// A second daemon in a running one's module: it finds the instance lock held, says by whom, and
// leaves without touching a file; the first runs on.
TEST(DaemonStart, ASecondDaemonInTheModuleLeavesItsFilesAlone) {
    tiro_test::SandboxRoot sandbox;
    DaemonProcess first(sandbox, "first.log");
    ASSERT_TRUE(first.WaitForLog("Could not send CID_PM_GET_CURRENT_STATE_REQ to PM", 30000)) << first.Log();
    EXPECT_EQ(sandbox.ReadFile("/var/run/zuridiz_ora.lock"), std::to_string(first.pid()) + "\n");
    // Held still, so that any change seen is the second one's. The module as the first start after
    // an activation finds it, so that a start runs its whole cache clean-up.
    ASSERT_EQ(kill(first.pid(), SIGSTOP), 0);
    sandbox.WriteFile("/var/mmcfg/image_update", "2\n");
    sandbox.WriteFile("/fs/images/tiro_cache/package.tar.gz", "a package the clean-up removes");
    sandbox.WriteFile("/fs/rwdata/.Pending/Application.inf", "a record the clean-up moves");
    const std::map<std::string, std::string> before = RootState(sandbox);

    DaemonProcess second(sandbox, "second.log");
    const int status = second.WaitWithin(30000);
    ASSERT_NE(status, -1) << second.Log();
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_TRUE(second.LogContains("TIRO : another instance is running in this module (process " +
                                   std::to_string(first.pid()) + " holds /var/run/zuridiz_ora.lock): exiting"))
        << second.Log();
    EXPECT_EQ(RootState(sandbox), before);

    ASSERT_EQ(kill(first.pid(), SIGCONT), 0);
    const int firstStatus = first.StopWithin(SIGTERM, 30000);
    EXPECT_TRUE(WIFEXITED(firstStatus));
    EXPECT_EQ(WEXITSTATUS(firstStatus), 0);

    // The lock went with the first daemon: the next start takes it.
    DaemonProcess next(sandbox, "next.log");
    ASSERT_TRUE(next.WaitForLog("Could not send CID_PM_GET_CURRENT_STATE_REQ to PM", 30000)) << next.Log();
    EXPECT_EQ(sandbox.ReadFile("/var/run/zuridiz_ora.lock"), std::to_string(next.pid()) + "\n");
}

// A record's generation pattern: every byte that a writer changes carries the same value.
void WriteGeneration(uint8_t g) {
    TIRO_PersistLock lock(PERSIST_SW_UPDATE);
    Obj_PersistData->update_type = g;
    memset(Obj_PersistData->prov_lst_name, g, sizeof(Obj_PersistData->prov_lst_name));
    memset(Obj_PersistData->Copy, g, sizeof(Obj_PersistData->Copy));
    TIRO_Write_ImmPersist(PERSIST_SW_UPDATE);
}

bool IsWholeGeneration(const PersistData& p) {
    const uint8_t g = static_cast<uint8_t>(p.update_type);
    for (char c : p.prov_lst_name)
        if (static_cast<uint8_t>(c) != g) return false;
    for (uint8_t c : p.Copy)
        if (c != g) return false;
    return p.reserved0 == 5;
}

TEST(DaemonStart, KilledPublicationsLeaveWholeRecordsThatTheNextStartReadsBack) {
    tiro_test::SandboxRoot sandbox;
    ASSERT_NE(TIRO_CreatePersistData(), nullptr);
    ASSERT_EQ(TIRORegisterImmediatePersistence(nullptr), 0);

    // Records as an interrupted update left them.
    ObjTrans_session->Transaction_flag = 1;
    strcpy(ObjTrans_session->lst_file_name, "/fs/images/tiro_cache/install.lst");
    ObjInstall_session->install_status_flag = 1;
    ObjInstall_session->update_mode = 2;
    {
        std::lock_guard<std::mutex> lock(TIRO_DateMutex());
        date.year = 2023;
        date.month = 5;
        date.day = 6;
    }
    boot_count = 77;
    for (int i = PERSIST_SW_UPDATE; i < PERSIST_COUNT; ++i) TIRO_Write_ImmPersist(i);
    date = TiroDate();
    boot_count = 0;

    // A publisher killed with SIGKILL in the middle of a stream of publications.
    std::mt19937 rng(12345);
    for (int round = 0; round < 5; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int n = 1;; ++n) WriteGeneration(static_cast<uint8_t>(n % 200 + 1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 60));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        PersistData stored;
        ASSERT_TRUE(ReadStored(TIRO_NTFY_PERSIST_SW_UPDATE, &stored, 1)) << round;
        EXPECT_TRUE(IsWholeGeneration(stored)) << round;
    }

    // The daemon itself, killed at random moments of its start (it republishes the
    // last-update-check text from the date record it reads back).
    for (int round = 0; round < 6; ++round) {
        DaemonProcess daemon(sandbox, "kill" + std::to_string(round) + ".log");
        ASSERT_TRUE(daemon.WaitForLog("TIRO : Starting Application"));
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 40));
        daemon.Stop(SIGKILL);
        LastUpdateCheckData text;
        if (ReadStored(TIRO_NTFY_LAST_UPDATE_CHECK, &text, 1)) {
            EXPECT_STREQ(text.date, "20230506");
        }
    }

    PersistData stored;
    ASSERT_TRUE(ReadStored(TIRO_NTFY_PERSIST_SW_UPDATE, &stored, 1));
    ASSERT_TRUE(IsWholeGeneration(stored));

    // The next start reads every record back.
    DaemonProcess daemon(sandbox, "final.log");
    ASSERT_TRUE(daemon.WaitForLog("CID_PM_GET_CURRENT_STATE_REQ"));
    const std::string log = daemon.Log();
    EXPECT_NE(log.find("NPSynchronousReadPersistentData[PERSIST_SW_UPDATE] Success with retrieved data = " +
                       std::to_string(stored.update_type) + "."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("The retrieved data(Transaction Flag) is = 1"), std::string::npos);
    EXPECT_NE(log.find("The retrieved data for system date 2023-5-6"), std::string::npos);
    EXPECT_NE(log.find("Success Last Update checked at Ignition 77."), std::string::npos);
    EXPECT_NE(log.find("The retrieved data(Install Status Flag) is = 1"), std::string::npos);
    EXPECT_NE(log.find("Persisted data: Check Last update = 20230506 at 000000"), std::string::npos);
    daemon.Stop(SIGTERM);

    InstallSessionData install;
    ASSERT_TRUE(ReadStored(TIRO_NTFY_PERSIST_INSTALL_SESSION, &install, 16));
    EXPECT_EQ(install.update_mode, 2u);
}

}  // namespace
