// The persisted records 0 to 3 as a test found them, their contents and whether each exists, put
// back when the test ends: a test may release, create or change them without the next test in
// the same program seeing it.
#pragma once

#include <cstdint>

#include <gtest/gtest.h>

#include "common/persist.h"

namespace tiro_test {

class KeptRecords {
public:
    KeptRecords() {
        for (int32_t i = 0; i < kCount; ++i) {
            TIRO_PersistLock lock(i);
            m_existed[i] = lock.Exists();
        }
        Copy(&m_persist, Obj_PersistData, PERSIST_SW_UPDATE);
        Copy(&m_trans, ObjTrans_session, PERSIST_TRANSACTION_SESSION);
        Copy(&m_install, ObjInstall_session, PERSIST_INSTALL_SESSION);
        Copy(&m_date, ObjSystem_date, PERSIST_SYSTEM_DATE);
    }
    ~KeptRecords() {
        // Creation sets the construction values, so the contents go back after it.
        for (int32_t i = 0; i < kCount; ++i) {
            if (m_existed[i]) TIRO_CreatePersistRecord(i);
        }
        Copy(Obj_PersistData, &m_persist, PERSIST_SW_UPDATE);
        Copy(ObjTrans_session, &m_trans, PERSIST_TRANSACTION_SESSION);
        Copy(ObjInstall_session, &m_install, PERSIST_INSTALL_SESSION);
        Copy(ObjSystem_date, &m_date, PERSIST_SYSTEM_DATE);
        for (int32_t i = 0; i < kCount; ++i) {
            if (!m_existed[i]) TIRO_ReleasePersistRecord(i);
        }
    }
    KeptRecords(const KeptRecords&) = delete;
    KeptRecords& operator=(const KeptRecords&) = delete;

private:
    static constexpr int32_t kCount = PERSIST_SYSTEM_DATE + 1;

    template <typename T>
    static void Copy(T* to, const T* from, int32_t index) {
        TIRO_PersistLock lock(index);
        *to = *from;
    }

    bool m_existed[kCount] = {};
    PersistData m_persist;
    TransSessionData m_trans;
    InstallSessionData m_install;
    SystemDate m_date;
};

// Whether the record exists now.
inline bool RecordExists(int32_t index) {
    TIRO_PersistLock lock(index);
    return lock.Exists();
}

// The record of that index (`live` its global) as a restart would read it back from storage; the
// live record keeps its values. A test failure when nothing was stored.
template <typename T>
T StoredRecord(T* live, int32_t index) {
    const T kept = *live;
    *live = T();
    EXPECT_EQ(TIRO_ReadPersistedRecord(index), FWK_SUCCESS) << index;
    const T stored = *live;
    *live = kept;
    return stored;
}

// Releases the four records (as the cache clean-up at process start finds them: not created yet).
inline void ReleaseAllRecords() {
    for (int32_t i = 0; i <= PERSIST_SYSTEM_DATE; ++i) TIRO_ReleasePersistRecord(i);
}

}  // namespace tiro_test
