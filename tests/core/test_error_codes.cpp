// Result codes of the update flow and the display codes the HMI shows for them.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "core/error_codes.h"
#include "tests/support/sandbox.h"

namespace {

// Checks that tiroReturnErrorCode turns a numeric result into its display text and logs what it
// decided. A table covers the returned texts, where an empty text stands for a result with no
// display code, and a second test checks the log lines that lookups leave behind.
TEST(ErrorCodes, EveryResultCodeMapsToItsDisplayCode) {
    const struct {
        uint32_t result;
        const char* text;
    } table[] = {
        {0, ""},           {1, ""},
        {2, "LST_ERR04"},  {3, "LST_ERR03"},  {4, "LST_ERR06"},   {5, "LST_ERR07"},
        {6, "LST_ERR05"},  {7, "VER_ERR06"},  {8, "VER_ERR05"},   {9, "VER_ERR07"},
        {10, "VER_ERR01"}, {11, "VER_ERR03"}, {12, "VER_ERR02"},  {13, "VER_ERR04"},
        {14, "MEM_ERR01"}, {15, "MEM_ERR03"}, {16, ""},           {17, "SIGN_ERR01"},
        {18, "SIGN_ERR02"}, {19, "SIGN_ERR03"}, {20, ""},         {21, "PKG_ERR03"},
        {22, "PKG_ERR04"}, {23, "PKG_ERR02"}, {24, "INSTL_ERR01"}, {25, "INSTL_ERR02"},
        {26, ""},          {27, "BGMAP_ERR01"}, {28, ""},         {30, ""},
        {33, ""},          {35, ""},          {36, ""},           {37, ""},
        {0xFFFFFFFFu, ""},
    };
    // Many rows expect the same empty text, so the result number is streamed to tell which row
    // failed.
    for (const auto& row : table) EXPECT_EQ(tiroReturnErrorCode(row.result), row.text) << row.result;
}

TEST(ErrorCodes, EachLookupNamesTheResultInTheLog) {
    tiro_test::LogCapture log;
    // The three lookups cover the three log forms: 22 has a name and a code, 36 has a name but no
    // code, and 20 takes the default line.
    tiroReturnErrorCode(22);
    tiroReturnErrorCode(36);
    tiroReturnErrorCode(20);
    EXPECT_TRUE(log.Contains("Error is PKG_REVOKED. Sending error code PKG_ERR04"));
    EXPECT_TRUE(log.Contains("Error is TIRO_ERROR. Hence no error code will be sent"));
    EXPECT_TRUE(log.Contains("Default error code. Hence no error code will be sent"));
}

}  // namespace
