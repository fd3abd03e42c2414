#include <gtest/gtest.h>

#include "platform/linux/module_root.h"
#include "tests/support/sandbox.h"

TEST(ModuleRoot, MapsModulePathsUnderTheRootOnly) {
    tiro_test::SandboxRoot root;
    const std::string r = root.host();
    EXPECT_EQ(plat::HostPath("/fs/mp/x"), r + "/fs/mp/x");
    EXPECT_EQ(plat::HostPath(r + "/fs/mp/x"), r + "/fs/mp/x");  // mapping twice changes nothing
    EXPECT_EQ(plat::HostPath("relative/x"), "relative/x");
    EXPECT_EQ(plat::HostPath(""), "");
    EXPECT_EQ(plat::HostPath(static_cast<const char*>(nullptr)), "");
    EXPECT_EQ(plat::ModulePath(r + "/fs/usb0/install.lst"), "/fs/usb0/install.lst");
    EXPECT_EQ(plat::ModulePath("/elsewhere/x"), "/elsewhere/x");
}

TEST(ModuleRoot, RealRootLeavesEverythingAlone) {
    const std::string saved = plat::ModuleRoot();
    plat::SetModuleRoot("/");
    EXPECT_EQ(plat::HostPath("/fs/mp/x"), "/fs/mp/x");
    EXPECT_EQ(plat::HostCommandLine("rm -rf /fs/images/tiro_cache/*"), "rm -rf /fs/images/tiro_cache/*");
    plat::SetModuleRoot(saved);
}

TEST(ModuleRoot, CommandLinesGetModuleTreesMappedButNotPrograms) {
    tiro_test::SandboxRoot root;
    const std::string r = root.host();
    struct Case {
        const char* in;
        std::string out;
    } cases[] = {
        {"rm -rf /fs/images/tiro_cache/*.lst", "rm -rf " + r + "/fs/images/tiro_cache/*.lst"},
        {"df -k /fs/images | awk '{ print $4}' ", "df -k " + r + "/fs/images | awk '{ print $4}' "},
        {"tar -xzf /fs/usb0/a.tar.gz -C /tmp/", "tar -xzf " + r + "/fs/usb0/a.tar.gz -C " + r + "/tmp/"},
        {"/bin/echo x>/tmp/out", "/bin/echo x>" + r + "/tmp/out"},
        {"mv '/fs/rwdata/.Pending/a' \"/fs/rwdata/.Version/\"",
         "mv '" + r + "/fs/rwdata/.Pending/a' \"" + r + "/fs/rwdata/.Version/\""},
        {"echo a/fs/b", "echo a/fs/b"},  // not at a word start: not a module path
    };
    for (const Case& c : cases) EXPECT_EQ(plat::HostCommandLine(c.in), c.out) << c.in;
}

// One list says what a module path is, for the file calls and both command runners alike.
TEST(ModuleRoot, OnlyTheModulesTreesAndDevicesAreModulePaths) {
    tiro_test::SandboxRoot root;
    const std::string r = root.host();
    const struct Case {
        const char* path;
        bool module;
    } cases[] = {
        {"/fs", true},           {"/fs/mp/x", true},          {"/tmp/Version.der", true},
        {"/var/mmcfg/active", true}, {"/pps/qnx/mount/.all?delta,wait", true},
        {"/dev/mcd/EJECTED", true},  {"/dev/hd0", true},       {"/dev/hd0t177", true},
        {"/dev/mlo.img", true},  {"/dev/ifs.img", true},       {"/dev/null", false},
        {"/dev", false},         {"/proc/self/fd", false},     {"/bin/sh", false},
        {"/fsx/y", false},       {"/tmpfile", false},          {"fs/mp", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plat::IsModulePath(c.path), c.module) << c.path;
        EXPECT_EQ(plat::HostPath(c.path), c.module ? r + c.path : std::string(c.path)) << c.path;
    }
    EXPECT_EQ(plat::HostCommandLine("cp /fs/a /dev/null"), "cp " + r + "/fs/a /dev/null");
}
