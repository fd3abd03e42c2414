// The update manager's download, installation and resource handlers on a real "TiroMgrThread":
// the install thread, the main thread's forwarders, the HMI, the power manager, the phone-link
// service and the cloud worker threads are played by the test.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "channels/download_control.h"
#include "channels/phone_link_service.h"
#include "channels/wifi_client.h"
#include "common/config.h"
#include "common/tiro_messages.h"
#include "core/error_codes.h"
#include "core/sm_events.h"
#include "core/update_manager.h"
#include "install/base/installer.h"
#include "install/base/installer_data.h"
#include "tests/core/mgr_thread_harness.h"

namespace {

using tiro_test::PeerMessage;
using tiro_test::mgr_thread::MgrThreadHarness;
using tiro_test::mgr_thread::PayloadAs;
using tiro_test::mgr_thread::WithId;

const char* const kInstall = "InstallThread";
const char* const kMain = "ZURIDIZ_ORA";
const char* const kHmi = "HMI_MID";
const char* const kPm = "PowerManager";
const char* const kTether = "TetherService";
const char* const kWifiCu = "TiroWifiConsUpdatThread";
const char* const kTetherCu = "TiroAppConsUpdatThread";

// The queues the test receives on. The main thread is left out on purpose: its name serves as a
// source in many sends, but only the tests that wait for the pause time-out also open its queue.
const std::vector<std::string> kPeers = {kInstall, kHmi, kPm, kTether, kWifiCu, kTetherCu};

// Builds the report of the install thread. The tests use phase 1 for download and 2 for
// installation; update type 0 is USB and 5 is Wi-Fi.
InstallErrorInfo Error(int32_t code, int32_t phase, int32_t type) {
    InstallErrorInfo info;
    info.result = code;
    info.phase = phase;
    info.update_type = type;
    return info;
}

// A USB update on its way: the machine in sDownload with the download request sent.
void ToUsbDownload(MgrThreadHarness& h) {
    // The medium is set before the event is posted, because the machine acts on it when it handles
    // the switch. Both happen in one Run, so no other message can come between them.
    h.Run([](UPDMGR_Mgr& m) {
        m.m_prioritizedMedium = TIRO_MEDIUM_USB;
        m.FwkPostEvent(boost::make_shared<CEventData>(evswitchMedium));
    });
    ASSERT_EQ(h.ActiveState(), "sDownload");
    // Take empties the queue, so a test that continues from here sees only what the install thread
    // is sent afterwards.
    const auto requests = WithId(h.Take(kInstall), ETIRO_Manager_DownloadRequest);
    ASSERT_EQ(requests.size(), 1u);
}

// ... and then in sInstallation, the packages copied.
void ToUsbInstallation(MgrThreadHarness& h) {
    ToUsbDownload(h);
    // The success report alone moves the machine on; the install request that follows is taken off
    // the queue here as well.
    h.Send(kInstall, ETIRO_Manager_DownloadSuccess);
    ASSERT_EQ(h.ActiveState(), "sInstallation");
    ASSERT_EQ(WithId(h.Take(kInstall), ETIRO_Manager_InstallRequest).size(), 1u);
}

std::string ErrorCodeText(const PeerMessage& m) {
    // strnlen keeps the read inside the array even if the code fills it without a terminator.
    const TiroErrorCodeMsg msg = PayloadAs<TiroErrorCodeMsg>(m);
    return std::string(msg.code, strnlen(msg.code, sizeof(msg.code)));
}

// ---- Download failures ---------------------------------------------------------------------------

TEST(MgrDownloadFailure, PausedDownloadClearsTheCloudCacheOnlyWhenAutomaticUpdateIsOff) {
    // Each setting gets its own harness and therefore a fresh manager, sandbox and set of queues.
    for (const uint32_t automatic : {0u, 1u}) {
        MgrThreadHarness h(kPeers);
        h.persist.automatic_update_flag = automatic;
        h.sandbox.WriteFile("/fs/images/tiro_cache/CU_BOM.lst", "[ALL]\n");
        h.sandbox.WriteFile("/fs/images/tiro_cache/pkg1.tar.gz", "p");
        // Both values are set to the opposite of what is expected later, so the checks show that
        // the pause report cleared them.
        h.Run([](UPDMGR_Mgr& m) {
            m.m_isUserSelCUTriggered = true;
            m.m_vhm.bvhm_enabled = 1;
        });
        // The pause arrives once the machine is back at rest; the medium in use is left again.
        h.SendRecord(kInstall, ETIRO_Manager_DownloadFail, Error(30, 1, 5));
        EXPECT_EQ(h.ActiveState(), "sInitiation") << automatic;
        // With the setting at 0 the package list and the package are both deleted; with 1 both
        // stay for a later resume.
        EXPECT_EQ(h.sandbox.Exists("/fs/images/tiro_cache/CU_BOM.lst"), automatic != 0) << automatic;
        EXPECT_EQ(h.sandbox.Exists("/fs/images/tiro_cache/pkg1.tar.gz"), automatic != 0) << automatic;
        // Start values that would fail the checks, in case the fields were never read.
        bool userSelected = true;
        uint8_t vhm = 1;
        h.Run([&](UPDMGR_Mgr& m) {
            userSelected = m.m_isUserSelCUTriggered;
            vhm = m.m_vhm.bvhm_enabled;
        });
        EXPECT_FALSE(userSelected);
        EXPECT_EQ(vhm, 0);
        const auto released = WithId(h.Take(kPm), VHMMODE_COMPLETE_CMD);
        ASSERT_EQ(released.size(), 1u);
        // Vehicle-health mode is given back with 0 after a paused download; a successful
        // installation gives it back with 1.
        EXPECT_EQ(PayloadAs<uint32_t>(released[0]), 0u);
        EXPECT_TRUE(h.log.Contains(automatic ? "Automatic update is ON, when download is paused"
                                             : "DOZOZO:: Download Paused as User turned OFF automatic update"));
    }
}

TEST(MgrDownloadFailure, OtherErrorsGoThroughTheErrorStateToTheHmi) {
    // Each row gives an error code and what the HMI must receive for it. The two rows with code 20
    // differ only in the map flag, which turns the payload of the USB notice from 0 into 1.
    const struct {
        int32_t code;
        bool mapUpdate;
        int expectUsbMissing;  // payload of TIRO_MSG_USB_DEVICE_NOT_FOUND, -1 none
        const char* shownCode;  // "" none
    } cases[] = {
        {20, true, 1, ""},            // USB copy interrupted during a map update
        {20, false, 0, ""},           // ... during any other update
        {14, false, -1, "MEM_ERR01"},
        {36, false, -1, ""},          // TIRO_ERROR has no display code
    };
    for (const auto& c : cases) {
        MgrThreadHarness h(kPeers);
        ToUsbDownload(h);
        // Sent ahead of the failure report, so the flag is already set when the report is handled.
        if (c.mapUpdate) h.Send(kInstall, ETIRO_Manager_MapTypeFound);
        h.SendRecord(kInstall, ETIRO_Manager_DownloadFail, Error(c.code, 1, 0));
        EXPECT_EQ(h.ActiveState(), "sIdle") << c.code;
        const auto hmi = h.Take(kHmi);
        const auto missing = WithId(hmi, TIRO_MSG_USB_DEVICE_NOT_FOUND);
        // -1 means that no notice may be sent at all, which differs from a notice with payload 0.
        if (c.expectUsbMissing < 0) {
            EXPECT_TRUE(missing.empty()) << c.code;
        } else {
            ASSERT_EQ(missing.size(), 1u) << c.code;
            EXPECT_EQ(PayloadAs<uint32_t>(missing[0]), static_cast<uint32_t>(c.expectUsbMissing)) << c.code;
        }
        const auto shown = WithId(hmi, TIRO_MSG_ERROR_CODE);
        if (c.shownCode[0] == '\0') {
            EXPECT_TRUE(shown.empty()) << c.code;
        } else {
            ASSERT_EQ(shown.size(), 1u) << c.code;
            EXPECT_EQ(ErrorCodeText(shown[0]), c.shownCode);
        }
        EXPECT_EQ(WithId(hmi, TIRO_MSG_ERROR_HANDLED).size(), 1u) << c.code;
        // The machine is back at rest by the time it is checked, so the log is what proves the way
        // through evNetError.
        EXPECT_TRUE(h.log.Contains("posted event evNetError in sDownload")) << c.code;
    }
}

TEST(MgrDownloadFailure, AWrongSizedReportIsRefusedAndChangesNothing) {
    MgrThreadHarness h(kPeers);
    ToUsbDownload(h);
    // With the mode switched on, an accepted report would show up as a message to the power
    // manager, which makes the empty queue below meaningful.
    h.Run([](UPDMGR_Mgr& m) { m.m_vhm.bvhm_enabled = 1; });
    // Only two of the record's three values, 30 and 1. If the size were ignored, this would look
    // like a paused download.
    const uint32_t shortReport[2] = {30, 1};
    h.SendRecord(kInstall, ETIRO_Manager_DownloadFail, shortReport);
    EXPECT_EQ(h.ActiveState(), "sDownload");
    EXPECT_TRUE(h.log.Contains("Can't read data Invalid Message size received."));
    EXPECT_TRUE(h.Take(kPm).empty());  // vehicle-health mode is not ended
    EXPECT_TRUE(h.Take(kHmi).empty());

    eFwkStatus withoutHandle = FWK_FAILURE;
    // Called directly on the manager thread. The start value FWK_FAILURE shows that the handler
    // really returned success for a null handle.
    h.Run([&](UPDMGR_Mgr& m) { withoutHandle = m.OnErrorInDownload(nullptr); });
    EXPECT_EQ(withoutHandle, FWK_SUCCESS);
    EXPECT_TRUE(h.log.Contains("Handle is NULL"));
    EXPECT_EQ(h.ActiveState(), "sDownload");
}

// ---- Resource release ----------------------------------------------------------------------------

TEST(MgrResources, ReleaseAnswersReachTheInstallThreadOnlyWhileAPackageWaits) {
    MgrThreadHarness h(kPeers);
    ToUsbDownload(h);

    // Nothing waits yet: the answer is ignored.
    h.Send(kMain, ETIRO_Manager_ResourceReleaseResponse_Map);
    // Waits until the manager has handled the answer; otherwise an empty queue would prove
    // nothing.
    h.Sync();
    EXPECT_TRUE(h.Take(kInstall).empty());

    // Case 6 waits for the map answer and case 7 for the navigation-voice answer. An answer of the
    // other sort is dropped and leaves the wait in place.
    const uint32_t map = 6;
    h.SendRecord(kInstall, ETIRO_Manager_WaitforResourceReleaseResponse, map);
    h.Send(kMain, ETIRO_Manager_ResourceReleaseResponse_NavVoice);  // not the answer a map waits for
    h.Sync();
    EXPECT_TRUE(h.Take(kInstall).empty());
    h.Send(kMain, ETIRO_Manager_ResourceReleaseResponse_Map);
    h.Send(kMain, ETIRO_Manager_ResourceReleaseResponse_Map);  // a second answer is ignored
    h.Sync();
    auto sent = h.Take(kInstall);
    // Three answers came in but one message went out: the wrong one was ignored, the first right
    // one ended the wait, and the second found nothing waiting.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, static_cast<uint32_t>(ETIRO_Installer_SetResourceReleaseResponse));
    EXPECT_EQ(sent[0].src, TIRO_MGR_THREAD_NAME);
    DownloadMediumInfo info = PayloadAs<DownloadMediumInfo>(sent[0]);
    // The update type follows the prioritised medium: 0 for USB here, 5 once Wi-Fi is set further
    // down. The resource case is passed on as it was received.
    EXPECT_EQ(info.update_type, 0u);
    EXPECT_EQ(info.resource_case, 6u);

    // A navigation-voice package of a Wi-Fi update.
    const uint32_t navVoice = 7;
    // Changed on the manager thread before the next wait is announced; the machine itself stays
    // where it was.
    h.Run([](UPDMGR_Mgr& m) { m.m_prioritizedMedium = TIRO_MEDIUM_WIFI; });
    h.SendRecord(kInstall, ETIRO_Manager_WaitforResourceReleaseResponse, navVoice);
    h.Send(kMain, ETIRO_Manager_ResourceReleaseResponse_NavVoice);
    h.Sync();
    sent = h.Take(kInstall);
    ASSERT_EQ(sent.size(), 1u);
    info = PayloadAs<DownloadMediumInfo>(sent[0]);
    EXPECT_EQ(info.update_type, 5u);
    EXPECT_EQ(info.resource_case, 7u);

    // An unreadable or unknown resource case sets no flag.
    const uint16_t truncated = 6;
    const uint32_t unknown = 10;
    h.SendRecord(kInstall, ETIRO_Manager_WaitforResourceReleaseResponse, truncated);
    h.SendRecord(kInstall, ETIRO_Manager_WaitforResourceReleaseResponse, unknown);
    // Start at true so that the two checks fail unless the fields were read and found clear.
    bool waitMap = true, waitVoice = true;
    h.Run([&](UPDMGR_Mgr& m) {
        waitMap = m.m_waitNavVcaRelease;
        waitVoice = m.m_waitVcaRelease;
    });
    EXPECT_FALSE(waitMap);
    EXPECT_FALSE(waitVoice);
    EXPECT_TRUE(h.log.Contains("Pkg type info not available"));
}

// ---- Vehicle-health mode and small flags ---------------------------------------------------------

TEST(MgrVhm, VehicleHealthModeFollowsTheInstallThreadAndThePowerManager) {
    MgrThreadHarness h(kPeers);
    // A static flag shared by all tests in the process, so it is cleared before use and again at
    // the end.
    InstallerData::s_inVHMInstaller = false;
    h.Send(kInstall, ETIRO_Manager_StartVHM);
    h.Send(kInstall, ETIRO_Manager_StartVHM);  // already requested: not asked again
    h.Sync();
    // The whole list of ids is compared, so a second request to the power manager would fail the
    // test.
    EXPECT_EQ(h.TakeIds(kPm), std::vector<uint32_t>{VHMMODE_CMD});

    // The flag of the install thread is set only by this confirmation; asking for the mode is not
    // enough.
    h.Send(kMain, ETIRO_Manager_EnteredVHMMode);
    h.Sync();
    EXPECT_TRUE(InstallerData::s_inVHMInstaller.load());

    h.Send(kInstall, ETIRO_Manager_InVHMModePopup_Utility);
    h.Sync();
    const auto released = h.Take(kPm);
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].id, static_cast<uint32_t>(VHMMODE_COMPLETE_CMD));
    // The utility popup gives the mode back with 1, as a successful installation does.
    EXPECT_EQ(PayloadAs<uint32_t>(released[0]), 1u);
    InstallerData::s_inVHMInstaller = false;
}

