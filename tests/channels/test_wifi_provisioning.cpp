// The Wi-Fi provisioning worker: the manifest URL from the server files, the VIN and the ESN (on
// the worker itself), and whole requests on a real "TiroWifiProvThread" against the stand-in HTTP
// server, with the test playing the update manager's queue and the diagnostic service.
#include <unistd.h>

#include <array>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "channels/download_manager.h"
#include "channels/wifi_provisioning.h"
#include "common/module_state.h"
#include "common/msgq.h"
#include "common/tiro_messages.h"
#include "inventory/diag_client/diag_client.h"
#include "inventory/raw_store/raw_store.h"
#include "platform/fwk.h"
#include "tests/support/keyed_raw_store.h"
#include "tests/support/peer_queue.h"
#include "tests/support/sandbox.h"
#include "tools/http_server/http_server.h"

namespace {

using tiro_test::PeerMessage;
using tiro_test::PeerQueue;
using tiro_tools::HttpFault;

// The expected URLs paste these two values in unescaped, so they may hold only characters that
// need no percent-encoding. The ESN also fills its 8-byte record exactly, so SetEsn neither pads
// nor cuts it.
const char kVin[] = "1FTEW1EP5MKD12345";
const char kEsn[] = "E7A1C0DE";

// A module root with a raw flash device that holds the ESN (or none), and the vehicle's VIN.
class WifiProvisioningTest : public ::testing::Test {
protected:
    void SetUp() override {
        tiro_test::MakeKeyedRawStore(sandbox, [](uint32_t) { return std::array<uint8_t, 16>{}; });
        sandbox.MakeDir("/fs/images/tiro_cache");
        sandbox.MakeDir("/fs/mp/etc/system/config");
        SetEsn(kEsn);
        TIRO_SetVin(kVin);
        TIRO_CloseMcHandle();
    }
    // The VIN is set through a free function and not through the fixture, so it is emptied here to
    // keep it from reaching the next test.
    void TearDown() override { TIRO_SetVin(""); }

    // Writes the record at its fixed size of 8 bytes: a shorter ESN is padded with NULs, a longer
    // one is cut. An empty string therefore stores eight zero bytes, which is how a test gets a
    // module without an ESN. A failed ASSERT leaves only this helper, and the calling test runs
    // on.
    static void SetEsn(const std::string& esn) {
        std::string record = esn;
        record.resize(8, '\0');
        ASSERT_EQ(DPS_WriteRecord(DPS_REC_ESN, reinterpret_cast<const uint8_t*>(record.data()), 8), 0);
    }

