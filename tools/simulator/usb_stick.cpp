// A USB stick inserted into and ejected from the simulated module, and the scenario "usb_stick".
#include "tools/simulator/usb_stick.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/tiro_messages.h"
#include "core/power_client.h"
#include "platform/linux/module_root.h"
#include "platform/linux/sandbox.h"
#include "platform/qnx.h"
#include "tools/simulator/peer_power.h"
#include "tools/simulator/usb_update.h"

namespace sim {
namespace {

namespace fs = std::filesystem;

const int kStartMs = 15000;
const int kAnswerMs = 5000;
const int kSettleMs = 1000;

// Writes one record into a media object. The object is a FIFO that the daemon's watcher holds
// open; until it does, there is no reader and the write is retried.
bool WriteMediaRecord(Context& ctx, const char* object, const std::string& record, int timeoutMs) {
    const int budget = ctx.Budget(timeoutMs);
    for (int waited = 0;; waited += 50) {
        if (plat::WriteMediaRecord(object, record) == 0) return true;
        if (errno != ENXIO) return false;
        // An empty wait cut short by the scenario's deadline proves nothing about the reader.
        if (waited >= budget) {
            ctx.RequireTime(std::string("a reader of ") + object);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text;
}

}  // namespace

bool InsertUsbStick(Context& ctx, const std::string& mount, int timeoutMs, const std::string& source) {
    // The mount shows the stick's folder (the signed update, the folder of --stick, or the
    // scenario's own); a stick that stayed mounted is only announced again.
    const std::string folder = source.empty() ? UsbStickSource() : source;
    std::error_code ec;
    const fs::path stick = plat::HostPath(mount);
    if (!fs::is_symlink(stick, ec)) {
        fs::create_directories(stick.parent_path(), ec);
        fs::create_directory_symlink(folder, stick, ec);
        if (ec) {
            Say("!! cannot make the stick " + mount + ": " + ec.message());
            return false;
        }
    }
    Say("   stick " + mount + "/ shows " + folder);
    // A PPS change record of the mount object: the object name, then its attributes.
    const std::string record = "@" + stick.filename().string() + "\nmount::" + mount + "\nfs_type::dos\n";
    if (!WriteMediaRecord(ctx, QNX_PPS_MOUNT_OBJECT, record, timeoutMs)) {
        Say("!! no one reads " + std::string(QNX_PPS_MOUNT_OBJECT));
        return false;
    }
    Say("   PPS " + std::string(QNX_PPS_MOUNT_OBJECT) + " <- " + OneLine(record));
    return true;
}

bool EjectUsbStick(Context& ctx, const std::string& mount, int timeoutMs) {
    const std::string record = mount + "\n";
    if (!WriteMediaRecord(ctx, QNX_MCD_EJECT_OBJECT, record, timeoutMs)) {
        Say("!! no one reads " + std::string(QNX_MCD_EJECT_OBJECT));
        return false;
    }
    Say("   " + std::string(QNX_MCD_EJECT_OBJECT) + " <- " + OneLine(record));
    // The mount goes; the stick's own folder stays.
    std::error_code ec;
    fs::remove(plat::HostPath(mount), ec);
    return true;
}

void PlayUsbStick(Context& ctx, const std::function<void(Context&)>& onDownload) {
    const std::string mount = "/fs/usb0";
    const std::string vin = PublishedVin(ctx.options());
    if (!vin.empty()) {
        ctx.Publish("CANShadow/VIN", vin.data(), static_cast<uint32_t>(vin.size()), "VIN " + vin);
    }
    ctx.Step("USB stick: inserted, noticed by USBInsertThread and reported to TiroMgrThread");
    if (!ctx.Expect(ctx.WaitForDaemonLog("State Machine started", ctx.Budget(kAnswerMs)),
                    "the update manager and its USB watchers run")) {
        return;
    }
    // The insert watcher looks for a VIN-named list with the VIN it has when the mount record
    // comes: the stick goes in once the main thread has taken the VIN.
    if (!vin.empty() && !ctx.Expect(ctx.WaitForDaemonLog("VIN got from GGC = " + vin, ctx.Budget(kAnswerMs)),
                                    "the daemon took the VIN " + vin)) {
        return;
    }
    if (!ctx.Expect(InsertUsbStick(ctx, mount, kAnswerMs), "the mount record was written")) return;
    ctx.Expect(ctx.WaitForDaemonLog("FwkSendMsg ETIRO_Manager_MediumConnected success.", ctx.Budget(kAnswerMs)),
               "USBInsertThread sent ETIRO_Manager_MediumConnected (1801)");
    if (ctx.Expect(ctx.WaitForDaemonLog("Medium Connected is 1:and mount point is /fs/usb0/", ctx.Budget(kAnswerMs)),
                   "TiroMgrThread got 1801 for USB at /fs/usb0/")) {
        Say("   TiroMgrThread <- ETIRO_Manager_MediumConnected (1801) from USBInsertThread: USB, update medium, /fs/usb0/");
    }
    if (ctx.Expect(ctx.WaitForDaemonLog("fwkOnEntry of sInitiation +", ctx.Budget(kAnswerMs)),
                   "evswitchMedium moved the machine from sIdle to sInitiation")) {
        Say(ctx.DaemonLogContains("Posting evProvisioningMedium")
                ? "   the update state machine left sIdle for sInitiation (evProvisioningMedium: a provisioning medium)"
                : "   the update state machine left sIdle for sInitiation (evswitchMedium {0, 1})");
    }
    const bool rebooting = PlayUsbUpdate(ctx, mount + "/", onDownload);
    // The power manager reboots at once: nothing more reaches the daemon that asked for it (a
    // request still queued behind the post-installation never runs), and the stick is pulled once
    // the module has started again.
    if (rebooting) {
        PlayNextStart(ctx);
        // The restarted daemon never saw this stick: its eject is nothing to it.
        ctx.Step("USB stick: pulled after the next start");
        ctx.Expect(EjectUsbStick(ctx, mount, kAnswerMs), "the eject record was written");
        return;
    }

    ctx.Step("USB stick: ejected, reported by USBRemoveThread");
    if (!ctx.Expect(EjectUsbStick(ctx, mount, kAnswerMs), "the eject record was written")) return;
    if (ctx.Expect(ctx.WaitForDaemonLog("Medium DisConnected is 1: and mount point is /fs/usb0/", ctx.Budget(kAnswerMs)),
                   "TiroMgrThread got 1802 for USB at /fs/usb0/")) {
        Say("   TiroMgrThread <- ETIRO_Manager_MediumDisconnected (1802) from USBRemoveThread: USB, /fs/usb0/");
    }
    ctx.Expect(ctx.WaitForDaemonLog("USB mount point set as unavailable: /fs/usb0/", ctx.Budget(kAnswerMs)),
               "the manager marked the stick unavailable");
}

namespace {

void Run(Context& ctx) {
    ctx.Step("start: the daemon initialises and asks the power manager for its state");
    if (!ctx.Expect(AwaitCurrentStateRequest(ctx, kStartMs), "CID_PM_GET_CURRENT_STATE_REQ from ZURIDIZ_ORA")) return;
    ctx.Step("wake-up: the update manager thread and its child threads start");
    AnswerCurrentState(ctx, TIRO_PM_STATUS_WAKEUP, 0);
    ctx.Expect(AwaitAnswers(ctx, WAKEUP_COMPLETE, kAnswerMs, kSettleMs) == 1, "exactly one WAKEUP_COMPLETE");

    PlayUsbStick(ctx);

    ctx.Step("shutdown");
    PublishShutdown(ctx);
    ctx.Expect(AwaitAnswers(ctx, SHUTDOWN_COMPLETE, kAnswerMs, kSettleMs) >= 1, "SHUTDOWN_COMPLETE");
}

const ScenarioRegistration kRegistration("usb_stick",
                                         "normal wake-up, a USB stick with a signed update inserted, its packages "
                                         "copied and installed, the cold reboot and the next start's activation, "
                                         "the stick pulled, shutdown",
                                         Run);

}  // namespace
}  // namespace sim