TEST(MgrFlags, TriggerMapAndUserRequestMessagesSetTheirFlags) {
    MgrThreadHarness h(kPeers);
    h.Send(kMain, ETIRO_ManagerCU_Triggered);
    h.Send(kInstall, ETIRO_Manager_MapTypeFound);
    // The two messages are queued first and Run comes after them, so the lambda sees their effect.
    bool cuTriggered = false, mapFound = false;
    h.Run([&](UPDMGR_Mgr& m) {
        cuTriggered = m.m_cuTriggered;
        mapFound = m.m_mapTypeFound;
    });
    EXPECT_TRUE(cuTriggered);
    EXPECT_TRUE(mapFound);
    // Both messages only set a flag; neither starts an update.
    EXPECT_EQ(h.ActiveState(), "sIdle");

    // The user asks for a cloud update: the machine leaves rest and the install thread forgets
    // the pending post of the inventory.
    h.Send(kMain, ETIRO_ManagerUserSelCU_Triggered);
    EXPECT_EQ(h.ActiveState(), "sInitiation");
    // Starts at false, so the check proves the request was noted in the manager.
    bool postDil = false;
    h.Run([&](UPDMGR_Mgr& m) { postDil = m.m_postDilRequested; });
    EXPECT_TRUE(postDil);
    const auto sent = WithId(h.Take(kInstall), ETIRO_Manager_ResetPostDIL);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].src, TIRO_MGR_THREAD_NAME);
}

