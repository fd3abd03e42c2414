// The two end steps of an installation in a sandbox module: the provisioning flag and state read
// back from the raw store on its "/dev/hd0", the trouble-code bits at the diagnostic peer played
// by the test, and the transaction's list and install session as a restart would find them.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/persist.h"
#include "common/prov_flags.h"
#include "install/base/installer.h"
#include "install/end_steps.h"
#include "inventory/diag_client/diag_client.h"
#include "tests/install/stub_medium.h"
#include "tests/support/kept_records.h"
#include "tests/support/peer_queue.h"
#include "tests/support/sandbox.h"

namespace {

// Drives the provisioning end step and the failed-transaction step with real files and a real
// store. Each test puts its inputs into the install session and installer data, calls one step,
// then checks the files, the live values and, where it matters, what the store gives back. That
// session and data live outside the fixture, so SetUp blanks the session and TearDown clears the
// transaction flag. SetUp makes the device file before it creates the persisted data.
constexpr off_t kDeviceSize = 64LL * 1024 * 1024;
const char* const kCache = "/fs/images/tiro_cache/";

class EndSteps : public ::testing::Test {
protected:
    void SetUp() override {
        const int fd = open(root.Host("/dev/hd0").c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, kDeviceSize), 0);
        close(fd);
        TIRO_CreatePersistData();
        TIRORegisterImmediatePersistence(nullptr);
        *ObjInstall_session = InstallSessionData();
        root.MakeDir(kCache);
    }
    // The flag sits in installer data reached through a static accessor, so a value set by one
    // test would otherwise reach the next.
    void TearDown() override { data().set_transaction_flag(false); }
    static InstallerData& data() { return *TIRO_Installer::get_dataObj(); }

    // The trouble-code bits sent to the diagnostic service, as {bit, value}.
    std::vector<std::pair<uint32_t, uint32_t>> DtcBits() {
        // Takes messages until Next gives none, so a call in a loop returns only that round's
        // bits. The checks are EXPECT because ASSERT cannot be used in a function that returns a
        // value.
        std::vector<std::pair<uint32_t, uint32_t>> bits;
        tiro_test::PeerMessage m;
        while (diag.Next(m, 200)) {
            EXPECT_EQ(m.id, static_cast<uint32_t>(DIAG_DTC_BIT_REQ));
            DiagDtcBitMessage bit{};
            EXPECT_EQ(m.payload.size(), sizeof bit);
            // EXPECT records the failure and goes on, so a payload of the wrong size is passed
            // over before memcpy could read beyond it.
            if (m.payload.size() != sizeof bit) continue;
            std::memcpy(&bit, m.payload.data(), sizeof bit);
            bits.push_back({bit.bit, bit.value});
        }
        return bits;
    }
    void Directive(const std::string& path) {
        // string::copy writes no terminator, so the field is cleared and its last byte left alone;
        // a longer path is cut. The write then files the name where StoredDirective looks for it.
        std::memset(ObjInstall_session->directive_file, 0, sizeof ObjInstall_session->directive_file);
        path.copy(ObjInstall_session->directive_file, sizeof ObjInstall_session->directive_file - 1);
        TIRO_Write_ImmPersist(PERSIST_INSTALL_SESSION);
    }
    // The directive file name as a restart reads it back.
    static std::string StoredDirective() {
        // The live session is blanked before the read, so the name returned cannot be the one in
        // memory; it is put back afterwards to leave the caller's state unchanged.
        const InstallSessionData live = *ObjInstall_session;
        *ObjInstall_session = InstallSessionData();
        EXPECT_EQ(TIRO_ReadPersistedRecord(PERSIST_INSTALL_SESSION), FWK_SUCCESS);
        const std::string stored = ObjInstall_session->directive_file;
        *ObjInstall_session = live;
        return stored;
    }

    tiro_test::KeptRecords kept;
    tiro_test::SandboxRoot root;
    tiro_test::LogCapture log;
    tiro_test::PeerQueue diag{TIRO_DIAG_SERVICE};
    install_test::StubMedium medium{{1}};
};

