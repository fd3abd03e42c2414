// The persisted update session: stored images byte for byte, the publication of each index,
// the resets, the next-cycle flag and whole records under concurrent writers.
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/last_update_check.h"
#include "common/persist.h"
#include "common/prov_flags.h"
#include "platform/fwk.h"
#include "tests/support/sandbox.h"

namespace {

// Tests change the global records, publish them and read the stored bytes back through Stored.
// This checks the layout that a later start depends on as well as the values in memory.
class PersistTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests dereference Obj_PersistData and the session records directly, so a null result
        // must stop the test here.
        ASSERT_NE(TIRO_CreatePersistData(), nullptr);
        ASSERT_EQ(TIRORegisterImmediatePersistence(nullptr), 0);
        log.Clear();
    }

    // The stored bytes of a record, read the way the next start reads them.
    static std::vector<uint8_t> Stored(const char* name, size_t size, uint32_t category) {
        // The 0xEE filling keeps bytes that a read leaves untouched from passing as stored zeros.
        // A failed read returns an empty vector, which is why callers check the size before they
        // use the data.
        std::vector<uint8_t> buf(size, 0xEE);
        if (NPSynchronousReadPersistentData("ZURIDIZ_ORA", name, buf.data(),
                                            static_cast<uint32_t>(size), category) != 0)
            buf.clear();
        return buf;
    }

    tiro_test::SandboxRoot sandbox;
    tiro_test::LogCapture log;
};

TEST_F(PersistTest, FreshRecordsArePublishedByteForByte) {
    for (int i = PERSIST_SW_UPDATE; i < PERSIST_COUNT; ++i) TIRO_Write_ImmPersist(i);

    // Only offsets 0 and 4 are non-zero in a fresh record. Comparing all 216 bytes means that a
    // moved, added or uninitialised field fails here, even when its own value looks right in
    // memory.
    std::vector<uint8_t> expected(216, 0);
    expected[0] = 5;
    expected[4] = 11;
    EXPECT_EQ(Stored(TIRO_NTFY_PERSIST_SW_UPDATE, 216, 1), expected);

    // Both session records start with the same 508-byte image. They are stored under category 16,
    // unlike the other records here, which use 1, and must be read back with that category.
    std::vector<uint8_t> session(508, 0);
    session[4] = 5;
    EXPECT_EQ(Stored(TIRO_NTFY_PERSIST_TRANSACTION_SESSION, 508, 16), session);
    EXPECT_EQ(Stored(TIRO_NTFY_PERSIST_INSTALL_SESSION, 508, 16), session);

    // Index 3 takes the current date first (all zero here).
    std::vector<uint8_t> sysDate(10, 0);
    EXPECT_EQ(Stored(TIRO_NTFY_PERSIST_SYSTEM_DATE, 10, 1), sysDate);
    EXPECT_EQ(Stored(TIRO_NTFY_PERSIST_IGNITION_COUNT, 8, 1), std::vector<uint8_t>(8, 0));
    EXPECT_TRUE(log.Contains("TIRO/TIRO_ImmediatePersistentNotification01 Immediate persistent notification published."));

    // The construction values of the date record, before any date was taken.
    SystemDate fresh;
    // 1900 is 0x076C, so the low byte 0x6C comes first. The published image above holds zeros
    // instead, because publication replaced these values with the current date.
    uint8_t raw[10];
    memcpy(raw, &fresh, sizeof(raw));
    EXPECT_EQ(raw[0], 0x6C);  // 1900, little-endian
    EXPECT_EQ(raw[1], 0x07);
    for (int i = 2; i < 10; ++i) EXPECT_EQ(raw[i], 0) << i;
}

