// The revoke lists: both files read once into the installer data, factory list first, and the
// exact, case-sensitive check of a part number against them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "install/base/installer_data.h"
#include "install/base/revoke_list.h"
#include "tests/support/sandbox.h"

namespace {

// "ABCD-77K001-AAA" twice with trailing blanks across both files is one entry; blank lines and
// lines of white space are skipped; the order is that of first appearance.
TEST(RevokeList, BothFilesMergedWithoutDuplicatesAndCompareExactly) {
    tiro_test::SandboxRoot root;
    tiro_test::LogCapture log;
    root.WriteFile(TIRO_FACTORY_REVOKE_LIST, "ABCD-77K001-AAA  \n\n \t\nXYZ-1\r\n");
    root.WriteFile(TIRO_FIELD_REVOKE_LIST, "ABCD-77K001-AAA\t\nQRS-2");
    InstallerData data;
    TIRO_LoadRevokeLists(&data);
    EXPECT_EQ(data.RevokeList, (std::vector<std::string>{"ABCD-77K001-AAA", "XYZ-1", "QRS-2"}));
    EXPECT_EQ(Is_MPN_Revoked(&data, "ABCD-77K001-AAA"), 1);
    EXPECT_TRUE(log.Contains("ABCD-77K001-AAA is present in the revoked MPN list!"));
    EXPECT_EQ(Is_MPN_Revoked(&data, "abcd-77k001-aaa"), 0);
    EXPECT_EQ(Is_MPN_Revoked(&data, "ABCD-77K001-AA"), 0);
    EXPECT_EQ(Is_MPN_Revoked(&data, "QRS-2"), 1);

    // Read once: a list changed later is not read again.
    root.WriteFile(TIRO_FIELD_REVOKE_LIST, "NEW-3\n");
    EXPECT_EQ(Is_MPN_Revoked(&data, "NEW-3"), 0);
    EXPECT_EQ(data.RevokeList.size(), 3u);
}

TEST(RevokeList, NoFilesNothingRevoked) {
    tiro_test::SandboxRoot root;
    tiro_test::LogCapture log;
    InstallerData data;
    EXPECT_EQ(Is_MPN_Revoked(&data, "ABCD-77K001-AAA"), 0);
    EXPECT_TRUE(data.RevokeList.empty());
    EXPECT_TRUE(log.Contains("There is no revoked file, installation will be continued"));

    // A file of one list still adds to a list of its own.
    root.WriteFile(TIRO_FIELD_REVOKE_LIST, "ONE\nONE \n");
    std::vector<std::string> list{"ONE"};
    TIRO_UpdateRevokeList(&data, list, TIRO_FIELD_REVOKE_LIST);
    EXPECT_EQ(list, std::vector<std::string>{"ONE"});
}

}  // namespace
