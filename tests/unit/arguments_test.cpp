// The package's own arguments: the clean-up role's exact form, the quiet switches, and
// the installer's command line.
#include <gtest/gtest.h>

#include <string>

#include "common/common.h"
#include "platform/seam_posix.h"
#include "selfremove/selfremove.h"

namespace {

TEST(CleanupRoleText, OnlyThePlusAndDigitsTheLauncherWritesSelectTheRole)
{
    struct Case {
        const char *arguments;
        const char *text;  // null: a setup run
    } cases[] = {
        {"+1234", "1234"},
        {"+0", "0"},
        {"+9", "9"},                  // every digit, the last one too
        {"+9876543210", "9876543210"},
        {"+", nullptr},
        {"", nullptr},
        {"/DIR=C:\\A+B", nullptr},
        {"+12 /S", nullptr},          // anything after the number
        {"+12 ", nullptr},
        {"+-12", nullptr},
        {"++12", nullptr},
        {"x+12", nullptr},
        {"+12x", nullptr},
        {"+/", nullptr},              // the characters either side of the digits
        {"+9:", nullptr},
        {" +12", nullptr},
        {"\"+12\"", nullptr},
    };
    for (const Case &c : cases) {
        const char *text = CleanupRoleText(c.arguments);
        if (c.text)
            EXPECT_STREQ(text, c.text) << "[" << c.arguments << "]";
        else
            EXPECT_EQ(text, nullptr) << "[" << c.arguments << "]";
    }
}

TEST(CleanupRoleText, TheCleanupInstancesCommandLineIsRecognisedWithItsHandle)
{
    struct Case {
        const char *packagePath;
        long handle;
    } cases[] = {
        {"C:\\Setup.exe", 4},
        {"C:\\Program Files\\A+B\\Contoso 2.1.exe", 1234},   // a "+" and blanks in the path
        {"\\\\server\\share\\x.exe", 2147483646},
    };
    for (const Case &c : cases) {
        char line[CLEANUP_COMMAND_SIZE];
        ASSERT_NE(ComposeCleanupCommand(line, sizeof line, c.packagePath, c.handle), 0u) << c.packagePath;
        const char *text = CleanupRoleText(SkipProgramName(line));
        ASSERT_NE(text, nullptr) << line;
        EXPECT_EQ(CleanupHandleValue(text), c.handle) << line;
    }
}

TEST(IsQuietRun, TheBuildersSilentSwitchesAsWholeArgumentsInAnyCase)
{
    struct Case {
        const char *arguments;
        bool quiet;
    } cases[] = {
        {"", false},
        {"/S", true},
        {"/s", true},
        {"-S", true},
        {"/SILENT", true},
        {"/Silent", true},
        {"/VERYSILENT", true},
        {"-verysilent", true},
        {"/Q", true},
        {"/QUIET", true},
        {"/qn", true},
        {"-Qn", true},
        {"/DIR=C:\\A /S", true},
        {"/S /DIR=C:\\A", true},
        {"  /S  ", true},
        {"\t/quiet", true},
        {"/SP- /VERYSILENT /NORESTART", true},
        {"S", false},
        {"/", false},
        {"-", false},
        {"/SI", false},
        {"/SILENTLY", false},
        {"/QB", false},
        {"/Q2", false},
        {"/S=1", false},
        {"\\S", false},
        {"//S", false},
        {"/DIR=/S", false},
        {"/DIR=\"C:\\A /S\"", false},              // inside quotes: part of another argument
        {"\"/DIR=C:\\My /S folder\"", false},
        {"/DIR=\"C:\\A\\\" /S", false},            // \" is a quote character: still quoted
        {"/DIR=\"C:\\A\\\\\" /S", true},           // \\" ends the quotes
        {"/" OWN_QUIET_SWITCH, false},             // the launcher's own is taken apart
        {"/S\xe3\x80\x80", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsQuietRun(c.arguments) != 0, c.quiet) << "[" << c.arguments << "]";
}

TEST(SkipOwnSwitch, OnlyAsTheFirstArgumentAndWithTheBlanksAfterIt)
{
    struct Case {
        const char *arguments;
        const char *rest;  // null: no switch of the launcher's own
    } cases[] = {
        {"/LAUNCHERQUIET", ""},
        {"-launcherquiet", ""},
        {"/LauncherQuiet /x=1 \"a b\"", "/x=1 \"a b\""},
        {"/LAUNCHERQUIET \t /S", "/S"},
        {"/LAUNCHERQUIET  ", ""},
        {"/S /LAUNCHERQUIET", nullptr},
        {"/LAUNCHERQUIETER", nullptr},
        {"/LAUNCHERQUIE", nullptr},
        {"LAUNCHERQUIET", nullptr},
        {"\"/LAUNCHERQUIET\"", nullptr},
        {"/LAUNCHERQUIET\"\" x", nullptr},
        {"", nullptr},
    };
    for (const Case &c : cases) {
        const char *rest = SkipOwnSwitch(c.arguments);
        if (c.rest)
            EXPECT_STREQ(rest, c.rest) << "[" << c.arguments << "]";
        else
            EXPECT_EQ(rest, nullptr) << "[" << c.arguments << "]";
    }
}

class ArgumentsCodePage932 : public ::testing::Test {
protected:
    void SetUp() override { SeamPosixSetCodePages(932, 932); }
    void TearDown() override { SeamPosixSetCodePages(437, 1252); }
};

// A trail byte of 0x5C ("表" is 95 5C) is no backslash: taken for one before a quote, it
// would make that quote a character of its own and hide the switch after it.
TEST_F(ArgumentsCodePage932, TrailBytesAreNeverBackslashesBeforeAQuote)
{
    EXPECT_TRUE(IsQuietRun("/DIR=\"C:\\\x95\x5C\" /S"));
    EXPECT_FALSE(IsQuietRun("/DIR=\"C:\\\x95\x5C\\\" /S"));
    EXPECT_TRUE(IsQuietRun("\x95\x5C /S"));
}

TEST(ComposeInstallerCommand, QuotedPathThenTheArgumentsByteForByte)
{
    const char *program = "C:\\TEMP\\abc1.tmp\\^$Setup\\Setup.exe";
    const std::string quoted = std::string("\"") + program + "\"";
    struct Case {
        const char *arguments;
        std::string line;
    } cases[] = {
        {"", quoted},
        {"/S", quoted + " /S"},
        {"/DIR=\"C:\\Program Files\\A+B\"  /x \t", quoted + " /DIR=\"C:\\Program Files\\A+B\"  /x \t"},
        {"+12", quoted + " +12"},
        {"\x95\x5C \x82\xa0", quoted + " \x95\x5C \x82\xa0"},
        {"\"", quoted + " \""},
    };
    for (const Case &c : cases) {
        unsigned size = INSTALLER_COMMAND_SIZE(program, c.arguments);
        std::string buffer(size, '\x55');
        unsigned length = ComposeInstallerCommand(&buffer[0], size, program, c.arguments);
        EXPECT_EQ(std::string(buffer.c_str()), c.line) << "[" << c.arguments << "]";
        EXPECT_EQ(length, c.line.size()) << "[" << c.arguments << "]";
        // Exactly what is needed is enough; a byte less is refused and leaves nothing.
        std::string tight(c.line.size() + 1, '\x55');
        EXPECT_EQ(ComposeInstallerCommand(&tight[0], tight.size(), program, c.arguments), c.line.size());
        std::string short1(c.line.size(), '\x55');
        EXPECT_EQ(ComposeInstallerCommand(&short1[0], short1.size(), program, c.arguments), 0u)
            << "[" << c.arguments << "]";
        EXPECT_EQ(short1[0], '\0');
    }
}

}  // namespace