    tiro_test::SandboxRoot sandbox;
    tiro_test::LogCapture log;
};

// ---- The manifest URL ------------------------------------------------------------------------------

TEST_F(WifiProvisioningTest, UrlFromTheServerFilesTheVinAndTheEsn) {
    const std::string tail = std::string("&esn=") + kEsn;
    const std::string vehicle = std::string("vin=") + kVin;
    // Longer than the worker accepts: its row expects the first 149 of the 200 characters in the
    // URL.
    const std::string longServer(200, 's');
    struct Row {
        const char* what;
        const char* override;  // null: no override file
        const char* factory;   // null: no factory file
        eFwkStatus result;
        std::string url;
        std::string vin;  // the worker's VIN afterwards
    };
    // Line one of a server file is the host and an optional line two replaces the VIN, so "S\nV2"
    // gives vin=V2 and leaves "V2" in the worker. Escaping touches the URL alone: "&x=1" is sent
    // as %26x%3D1, while the worker's VIN stays "&x=1". A file that exists but is empty is a
    // failure, not a reason to try the next source; the built-in host serves only when neither
    // file exists.
    const Row rows[] = {
        {"server without a line end", "S", nullptr, FWK_SUCCESS, "http://S/getswlist.aspx?" + vehicle + tail, kVin},
        {"server and VIN", "S\nV2", nullptr, FWK_SUCCESS, "http://S/getswlist.aspx?vin=V2" + tail, "V2"},
        {"server and VIN, final line end", "S\nV2\n", nullptr, FWK_SUCCESS, "http://S/getswlist.aspx?vin=V2" + tail,
         "V2"},
        {"carriage returns", "S\r\nV2\r\n", nullptr, FWK_SUCCESS, "http://S/getswlist.aspx?vin=V2" + tail, "V2"},
        {"server line only", "S\n", nullptr, FWK_SUCCESS, "http://S/getswlist.aspx?" + vehicle + tail, kVin},
        {"empty VIN line", "S\n\n", nullptr, FWK_SUCCESS, "http://S/getswlist.aspx?" + vehicle + tail, kVin},
        {"200-character server", longServer.c_str(), nullptr, FWK_SUCCESS,
         "http://" + longServer.substr(0, 149) + "/getswlist.aspx?" + vehicle + tail, kVin},
        {"VIN that would add a parameter", "S\n&x=1", nullptr, FWK_SUCCESS,
         "http://S/getswlist.aspx?vin=%26x%3D1" + tail, "&x=1"},
        {"override before the factory file", "S", "F\n", FWK_SUCCESS, "http://S/getswlist.aspx?" + vehicle + tail,
         kVin},
        {"factory file with a line end", nullptr, "F\r\n", FWK_SUCCESS, "http://F/getswlist.aspx?" + vehicle + tail,
         kVin},
        {"neither file", nullptr, nullptr, FWK_SUCCESS,
         std::string("http://") + TIRO_WifiProvDefaultHost() + "/getswlist.aspx?" + vehicle + tail, kVin},
        {"empty override file, no fallback", "", "F", FWK_FAILURE, "", kVin},
        {"empty factory file", nullptr, "", FWK_FAILURE, "", kVin},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Files of the previous row would change which source wins, so both go first. The result
        // of unlink is ignored because a missing file is the normal case.
        for (const char* p : {TIRO_WPROV_OVERRIDE_FILE, TIRO_WPROV_FACTORY_FILE}) ::unlink(sandbox.Host(p).c_str());
        // The test is on the pointer, not on the text: "" creates an empty file, null creates
        // none.
        if (r.override) sandbox.WriteFile(TIRO_WPROV_OVERRIDE_FILE, r.override);
        if (r.factory) sandbox.WriteFile(TIRO_WPROV_FACTORY_FILE, r.factory);
        // A new worker for each row, since a file can replace the VIN in it and "V2" must not
        // carry over to a row that expects kVin.
        WifiProvisioning worker;
        EXPECT_EQ(worker.Create_BOM_URL(), r.result);
        EXPECT_EQ(worker.BOM_URL, r.url);
        EXPECT_EQ(worker.VIN, r.vin);
        EXPECT_EQ(worker.ESN, kEsn);
    }
}

// Tells an unreadable override from an absent one: with no override the factory file "F" would
// have given a URL, here it must not.
TEST_F(WifiProvisioningTest, AnOverrideThatCannotBeOpenedFailsWithoutTheFactoryFile) {
    sandbox.MakeDir(TIRO_WPROV_OVERRIDE_FILE);  // present, but no file to read
    sandbox.WriteFile(TIRO_WPROV_FACTORY_FILE, "F");
    WifiProvisioning worker;
    EXPECT_EQ(worker.Create_BOM_URL(), FWK_FAILURE);
    EXPECT_EQ(worker.BOM_URL, "");
    EXPECT_TRUE(log.Contains(std::string("Unable to open file ") + TIRO_WPROV_OVERRIDE_FILE));
}

// ---- Whole requests on the worker's thread ------------------------------------------------------------

// "TiroWifiProvThread" with its real hooks; the test plays "TiroMgrThread" and "VS_DiagService",
// and serves the manifest as "/getswlist.aspx".
class ProvisioningRequest : public WifiProvisioningTest {
protected:
    void SetUp() override {
        WifiProvisioningTest::SetUp();
        TIRO_HttpGlobalInit();
        sandbox.MakeDir("/srv");
        sandbox.WriteFile("/srv/getswlist.aspx", kManifest);
        ASSERT_TRUE(server.Start());
        ASSERT_TRUE(mgr.ok());
        ASSERT_TRUE(diag.ok());
        // The worker starts last, when the manifest, the server and both peer queues are in place,
        // so whatever it sends finds a receiver.
        thread = FwkCreateChildThread(nullptr, TIRO_WIFI_PROV_SENDER, Tiro_WifiProvisioningOnStart,
                                      Tiro_WifiProvisioningOnStop);
        ASSERT_NE(thread, nullptr);
        ASSERT_EQ(FwkStartChildThread(nullptr, thread, 0, nullptr), FWK_SUCCESS);
    }
    void TearDown() override {
        // TearDown also runs after a failed ASSERT in SetUp, when the thread may not have been
        // created. The worker is stopped before the server and before the VIN is cleared, because
        // a request in progress uses both.
        if (thread) {
            FwkStopChildThread(nullptr, thread, 2000, nullptr);
            FwkDestroyChildThread(nullptr, thread);
        }
        server.Stop();
        WifiProvisioningTest::TearDown();
    }

