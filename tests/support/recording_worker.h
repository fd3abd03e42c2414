// A consumer-update worker for the tests and the fuzz target of the cloud answer decoder: it
// counts the calls of its slots, decodes frame headers as both real workers do, and does nothing
// else.
#pragma once

#include <atomic>
#include <vector>

#include "channels/cu_worker.h"

namespace tiro_test {

class RecordingWorker final : public ConsumerUpdate {
public:
    eFwkStatus TIRO_Kora_RepostDIL2Cloud(HFWKAPP) override {
        ++reposts;
        return FWK_SUCCESS;
    }
    eFwkStatus TIRO_CU_Noupdate(HFWKAPP) override {
        ++noUpdates;
        return FWK_SUCCESS;
    }
    eFwkStatus tiro_cu_getupdate_frm_cloud(HFWKAPP) override { return FWK_SUCCESS; }
    eFwkStatus tiro_cu_activation_post_dil(HFWKAPP) override { return FWK_SUCCESS; }
    eFwkStatus tiro_cu_handle_reply_attack(HFWKAPP) override { return FWK_SUCCESS; }
    eFwkStatus tiro_cu_handle_odl_only(HFWKAPP) override { return FWK_SUCCESS; }
    eFwkStatus TIRO_PostDIL_Generate(HFWKAPP) override { return FWK_SUCCESS; }
    eFwkStatus tiro_decode_header(std::vector<uint8_t>& frame, uint32_t length, uint32_t,
                                  korap_packet_info* record) override {
        ++headers;
        return tiro_cu_decode_frame_header(*this, frame, length, record);
    }

    int reposts = 0;    // slot 0
    int noUpdates = 0;  // slot 1
    int headers = 0;    // slot 7
};

}  // namespace tiro_test