// ---- Installation results ------------------------------------------------------------------------

TEST(MgrInstallation, SuccessEndsVhmMarksThePendingActivationAndReturnsToIdle) {
    // The second pass sends the success without its activation byte. The update still ends the
    // same way, only without an activation left pending.
    for (const bool readable : {true, false}) {
        MgrThreadHarness h(kPeers);
        ToUsbInstallation(h);
        h.Run([](UPDMGR_Mgr& m) {
            m.m_vhm.bvhm_enabled = 1;
            m.m_isUserSelCUTriggered = true;
        });
        const uint8_t pending = 1;
        if (readable) {
            h.SendRecord(kInstall, ETIRO_Manager_InstallSuccess, pending);
        } else {
            h.Send(kInstall, ETIRO_Manager_InstallSuccess);  // no activation byte
        }
        EXPECT_EQ(h.ActiveState(), "sIdle") << readable;
        // Set to the opposite of the expected value in each pass, so an unread field cannot pass
        // the check.
        bool yetToActivate = !readable, userSelected = true;
        h.Run([&](UPDMGR_Mgr& m) {
            yetToActivate = m.m_isYetToActivate;
            userSelected = m.m_isUserSelCUTriggered;
        });
        EXPECT_EQ(yetToActivate, readable);
        EXPECT_FALSE(userSelected);
        const auto released = WithId(h.Take(kPm), VHMMODE_COMPLETE_CMD);
        ASSERT_EQ(released.size(), 1u) << readable;
        EXPECT_EQ(PayloadAs<uint32_t>(released[0]), 1u);
        if (!readable) {
            // The unreadable byte is reported in the log but does not turn the success into a
            // failure.
            EXPECT_TRUE(h.log.Contains("Error info not available"));
        }
    }
}

