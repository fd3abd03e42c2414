// Main-thread handlers of the Wi-Fi client's events and connection notifications.
#include "channels/wifi_client.h"

#include <cstring>

#include "channels/medium_report.h"
#include "common/msgq.h"
#include "common/msg_payload.h"
#include "common/not_built.h"
#include "common/tiro_messages.h"
#include "common/tiro_types.h"
#include "platform/fwk.h"
#include "platform/nslog.h"

namespace {
const unsigned kZoneTrace = 11;
const unsigned kZoneInfo = 29;
const unsigned kZoneError = 31;
}  // namespace

eFwkStatus TIRO_WiFi_Event1CB(HFWKAPP) {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_LOG(kZoneInfo, "DOZOZO::WiFi Provisioning server Connected");
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

eFwkStatus TIRO_WiFi_Event2CB(HFWKAPP) {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

eFwkStatus TIRO_WiFi_Consumer_Update_Event1CB(HFWKAPP) {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

eFwkStatus TIRO_ProvisioningCB(HFWKAPP) {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_NOT_BUILT("no subscription to the Wi-Fi client");
    TIRO_LOG(kZoneTrace, "-");
    return FWK_FAILURE;
}

eFwkStatus TIRO_WIFIConnected(HFWKAPP) {
    TIRO_LOG(kZoneTrace, "+");
    // Telling the provisioning access point from any other needs the Wi-Fi client.
    TIRO_NOT_BUILT("connection not reported");
    TIRO_LOG(kZoneTrace, "-");
    return FWK_FAILURE;
}

eFwkStatus OnWiFiDisconnected(HFWKAPP) {
    TIRO_LOG(kZoneTrace, "+");
    const eFwkStatus sent = TIRO_ReportUpdateMedium(ETIRO_Manager_MediumDisconnected, TIRO_CHANNEL_MEDIUM_WIFI);
    if (sent != FWK_SUCCESS) TIRO_LOG(kZoneError, "Wi-Fi disconnection could not be reported to TIRO manager thread");
    TIRO_LOG(kZoneTrace, "-");
    return sent;
}
