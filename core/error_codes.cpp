// Result codes of the installation engine and the error-code texts the HMI shows for them.
#include "core/error_codes.h"

#include "platform/nslog.h"

namespace {
// Translates numeric installer results into the short codes the HMI displays. One constant table
// holds the pairs, and the lookup walks it from the top and stops at the first match. A number
// without a row gives an empty text, so emptiness is the sign that nothing is to be shown. No
// state is kept between calls.
const unsigned kZoneError = 31;

struct ErrorCodeRow {
    uint32_t result;
    const char* name;  // the result's name as the log texts give it
    const char* text;  // the display code
};

// The display text cannot be computed from the number: 2 gives LST_ERR04 while 3 gives LST_ERR03.
// Each number appears once, since a second row for it would never be reached.
const ErrorCodeRow kErrorCodes[] = {
    {2, "LST_ERR_NO_SECTION", "LST_ERR04"},
    {3, "LST_ERR_NO_APPROPRIATE_SECTION", "LST_ERR03"},
    {4, "LST_ERR_MALICIOUS_CHAR", "LST_ERR06"},
    {5, "LST_ERR_NO_OPEN1_PARAM", "LST_ERR07"},
    {6, "LST_PKG_FILE_NOT_FOUND", "LST_ERR05"},
    {7, "VER_ESN_MISMATCH", "VER_ERR06"},
    {8, "VER_VIN_MISMATCH", "VER_ERR05"},
    {9, "VER_TIME_LIMIT_EXCEED", "VER_ERR07"},
    {10, "VER_UNABLE_TO_FIND_VER_FILE", "VER_ERR01"},
    {11, "VER_ERR_PARSE_VER_INF", "VER_ERR03"},
    {12, "VER_MPN_EMPTY", "VER_ERR02"},
    {13, "VER_FILENAME_EMPTY", "VER_ERR04"},
    {14, "MEM_NOSPACE_TO_COPY", "MEM_ERR01"},
    {15, "MEM_NOSPACE_TO_EXTRACT", "MEM_ERR03"},
    {17, "UNSIGN_ERROR", "SIGN_ERR01"},
    {18, "SIGN_HASH_VALUE_MISMATCH", "SIGN_ERR02"},
    {19, "SIGN_CERTS_NOT_PRESENT_ON_KORA", "SIGN_ERR03"},
    {21, "PKG_UNTAR_FAILURE", "PKG_ERR03"},
    {22, "PKG_REVOKED", "PKG_ERR04"},
    {23, "PKG_DWNLD_PKG_NOT_FOUND", "PKG_ERR02"},
    {24, "INSTALL_ERROR", "INSTL_ERR01"},
    {25, "SCRIPT_INSTALL_ERROR", "INSTL_ERR02"},
    {27, "BGMAP_ERROR", "BGMAP_ERR01"},
};

// Kept outside the table because it has no display code; it only selects its own log line, and the
// returned text stays empty.
const uint32_t kTiroError = 36;
}  // namespace

std::string tiroReturnErrorCode(uint32_t resultCode) {
    std::string code;
    for (const ErrorCodeRow& row : kErrorCodes) {
        if (row.result == resultCode) {
            code = row.text;
            TIRO_LOG(kZoneError, "Error is %s. Sending error code %s", row.name, code.c_str());
            return code;
        }
    }
    if (resultCode == kTiroError) {
        TIRO_LOG(kZoneError, "Error is TIRO_ERROR. Hence no error code will be sent");
    } else {
        TIRO_LOG(kZoneError, "Default error code. Hence no error code will be sent");
    }
    return code;
}
