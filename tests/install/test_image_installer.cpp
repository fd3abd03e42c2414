// The image installer with real parts: signed image packages made with tar, extracted and
// checked for real, the image moved into the sandbox's "/fs/images/" by mv and the record filed in
// "/fs/rwdata/.Pending/"; a map package goes through the background map update.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/tiro_result_codes.h"
#include "install/image_installer.h"
#include "install/map_update.h"
#include "tests/install/installer_fixture.h"

namespace {

using install_test::InstallerFixture;
using tiro_test::ShellQuote;

// Installs small packages built for each case and checks the result code, the images left, the
// pending record and often the extraction folder and the medium's flag. AddPackage places a record
// at an index and the installer works on the one data().Pkg_index selects, so a second package
// needs that index moved. Packages built here also carry notes.txt, which must not land beside the
// image. The free-space hook and the emergency call stay in force between calls, so a test resets
// them itself.
tiro_tools::SignedPackage ImagePackage(const std::string& mpn, const std::string& type, const std::string& image) {
    return {mpn, type, "/fs/images/", "", "", {}, {{image, 0, "image of " + mpn + "\n"}, {"notes.txt", 0, "notes\n"}}};
}

class ImageInstaller : public InstallerFixture {
protected:
    bool Filed(int index) { return root.Exists("/fs/rwdata/.Pending/" + records[index].TargetName); }
    // The files of "/fs/images/" itself (not below it).
    std::vector<std::string> Images() {
        std::vector<std::string> out;
        // The prefix is 11 characters long: "/fs/images/voice_new.img" has no slash from there on
        // and is kept, while "/fs/images/tiro_cache/a" has one at position 21 and is dropped.
        for (const std::string& f : FilesBelow("/fs/images/"))
            if (f.find('/', std::string("/fs/images/").size()) == std::string::npos) out.push_back(f);
        return out;
    }
};

TEST_F(ImageInstaller, DataImageTypesLandBesideTheLiveImage) {
    struct Row {
        const char* type;
        const char* image;
    };
    const Row rows[] = {{"Nav_Voice", "voice_nav_new.img"}, {"Voice", "voice_new.img"}, {"Musicdata", "musicdata_new.img"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        // The framework has already run SetUp once and will run TearDown at the end, so tearing
        // down first keeps the calls paired while each row gets a new fixture.
        TearDown();
        SetUp();
        AddPackage(1, ImagePackage("IMG-1", row.type, row.image));
        medium.m_bImageInstalled = false;
        EXPECT_EQ(TIRO_Install_Images(&medium), TIRO_OK);
        EXPECT_EQ(Images(), std::vector<std::string>{std::string("/fs/images/") + row.image});
        EXPECT_EQ(root.ReadFile(std::string("/fs/images/") + row.image), "image of IMG-1\n");
        EXPECT_TRUE(Filed(1));
        EXPECT_TRUE(medium.m_bImageInstalled);
        EXPECT_TRUE(FilesBelow(TIRO_MAP_EXTRACT_DIR).empty());
        // The next row expects exactly one image, so a voice_nav_new.img still lying here would
        // make the "Voice" row fail.
        ASSERT_EQ(tiro_test::Shell("rm -f " + ShellQuote(root.Host(std::string("/fs/images/") + row.image))), 0);
    }
}

TEST_F(ImageInstaller, MapTypeTakesTheMapPathAndOtherTypesAreRefused) {
    AddPackage(1, {"MAP-1", "Map", "/fs/images/", "", "", {}, {{"map_new.img", 0, "the new map\n"}}});
    EXPECT_EQ(TIRO_Install_Images(&medium), TIRO_OK);
    EXPECT_EQ(root.ReadFile("/fs/images/map_new.img"), "the new map\n");
    EXPECT_TRUE(log.Contains("DOZOZO::Map update for first part is successful"));
    EXPECT_TRUE(Filed(1));

    AddPackage(2, ImagePackage("APP-1", "Application", "apps_new.img"));
    data().Pkg_index = 2;
    medium.m_bImageInstalled = true;
    // The map installation above logged "DOZOZO::" lines, which would defeat the check below that
    // the refused package logged none.
    log.Clear();
    EXPECT_EQ(TIRO_Install_Images(&medium), TIRO_ERROR);
    EXPECT_FALSE(medium.m_bImageInstalled) << "cleared at every call";
    EXPECT_FALSE(root.Exists("/fs/images/apps_new.img"));
    EXPECT_FALSE(Filed(2));
    EXPECT_FALSE(log.Contains("DOZOZO::")) << "refused before any step";
}

TEST_F(ImageInstaller, EachOfTwoPackagesEmptiesTheExtractionFolder) {
    AddPackage(1, ImagePackage("VOICE-1", "Voice", "voice_new.img"));
    AddPackage(2, ImagePackage("MUSIC-1", "Musicdata", "musicdata_new.img"));
    for (int index : {1, 2}) {
        SCOPED_TRACE(index);
        data().Pkg_index = index;
        EXPECT_EQ(TIRO_Install_Images(&medium), TIRO_OK);
        EXPECT_TRUE(FilesBelow(TIRO_MAP_EXTRACT_DIR).empty()) << "notes.txt of the package is gone too";
        EXPECT_TRUE(Filed(index));
    }
    EXPECT_EQ(Images(), (std::vector<std::string>{"/fs/images/musicdata_new.img", "/fs/images/voice_new.img"}));
}

TEST_F(ImageInstaller, FreeSpaceHashAndEmergencyCall) {
    AddPackage(1, ImagePackage("VOICE-1", "Voice", "voice_new.img"));
    // Free space equal to the record's TotalSize is still too little; the installer wants more
    // than that.
    FreeSpaceOfImages(record().TotalSize);
    EXPECT_EQ(TIRO_Install_Images(&medium), MEM_NOSPACE_TO_EXTRACT);
    TIRO_SetFreeSpaceHook(nullptr);

    record().HashValue[0] = std::string(64, 'f');
    EXPECT_EQ(TIRO_Install_Images(&medium), SIGN_HASH_VALUE_MISMATCH);
    EXPECT_TRUE(log.Contains(std::string("DOZOZO:: Img File name is ") + TIRO_MAP_EXTRACT_DIR + "voice_new.img"))
        << "the image is named once extracted, before the hash check";
    // Replaces the record with the spoiled hash, so that the mismatch reported next comes from the
    // emergency call alone.
    AddPackage(1, ImagePackage("VOICE-1", "Voice", "voice_new.img"));

    EmergencyCallAt("..is done");
    EXPECT_EQ(TIRO_Install_Images(&medium), SIGN_HASH_VALUE_MISMATCH);
    // Ends the first call; otherwise the next run would start with it active instead of meeting it
    // after the hash check, where the result is TIRO_ERROR and no longer a mismatch.
    g_eCallActive = 0;
    EmergencyCallAt("Hash Values of all the files are verified");
    EXPECT_EQ(TIRO_Install_Images(&medium), TIRO_ERROR);
    EXPECT_TRUE(Images().empty());
    EXPECT_FALSE(Filed(1));
}

TEST_F(ImageInstaller, RecordWithoutAUsableImageNameIsRefused) {
    AddPackage(1, {"VOICE-1", "Voice", "/fs/images/", "", "", {}, {{"voice.bin", 0, "no image\n"}}});
    EXPECT_EQ(record().ImageIndex, -1);
    EXPECT_EQ(TIRO_Install_Images(&medium), TIRO_ERROR);

    // Names that would leave the folder or read as an option of mv; the record is changed after
    // its signature was checked, as no builder would write it.
    for (const char* name : {"", "/fs/images/x_new.img", "../x_new.img", "a/../../x_new.img", "-f_new.img"}) {
        SCOPED_TRACE(name);
        // Each name starts from a good record. The first one matters most: the record before it
        // has ImageIndex -1, which must not be used as a subscript below.
        AddPackage(1, ImagePackage("VOICE-1", "Voice", "voice_new.img"));
        // Apart from the empty one, the names end in "_new.img" like a valid image, so the ending
        // cannot be what gets them refused. "a/../../x_new.img" enters a folder, leaves it and
        // then climbs out of the images folder.
        record().FileName[record().ImageIndex] = name;
        EXPECT_EQ(TIRO_Install_Images(&medium), TIRO_ERROR);
        EXPECT_TRUE(Images().empty());
        EXPECT_FALSE(Filed(1));
    }
}

TEST_F(ImageInstaller, FailingPostScriptLeavesTheMovedImageUnfiled) {
    tiro_tools::SignedPackage package = ImagePackage("VOICE-1", "Voice", "voice_new.img");
    package.postScript = "post.sh";
    package.files.push_back({"post.sh", 0, "#!/bin/sh\nexit 1\n"});
    // The post-script runs after the move and before the filing, so its exit status 1 leaves the
    // image in place but no pending record, and the medium's flag stays false.
    AddPackage(1, package);
    EXPECT_EQ(TIRO_Install_Images(&medium), SCRIPT_INSTALL_ERROR);
    EXPECT_EQ(Images(), std::vector<std::string>{"/fs/images/voice_new.img"}) << "left for the loop's clean-up";
    EXPECT_FALSE(Filed(1));
    EXPECT_FALSE(medium.m_bImageInstalled);
    EXPECT_TRUE(FilesBelow(TIRO_MAP_EXTRACT_DIR).empty()) << "a post-script's folder is emptied whatever it gives";
}

}  // namespace
