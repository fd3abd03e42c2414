// Last-update-check date and identifier text.
#include "common/last_update_check.h"

#include <cstdio>
#include <cstring>

#include "common/file_utils.h"
#include "common/persist.h"
#include "platform/files.h"
#include "platform/holders.h"
#include "platform/io.h"
#include "platform/nslog.h"

// Both fillers below write this record under TIRO_LastUpdateCheckMutex and publish it before they
// let go. Each clears all 400 bytes first, so nothing of a longer earlier text is left behind the
// new one.
LastUpdateCheckData g_LastUpdateCheckData = {};

namespace {
const unsigned kZoneTrace = 11;
const unsigned kZoneInfo = 29;
const unsigned kZoneError = 31;

// "7" becomes "07"; an empty field and one of two or more characters come back unchanged. Only the
// length is looked at, not whether the character is a digit.
std::string PadOneDigit(const std::string& field) {
    return field.size() == 1 ? "0" + field : field;
}
}  // namespace

// The mutex is built on the first call, so it can be used however early that call comes. It is
// recursive, so code called while the record is being published may lock it again on the same
// thread.
std::recursive_mutex& TIRO_LastUpdateCheckMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

void TIRO_SendSWCheckdateInfo() {
    TIRO_LOG(kZoneTrace, "+");
    // The guard lives until the function returns, so the record mutex further down is taken inside
    // it. Code that needs both has to take them in this order.
    TIRO_PersistLock dateLock(PERSIST_SYSTEM_DATE);
    // The pointer is only copied here; it is first dereferenced after the Exists() test has
    // passed.
    const SystemDate* rec = ObjSystem_date;
    if (!dateLock.Exists()) {
        TIRO_LOG(kZoneError, "ObjSystem_date = NULL, last update check date is not updated");
        return;
    }
    char dateText[200] = {};
    char timeText[200] = {};
    TIRO_LOG(kZoneInfo, "[in] Year = %d\t Month =%d\tDay =%d", rec->Year, rec->Month, rec->Day);
    // Year 2024, month 3, day 7 gives "20240307". The widths are minimums, so a larger number is
    // printed in full rather than cut.
    snprintf(dateText, sizeof(dateText), "%04d%02d%02d", rec->Year, rec->Month, rec->Day);
    TIRO_LOG(kZoneInfo, "[out] date_string = %s", dateText);
    TIRO_LOG(kZoneInfo, "[in] Hour = %d\t Min =%d\t Sec =%d", rec->Hour, rec->Min, rec->Sec);
    snprintf(timeText, sizeof(timeText), "%02d%02d%02d", rec->Hour, rec->Min, rec->Sec);
    TIRO_LOG(kZoneInfo, "[out] time_string = %s\n", timeText);
    {
        std::lock_guard<std::recursive_mutex> lock(TIRO_LastUpdateCheckMutex());
        memset(&g_LastUpdateCheckData, 0, sizeof(g_LastUpdateCheckData));
        snprintf(g_LastUpdateCheckData.date, sizeof(g_LastUpdateCheckData.date), "%s", dateText);
        snprintf(g_LastUpdateCheckData.time, sizeof(g_LastUpdateCheckData.time), "%s", timeText);
        TIRO_PublishNotification_LastUpdateCheckData();
        TIRO_LOG(kZoneInfo, "Persisted data: Check Last update = %s at %s",
                 g_LastUpdateCheckData.date, g_LastUpdateCheckData.time);
    }
    TIRO_LOG(kZoneTrace, "-");
}

