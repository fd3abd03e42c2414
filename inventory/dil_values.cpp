/*
 * Collects the inventory values that the head unit can supply itself. TIRO_fill_values_for_xml
 * runs three steps over one context: fixed names, identifiers, then time, storage, memory and log.
 * Some results stay in the context's records for the writer, while others go straight into the
 * data blob, and the part number and the CRC go there alone. A value that cannot be read becomes a
 * placeholder, a zero or an empty text and does not stop the run, so the return codes are 0
 * throughout.
 */
#include "inventory/dil_values.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/command_utils.h"
#include "common/file_utils.h"
#include "common/module_state.h"
#include "common/msgq.h"
#include "common/prov_flags.h"
#include "common/tiro_messages.h"
#include "inventory/data_blob.h"
#include "inventory/raw_store/raw_store.h"
#include "packages/version_store.h"
#include "platform/nslog.h"
#include "platform/process.h"
#include "platform/qnx.h"

namespace {
const unsigned kZoneInfo = 29;
const unsigned kZoneError = 31;

// The records keep bare pointers to these texts, which is sound because string literals live as
// long as the program.
const char* const kModuleName = "ECU";
const char* const kVmcuVersion = "Vector_VMCU_02.02.20";
const char* const kPartitionRow0 = "/dev/hd0t180";
const char* const kPartitionRow1 = "/dev/hd0t181";
// A zone offset is at least a sign and four digits, after the line end is dropped.
constexpr size_t kShortestZoneOutput = 5;
}  // namespace

// All three records exist from construction on, and TIRO_fill_values_for_xml relies on that when
// it dereferences infoRecord.
DILContext::DILContext()
    : constants(new DILConstants()), generalInfo(new DILGeneralInfo()), infoRecord(new DILInfoRecord()) {}
DILContext::~DILContext() = default;

uint32_t TIRO_set_constants(DILConstants* constants) {
    if (constants != nullptr) constants->Module_Name = kModuleName;
    return 0;
}

uint32_t TIRO_Read_Values_from_CAN(DILGeneralInfo* info) {
    if (info != nullptr) info->vmcuVersion = kVmcuVersion;
    // The blob field is filled either way: with the part number when the read returns 0, otherwise
    // with "Not Available".
    TIRO_DataBlob_Set(KORA_APP_MPN, Get_MPN_OS_Ver_App() == 0 ? APP_MPN.Get() : std::string("Not Available"));
    // Read once and used twice, so the record and the data blob carry the same ESN.
    const std::string esn = TIRO_Get_ESN_DPS();
    if (info != nullptr) info->esn = esn;
    TIRO_DataBlob_Set(KORA_ESN, esn);

    // These two messages only ask for the addresses. Nothing here waits for an answer, and a
    // failed send is logged without changing the result.
    if (TIRO_SendMcMsg(TIRO_QUE_WIFI, TIRO_APP_NAME, WIFI_SERVICE_MAC_REQ, 0, nullptr) == FWK_SUCCESS)
        TIRO_LOG(kZoneInfo, "Requested Wifi for MAC");
    else
        TIRO_LOG(kZoneError, "Failed Requested Wifi for MAC");
    if (TIRO_SendMcMsg(TIRO_QUE_BT, TIRO_APP_NAME, BT_SERVICE_MAC_REQ, 0, nullptr) == FWK_SUCCESS)
        TIRO_LOG(kZoneInfo, "Requested BT for MAC");
    else
        TIRO_LOG(kZoneError, "Failed Requested BT for MAC");
    return 0;
}

void UpdatePartitionData(DILInfoRecord& record, const char* device, uint32_t row) {
    // Rows index fixed arrays of 30, so row 30 and above must be dropped before the first write.
    if (row >= DIL_PARTITION_ROWS) return;
    // Building a std::string from a null pointer is undefined, so a null device is stored as an
    // empty text.
    record.type[row] = device != nullptr ? device : "";
    // Zero serves as the failure value for both sizes, so a reading of 0 bytes is written as "NA"
    // too.
    const uint64_t free = TIRO_CheckFreeSpace(device);
    if (free != 0) {
        record.available[row] = std::to_string(free);
    } else {
        TIRO_LOG(kZoneError, "Error in getting Available size @ %s", device != nullptr ? device : "(null)");
        record.available[row] = "NA";
    }
    const uint64_t size = TIRO_GetFileSize(device);
    if (size != 0) {
        record.total[row] = std::to_string(size);
    } else {
        TIRO_LOG(kZoneError, "Error in getting total size of %s", device != nullptr ? device : "(null)");
        record.total[row] = "NA";
    }
}