TEST(MgrInstallation, FailureOfACloudUpdatePostsTheInventoryAndTellsTheUser) {
    const struct {
        bool wifi, tether;
        int32_t type;
        int32_t code;
        const char* postTo;  // cloud thread that gets the post request, "" none
        bool userFailNotice;
        int usbMissing;  // -1 none
    } cases[] = {
        {true, true, 5, 24, kWifiCu, true, -1},     // Wi-Fi preferred whatever the medium
        {false, true, 3, 24, kTetherCu, true, -1},
        {false, false, 5, 24, "", true, -1},
        {true, true, 0, 33, "", false, 1},          // a USB update whose stick went away
    };
    for (const auto& c : cases) {
        MgrThreadHarness h(kPeers);
        ToUsbInstallation(h);
        // Type 0 is a USB update; the other types in the table are cloud updates, for which the
        // test also marks the update as chosen by the user.
        const bool cloud = c.type != 0;
        h.Run([&](UPDMGR_Mgr& m) {
            // Set once the machine is in sInstallation, so the USB path of the helper can be
            // reused for cloud updates too.
            m.m_prioritizedMedium = cloud ? TIRO_MEDIUM_WIFI : TIRO_MEDIUM_USB;
            m.m_mediumAvailability.wifiAvailable = c.wifi;
            m.m_mediumAvailability.tetherAvailable = c.tether;
            m.m_isUserSelCUTriggered = cloud;
        });
        h.SendRecord(kInstall, ETIRO_Manager_InstallFail, Error(c.code, 2, c.type));
        EXPECT_EQ(h.ActiveState(), "sIdle") << c.type;

        const auto wifiPosts = WithId(h.Take(kWifiCu), ETIRO_Manager_CUSuccess_PostDilREQ);
        const auto tetherPosts = WithId(h.Take(kTetherCu), ETIRO_Manager_CUSuccess_PostDilREQ);
        // Both queues are checked in every row, so a request sent to the wrong thread, or to both,
        // is noticed.
        EXPECT_EQ(wifiPosts.size(), std::string(c.postTo) == kWifiCu ? 1u : 0u) << c.type << c.wifi;
        EXPECT_EQ(tetherPosts.size(), std::string(c.postTo) == kTetherCu ? 1u : 0u) << c.type << c.wifi;

        const auto hmi = h.Take(kHmi);
        EXPECT_EQ(WithId(hmi, TIRO_USER_SELECT_CU_INSTALL_FAIL).size(), c.userFailNotice ? 1u : 0u);
        const auto missing = WithId(hmi, TIRO_MSG_USB_DEVICE_NOT_FOUND);
        if (c.usbMissing < 0) {
            EXPECT_TRUE(missing.empty());
        } else {
            ASSERT_EQ(missing.size(), 1u);
            EXPECT_EQ(PayloadAs<uint32_t>(missing[0]), 1u);
        }
        // Code 24 leads to the error-code notice for cloud updates. Code 33 in the USB row is
        // covered by the USB notice checked above.
        if (c.code == 24) {
            // An installation error is shown whatever the medium; the display images are missing
            // in this module root, so the HMI is told to keep the display disabled.
            const auto shown = WithId(hmi, TIRO_MSG_ERROR_CODE);
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(ErrorCodeText(shown[0]), "INSTL_ERR01");
            EXPECT_EQ(PayloadAs<TiroErrorCodeMsg>(shown[0]).bDispDisableInfo, 1);
        }
        // A cloud update with neither link connected posts nothing, and the log says why.
        if (c.postTo[0] == '\0' && cloud) {
            EXPECT_TRUE(h.log.Contains("DOZOZO:: WiFi/Tether is not connected to post DIL"));
        }
    }
}

