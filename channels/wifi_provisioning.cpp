#include "channels/wifi_provisioning.h"

#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include <curl/curl.h>

#include "channels/curl_holders.h"
#include "channels/download_manager.h"
#include "channels/worker_thread.h"
#include "common/file_utils.h"
#include "common/module_state.h"
#include "common/msgq.h"
#include "common/prov_flags.h"
#include "common/tiro_messages.h"
#include "inventory/diag_client/diag_client.h"
#include "packages/version_store.h"
#include "platform/files.h"
#include "platform/io.h"
#include "platform/nslog.h"

// The build names the default host for this file alone (CMake cache variable
// TIRO_WIFI_PROV_DEFAULT_HOST); the fallback names no real server.
#ifndef TIRO_WIFI_PROV_DEFAULT_HOST
#define TIRO_WIFI_PROV_DEFAULT_HOST "wprov.invalid"
#endif

namespace {

constexpr unsigned kZoneTrace = 11;
constexpr unsigned kZoneInfo = 29;
constexpr unsigned kZoneError = 31;
constexpr unsigned kZoneThread = 55;

// The trouble-code bit of a manifest that could not be downloaded.
constexpr uint32_t kManifestDtcBit = 5;

// A server file is a line or two; anything far larger is not one.
constexpr size_t kServerFileMax = 64 * 1024;

const char kDefaultHost[] = TIRO_WIFI_PROV_DEFAULT_HOST;

const _FwkProtocolCallbackHandler wifiProv_tiroMgr_callback_handler[] = {
    {ETIRO_Manager_WIFI_ProvisioningRequest,
     WifiProvisioningCallback<WifiProvisioning, &WifiProvisioning::tiro_get_wifi_prov_update>},
};

// The lines of a server file: split at line feeds, a final line end ending the last line rather
// than starting another, each line's text ending at its first NUL, trailing carriage returns and
// line feeds stripped (libcurl refuses a URL with a line end). An empty file has no line.
enum class ReadResult { Ok, OpenFailed, ReadFailed };
ReadResult ReadServerLines(const char* path, std::vector<std::string>& lines) {
    lines.clear();
    plat::Fd file = plat::OpenStored(path);
    if (!file) return ReadResult::OpenFailed;
    std::string text;
    if (!plat::ReadToEnd(file.get(), text, kServerFileMax)) return ReadResult::ReadFailed;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(begin, end - begin);
        // The URL goes to libcurl as C text: a NUL inside would cut off everything after the server.
        line.resize(std::strlen(line.c_str()));
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        lines.push_back(line);
        begin = end + 1;
    }
    return ReadResult::Ok;
}

// Reads a server file, logging as the system does; false (the composition fails) when it cannot
// be opened or holds no line.
bool ReadServerFile(const char* path, std::vector<std::string>& lines) {
    switch (ReadServerLines(path, lines)) {
        case ReadResult::OpenFailed:
            TIRO_LOG(kZoneError, "Unable to open file %s", path);
            return false;
        case ReadResult::ReadFailed:
            TIRO_LOG(kZoneError, "Error in reading %s file", path);
            return false;
        case ReadResult::Ok:
            break;
    }
    if (lines.empty()) {
        TIRO_LOG(kZoneError, "Error in reading %s file", path);
        return false;
    }
    return true;
}

std::string ServerText(const std::string& line) { return line.substr(0, TIRO_WPROV_SERVER_MAX); }

// A query value as the URL carries it: letters, digits and "-._~" as they are, every other byte
// percent-encoded, so a value cannot add a parameter or end the query.
std::string QueryValue(const std::string& value) {
    const tiro_curl::TextPtr escaped(curl_easy_escape(nullptr, value.data(), static_cast<int>(value.size())));
    return escaped ? std::string(escaped.get()) : std::string();
}

// Removes the partial download of an earlier request, when there is one.
void RemovePartialManifest() {
    if (plat::Exists(TIRO_WPROV_MANIFEST_PART)) TIRO_RemoveFile(TIRO_WPROV_MANIFEST_PART);
}

// One GET of the manifest into the partial file, which becomes the manifest only after a complete
// 2xx answer. true when the manifest is there.
bool DownloadManifest(const std::string& url) {
    TIRO_RemoveFile(TIRO_WPROV_MANIFEST);  // whatever it answers, no old manifest stays
    RemovePartialManifest();
    int32_t result;
    {
        Kora3DownLoadManager manager;
        result = manager.Kora3DM_WiFiProv_BOM(url.c_str(), TIRO_WPROV_MANIFEST_PART);
    }
    if (result == 0) {
        // An empty answer body writes no file: there is no manifest to take then either.
        if (TIRO_RenameFile(TIRO_WPROV_MANIFEST_PART, TIRO_WPROV_MANIFEST) == FWK_SUCCESS) return true;
        TIRO_LOG(kZoneError, "The downloaded BOM could not be stored as %s", TIRO_WPROV_MANIFEST);
    }
    RemovePartialManifest();
    return false;
}

}  // namespace

const char* TIRO_WifiProvDefaultHost() { return kDefaultHost; }

