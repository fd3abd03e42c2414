// The Wi-Fi consumer update: its worker runs on "TiroWifiConsUpdatThread", posts the inventory to
// the consumer-update server over HTTP, has the server's answer decoded and tells the update
// manager whether a manifest ("CU_BOM.lst") is now in the cache; after an installed cloud update
// it posts the new inventory once more.
//
// The worker keeps no state of its own: a flow is a chain of messages on its thread (the update
// manager's requests, and the re-post and "no update" messages it queues to itself while an
// answer is decoded, which run after the operation that queued them has returned).
#pragma once

#include <cstdint>
#include <vector>

#include "channels/cu_worker.h"
#include "channels/worker_thread.h"
#include "platform/fwk.h"
#include "platform/fwk_types.h"

// The factory file whose first line is the consumer-update server's address ("host:port/path").
#define TIRO_WCU_CONFIG_FILE "/fs/mp/etc/system/config/DefaultWCU.cfg"
// The server's answer to the posted inventory, decoded into the ODL and the manifest.
#define TIRO_WCU_ANSWER_FILE "/fs/images/tiro_cache/ODL"
#define TIRO_WCU_SESSION_STATUS_FILE "/fs/images/tiro_cache/wcu_session_status.txt"

class WifiConsumerUpdate final : public ConsumerUpdate {
public:
    WifiConsumerUpdate() = default;
    ~WifiConsumerUpdate() = default;

    // Slot 0: the cloud asked for the inventory again: rebuilds it with the ids the decoder has
    // just set and queues 8374 to this thread. A failed rebuild only logs.
    eFwkStatus TIRO_Kora_RepostDIL2Cloud(HFWKAPP hApp) override;
    // Slot 1: queues 8375 to this thread and clears the consumer update's not-complete mark.
    eFwkStatus TIRO_CU_Noupdate(HFWKAPP hApp) override;
    // Slot 2 (1813 from the manager): the update check. -2 when it failed (the intermediate
    // files are removed and nothing goes to the manager) and also when a manifest was found
    // (1812 sent); 0 when the answer held none, the decoder having queued what comes next.
    eFwkStatus tiro_cu_getupdate_frm_cloud(HFWKAPP hApp) override;
    // Slot 3 (1816 from the manager): posts the inventory built after an installed update; on
    // success the Wi-Fi service hears 8215 twice. 0, or -2 when the second 8215 cannot be sent.
    eFwkStatus tiro_cu_activation_post_dil(HFWKAPP hApp) override;
    // Slot 4 (8374 from itself): the update check again with the re-encoded inventory.
    eFwkStatus tiro_cu_handle_reply_attack(HFWKAPP hApp) override;
    // Slot 5 (8375 from itself): tells the manager that no update is available (1811), resets
    // the update record's update and cloud parts, removes the intermediate files and persists
    // the date and ignition count of this update check. 0.
    eFwkStatus tiro_cu_handle_odl_only(HFWKAPP hApp) override;
    // Slot 6: posts the inventory, stores the answer and decodes it. 0 decoded.
    eFwkStatus TIRO_PostDIL_Generate(HFWKAPP hApp) override;
    // Slot 7: tiro_cu_decode_frame_header.
    eFwkStatus tiro_decode_header(std::vector<uint8_t>& frame, uint32_t length, uint32_t notRead,
                                  korap_packet_info* record) override;
    // Slot 8: posts the service-type-1 message file as {"data":["<file>"]}. No flow calls it.
    eFwkStatus PostKorapEncodedServiceType1Msgs(HFWKAPP hApp) override;

    // Rebuilds consumer_update_url: "http://" and the first line of "DefaultWCU.cfg" without its
    // line end. -2, with the URL left at "http://", when the file is missing, unreadable or empty.
    eFwkStatus TIRO_Create_URL();
    // Posts the encoded inventory after an installed update. 0 posted (the file and the session
    // status file removed, both post flags cleared, 8215 sent); -2 otherwise: no encoded
    // inventory, no URL, a failed post (Post_DIL_Failure set, the file kept) or a failed send.
    eFwkStatus tiro_wcu_post_dil();
    // Posts the encoded inventory and stores the answer in "/fs/images/tiro_cache/ODL". 0, or -2
    // without the encoded inventory or when the exchange failed.
    eFwkStatus TIRO_Post_DIL_Receive_Packet();

private:
    // Slots 2 and 4: the same check, with the replay's own texts and the HMI told on failure.
    eFwkStatus CheckForUpdate(bool replay);
};

// A command-table entry: fetches the thread's worker and runs its slot X; without a worker
// nothing happens and the result is 0.
template <class Worker, eFwkStatus (Worker::*X)(HFWKAPP)>
eFwkStatus WifiConsumerUpdateCallback(HFWKAPP hApp) {
    return TIRO_ThreadWorkerCallback<Worker, X>(hApp);
}

// Start and stop hooks of "TiroWifiConsUpdatThread", named by the update manager when it creates
// the thread. The start hook creates the worker as the thread's data and attaches its two tables
// (its own messages 8374 and 8375, the manager's 1813 and 1816); the stop hook, which runs on the
// thread once its dispatcher has ended, deletes the worker.
eFwkStatus Tiro_WifiConUpdateOnStart(HFWKAPP hApp);
eFwkStatus Tiro_WifiConUpdateOnStop(HFWKAPP hApp);