// ---- The error-code notice -----------------------------------------------------------------------

TEST(MgrErrorCodeNotice, SentBoundedUnlessEmptyOrSilent) {
    MgrThreadHarness h(kPeers);
    // The installer's data object is shared, so the silent flag is set to a known value first and
    // put back to 0 at the end.
    InstallerData* data = TIRO_Installer::get_dataObj();
    ASSERT_NE(data, nullptr);
    data->set_silent_flag(0);
    // With these three images in place the notice carries 0 in bDispDisableInfo; the installation
    // failure test leaves them out and expects 1.
    for (const char* image : {"/fs/images/voice_nav.img", "/fs/images/musicdata.img", "/fs/images/map_ext.img"})
        h.sandbox.WriteFile(image, "i");

    // Longer than the code field of the message: of 300 characters, 199 arrive, followed by the
    // terminator.
    const std::string longCode(300, 'X');
    h.Run([&](UPDMGR_Mgr& m) {
        m.tiro_show_errcode("PKG_ERR04");
        m.tiro_show_errcode("");
        m.tiro_show_errcode(nullptr);
        m.tiro_show_errcode(longCode.c_str());
    });
    auto shown = h.Take(kHmi);
    // Four calls give two messages, as the empty string and the null pointer are dropped.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].id, static_cast<uint32_t>(TIRO_MSG_ERROR_CODE));
    // The notice goes out under the main thread's name although the manager thread sends it.
    EXPECT_EQ(shown[0].src, "ZURIDIZ_ORA");
    EXPECT_EQ(ErrorCodeText(shown[0]), "PKG_ERR04");
    EXPECT_EQ(PayloadAs<TiroErrorCodeMsg>(shown[0]).bDispDisableInfo, 0);  // every image is there
    EXPECT_EQ(ErrorCodeText(shown[1]), std::string(199, 'X'));             // cut, still terminated

    data->set_silent_flag(1);
    h.Run([](UPDMGR_Mgr& m) { m.tiro_show_errcode("PKG_ERR04"); });
    EXPECT_TRUE(h.Take(kHmi).empty());
    data->set_silent_flag(0);
}

