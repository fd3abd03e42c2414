// The module a consumer-update worker runs in, for the tests of the cloud workers: a fresh
// configuration record, the download cache, a raw provisioning store with a packet key in every
// key record (cloud_keys.h) and an ESN, the update and date records, the ordinary KoraP ids at
// {41, 7} (the next inventory frame carries module id 42), the real inventory encoder, and the
// trigger flags clear. Stop puts back what the process keeps beyond one test.
#pragma once

#include <cstdint>

#include <gtest/gtest.h>

#include "channels/cloud_answer.h"
#include "channels/cu_worker.h"
#include "channels/korap/korap_ids.h"
#include "common/cache_cleanup.h"
#include "common/config.h"
#include "common/module_state.h"
#include "common/msgq.h"
#include "common/persist.h"
#include "inventory/dil_encoding.h"
#include "inventory/raw_store/raw_store.h"
#include "tests/support/cloud_keys.h"
#include "tests/support/keyed_raw_store.h"
#include "tests/support/sandbox.h"

namespace tiro_test {

class CuWorkerModule {
public:
    explicit CuWorkerModule(const SandboxRoot& sandbox) : m_sandbox(sandbox) {}

    // Call under ASSERT_NO_FATAL_FAILURE.
    void Start() {
        TIRO_CloseMcHandle();  // rows opened in an earlier sandbox point nowhere
        TIRO_ReleaseConfig();
        ASSERT_NE(TIRO_CreateConfig(), nullptr);
        m_sandbox.MakeDir(TIRO_CU_CACHE_DIR);
        MakeKeyedRawStore(m_sandbox, &CloudKeyOfRecord);
        ASSERT_EQ(DPS_WriteRecord(DPS_REC_ESN, reinterpret_cast<const uint8_t*>("E1234567"), 8), 0);
        ASSERT_NE(TIRO_CreatePersistData(), nullptr);
        TIRO_CreatePersistRecord(PERSIST_SYSTEM_DATE);
        m_keptIds[0] = TIRO_GetKoraPIDs(false);
        m_keptIds[1] = TIRO_GetKoraPIDs(true);
        TIRO_SetKoraPIDs(false, {41, 7});
        TIRO_SetDilJsonMaker(&DIL_TO_JSON);
        gusersel_cu_triggered = 0;
        ConsUpdt_triggered = 0;
    }
    void Stop() {
        TIRO_SetDilJsonMaker(nullptr);
        TIRO_SetKoraPIDs(false, m_keptIds[0]);
        TIRO_SetKoraPIDs(true, m_keptIds[1]);
        TIRO_ReleasePersistRecord(PERSIST_SYSTEM_DATE);
        TIRO_ReleasePersistData();
        TIRO_ReleaseConfig();
        TIRO_CreateConfig();
        TIRO_CloseMcHandle();
        gusersel_cu_triggered = 0;
        ConsUpdt_triggered = 0;
        t_UserSelected_CUStatus = 0;
    }

    // The inventory document and its cloud form, as the inventory thread leaves them (a new ODL
    // from the cloud removes the document).
    bool PrepareInventory() const {
        m_sandbox.WriteFile(TIRO_DIL_FILE,
                            "<?xml version=\"1.0\"?><OTAModuleSnapShot><ECU id=\"7D0\"/></OTAModuleSnapShot>");
        return DIL_TO_JSON() == FWK_SUCCESS;
    }

private:
    const SandboxRoot& m_sandbox;
    TIRO_KoraPIDs m_keptIds[2] = {};
};

}  // namespace tiro_test
