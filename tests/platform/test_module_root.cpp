#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/module_root.h"
#include "platform/process.h"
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
    const std::string saved = plat::ModuleRoot();
    // A root with a blank, both quotes and a command substitution; it need not exist here.
    plat::SetModuleRoot(R"(/tmp/a b'c"$(x))");
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        // Outside quotes the root is single-quoted; the pattern after it stays outside.
        {"rm -rf /fs/images/tiro_cache/*.lst", R"(rm -rf '/tmp/a b'\''c"$(x)'/fs/images/tiro_cache/*.lst)"},
        {"df -k /fs/images | awk '{ print $4}' ", R"(df -k '/tmp/a b'\''c"$(x)'/fs/images | awk '{ print $4}' )"},
        {"tar -xzf /fs/usb0/a.tar.gz -C /tmp/",
         R"(tar -xzf '/tmp/a b'\''c"$(x)'/fs/usb0/a.tar.gz -C '/tmp/a b'\''c"$(x)'/tmp/)"},
        {"/bin/echo x>/tmp/out", R"(/bin/echo x>'/tmp/a b'\''c"$(x)'/tmp/out)"},
        // Inside single quotes only the root's own quote needs care; inside double quotes "$",
        // "`", "\" and the double quote are escaped.
        {"mv '/fs/rwdata/.Pending/a' \"/fs/rwdata/.Version/\"",
         R"(mv '/tmp/a b'\''c"$(x)/fs/rwdata/.Pending/a' "/tmp/a b'c\"\$(x)/fs/rwdata/.Version/")"},
        // An escaped quote opens nothing.
        {R"(echo \' /fs/a)", R"(echo \' '/tmp/a b'\''c"$(x)'/fs/a)"},
        {"echo a/fs/b", "echo a/fs/b"},  // not at a word start: not a module path
    };
    for (const Case& c : cases) EXPECT_EQ(plat::HostCommandLine(c.in), c.out) << c.in;
    plat::SetModuleRoot(saved);
}

// The shell itself reads each mapped line: a root that would split at its blank (and so remove
// the file "beside" next to it) or run its "$(touch PWNED)" is plain text to it, and patterns
// after the root still expand.
TEST(ModuleRoot, TheShellTakesAnOddRootAsPlainText) {
    tiro_test::SandboxRoot outer;
    const std::string inRoot = "/beside 'q' $(touch PWNED)/module";
    const std::string root = outer.host() + inRoot;
    outer.WriteFile("/beside", "a file next to the module root");
    outer.MakeDir(inRoot + "/fs/rwdata/.Version");
    outer.WriteFile(inRoot + "/fs/images/p1.img", "1");
    outer.WriteFile(inRoot + "/fs/images/p2.img", "2");
    outer.WriteFile(inRoot + "/fs/images/keep.txt", "3");
    outer.WriteFile(inRoot + "/fs/images/in.txt", "x");
    outer.WriteFile(inRoot + "/fs/rwdata/.Pending/A_Version.inf", "4");
    ::unlink("PWNED");
    plat::SetModuleRoot(root);

    EXPECT_TRUE(plat::RunShellLine("rm -f /fs/images/*.img").Succeeded());
    EXPECT_TRUE(plat::RunShellLine("mv /fs/rwdata/.Pending/*.inf /fs/rwdata/.Version/").Succeeded());
    EXPECT_TRUE(plat::RunShellLine("echo hi > \"/fs/images/out.txt\"").Succeeded());
    std::string out;
    EXPECT_TRUE(plat::RunShellLine("cat '/fs/images/in.txt' \"/fs/images/in.txt\" /fs/images/in.txt", &out).Succeeded());
    plat::SetModuleRoot(outer.host());

    EXPECT_EQ(out, "xxx");
    EXPECT_EQ(outer.ListFiles(),
              (std::vector<std::string>{"/beside", inRoot + "/fs/images/in.txt", inRoot + "/fs/images/keep.txt",
                                        inRoot + "/fs/images/out.txt", inRoot + "/fs/rwdata/.Version/A_Version.inf"}));
    EXPECT_EQ(outer.ReadFile(inRoot + "/fs/images/out.txt"), "hi\n");
    EXPECT_NE(::access("PWNED", F_OK), 0) << "the root's $(...) ran in the working folder";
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
        {"/sbin/update_part", true}, {"/sbinx", false},       {"/usr/sbin/x", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plat::IsModulePath(c.path), c.module) << c.path;
        EXPECT_EQ(plat::HostPath(c.path), c.module ? r + c.path : std::string(c.path)) << c.path;
    }
    EXPECT_EQ(plat::HostCommandLine("cp /fs/a /dev/null"), "cp " + tiro_test::ShellQuote(r) + "/fs/a /dev/null");
}

// A program named by its module path is the module's own: the sandbox's "/sbin/update_part" runs,
// never a host program of that name; a program named without a path is still searched on PATH.
TEST(ModuleRoot, ProgramsNamedByModulePathRunFromTheRoot) {
    tiro_test::SandboxRoot root;
    root.WriteFile("/sbin/update_part", "#!/bin/sh\necho \"module $1\"\n");
    root.WriteFile("/tmp/script.sh", "#!/bin/sh\necho \"script $0\"\n");
    ASSERT_EQ(::chmod(root.Host("/sbin/update_part").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(root.Host("/tmp/script.sh").c_str(), 0755), 0);
    std::string out;
    plat::ProcessOptions options;
    options.output = &out;
    EXPECT_TRUE(plat::RunProcess({"/sbin/update_part", "/dev/hd0t178"}, options).Succeeded());
    EXPECT_EQ(out, "module " + root.Host("/dev/hd0t178") + "\n");
    out.clear();
    EXPECT_TRUE(plat::RunProcess({"/tmp/script.sh"}, options).Succeeded());
    EXPECT_EQ(out, "script " + root.Host("/tmp/script.sh") + "\n");
    out.clear();
    EXPECT_TRUE(plat::RunProcess({"echo", "plain"}, options).Succeeded());
    EXPECT_EQ(out, "plain\n");
    EXPECT_FALSE(plat::RunProcess({"/sbin/missing_tool"}).Succeeded());
}