// ---- Pausing the download ------------------------------------------------------------------------

class MgrPause : public ::testing::Test {
protected:
    // The pause tests change process-wide state: the configuration pointer, the app id, the stop
    // flag and the copier, which an emergency call leaves refusing copies. All of it is put back
    // so that the tests do not depend on their order.
    void TearDown() override {
        Obj_tiro_koraconfig = m_savedConfig;
        TiroAppID = 0;
        bStopDownload = 0;
        g_Copy_Cache_NSFileCopier.cleanup();
    }
    // Waits for the pause time-out that the timer sends to the main queue.
    static bool TimeoutArrives(MgrThreadHarness& h, int timeoutMs) {
        PeerMessage m;
        // Other messages on the main queue are skipped. The limit applies to each wait for a
        // message, so the total can exceed it when others arrive in between.
        while (h.Next(kMain, m, timeoutMs)) {
            if (m.id == ETIRO_TetherPauseTimeout) {
                EXPECT_EQ(m.src, "TIMER");
                EXPECT_TRUE(m.payload.empty());
                return true;
            }
        }
        return false;
    }
    // Read when the fixture is built, before a test body can point the global elsewhere.
    TiroConfig* m_savedConfig = Obj_tiro_koraconfig;
};

TEST_F(MgrPause, TetherPauseAsksTheAppAndArmsTheTimerAgainOnEachRequest) {
    std::vector<std::string> played = kPeers;
    // The timer sends its message to the main queue, so the test has to receive there for the
    // time-out to be seen.
    played.push_back(kMain);
    MgrThreadHarness h(played);
    Obj_tiro_koraconfig = nullptr;  // no configuration: one second
    TiroAppID = 77;

    h.Run([](UPDMGR_Mgr& m) { m.PauseDownloadfrmCurrentMedium(TIRO_MEDIUM_TETHER, false); });
    const auto pause = h.Take(kTether);
    ASSERT_EQ(pause.size(), 1u);
    EXPECT_EQ(pause[0].id, static_cast<uint32_t>(TETHER_DOWNLOAD_PAUSE_REQ));
    const auto request = PayloadAs<std::array<uint32_t, 2>>(pause[0]);
    // The request carries two words, the app id first and then 0.
    EXPECT_EQ(request[0], 77u);
    EXPECT_EQ(request[1], 0u);
    const auto progress = WithId(h.Take(kHmi), TIRO_HMI_CU_PROGRESS);
    ASSERT_EQ(progress.size(), 1u);
    // The HMI is sent a progress of 100 although the download is only paused; the Wi-Fi pause does
    // the same.
    EXPECT_EQ(PayloadAs<uint8_t>(progress[0]), 100);
    EXPECT_TRUE(TimeoutArrives(h, 5000));

    HNSTIMER first = nullptr;
    h.Run([&](UPDMGR_Mgr& m) {
        // The handle is read before the second request, in the same Run, so it is the one the
        // first request created.
        first = m.m_hPauseTimer;
        m.PauseDownloadfrmCurrentMedium(TIRO_MEDIUM_TETHER, false);
    });
    EXPECT_TRUE(TimeoutArrives(h, 5000));
    HNSTIMER second = nullptr;
    h.Run([&](UPDMGR_Mgr& m) { second = m.m_hPauseTimer; });
    EXPECT_NE(first, nullptr);
    // Equal handles alone could both be null, hence the check above.
    EXPECT_EQ(first, second);  // the same timer, armed again
}

