// The values of one inventory document that come neither from the ODL nor from ECU answers: the
// module name, the creation time with its zone, the health of three flash partitions, the free
// RAM and the installation log; and, for the data blob, the head unit's own identifiers (part
// number, ESN, provisioning-block CRC) and the requests for its MAC addresses. All of it runs on
// the inventory thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct DILConstants {
    const char* Module_Name = nullptr;  // "ECU"
    const char* VIN = nullptr;          // set by the writer
};

struct DILGeneralInfo {
    const char* vmcuVersion = nullptr;  // "Vector_VMCU_02.02.20"
    std::string esn;                    // as read from the raw store
};

constexpr uint32_t DIL_PARTITION_ROWS = 30;  // rows 0 to 2 are used

struct DILInfoRecord {
    std::string logGeneratedDateTime;  // YYYY-MM-DDThh:mm:ss+hh:mm, or empty
    std::string type[DIL_PARTITION_ROWS];       // device path
    std::string available[DIL_PARTITION_ROWS];  // free bytes in decimal, or "NA"
    std::string total[DIL_PARTITION_ROWS];      // size in bytes in decimal, or "NA"
    std::string RAM;                   // free RAM in bytes, unsigned decimal
    std::string installationLog;       // a copy of the failed downloads' error lines
};

// The three records of one document, made and released together.
class DILContext {
public:
    DILContext();
    ~DILContext();
    DILContext(const DILContext&) = delete;
    DILContext& operator=(const DILContext&) = delete;

    std::unique_ptr<DILConstants> constants;
    std::unique_ptr<DILGeneralInfo> generalInfo;
    std::unique_ptr<DILInfoRecord> infoRecord;
};

// Fills all three records (and the head unit's data-blob fields); always 0.
uint32_t TIRO_fill_values_for_xml(DILContext* context);
uint32_t TIRO_set_constants(DILConstants* constants);
// vmcuVersion, the data blob's part number and ESN, and the two MAC requests.
uint32_t TIRO_Read_Values_from_CAN(DILGeneralInfo* info);
// Date and time, partitions, RAM, installation log and the data blob's provisioning-block CRC.
uint32_t TIRO_set_general_info_values(DILInfoRecord& record);

// type, available and total of one partition row.
void UpdatePartitionData(DILInfoRecord& record, const char* device, uint32_t row);

// The time of day with its zone offset as hh:mm:ss+hh:mm ("date +%T%z" reformatted); empty
// when date gives nothing.
std::string GetTimeWith_TimeZone();
// The reformatting of the date output: its last character (the line end) dropped and ":" put
// before the last two characters. A text of fewer than 5 characters is returned unchanged.
std::string TIRO_ZoneWithColon(const std::string& dateOutput);

// Free RAM in bytes; 0 when it cannot be told.
uint64_t GetAvailableRAMSpace();

// The provisioning-block CRC as the data blob carries it: lowercase hexadecimal without leading
// zeros, "00000000" for 0.
std::string TIRO_ProvisionCrcText(uint32_t crc);