// The file lists day, month and year, and the record wants them the other way round: "7 3 2024\n"
// is split into "7", "3" and "2024" and joined as "20240307". The record is first touched after
// the parsing, so the early returns leave the previous text in place.
eFwkStatus TIRO_CorrectLastUpdateCheckedDate() {
    TIRO_LOG(kZoneTrace, "+");
    const char* file = TIRO_FACTORY_DATE_FILE;
    if (TIRO_IsFilePresent(file) != FWK_SUCCESS) return FWK_FAILURE;
    TIRO_LOG(kZoneInfo, "Last updated information is not available using info from %s", file);
    plat::FilePtr in = plat::FOpen(file, "r");
    if (!in) {
        TIRO_LOG(kZoneError, "Can't open %s, default values are set for last updated information",
                 file);
        return FWK_FAILURE;
    }
    std::string content;
    // A read error leaves what arrived before it, which the checks below judge like any text.
    (void)plat::ReadToEnd(in.get(), content, content.max_size());
    if (content.empty()) {
        TIRO_LOG(kZoneError,
                 "Content of %s is empty, default values are set for last updated information", file);
        return FWK_FAILURE;
    }
    // "day month year\n": up to the first blank, up to the next blank, up to the end of line.
    std::string first, second, third;
    size_t pos = 0;
    size_t blank = content.find(' ', pos);
    // Without a blank the whole content becomes the first field and the other two stay empty.
    first = content.substr(pos, blank == std::string::npos ? std::string::npos : blank - pos);
    if (blank != std::string::npos) {
        pos = blank + 1;
        blank = content.find(' ', pos);
        // If the blank was the last character, pos equals the content size; substr then returns an
        // empty text and does not throw.
        second = content.substr(pos, blank == std::string::npos ? std::string::npos : blank - pos);
        if (blank != std::string::npos) {
            pos = blank + 1;
            size_t eol = content.find('\n', pos);
            third = content.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
        }
    }
    // A field read up to the end of the content must not carry the line end.
    for (std::string* f : {&first, &second}) {
        // For "7 3\n" the second field is read as "3\n" and cut to "3". This has to happen before
        // the padding, which would otherwise count two characters and add no zero.
        size_t eol = f->find('\n');
        if (eol != std::string::npos) f->erase(eol);
    }
    const std::string dateText = third + PadOneDigit(second) + PadOneDigit(first);
    TIRO_LOG(kZoneInfo, "Updated date is %s read from %s", dateText.c_str(), file);
    {
        std::lock_guard<std::recursive_mutex> lock(TIRO_LastUpdateCheckMutex());
        memset(&g_LastUpdateCheckData, 0, sizeof(g_LastUpdateCheckData));
        // At most 199 characters are copied, and strncpy adds no terminator when it fills that
        // space. The memset above supplies the final zero byte.
        strncpy(g_LastUpdateCheckData.date, dateText.c_str(), sizeof(g_LastUpdateCheckData.date) - 1);
        strncpy(g_LastUpdateCheckData.time, "000000", sizeof(g_LastUpdateCheckData.time) - 1);
        TIRO_PublishNotification_LastUpdateCheckData();
    }
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

// Each byte becomes two digits, high half first: with length 5 and bytes 3 and 4 being 0x4A and
// 0x0B, the result is "4a0b". A null pointer gives the empty text.
std::string TIRO_GetStrfrmOBdata(const uint8_t* resp_did_value, int length) {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_LOG(kZoneInfo, "OB data: Length of DID = %d", length);
    std::string text;
    static const char kHex[] = "0123456789abcdef";
    if (length < 0 || length > TIRO_OB_DATA_SIZE) {
        // A length the answer buffer cannot hold would read past it.
        TIRO_LOG(kZoneError, "OB data: length %d does not fit the %d-byte answer buffer", length, TIRO_OB_DATA_SIZE);
    } else if (resp_did_value != nullptr) {
        // The first three bytes are left out of the text, and the logged index i - 3 counts from
        // the first byte kept. At the largest length, 4095, the last byte read is number 4094.
        for (int i = 3; i < length; ++i) {
            const uint8_t b = resp_did_value[i];
            text += kHex[b >> 4];
            text += kHex[b & 0x0F];
            TIRO_LOG(kZoneInfo, "OB data: [resp_did_value[%d]:%X]", i - 3, static_cast<unsigned>(b));
        }
    }
    if (text.empty()) TIRO_LOG(kZoneInfo, "DOZOZO:: Converted string from OB data is EMPTY");
    TIRO_LOG(kZoneTrace, "-");
    return text;
}
