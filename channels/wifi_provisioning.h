// Wi-Fi provisioning: its worker runs on "TiroWifiProvThread" and downloads the provisioning
// manifest from the provisioning server.
//
// An unprovisioned module that has joined the provisioning access point asks its server for the
// package list that belongs to its VIN and ESN: one GET of
// "http://<server>/getswlist.aspx?vin=<VIN>&esn=<ESN>", stored as
// "/fs/images/tiro_cache/Prov_BOM.lst". The update manager hears 1812 when the manifest is there
// and 1811 when it is not; the Wi-Fi installer then takes the manifest under update type 4.
//
// The server comes from the first of: the override file "/fs/rwdata/wprov.cfg" (line 1 the
// server, a non-empty line 2 a VIN that replaces the vehicle's), the factory file
// "/fs/mp/etc/system/config/defaultwprov.cfg" (line 1 the server), the build's default host.
#pragma once

#include <string>

#include "platform/fwk.h"
#include "platform/fwk_types.h"

// The sender name of the worker's answers to "TiroMgrThread": the thread's own name.
#define TIRO_WIFI_PROV_SENDER "TiroWifiProvThread"

// The files of the request, as module paths.
#define TIRO_WPROV_OVERRIDE_FILE "/fs/rwdata/wprov.cfg"
#define TIRO_WPROV_FACTORY_FILE "/fs/mp/etc/system/config/defaultwprov.cfg"
#define TIRO_WPROV_MANIFEST "/fs/images/tiro_cache/Prov_BOM.lst"
// The GET lands here first and becomes the manifest only when it completed with a 2xx answer, so
// a broken or refused transfer never leaves a manifest that the manager would take next time.
#define TIRO_WPROV_MANIFEST_PART "/fs/images/tiro_cache/Prov_BOM.lst.part"

// The server text keeps at most this many characters.
constexpr size_t TIRO_WPROV_SERVER_MAX = 149;

// The worker: the thread-specific data of "TiroWifiProvThread". All of it runs on that thread,
// one request at a time; the three texts keep the values of the last request.
class WifiProvisioning {
public:
    // One provisioning request: compose the URL, fetch the manifest, answer the manager with
    // 1812 (a manifest is there) or 1811 (none). The status of the answer's send.
    eFwkStatus tiro_get_wifi_prov_update();
    // Takes the VIN and the ESN and has the URL composed; -2 when either is empty (then no file
    // is read) or the server cannot be read.
    eFwkStatus Create_BOM_URL();
    // Chooses the server and composes BOM_URL; -2 when the chosen file cannot be read.
    eFwkStatus Set_WiFiProv_BOM_URL();

    std::string VIN;      // the VIN put into the last URL (as read, before its escaping)
    std::string ESN;      // the ESN put into the last URL (as read)
    std::string BOM_URL;  // the last composed manifest URL
};

// The table's handler: the thread's worker runs member M; no worker, nothing to do (0). The
// message's payload (the update type 4) is not read.
template <class T, eFwkStatus (T::*M)()>
eFwkStatus WifiProvisioningCallback(HFWKAPP hApp) {
    auto* worker = static_cast<T*>(FwkGetThreadSpecificData(hApp));
    if (worker == nullptr) return FWK_SUCCESS;
    return (worker->*M)();
}

// The build's default provisioning-server host (the last resort when neither file exists).
const char* TIRO_WifiProvDefaultHost();

// Start and stop hooks of "TiroWifiProvThread", named by the update manager when it creates the thread.
eFwkStatus Tiro_WifiProvisioningOnStart(HFWKAPP hApp);
eFwkStatus Tiro_WifiProvisioningOnStop(HFWKAPP hApp);
