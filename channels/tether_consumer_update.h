// The phone-link consumer update: its worker runs on "TiroAppConsUpdatThread" and exchanges the
// inventory and the manifest with the cloud through the phone app. The module has no HTTP path
// here: it hands the app the path of a file to deliver to the cloud (164), and the app hands back
// the path of a file holding the cloud's answer (185, forwarded by the main thread as 38915),
// which the worker decodes.
//
// Like the Wi-Fi worker it keeps no state between messages but the send buffer of its file
// message: a flow is a chain of messages on its thread.
#pragma once

#include <cstdint>
#include <vector>

#include "channels/cu_worker.h"
#include "channels/phone_link_service.h"
#include "channels/worker_thread.h"
#include "platform/fwk.h"
#include "platform/fwk_types.h"

class TetherConsumerUpdate final : public ConsumerUpdate {
public:
    TetherConsumerUpdate() = default;
    ~TetherConsumerUpdate() = default;

    // Slot 0: the cloud asked for the inventory again: rebuilds it and queues 8374 to this
    // thread. A failed rebuild only logs.
    eFwkStatus TIRO_Kora_RepostDIL2Cloud(HFWKAPP hApp) override;
    // Slot 1: queues 8375 to this thread and clears the consumer update's not-complete mark.
    eFwkStatus TIRO_CU_Noupdate(HFWKAPP hApp) override;
    // Slot 2 (1815 and 1816 from the manager): hands the encoded inventory to the app (164) and
    // clears WCU_Success_Post_DIL. The app's answer is taken at once: the packet flag is cleared
    // first. The status of the send.
    eFwkStatus tiro_cu_getupdate_frm_cloud(HFWKAPP hApp) override;
    // Slot 3: attached to no message; logs only. 0.
    eFwkStatus tiro_cu_activation_post_dil(HFWKAPP hApp) override;
    // Slot 4 (8374 from itself): the re-encoded inventory goes to the app again, and the packet
    // flag is cleared so that its answer is handled at once. 0.
    eFwkStatus tiro_cu_handle_reply_attack(HFWKAPP hApp) override;
    // Slot 5 (8375 from itself): tells the manager that no update is available, as the Wi-Fi
    // worker does. -2.
    eFwkStatus tiro_cu_handle_odl_only(HFWKAPP hApp) override;
    // Slot 6 (38915 from the main thread): acknowledges the app's packet (144, always), decodes
    // the answer file it names unless a manifest is already in the cache, and reports a manifest
    // to the manager (1812). 0, or -2 when the message could not be read or the answer not
    // decoded (the user told 0 for a check the user started).
    eFwkStatus TIRO_PostDIL_Generate(HFWKAPP hApp) override;
    // Slot 7: tiro_cu_decode_frame_header.
    eFwkStatus tiro_decode_header(std::vector<uint8_t>& frame, uint32_t length, uint32_t notRead,
                                  korap_packet_info* record) override;
    // Slot 8: hands the service-type-1 message file to the app. No flow calls it.
    eFwkStatus PostKorapEncodedServiceType1Msgs(HFWKAPP hApp) override;

private:
    // 164 with TiroAppID and `path` (at most 255 characters, NUL-padded) from the send buffer
    // `message`; 0 sent, else -2.
    static eFwkStatus SendFileMessage(TetherFileMessage& message, const char* path);

    // The send buffer of slots 2 and 4.
    TetherFileMessage m_fileMessage{};
};

// A command-table entry: fetches the thread's worker and runs its slot X; without a worker
// nothing happens and the result is 0.
template <class Worker, eFwkStatus (Worker::*X)(HFWKAPP)>
eFwkStatus TetherConsumerUpdateCallback(HFWKAPP hApp) {
    return TIRO_ThreadWorkerCallback<Worker, X>(hApp);
}

// Start and stop hooks of "TiroAppConsUpdatThread", named by the update manager when it creates
// the thread. The start hook creates the worker as the thread's data and attaches its three
// tables (its own 8374 and 8375, the manager's 1815 and 1816, the main thread's 38915); the stop
// hook, which runs on the thread once its dispatcher has ended, deletes the worker.
eFwkStatus Tiro_TetherUpdateOnStart(HFWKAPP hApp);
eFwkStatus Tiro_TetherUpdateOnStop(HFWKAPP hApp);
