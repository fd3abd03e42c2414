// The daemon as a real process copying a signed USB update into the install cache: killed with
// SIGKILL in the middle of the second of three package copies, started again with the stick still
// mounted, it resumes without copying the finished package again.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/security.h"
#include "common/tiro_messages.h"
#include "core/power_client.h"
#include "platform/linux/sandbox.h"
#include "platform/mc.h"
#include "platform/qnx.h"
#include "tests/core/daemon_process.h"
#include "tests/support/peer_queue.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_pki.h"
#include "tools/test_pki/usb_update.h"

namespace {

using tiro_test::DaemonProcess;

// Big enough for the copy of the image to be caught under way.
const uint64_t kImageBytes = 128ull << 20;

struct FileMark {
    ino_t inode = 0;
    long long mtimeNs = -1;
    long long size = -1;
};

FileMark MarkOf(const tiro_test::SandboxRoot& root, const std::string& modulePath) {
    struct stat st {};
    FileMark mark;
    if (::stat(root.Host(modulePath).c_str(), &st) == 0) {
        mark.inode = st.st_ino;
        mark.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
        mark.size = static_cast<long long>(st.st_size);
    }
    return mark;
}

// Answers the daemon's current-state request with a normal wake-up and waits for its manager.
void Wake(tiro_test::PeerQueue& pm, const DaemonProcess& daemon) {
    tiro_test::PeerMessage request;
    do {
        ASSERT_TRUE(pm.Next(request, 15000)) << "no current-state request\n" << daemon.Log();
    } while (request.id != CID_PM_GET_CURRENT_STATE_REQ);
    uint8_t answer[TIRO_PM_CURRENT_STATE_MAX] = {};
    const uint32_t status = TIRO_PM_STATUS_WAKEUP;
    std::memcpy(answer, &status, sizeof status);
    HMCSENDER s = McOpenSender(TIRO_APP_NAME);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(McSend(s, "PowerManager", CID_PM_GET_CURRENT_STATE_RESP, sizeof answer, answer), FWK_SUCCESS);
    McClose(s);
    ASSERT_TRUE(daemon.WaitForLog("State Machine started", 15000)) << daemon.Log();
}

// The mount record of the stick, written once the insert watcher reads the mount object.
void Announce(const DaemonProcess& daemon) {
    const std::string record = "@usb0\nmount::/fs/usb0\nfs_type::dos\n";
    for (int waited = 0;; waited += 20) {
        if (plat::WriteMediaRecord(QNX_PPS_MOUNT_OBJECT, record) == 0) break;
        ASSERT_EQ(errno, ENXIO);
        ASSERT_LT(waited, 10000) << "no reader of the mount object\n" << daemon.Log();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

TEST(UsbCopyResume, KilledInTheSecondCopyResumesWithoutCopyingTheFirstAgain) {
    tiro_test::SandboxRoot sandbox;
    const tiro_test::TestPki& pki = tiro_test::TestPki::Get();
    pki.InstallBundles(sandbox);
    ASSERT_EQ(plat::CreateMediaObjects(), 0);
    sandbox.MakeDir("/fs/images");
    // The installation that follows the copy writes the application onto the passive partition.
    ASSERT_EQ(plat::PreparePartitions(2 * kImageBytes), 0);
    sandbox.MakeDir("/sbin");
    ASSERT_EQ(tiro_test::Shell("cp " + tiro_test::ShellQuote(standin::FolderBeside(tiro_test::DaemonPath()) + "/update_part") +
                               " " + tiro_test::ShellQuote(sandbox.Host("/sbin/update_part"))),
              0);
    const tiro_tools::UsbUpdateStick stick =
        tiro_tools::MakeUsbUpdateStick(sandbox.Host("/fs/usb0"), sandbox.Host("/var/stickwork"), pki.prodSigner, kImageBytes);
    ASSERT_EQ(stick.packages.size(), 3u);
    std::string cached[3];
    for (int i = 0; i < 3; ++i) {
        const std::string& p = stick.packages[i].listPath;
        cached[i] = "/fs/images/tiro_installcache/" + p.substr(p.rfind('/') + 1);
    }
    const long long secondBytes = static_cast<long long>(stick.packages[1].archiveBytes);
    tiro_test::PeerQueue pm("PowerManager");
    ASSERT_TRUE(pm.ok());

    FileMark first;
    {
        DaemonProcess daemon(sandbox, "first.log");
        ASSERT_GT(daemon.pid(), 0);
        Wake(pm, daemon);
        Announce(daemon);
        // The first package is in the cache and the second under way: kill.
        bool caught = false;
        for (int spins = 0; spins < 600000 && !caught; ++spins) {
            const FileMark second = MarkOf(sandbox, cached[1]);
            if (second.size > 0 && second.size < secondBytes) {
                first = MarkOf(sandbox, cached[0]);
                daemon.Stop(SIGKILL);
                caught = true;
            } else if (second.size >= secondBytes) {
                break;
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        }
        ASSERT_TRUE(caught) << "the second copy was not caught under way\n" << daemon.Log();
        EXPECT_EQ(first.size, static_cast<long long>(stick.packages[0].archiveBytes));
        EXPECT_FALSE(daemon.LogContains("Copied packages successfully to cache"));
    }

    DaemonProcess daemon(sandbox, "second.log");
    ASSERT_GT(daemon.pid(), 0);
    Wake(pm, daemon);
    Announce(daemon);  // the stick stayed mounted: the mount object shows it to the new reader
    // The first package is passed over while the second is copied again, before the installation
    // that follows the copy takes the packages out of the cache.
    ASSERT_TRUE(daemon.WaitForLog("DOZOZO:: Pkg application.tar.gz already copied/downloaded to cache", 60000))
        << daemon.Log();
    const FileMark again = MarkOf(sandbox, cached[0]);
    EXPECT_EQ(again.inode, first.inode) << "the first package was copied again";
    EXPECT_EQ(again.mtimeNs, first.mtimeNs) << "the first package was copied again";
    ASSERT_TRUE(daemon.WaitForLog("Copied packages successfully to cache", 60000)) << daemon.Log();
    ASSERT_TRUE(daemon.WaitForLog("Sending msg (1804) from InstallThread to queue TiroMgrThread"));
    EXPECT_EQ(daemon.LogCount("DOZOZO:: Copying to "), 2u) << "only the second and the third are copied";
    // The installers check every file of every package against its signed record: the copies
    // are whole.
    ASSERT_TRUE(daemon.WaitForLog("Sending msg (1807) from InstallThread to queue TiroMgrThread", 60000))
        << daemon.Log();
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(sandbox.Exists(cached[i])) << "installed packages leave the cache";
    EXPECT_EQ(daemon.LogCount("Sending msg (1804) from InstallThread"), 1u) << "ETIRO_Manager_DownloadSuccess once";
}

}  // namespace