    // The port is known only once the server runs, so the file can't be a constant. It has no
    // second line, which keeps the vehicle's VIN in the request.
    void PointAtServer() { sandbox.WriteFile(TIRO_WPROV_OVERRIDE_FILE, "127.0.0.1:" + std::to_string(server.Port()) + "\n"); }

    // Sends the manager's request and returns its answer.
    PeerMessage Request() {
        const uint32_t updateType = 4;
        EXPECT_TRUE(PeerQueue::SendAs(TIRO_MGR_THREAD_NAME, TIRO_WIFI_PROV_SENDER,
                                      ETIRO_Manager_WIFI_ProvisioningRequest, &updateType, sizeof updateType));
        PeerMessage answer;
        // EXPECT is used because ASSERT can't stand in a function that returns a value. After a
        // timeout the checks below therefore still run, on an empty message.
        EXPECT_TRUE(mgr.Next(answer, 30000)) << "no answer from the worker";
        EXPECT_EQ(answer.src, TIRO_WIFI_PROV_SENDER);
        // The payload is one zero byte whatever the outcome; the message id alone tells found from
        // not found.
        EXPECT_EQ(answer.payload, std::vector<uint8_t>{0});
        return answer;
    }

    // What reached the diagnostic service before the test sent its sentinel. Called once the
    // answer has arrived: a trouble-code bit sent before the answer is already queued then.
    std::vector<PeerMessage> DiagBeforeNow() { return diag.TakeQueued(); }

    // Expects exactly one message, whose payload is two 32-bit words: bit number 5, then 1. The
    // two size checks are ASSERTs because the index and the memcpy after them rely on them.
    static void ExpectDtcBit5(const std::vector<PeerMessage>& diagMessages) {
        ASSERT_EQ(diagMessages.size(), 1u);
        EXPECT_EQ(diagMessages[0].id, static_cast<uint32_t>(DIAG_DTC_BIT_REQ));
        uint32_t bit[2] = {};
        ASSERT_EQ(diagMessages[0].payload.size(), sizeof bit);
        std::memcpy(bit, diagMessages[0].payload.data(), sizeof bit);
        EXPECT_EQ(bit[0], 5u);
        EXPECT_EQ(bit[1], 1u);
    }

    // Data under the partial name counts as a leftover too, so a failed transfer has to clear both
    // paths.
    bool NoManifestLeft() const {
        return !sandbox.Exists(TIRO_WPROV_MANIFEST) && !sandbox.Exists(TIRO_WPROV_MANIFEST_PART);
    }

    static constexpr const char* kManifest =
        "[KORAGen3.0_PROV]\nItem1 = Application\nOpen1 = http://127.0.0.1/pkg/app.tar.gz\n";

