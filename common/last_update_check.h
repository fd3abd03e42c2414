// Text of the last update check (date YYYYMMDD, time HHMMSS), published as the persistent
// notification "TIRO/TIRO_LastUpdateCheck", and the hexadecimal text of a diagnostic
// identifier answer.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/fwk_types.h"

#define TIRO_FACTORY_DATE_FILE "/fs/mp/usr/share/date.txt"

struct LastUpdateCheckData {
    char date[200];
    char time[200];
};
static_assert(sizeof(LastUpdateCheckData) == 400, "published as 400 bytes");

extern LastUpdateCheckData g_LastUpdateCheckData;
// Held while the record is filled and published.
std::recursive_mutex& TIRO_LastUpdateCheckMutex();

// Rebuilds the text from ObjSystem_date and publishes it. A missing date record is logged and
// nothing changes.
void TIRO_SendSWCheckdateInfo();
// Fills the date from the factory date file (time "000000") and publishes it; 0 on success,
// -2 (record untouched, nothing published) otherwise.
eFwkStatus TIRO_CorrectLastUpdateCheckedDate();
// Size of the answer buffer of the outbound diagnostic channel (the data of one identifier
// answer, service byte first), the buffer TIRO_GetStrfrmOBdata reads.
constexpr int TIRO_OB_DATA_SIZE = 4095;

// Bytes 3 to length-1 of a read-by-identifier answer as lowercase hexadecimal text. A length of
// 3 or less gives the empty text; so does a length that does not fit the answer buffer (below 0
// or above TIRO_OB_DATA_SIZE), which is refused before any byte is read.
std::string TIRO_GetStrfrmOBdata(const uint8_t* resp_did_value, int length);