TEST_F(EndSteps, ProvisioningMarksTheModuleUnlessItIsATransactionsFirstList) {
    const struct {
        const char* what;
        bool transaction;
        bool secondPhase;  // install session byte 1
        uint8_t provisioned;
    } cases[] = {
        {"a plain provisioning list", false, false, 1},
        {"the first list of a transaction", true, false, 0},
        {"the second list of a transaction", true, true, 1},
    };
    // Compared in order: bit 5 first, bit 6 last. The same four bits go out with value 0 even in
    // the row where the module stays unprovisioned.
    const std::vector<std::pair<uint32_t, uint32_t>> cleared = {{5, 0}, {4, 0}, {7, 0}, {6, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The first row ends with both marks at 1 and the second expects 0, so each row starts
        // from 0.
        ASSERT_EQ(TIRO_Set_ProvFlag(0), FWK_SUCCESS);
        ASSERT_EQ(TIRO_Set_ProvState(0), FWK_SUCCESS);
        data().set_transaction_flag(c.transaction);
        ObjInstall_session->transaction_saved = c.secondPhase ? 1 : 0;

        tiro_instlprocess_post_usbprov_installation(&medium);
        EXPECT_EQ(TIRO_Get_ProvFlag(), c.provisioned);
        EXPECT_EQ(TIRO_Get_ProvState(), c.provisioned);
        EXPECT_EQ(data().Prov_flag, c.provisioned);
        EXPECT_EQ(data().Prov_state, c.provisioned);
        EXPECT_EQ(DtcBits(), cleared);
    }
}

TEST_F(EndSteps, AFailedTransactionGetsItsFirstListBack) {
    const std::string old = std::string(kCache) + "install.lst.old";
    root.WriteFile(old, "[KORAGen3.0_ALL]\n");
    root.WriteFile(std::string(kCache) + "second.lst", "second list");
    root.WriteFile(std::string(kCache) + "second.lst.trans", "second list");
    root.WriteFile(std::string(kCache) + "CU_BOM.json", "kept");
    // The store holds the ".old" name before the call, so reading "install.lst" from it afterwards
    // shows that the step saved the new name too.
    Directive(old);

    tiro_handle_install_failure_if_trans();
    EXPECT_EQ(root.ReadFile(std::string(kCache) + "install.lst"), "[KORAGen3.0_ALL]\n");
    EXPECT_FALSE(root.Exists(old));
    EXPECT_FALSE(root.Exists(std::string(kCache) + "second.lst"));
    EXPECT_FALSE(root.Exists(std::string(kCache) + "second.lst.trans"));
    EXPECT_TRUE(root.Exists(std::string(kCache) + "CU_BOM.json"));
    EXPECT_EQ(std::string(ObjInstall_session->directive_file), std::string(kCache) + "install.lst");
    EXPECT_EQ(StoredDirective(), std::string(kCache) + "install.lst");
}

// A restore needs the old list on disk and the same path in the session. Each row breaks one of
// the two, and the second list must then survive.
TEST_F(EndSteps, AnOldListThatIsNotTheRecordedOneChangesNothing) {
    const struct {
        const char* what;
        const char* oldName;  // "" none
        std::string directive;
    } cases[] = {
        {"another list recorded", "install.lst.old", std::string(kCache) + "autoinstall.lst.old"},
        {"no old list", "", std::string(kCache) + "install.lst.old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The second row needs "install.lst.old" to be absent, so it cannot share a sandbox with
        // the first.
        tiro_test::SandboxRoot fresh;
        fresh.MakeDir(kCache);
        if (*c.oldName != '\0') fresh.WriteFile(std::string(kCache) + c.oldName, "first list");
        fresh.WriteFile(std::string(kCache) + "second.lst", "second list");
        Directive(c.directive);

        tiro_handle_install_failure_if_trans();
        EXPECT_TRUE(fresh.Exists(std::string(kCache) + "second.lst"));
        if (*c.oldName != '\0') {
            EXPECT_TRUE(fresh.Exists(std::string(kCache) + c.oldName));
        }
        EXPECT_EQ(StoredDirective(), c.directive);
        EXPECT_TRUE(log.Contains(".lst.old file does not exists. This may not be a transaction operation!"));
    }
}

}  // namespace
