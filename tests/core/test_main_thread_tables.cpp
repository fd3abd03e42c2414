// The main thread's tables as the daemon attaches them: every command of every source and every
// subscribed notification, sent from this (peer) process to the daemon running as a real
// process, reaches the handler it names, and nothing else does.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/tiro_messages.h"
#include "tests/core/daemon_process.h"
#include "tests/support/peer_queue.h"
#include "tests/support/sandbox.h"

namespace {

using tiro_test::PeerMessage;
using tiro_test::PeerQueue;

// One route to prove: the sender, the command id, and the handler's name spelled exactly as it
// appears in the daemon's log, since the log is the only place where the test can see the handler
// run.
struct CommandRow {
    const char* source;
    uint32_t id;
    const char* handler;
};

// Written out from the interface of each table rather than taken from the tables themselves.
const CommandRow kCommands[] = {
    // Own queue.
    {"ZURIDIZ_ORA", 8223, "TIRO_WiFi_Event1CB"},
    {"ZURIDIZ_ORA", 8222, "TIRO_WiFi_Event2CB"},
    {"ZURIDIZ_ORA", 8220, "TIRO_WiFi_Consumer_Update_Event1CB"},
    {"ZURIDIZ_ORA", 8221, "TIRO_BT_Event1CB"},
    {"ZURIDIZ_ORA", 241, "TIRO_Start_Wifi_prov"},
    {"ZURIDIZ_ORA", 769, "TIRO_DIL_UpdateBtMAC"},
    {"ZURIDIZ_ORA", 1041, "TIRO_PartitionChecksumResponder"},
    {"ZURIDIZ_ORA", 8373, "TIRO_ProvisioningCB"},
    {"ZURIDIZ_ORA", 1042, "TIRO_Util_GenDILResp"},
    {"ZURIDIZ_ORA", 159, "TIRO_TCU_RETRV_KORAP"},
    {"ZURIDIZ_ORA", 161, "TIRO_TCU_Clear_defrdQ"},
    // Persistence answers, phone-link pause timer, outbound diagnostic answers.
    {"NS_NPPService", 33, "TIRO_GetPersDataFailedCb"},
    {"NS_NPPService", 24, "TIRO_GetPersDataAckCb"},
    {"TIMER", 0x9805, "TIRO_TETHER_DownloadPauseTimeout"},
    {"VS_OutBoundDiagService", 0xF00A, "TIRO_Response_for_Outbound_Data"},
    // Vehicle diagnostics.
    {"VS_DiagService", 31, "TIRO_PartitionChecksumCB"},
    {"VS_DiagService", 33, "TIRO_SetProvisionData"},
    {"VS_DiagService", 32, "TIRO_GetProvisionCRC"},
    {"VS_DiagService", 17, "TIRO_ReadEolVersion"},
    {"VS_DiagService", 19, "TIRO_ReadCCPUImageVersion"},
    {"VS_DiagService", 147, "TIRO_Provisioning_Event1_DiagnosticCB"},
    {"VS_DiagService", 149, "TIRO_EMBEDDED_CONSUMER_PART_NUMBER_1_DiagnosticCB"},
    {"VS_DiagService", 150, "TIRO_EMBEDDED_CONSUMER_PART_NUMBER_2_DiagnosticCB"},
    {"VS_DiagService", 175, "TIRO_CCPU_PART_NUMBER_DiagnosticCB"},
    {"VS_DiagService", 192, "TIRO_ECU_SERIAL_NUMBER_DiagnosticCB"},
    {"VS_DiagService", 174, "TIRO_OS_VERSION_DATA_DiagnosticCB"},
    {"VS_DiagService", 179, "TIRO_PartitionChecksumCB"},
    // HMI.
    {"HMI_MID", 0x160, "TIRO_Get_CCPU_VerReq_Handler"},
    {"HMI_MID", 0x162, "TIRO_GET_CCPU_AboutReq_Handler"},
    {"HMI_MID", 0xD2, "TIRO_TurnOnAuomaticUpdateFlag"},
    {"HMI_MID", 0xD3, "TIRO_TurnOffAuomaticUpdateFlag"},
    {"HMI_MID", 0xF7, "TIRO_HMI_SendVersionData"},
    {"HMI_MID", 0xD9, "TIRO_HMI_KORAActivated_NoDisplay"},
    {"HMI_MID", 0xD4, "TIRO_Get_SW_DetailsReq_Handler"},
    {"HMI_MID", 0x8500, "tiro_usersel_cu_CB"},
    // The other services.
    {"PAL Application", 0x160, "TIRO_Get_CCPU_VerReq_Handler"},
    {"WIFI_MID", 771, "TIRO_DIL_UpdateWiFiMAC"},
    {"UTIL_MID", 1, "TIRO_Util_Start_CU_Handler"},
    {"UTIL_MID", 3, "TIRO_Util_GenDIL"},
    {"TetherService", 0x160, "TIRO_Get_CCPU_VerReq_Handler"},
    {"TetherService", 184, "TIRO_TETHER_Connected"},
    {"TetherService", 185, "TIRO_TETHER_KORA_PktAvailable"},
    {"TetherService", 186, "TIRO_TETHER_BinaryPackageAvilable"},
    {"TetherService", 163, "TIRO_TETHER_DownloadPauseRes"},
    {"NAV_FRAMEWORK_IF", 0x7501, "tiroNAVReleaseResourceRes"},
    {"VCA_MGR_QUEUE", 0x7501, "tiroVCAReleaseResourceRes"},
};

// The payload is a string object rather than a plain pointer because several values contain zero
// bytes; the length passed on comes from the object, so U32(77) followed by 100 zeros is published
// as 104 bytes.
struct NotificationRow {
    const char* name;
    const char* handler;
    std::string payload;
};

std::string U32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); }