TEST_F(MgrPause, TheConfiguredTimeoutIsUsed) {
    std::vector<std::string> played = kPeers;
    played.push_back(kMain);
    MgrThreadHarness h(played);
    TiroConfig config;
    config.tether_pause_resp_timeout = 2;
    // Points the global at a local object; TearDown restores the saved pointer after the test.
    Obj_tiro_koraconfig = &config;
    eFwkStatus armed = FWK_FAILURE;
    h.Run([&](UPDMGR_Mgr& m) { armed = m.TetherPauseTimeOutReq(); });
    EXPECT_EQ(armed, FWK_SUCCESS);
    // With two seconds configured, nothing may arrive in the first one. The next wait is much
    // longer than needed, to allow for a slow machine.
    EXPECT_FALSE(TimeoutArrives(h, 1000));  // a timer never fires early
    EXPECT_TRUE(TimeoutArrives(h, 5000));
}

TEST_F(MgrPause, ECallDuringATetherDownloadPausesWithoutTimer) {
    std::vector<std::string> played = kPeers;
    played.push_back(kMain);
    MgrThreadHarness h(played);
    h.Run([](UPDMGR_Mgr& m) { m.PauseDownloadfrmCurrentMedium(TIRO_MEDIUM_TETHER, true); });
    EXPECT_EQ(h.TakeIds(kTether), std::vector<uint32_t>{TETHER_DOWNLOAD_PAUSE_REQ});
    // A value that is not null, so the check below proves that the field was read and that no
    // timer was created.
    HNSTIMER timer = reinterpret_cast<HNSTIMER>(1);
    h.Run([&](UPDMGR_Mgr& m) { timer = m.m_hPauseTimer; });
    EXPECT_EQ(timer, nullptr);
    EXPECT_FALSE(TimeoutArrives(h, 1500));
}