TEST_F(PersistTest, SystemDateTakesTheCurrentDateAndRepublishesTheCheckText) {
    // Set before publishing to show that taking the current date overwrites the date and time
    // fields but leaves this flag alone.
    ObjSystem_date->trigger_cons_updt_next_cycle = 1;
    {
        // The global date is shared, so it is written under its mutex. The block ends the lock
        // before the publication reads that date, since a std::mutex cannot be taken again by the
        // thread that holds it.
        std::lock_guard<std::mutex> lock(TIRO_DateMutex());
        date.year = 2024;
        date.month = 3;
        date.day = 9;
        date.hour = 7;
        date.min = 5;
        date.sec = 2;
    }
    TIRO_Write_ImmPersist(PERSIST_SYSTEM_DATE);
    EXPECT_EQ(ObjSystem_date->Year, 2024);
    EXPECT_EQ(ObjSystem_date->Month, 3);
    EXPECT_EQ(ObjSystem_date->Day, 9);
    EXPECT_EQ(ObjSystem_date->Hour, 7);
    EXPECT_EQ(ObjSystem_date->Min, 5);
    EXPECT_EQ(ObjSystem_date->Sec, 2);
    EXPECT_EQ(ObjSystem_date->trigger_cons_updt_next_cycle, 1);

    // Publishing the date record also stores the check text: 400 bytes, with the date at offset 0
    // and the time at offset 200.
    std::vector<uint8_t> text = Stored(TIRO_NTFY_LAST_UPDATE_CHECK, 400, 1);
    ASSERT_EQ(text.size(), 400u);
    EXPECT_STREQ(reinterpret_cast<const char*>(text.data()), "20240309");
    EXPECT_STREQ(reinterpret_cast<const char*>(text.data() + 200), "070502");

    std::vector<uint8_t> rec = Stored(TIRO_NTFY_PERSIST_SYSTEM_DATE, 10, 1);
    ASSERT_EQ(rec.size(), 10u);
    EXPECT_EQ(memcmp(rec.data(), ObjSystem_date, 10), 0);
    // The date is global; the fresh-record test expects it to be all zero, so it is put back.
    date = TiroDate();
}

TEST_F(PersistTest, IgnitionCountIsTakenWhenPublished) {
    boot_count = 4242;
    // The boot count is copied into the record at the moment of publication; nothing has to store
    // it there beforehand.
    TIRO_Write_ImmPersist(PERSIST_IGNITION_COUNT);
    EXPECT_EQ(g_IgnitionCountAtUpdtChecked, 4242u);
    std::vector<uint8_t> rec = Stored(TIRO_NTFY_PERSIST_IGNITION_COUNT, 8, 1);
    ASSERT_EQ(rec.size(), 8u);
    uint64_t stored = 0;
    memcpy(&stored, rec.data(), 8);
    EXPECT_EQ(stored, 4242u);
    EXPECT_TRUE(log.Contains("Ignition count Value persisting is 4242"));
    boot_count = 0;
}

TEST_F(PersistTest, InvalidIndexAndMissingRecordPublishNothing) {
    // The records use indexes 0 to 4, so 5 is the first one past the end and -1 the first one
    // before it. Both are refused with a message and publish nothing.
    TIRO_Write_ImmPersist(5);
    TIRO_Write_ImmPersist(-1);
    EXPECT_EQ(log.Count("Invalid Notification"), 2u);

    // With the record gone, the write and both resets must return without touching it. The
    // expectations below check that none of them published anything.
    TIRO_ReleasePersistData();
    TIRO_Write_ImmPersist(PERSIST_SW_UPDATE);
    TIRO_ResetPersistData();
    TIRO_ResetCUPersistData();
    EXPECT_TRUE(log.Contains("Data to be persisted is NULL"));
    EXPECT_TRUE(Stored(TIRO_NTFY_PERSIST_SW_UPDATE, 216, 1).empty());
    EXPECT_FALSE(log.Contains("published."));

    TIRO_ReleasePersistRecord(PERSIST_SYSTEM_DATE);
    // Both calls must cope with the missing date record: they log that the flag cannot be changed
    // and return.
    tiro_set_cu_notcomplete();
    tiro_clear_cu_notcomplete();
    EXPECT_TRUE(log.Contains(" object ObjSystem_date = NULL, so can't clear CU flag"));
}