std::string TIRO_ZoneWithColon(const std::string& dateOutput) {
    // With at least 5 characters, 4 or more remain once the line end is gone, so the size() - 2
    // below cannot wrap around.
    if (dateOutput.size() < kShortestZoneOutput) return dateOutput;
    // "14:05:09+0530" plus its line end loses the line end, is split into "14:05:09+05" and "30",
    // and comes back as "14:05:09+05:30".
    std::string text = dateOutput.substr(0, dateOutput.size() - 1);
    const std::string minutes = text.substr(text.size() - 2);
    text.erase(text.size() - 2);
    return text + ":" + minutes;
}

std::string GetTimeWith_TimeZone() {
    const char* const line = "date +%T%z";
    std::string output;
    // Only a failure to start the command is caught here; a command that ran but printed nothing
    // is caught by the empty check below.
    if (plat::RunShellLine(line, &output).startError != 0) {
        TIRO_LOG(kZoneError, "Error in Executing command(%s) using pipe ", line);
        return std::string();
    }
    if (output.empty()) {
        TIRO_LOG(kZoneError, "Date is empty");
        return output;
    }
    return TIRO_ZoneWithColon(output);
}

uint64_t GetAvailableRAMSpace() {
    uint64_t bytes = 0;
    if (qnx_free_memory(&bytes) != 0) {
        TIRO_LOG(kZoneError, "Failed to Get available RAM, Error details= %s", std::strerror(errno));
        return 0;
    }
    return bytes;
}

std::string TIRO_ProvisionCrcText(uint32_t crc) {
    // Eight hexadecimal digits, the most a 32-bit value needs, plus the terminating NUL.
    char text[9] = {};
    if (crc == 0)
        std::snprintf(text, sizeof text, "00000000");
    else
        std::snprintf(text, sizeof text, "%x", crc);
    return text;
}

uint32_t TIRO_set_general_info_values(DILInfoRecord& record) {
    std::string date = TIRO_GetSystemDate();
    if (date.empty()) {
        TIRO_LOG(kZoneInfo, "Assigning no value for date in DIL creation");
    } else if (date.size() > 1) {
        // The last character is the line end of the date text; it has to go before "T" and the
        // time are joined on.
        date.pop_back();
        date += "T" + GetTimeWith_TimeZone();
        TIRO_LOG(kZoneInfo, "DIL is created @ %s", date.c_str());
    }
    record.logGeneratedDateTime = date;

    UpdatePartitionData(record, kPartitionRow0, 0);
    UpdatePartitionData(record, kPartitionRow1, 1);
    // Kept in a named string so that the pointer passed on the next line stays valid during the
    // call.
    const std::string active = TIRO_GetActivePartition();
    UpdatePartitionData(record, active.c_str(), 2);

    // Unlike the partition sizes, an unreadable RAM figure appears as "0", not "NA".
    record.RAM = std::to_string(GetAvailableRAMSpace());
    TIRO_LOG(kZoneInfo, "RAM size = %s", record.RAM.c_str());
    record.installationLog = TIRO_GetErrorMessages();

    const uint32_t crc = DPS_ProvisionBlockCRC();
    TIRO_LOG(kZoneInfo, "DOZOZO:: CCPU keys + ESN partition checksum = %lx", static_cast<unsigned long>(crc));
    TIRO_DataBlob_Set(KORA_PROV_CRC, TIRO_ProvisionCrcText(crc));
    return 0;
}

uint32_t TIRO_fill_values_for_xml(DILContext* context) {
    if (context != nullptr) {
        TIRO_set_constants(context->constants.get());
        TIRO_Read_Values_from_CAN(context->generalInfo.get());
        TIRO_set_general_info_values(*context->infoRecord);
    }
    TIRO_LOG(kZoneInfo, "End of the Function. Returning %d", 0);
    return 0;
}