// The request arms its one result before it goes out: without a timer (an emergency call) the
// app's answer still reaches the install thread, and only once.
TEST_F(MgrPause, APauseRequestArmsOneResult) {
    MgrThreadHarness h(kPeers);
    TIRO_TETHER_DownloadPauseTimeout(nullptr);  // a request of an earlier test had its result
    // Drops whatever the call above sent, so the count at the end covers this test's request
    // alone.
    h.Take(kInstall);
    TiroAppID = 77;
    h.Run([](UPDMGR_Mgr& m) { m.PauseDownloadfrmCurrentMedium(TIRO_MEDIUM_TETHER, true); });
    EXPECT_EQ(h.TakeIds(kTether), std::vector<uint32_t>{TETHER_DOWNLOAD_PAUSE_REQ});
    TIRO_TETHER_DownloadPauseTimeout(nullptr);
    // The first time-out uses up the armed result, so the second must send nothing.
    TIRO_TETHER_DownloadPauseTimeout(nullptr);
    const auto results = h.Take(kInstall);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].id, static_cast<uint32_t>(ETIRO_Installer_TetherPauseResult));
    EXPECT_EQ(PayloadAs<uint8_t>(results[0]), 1);
}

TEST_F(MgrPause, WithoutTheMainQueueTheTimerIsReportedAsNotStarted) {
    MgrThreadHarness h(kPeers);  // nobody receives on "ZURIDIZ_ORA"
    eFwkStatus armed = FWK_SUCCESS;
    h.Run([&](UPDMGR_Mgr& m) {
        m.PauseDownloadfrmCurrentMedium(TIRO_MEDIUM_TETHER, false);
        // Called again directly to get the status that the pause request does not return.
        armed = m.TetherPauseTimeOutReq();
    });
    EXPECT_EQ(armed, FWK_FAILURE);
    EXPECT_TRUE(h.log.Contains("Timer didn't started"));
    // The app is still asked to pause, once, even though the timer could not be started. The
    // direct call adds no second request.
    EXPECT_EQ(h.TakeIds(kTether), std::vector<uint32_t>{TETHER_DOWNLOAD_PAUSE_REQ});
}

TEST_F(MgrPause, WifiStopsTheTransferAndUsbStopsTheCopierOnlyForAnEmergencyCall) {
    MgrThreadHarness h(kPeers);
    h.sandbox.WriteFile("/tmp/source.bin", "payload");

    h.Run([](UPDMGR_Mgr& m) { m.PauseDownloadfrmCurrentMedium(TIRO_MEDIUM_WIFI, false); });
    // Wi-Fi needs no message to another thread: the flag alone tells the transfer to stop.
    EXPECT_EQ(bStopDownload.load(), 1);
    const auto progress = WithId(h.Take(kHmi), TIRO_HMI_CU_PROGRESS);
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(PayloadAs<uint8_t>(progress[0]), 100);

    h.Run([](UPDMGR_Mgr& m) {
        // Neither call may have an effect: USB is paused only for an emergency call, and without a
        // medium there is nothing to stop even during one.
        m.PauseDownloadfrmCurrentMedium(TIRO_MEDIUM_USB, false);
        m.PauseDownloadfrmCurrentMedium(TIRO_MEDIUM_NONE, true);
    });
    EXPECT_TRUE(g_Copy_Cache_NSFileCopier.copy("/tmp/source.bin", "/tmp/copy1.bin", 0));
    // The progress message of the Wi-Fi pause was taken above, so anything found here would come
    // from the last two calls.
    for (const std::string& peer : kPeers) EXPECT_TRUE(h.Take(peer).empty()) << peer;

    h.Run([](UPDMGR_Mgr& m) { m.PauseDownloadfrmCurrentMedium(TIRO_MEDIUM_USB, true); });
    // The source file is the same as for the copy that worked before, so the refusal comes from
    // the stopped copier.
    EXPECT_FALSE(g_Copy_Cache_NSFileCopier.copy("/tmp/source.bin", "/tmp/copy2.bin", 0));
}

TEST_F(MgrPause, AnEmergencyCallDuringAUsbCopyStopsTheCopier) {
    MgrThreadHarness h(kPeers);
    h.sandbox.WriteFile("/tmp/source.bin", "payload");
    ToUsbDownload(h);
    // The same stop as in the test above, but reached through the message and the state machine
    // instead of a direct call.
    h.Send(kMain, ETIRO_Manager_eCALL_Activated);
    EXPECT_EQ(h.ActiveState(), "sECallActivated");
    EXPECT_FALSE(g_Copy_Cache_NSFileCopier.copy("/tmp/source.bin", "/tmp/copy.bin", 0));
}

}  // namespace