TEST_F(PersistTest, ResetsClearOnlyTheirOwnFields) {
    PersistData& p = *Obj_PersistData;
    // Sets fields from both resets' groups, and some that belong to neither, to non-zero values. A
    // field cleared by the wrong reset then shows up as a zero.
    auto fill = [&p] {
        p.update_type = 5;
        p.LST_Validation = p.LST_Parse = p.Copy_to_cache_flag = 1;
        p.Version_Validation_Flag = p.Install_flag = 1;
        memset(p.Copy, 1, sizeof(p.Copy));
        memset(p.VersionInfo_flag, 1, sizeof(p.VersionInfo_flag));
        memset(p.PostScript_flag, 1, sizeof(p.PostScript_flag));
        p.ObjSessionStatus.WiFi_connected = 1;
        p.ObjSessionStatus.Pckg_No_Resume_Download = 3;
        p.ObjSessionStatus.WCU_Success_Post_DIL = 1;
        p.downloaded_size = p.remaining_size = p.total_pkg_size = 99;
        p.automatic_update_flag = 1;
        p.WakeUp_flag = 1;
        p.bstart_2ndPartofMap = 1;
    };

    fill();
    // This reset clears the session status and the three sizes. The install and copy flags, the
    // update type and the automatic, wake-up and map flags keep their values.
    TIRO_ResetCUPersistData();
    EXPECT_EQ(p.ObjSessionStatus.WiFi_connected, 0);
    EXPECT_EQ(p.ObjSessionStatus.Pckg_No_Resume_Download, 0u);
    EXPECT_EQ(p.ObjSessionStatus.WCU_Success_Post_DIL, 0);
    EXPECT_EQ(p.downloaded_size + p.remaining_size + p.total_pkg_size, 0u);
    EXPECT_EQ(p.Install_flag, 1);
    EXPECT_EQ(p.Copy[9], 1);
    EXPECT_EQ(p.update_type, 5u);
    EXPECT_EQ(p.automatic_update_flag, 1u);
    EXPECT_EQ(p.WakeUp_flag, 1);
    EXPECT_EQ(p.bstart_2ndPartofMap, 1);
    std::vector<uint8_t> stored = Stored(TIRO_NTFY_PERSIST_SW_UPDATE, 216, 1);
    ASSERT_EQ(stored.size(), 216u);
    // The stored image equals the record after the reset, so the reset publishes its own result
    // and the caller need not do it.
    EXPECT_EQ(memcmp(stored.data(), &p, 216), 0);

    // Filled again because the first reset cleared the session status and the sizes, which the
    // second one must be seen to leave alone.
    fill();
    // The counterpart of the reset above: it clears the validation, parse, copy and install flags
    // and the three ten-entry arrays, and keeps the session status and the sizes.
    TIRO_ResetPersistData();
    EXPECT_EQ(p.LST_Validation + p.LST_Parse + p.Copy_to_cache_flag + p.Version_Validation_Flag +
                  p.Install_flag,
              0);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(p.Copy[i] + p.VersionInfo_flag[i] + p.PostScript_flag[i], 0);
    EXPECT_EQ(p.ObjSessionStatus.WiFi_connected, 1);
    EXPECT_EQ(p.downloaded_size, 99u);
    stored = Stored(TIRO_NTFY_PERSIST_SW_UPDATE, 216, 1);
    ASSERT_EQ(stored.size(), 216u);
    EXPECT_EQ(memcmp(stored.data(), &p, 216), 0);
}

TEST_F(PersistTest, NextCycleFlagIsSetAndClearedOnce) {
    tiro_set_cu_notcomplete();
    tiro_set_cu_notcomplete();
    EXPECT_EQ(ObjSystem_date->trigger_cons_updt_next_cycle, 1);
    // One publication for two calls: only a real change of the flag publishes the check text, and
    // the repeated call just logs that the flag is already set.
    EXPECT_EQ(log.Count("TIRO/TIRO_LastUpdateCheck persistent notification published."), 1u);
    EXPECT_TRUE(log.Contains("ObjSystem_date->trigger_cons_updt_next_cycle is already set"));

    // Cleared so that the count below covers only the two clearing calls and not the publication
    // made while setting.
    log.Clear();
    tiro_clear_cu_notcomplete();
    tiro_clear_cu_notcomplete();
    EXPECT_EQ(ObjSystem_date->trigger_cons_updt_next_cycle, 0);
    EXPECT_EQ(log.Count("TIRO/TIRO_LastUpdateCheck persistent notification published."), 1u);
    EXPECT_TRUE(log.Contains("is already cleared"));
    // The date record itself waits for its next publication.
    EXPECT_TRUE(Stored(TIRO_NTFY_PERSIST_SYSTEM_DATE, 10, 1).empty());
}