    // The sandbox belongs to the base class, so it is built before this initializer asks it for a
    // path and destroyed after the server.
    tiro_tools::HttpServer server{sandbox.Host("/srv")};
    PeerQueue mgr{TIRO_MGR_THREAD_NAME};
    PeerQueue diag{TIRO_DIAG_SERVICE};
    HFWKTHREAD thread = nullptr;
};

TEST_F(ProvisioningRequest, AServedManifestIsStoredAndFound) {
    PointAtServer();
    // The exact comparison with kManifest below would show if the new transfer had been appended
    // to this old part.
    sandbox.WriteFile(TIRO_WPROV_MANIFEST_PART, "left by a broken transfer of an earlier start");
    EXPECT_EQ(Request().id, static_cast<uint32_t>(ETIRO_Manager_Found_BOM));
    EXPECT_EQ(sandbox.ReadFile(TIRO_WPROV_MANIFEST), kManifest);
    EXPECT_FALSE(sandbox.Exists(TIRO_WPROV_MANIFEST_PART));
    const auto requests = server.Requests();
    // One request means the worker neither probes the server first nor fetches twice.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, std::string("/getswlist.aspx?vin=") + kVin + "&esn=" + kEsn);
    EXPECT_TRUE(DiagBeforeNow().empty());
    EXPECT_TRUE(log.Contains("BOM is downloaded and proceed with the Installation"));
}

TEST_F(ProvisioningRequest, AFailedDownloadSetsTheTroubleCodeBeforeNoUpdateAndLeavesNoManifest) {
    struct Row {
        const char* what;
        HttpFault fault;
        const char* served;
    };
    HttpFault s500, s404, drop, none;
    s500.status = 500;
    s404.status = 404;
    // The manifest's first line alone takes 18 bytes, so a drop after 20 always leaves it
    // incomplete.
    drop.dropAfter = 20;
    // A 200 without a body is no manifest either.
    const Row rows[] = {
        {"500", s500, kManifest}, {"404", s404, kManifest}, {"dropped mid-body", drop, kManifest}, {"empty", none, ""}};
    PointAtServer();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // A manifest and a partial download of an earlier request must not survive the failure.
        sandbox.WriteFile(TIRO_WPROV_MANIFEST, "old manifest");
        sandbox.WriteFile(TIRO_WPROV_MANIFEST_PART, "old part");
        sandbox.WriteFile("/srv/getswlist.aspx", r.served);
        // Faults set for the row before are removed first; the "empty" row then gets a plain 200
        // with no body.
        server.ClearFaults();
        server.SetFault("/getswlist.aspx", r.fault);
        EXPECT_EQ(Request().id, static_cast<uint32_t>(ETIRO_Manager_NoSWUpdateAvailable));
        // Exactly one message is expected in each row, so this call must also take it off the
        // queue, or the next row would count two.
        ExpectDtcBit5(DiagBeforeNow());
        EXPECT_TRUE(NoManifestLeft());
    }
    // Four rows, four requests: a failed download is not retried.
    EXPECT_EQ(server.Requests().size(), std::size(rows));
}

TEST_F(ProvisioningRequest, AnEmptyOverrideFileAsksNobody) {
    sandbox.WriteFile(TIRO_WPROV_OVERRIDE_FILE, "");
    // The factory file would name the running server: it must not be tried.
    sandbox.WriteFile(TIRO_WPROV_FACTORY_FILE, "127.0.0.1:" + std::to_string(server.Port()));
    EXPECT_EQ(Request().id, static_cast<uint32_t>(ETIRO_Manager_NoSWUpdateAvailable));
    EXPECT_TRUE(server.Requests().empty());
    // Without a URL no download was tried, so unlike a failed transfer this sets no trouble code.
    EXPECT_TRUE(DiagBeforeNow().empty());
}

TEST_F(ProvisioningRequest, NoEsnReadsNoFileAndSetsNoTroubleCode) {
    // The worker was started with a valid ESN on the device, so this relies on the record being
    // read when the request arrives.
    SetEsn("");
    PointAtServer();
    EXPECT_EQ(Request().id, static_cast<uint32_t>(ETIRO_Manager_NoSWUpdateAvailable));
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_TRUE(DiagBeforeNow().empty());
    EXPECT_TRUE(log.Contains("Invalid VIN / ESN."));
    // A server file does exist here; the absent log line shows that the ESN check comes before the
    // file is looked at.
    EXPECT_FALSE(log.Contains("Server IP File [wprov.cfg] @ /fs/rwdata is used for WPROV"));
}

// Needs no fixture: both hooks must return 2 for a null handle before they use any module state.
TEST(WifiProvisioningHooks, ANullHandleIsRefused) {
    EXPECT_EQ(Tiro_WifiProvisioningOnStart(nullptr), 2);
    EXPECT_EQ(Tiro_WifiProvisioningOnStop(nullptr), 2);
}

}  // namespace