// The power phases last: shutdown releases the persisted record the HMI handlers use.
const NotificationRow kNotifications[] = {
    {"CANShadow/Availability", "TIRO_OnCanShadowAvailability", U32(0)},
    {"WifiSrv/Connected", "TIRO_WIFIConnected", ""},
    {"WifiSrv/Disconnected", "OnWiFiDisconnected", ""},
    {"CANShadow/VIN", "TIROGetVin", "1FTEW1E50KFA12345"},
    {"EASrv/eCallNotification", "TIROeCallon", std::string(1, '\0')},
    {"BTSrv/Available", "TIRO_BTModuelAvailableCB", ""},
    {"PwMgr/IgnitionCount", "TIRO_GetIgnitionCount", U32(1)},
    {"VehicleSrv/ClockTime", "TIRO_Get_System_Date", std::string("\xEA\x07\x06\x0F\x0A\x00\x00\x00", 8)},
    {"TetherSrv/OnAppUnregistered", "tiro_tether_disconnected", U32(77) + std::string(100, '\0')},
    {"PwrMgr/Power/VMCUTargetMode", "tiro_entered_VHM_mode", ""},
    {"PwrMgr/Power/LevelSP", "FwkOnSuspend", U32(0)},
    {"PwrMgr/Power/LevelE", "FwkOnEShutdown", ""},
    {"PwrMgr/Power/LevelS", "FwkOnShutdown", ""},
};

class DaemonTables : public ::testing::Test {
protected:
    // Lines of the daemon's log written by `function` (the log line names the function).
    size_t LinesOf(const std::string& function) const {
        // The log is read afresh on each call and counted from its start, so callers compare the
        // count before and after a message. The bracket in front and the colon behind the name
        // keep it from matching inside a longer name or in ordinary text. A handler that writes no
        // line under its own name would look as if it had not been reached.
        const std::string log = daemon->Log();
        const std::string tag = "] " + function + ":";
        size_t n = 0;
        for (size_t at = log.find(tag); at != std::string::npos; at = log.find(tag, at + 1)) ++n;
        return n;
    }
    // The dispatcher takes one message at a time in arrival order: once this unknown command
    // is reported dropped, everything sent before it has been handled.
    bool Fence() {
        // Each fence takes a new id, so the line of an earlier fence can't end the wait. The
        // closing ", dropped" belongs to the searched text for the same reason: without it, fence
        // 1 would also be found in the line of fence 10.
        const uint32_t id = ++fences;
        if (!PeerQueue::SendAs("TiroTestFence", "ZURIDIZ_ORA", id)) return false;
        return daemon->WaitForLog("no callback for TiroTestFence/" + std::to_string(id) + ", dropped", 15000);
    }