eFwkStatus WifiProvisioning::tiro_get_wifi_prov_update() {
    TIRO_LOG(kZoneTrace, "+");
    uint32_t answer = ETIRO_Manager_NoSWUpdateAvailable;
    if (Create_BOM_URL() != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "DOZOZO:: Failed to Create_BOM_URL Information! aborting WifiProvisioning");
    } else if (DownloadManifest(BOM_URL)) {
        TIRO_LOG(kZoneInfo, "BOM is downloaded and proceed with the Installation");
        TIRO_LOG(kZoneInfo, "DOZOZO: MPN of application is %s", APP_MPN.Get().c_str());
        answer = ETIRO_Manager_Found_BOM;
    } else {
        TIRO_LOG(kZoneError, "BOM cannot be downloaded");
        TIRO_SendDtcBitLogged(kManifestDtcBit, 1);
    }
    const uint8_t userSelected = 0;
    const eFwkStatus status = TIRO_SendMessageToQueue(TIRO_MGR_THREAD_NAME, TIRO_WIFI_PROV_SENDER, answer,
                                                      sizeof userSelected, &userSelected);
    const char* name = answer == ETIRO_Manager_Found_BOM ? "ETIRO_Manager_Found_BOM"
                                                          : "ETIRO_Manager_NoSWUpdateAvailable";
    if (status == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Sending %s to %s is succeeded", name, TIRO_MGR_THREAD_NAME);
    } else {
        TIRO_LOG(kZoneError, "Sending %s to %s is failed, status=%d", name, TIRO_MGR_THREAD_NAME,
                 static_cast<int>(status));
    }
    TIRO_LOG(kZoneTrace, "-");
    return status;
}

eFwkStatus WifiProvisioning::Create_BOM_URL() {
    TIRO_LOG(kZoneTrace, "+");
    const std::string vin = TIRO_GetVin();
    const std::string esn = TIRO_Get_ESN_DPS();
    TIRO_LOG(kZoneInfo, "VIN received =%s", vin.c_str());
    TIRO_LOG(kZoneInfo, "ESN received =%s", esn.c_str());
    eFwkStatus result = FWK_SUCCESS;
    if (vin.empty() || esn.empty()) {
        TIRO_LOG(kZoneError, "Invalid VIN / ESN.");
        result = FWK_FAILURE;
    }
    VIN = vin;
    ESN = esn;
    if (result == FWK_SUCCESS) result = Set_WiFiProv_BOM_URL();
    TIRO_LOG(kZoneTrace, "DOZOZO:: Updated VechileInfo details: VIN=%s, ESN=%s, BOM_URL=%s", VIN.c_str(),
             ESN.c_str(), BOM_URL.c_str());
    TIRO_LOG(kZoneTrace, "-");
    return result;
}

eFwkStatus WifiProvisioning::Set_WiFiProv_BOM_URL() {
    TIRO_LOG(kZoneTrace, "+");
    std::string url = "http://";
    std::string server;
    std::vector<std::string> lines;
    if (TIRO_IsFilePresent(TIRO_WPROV_OVERRIDE_FILE) == FWK_SUCCESS) {
        // A present override file is the only source, also when it cannot be read.
        TIRO_LOG(kZoneInfo, "Server IP File [wprov.cfg] @ /fs/rwdata is used for WPROV");
        if (!ReadServerFile(TIRO_WPROV_OVERRIDE_FILE, lines)) return FWK_FAILURE;
        TIRO_LOG(kZoneInfo, "Number of lines read from %s = %d", TIRO_WPROV_OVERRIDE_FILE,
                 static_cast<int>(lines.size()));
        server = ServerText(lines[0]);
        if (lines.size() >= 2 && !lines[1].empty()) {
            VIN = lines[1];
            TIRO_LOG(kZoneInfo, "%s has entry IP = %s and VIN = %s", TIRO_WPROV_OVERRIDE_FILE, server.c_str(),
                     VIN.c_str());
        } else {
            VIN = TIRO_GetVin();
            TIRO_LOG(kZoneInfo, "%s has entry only for IP = %s and VIN will be read from CAN",
                     TIRO_WPROV_OVERRIDE_FILE, server.c_str());
        }
    } else if (TIRO_IsFilePresent(TIRO_WPROV_FACTORY_FILE) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Default server file %s is used for WPROV", TIRO_WPROV_FACTORY_FILE);
        if (!ReadServerFile(TIRO_WPROV_FACTORY_FILE, lines)) return FWK_FAILURE;
        server = ServerText(lines[0]);
    } else {
        TIRO_LOG(kZoneInfo, "No WPROV server file found: the built-in default server %s is used", kDefaultHost);
        server = kDefaultHost;
    }
    url += server;
    url += "/getswlist.aspx?";
    url += "vin=" + QueryValue(VIN);
    url += "&esn=" + QueryValue(ESN);
    BOM_URL = url;
    TIRO_LOG(kZoneInfo, "BOM URL is %s", BOM_URL.c_str());
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

eFwkStatus Tiro_WifiProvisioningOnStart(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    if (hApp == nullptr) return TIRO_HOOK_NULL_HANDLE;
    const char* name = FwkGetAppName(hApp);
    TIRO_LOG(kZoneThread, "FwkGetAppName WifiProvisioning service %s", name != nullptr ? name : "(null)");
    const eFwkStatus stored = TIRO_StoreThreadWorker<WifiProvisioning>(hApp);
    if (FwkAttachCallbacksToDispatcher(hApp, TIRO_MGR_THREAD_NAME, wifiProv_tiroMgr_callback_handler,
                                       static_cast<uint32_t>(std::size(wifiProv_tiroMgr_callback_handler))) !=
        FWK_SUCCESS) {
        TIRO_LOG(kZoneError,
                 "Error: Attaching callback for wifiProv_tiroMgr_callback_handler for  Wifi Provisioning");
        return FWK_FAILURE;
    }
    TIRO_LOG(kZoneThread, "Success: Attaching callback for wifiProv_tiroMgr_callback_handler for Wifi Provisioning");
    TIRO_LOG(kZoneTrace, "-");
    return stored;
}

eFwkStatus Tiro_WifiProvisioningOnStop(HFWKAPP hApp) { return TIRO_ReleaseThreadWorker<WifiProvisioning>(hApp); }