TEST_F(PersistTest, SmallAccessors) {
    ObjTrans_session->Transaction_flag = 1;
    EXPECT_EQ(get_Transaction_flag(ObjTrans_session), 1);
    // A null session is accepted and reads as flag 0.
    EXPECT_EQ(get_Transaction_flag(nullptr), 0);
    set_bstart_2ndPartofMap_flag(Obj_PersistData, 1);
    EXPECT_EQ(get_bstart_2ndPartofMap_flag(Obj_PersistData), 1);
    EXPECT_TRUE(log.Contains("bstart_2ndPartofMap flag is set to  1"));
}

TEST_F(PersistTest, KoraPPairsArePublishedAsEightBytes) {
    TIRO_SetKoraPIDs(false, {7, 9});
    TIRO_SetKoraPIDs(true, {1, 2});
    // The argument selects the pair: 0 publishes the one set with false, 1 the one set with true,
    // each under its own record name.
    TIRO_PublishNotification_KoraPModIDServerID(0);
    TIRO_PublishNotification_KoraPModIDServerID(1);
    std::vector<uint8_t> a = Stored(TIRO_NTFY_KORAP_MIDSID, 8, 1);
    std::vector<uint8_t> b = Stored(TIRO_NTFY_KORAP_SM_MIDSID, 8, 1);
    ASSERT_EQ(a.size(), 8u);
    ASSERT_EQ(b.size(), 8u);
    // Module id then server id, each a 32-bit number in the module's byte order.
    const uint32_t ids[2] = {7, 9}, status[2] = {1, 2};
    EXPECT_EQ(memcmp(a.data(), ids, 8), 0);
    EXPECT_EQ(memcmp(b.data(), status, 8), 0);
    EXPECT_TRUE(log.Contains("[Kora_PMIDSID size = 8 bytes]"));
}

// Writers on several threads change the record under its lock; every stored image a reader
// sees is one writer's whole change, never a mix.
TEST_F(PersistTest, ConcurrentWritersNeverPublishAMixedRecord) {
    std::atomic<bool> stop{false};
    // Counts the bytes that disagree with their own image, so one mixed record is enough to make
    // the final check fail.
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!stop) {
            PersistData seen;
            // Until a writer has published for the first time there may be no record to read; such
            // a pass is skipped and not counted.
            if (NPSynchronousReadPersistentData("ZURIDIZ_ORA", TIRO_NTFY_PERSIST_SW_UPDATE, &seen,
                                                sizeof(seen), 1) != 0)
                continue;
            ++reads;
            // A writer puts the same value in update_type, the list name and the copy flags, so
            // update_type tells what every other byte must be.
            const uint8_t g = static_cast<uint8_t>(seen.update_type);
            for (size_t i = 0; i < sizeof(seen.prov_lst_name); ++i)
                if (static_cast<uint8_t>(seen.prov_lst_name[i]) != g) ++torn;
            for (uint8_t c : seen.Copy)
                if (c != g) ++torn;
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w) {
        writers.emplace_back([w] {
            for (int n = 0; n < 40; ++n) {
                // Writer 0 uses 1 to 40, writer 1 uses 51 to 90 and writer 2 uses 101 to 140. All
                // values fit in a byte and none repeats, so parts of two different writes can be
                // told apart.
                const uint8_t g = static_cast<uint8_t>(1 + w * 50 + n);
                // Held over all three changes and the publication. Without it, another writer
                // could publish the record half changed. The publication therefore has to work
                // while its caller already holds this lock.
                TIRO_PersistLock lock(PERSIST_SW_UPDATE);
                Obj_PersistData->update_type = g;
                memset(Obj_PersistData->prov_lst_name, g, sizeof(Obj_PersistData->prov_lst_name));
                memset(Obj_PersistData->Copy, g, sizeof(Obj_PersistData->Copy));
                TIRO_Write_ImmPersist(PERSIST_SW_UPDATE);
            }
        });
    }
    // The writers finish before stop is set, so the reader runs alongside them for the whole time.
    for (std::thread& t : writers) t.join();
    stop = true;
    reader.join();
    // Without a single successful read, the check for mixed records would pass without having
    // tested anything.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