    tiro_test::SandboxRoot sandbox;
    // The queue must exist before the daemon starts, because the daemon's request to the power
    // manager is what the test waits for. Being declared before the daemon, the sandbox and this
    // queue also outlive it when the fixture is torn down.
    PeerQueue pm{"PowerManager"};
    std::unique_ptr<tiro_test::DaemonProcess> daemon;
    uint32_t fences = 0;
};

TEST_F(DaemonTables, EveryCommandAndNotificationReachesItsHandler) {
    ASSERT_TRUE(pm.ok());
    daemon.reset(new tiro_test::DaemonProcess(sandbox));
    ASSERT_GT(daemon->pid(), 0);
    PeerMessage m;
    // The arrival of this request is taken as the sign that the daemon has come far enough for its
    // log to be judged. The daemon's log is added to the failure message, as it is the only clue
    // when nothing arrives.
    ASSERT_TRUE(pm.Next(m, 15000)) << daemon->Log();
    ASSERT_EQ(m.id, static_cast<uint32_t>(CID_PM_GET_CURRENT_STATE_REQ));

    const std::string start = daemon->Log();
    // The two registration lines must be present and the three failure lines absent. A table that
    // failed to attach is thus reported here, before the loops below would stumble over its first
    // row.
    EXPECT_NE(start.find("Able to register to the notifications from other services Status:0x0"), std::string::npos);
    EXPECT_NE(start.find("Able to register to the notifications from Diagnostic Status:0x0"), std::string::npos);
    EXPECT_EQ(start.find("Command Attach Failed"), std::string::npos);
    EXPECT_EQ(start.find("TIMER_QUE failed"), std::string::npos);
    EXPECT_EQ(start.find("WiFiRegisterForServiceConnected Failed"), std::string::npos);

    for (const CommandRow& row : kCommands) {
        SCOPED_TRACE(std::string(row.source) + "/" + std::to_string(row.id) + " -> " + row.handler);
        // The count is taken before sending because handlers repeat: TIRO_PartitionChecksumCB
        // serves both 31 and 179, and TIRO_Get_CCPU_VerReq_Handler serves three sources. Lines of
        // an earlier row must not count for this one.
        const size_t before = LinesOf(row.handler);
        // The commands carry no payload. What a handler makes of an empty message is not checked
        // here, only that it was called, so one more line under its name is enough.
        ASSERT_TRUE(PeerQueue::SendAs(row.source, "ZURIDIZ_ORA", row.id));
        ASSERT_TRUE(Fence());
        EXPECT_GT(LinesOf(row.handler), before);
        EXPECT_FALSE(daemon->LogContains("no callback for " + std::string(row.source) + "/" + std::to_string(row.id)));
    }

    for (const NotificationRow& row : kNotifications) {
        SCOPED_TRACE(std::string(row.name) + " -> " + row.handler);
        const size_t before = LinesOf(row.handler);
        // Publishing goes by the notification's name and not to the daemon's queue by address, so
        // the row passes only if the daemon has subscribed to that name. The fence is sent
        // afterwards and is therefore handled after the notification.
        ASSERT_EQ(FwkNPPublishNotification(nullptr, row.name, row.payload.data(),
                                           static_cast<uint32_t>(row.payload.size())),
                  0);
        // In the last rows this also shows that the daemon still takes messages after its shutdown
        // handlers have run; the unknown command below relies on that too.
        ASSERT_TRUE(Fence());
        EXPECT_GT(LinesOf(row.handler), before);
        EXPECT_FALSE(daemon->LogContains(std::string("notification ") + row.name + " has no callback"));
    }

    // A command outside the tables is dropped, even from a known source.
    ASSERT_TRUE(PeerQueue::SendAs("HMI_MID", "ZURIDIZ_ORA", 0x7777));
    ASSERT_TRUE(Fence());
    EXPECT_TRUE(daemon->LogContains("no callback for HMI_MID/30583, dropped"));
}

}  // namespace
