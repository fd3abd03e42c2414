// A sandbox module with what the version checks read of the unit: a system date served by a
// stand-in "date" program, the raw provisioning device holding an ESN, the vehicle's VIN and the
// persisted update record.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "common/persist.h"
#include "common/module_state.h"
#include "inventory/raw_store/raw_store.h"
#include "tests/support/sandbox.h"

namespace tiro_test {

class VersionUnitFixture : public ::testing::Test {
protected:
    static constexpr off_t kDeviceSize = 64LL * 1024 * 1024;

    void SetUp() override {
        const char* path = std::getenv("PATH");
        m_oldPath = path ? path : "";
        const std::string bin = sandbox.Host("/var/testbin");
        sandbox.MakeDir("/var/testbin");
        sandbox.WriteFile("/var/testbin/date",
                          "#!/bin/sh\ncat " + tiro_test::ShellQuote(sandbox.Host("/var/testbin/today")) + "\n");
        ASSERT_EQ(chmod((bin + "/date").c_str(), 0755), 0);
        setenv("PATH", (bin + ":" + m_oldPath).c_str(), 1);
        SetSystemDate("2024-06-15");

        const int fd = open(sandbox.Host("/dev/hd0").c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, kDeviceSize), 0);
        close(fd);
        SetEsn("ESN00001");
        SetVin("1HGCM82633A004352");

        TIRO_CreatePersistData();
        sandbox.MakeDir("/fs/rwdata/.Version");
        sandbox.MakeDir("/fs/rwdata/.Pending");
    }

    void TearDown() override {
        setenv("PATH", m_oldPath.c_str(), 1);
        SetVin("");
    }

    // What date +%F prints from now on (a line feed is added as date writes one).
    void SetSystemDate(const std::string& text) {
        sandbox.WriteFile("/var/testbin/today", text + "\n");
    }
    void SetEsn(const std::string& esn) {
        ASSERT_EQ(DPS_WriteRecord(DPS_REC_ESN, reinterpret_cast<const uint8_t*>(esn.data()),
                                  static_cast<uint32_t>(esn.size())),
                  0);
    }
    void SetVin(const std::string& vin) {
        TIRO_SetVin(vin);
    }

    SandboxRoot sandbox;
    LogCapture log;

private:
    std::string m_oldPath;
};

}  // namespace tiro_test
