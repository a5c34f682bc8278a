// Command-line and path text: program name skipping, role selection, base name, decimals.
#include <gtest/gtest.h>

#include <string>

#include "common/common.h"
#include "platform/seam_posix.h"

namespace {

class CodePage932 : public ::testing::Test {
protected:
    void SetUp() override { SeamPosixSetCodePages(932, 932); }
    void TearDown() override { SeamPosixSetCodePages(437, 1252); }
};

TEST(SkipProgramName, Table)
{
    struct Case {
        const char *commandLine;
        const char *arguments;
    } cases[] = {
        {"", ""},
        {"setup.exe", ""},
        {"setup.exe +12", "+12"},
        {"\"C:\\Program Files\\setup.exe\" +12", "+12"},
        {"\"C:\\a b\\setup.exe\"+12", "+12"},          // closing quote skipped, nothing else needed
        {"\"C:\\unterminated +12", ""},                // the name runs to the end
        {"setup.exe\t \x01\x1f  x y", "x y"},           // bytes 1..32 after the name are skipped
        {"setup.exe\x01x", "x"},                        // a control byte ends an unquoted name
        {"  setup.exe", "setup.exe"},                   // leading blanks: an empty name
        {"\"\" arg", "arg"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(SkipProgramName(c.commandLine), c.arguments) << "[" << c.commandLine << "]";
}

TEST_F(CodePage932, PlusIsFoundOnlyAsACharacterOfItsOwn)
{
    struct Case {
        const char *arguments;
        long offset;  // -1: no plus
    } cases[] = {
        {"", -1},
        {"+", 0},
        {"+123", 0},
        {"abc+1", 3},
        {"a b c +", 6},
        {"\x82\x2B", -1},            // trail byte 0x2B inside a double-byte character
        {"\x82\x2B+5", 2},
        {"\x82", -1},                // a lead byte at the end stands alone
        {"x\x95\x5C+", 3},
    };
    for (const Case &c : cases) {
        const char *found = FindCharMultibyte(c.arguments, '+');
        long offset = found ? (long)(found - c.arguments) : -1;
        EXPECT_EQ(offset, c.offset) << "[" << c.arguments << "]";
    }
}

TEST_F(CodePage932, BaseNameSkipsTrailBytesThatLookLikeBackslashes)
{
    struct Case {
        const char *path;
        const char *baseName;
    } cases[] = {
        {"C:\\setup.exe", "setup.exe"},
        {"setup.exe", "setup.exe"},
        {"C:\\\x95\x5C\\setup.exe", "setup.exe"},      // folder "表"
        {"C:\\dir\\\x95\x5C.exe", "\x95\x5C.exe"},     // file name "表.exe" keeps its trail byte
        {"C:\\a\\b\\", ""},
        {"\\\\server\\share\\x.exe", "x.exe"},
    };
    for (const Case &c : cases) {
        std::string path = c.path;
        EXPECT_STREQ(BaseNameOf(&path[0]), c.baseName) << "[" << c.path << "]";
    }
}

TEST(BaseName, SingleByteCodePageTakesEveryBackslash)
{
    // Under code page 1252 0x95 is a character of its own, so 0x5C after it is a separator.
    std::string path = "C:\\\x95\\setup.exe";
    EXPECT_STREQ(BaseNameOf(&path[0]), "setup.exe");
}

TEST(ParseDecimal, Table)
{
    struct Case {
        const char *text;
        long value;
    } cases[] = {
        {"", 0},        {"123", 123},       {"  42x", 42},    {"\t-7", -7},       {"+9", 9},
        {"abc", 0},     {"-", 0},           {" 2147483647", 2147483647L},
        {"99999999999999999999", 2147483647L}, {"-99999999999999999999", -2147483647L},
        {"12 34", 12},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ParseDecimal(c.text), c.value) << "[" << c.text << "]";
}

TEST_F(CodePage932, FoldNameCaseTakesAsciiLettersOnly)
{
    struct Case {
        const char *name;
        const char *folded;
    } cases[] = {
        {"", ""},
        {"dup.exe", "DUP.EXE"},
        {"DUP.EXE", "DUP.EXE"},
        {"My Setup-1_z.exe", "MY SETUP-1_Z.EXE"},
        {"\x82\x61" "b.exe", "\x82\x61" "B.EXE"},   // trail byte 0x61 ('a') stays
        {"\x83\x7A\x83\x7a", "\x83\x7A\x83\x7a"},   // every 'z' here is a trail byte
        {"a\x82", "A\x82"},                         // a lead byte at the end stands alone
        {"\xE9t.x", "\xE9t.X"},                     // 0xE9 leads in 932: 't' is its trail
    };
    for (const Case &c : cases) {
        char buffer[32];
        ASSERT_TRUE(FoldNameCase(buffer, sizeof buffer, c.name)) << c.name;
        EXPECT_STREQ(buffer, c.folded) << "[" << c.name << "]";
    }
    char small[4];
    EXPECT_FALSE(FoldNameCase(small, sizeof small, "abcd"));
    EXPECT_STREQ(small, "");
}

TEST(FoldNameCase, SingleByteCodePageFoldsEveryAsciiLetter)
{
    char buffer[32];
    ASSERT_TRUE(FoldNameCase(buffer, sizeof buffer, "caf\xE9 setup.exe"));
    EXPECT_STREQ(buffer, "CAF\xE9 SETUP.EXE");   // 0xE9 is no lead byte in 1252 and stays as it is
}

TEST(QuotePath, Table)
{
    struct Case {
        const char *path;
        unsigned size;
        const char *quoted;  // "" when it does not fit
    } cases[] = {
        {"C:\\My Setup.exe", 32, "\"C:\\My Setup.exe\""},
        {"", 3, "\"\""},
        {"abc", 6, "\"abc\""},       // exactly fits with the terminator
        {"abcd", 6, ""},
    };
    for (const Case &c : cases) {
        char buffer[32] = "junk";
        EXPECT_EQ(QuotePath(buffer, c.size, c.path), c.quoted[0] != 0) << c.path;
        EXPECT_STREQ(buffer, c.quoted) << "[" << c.path << "] in " << c.size;
    }
}

TEST(PathText, AppendAndCopyRefuseWhatDoesNotFit)
{
    char buffer[12] = "C:\\tmp";
    EXPECT_TRUE(AppendPath(buffer, sizeof buffer, "ab"));
    EXPECT_STREQ(buffer, "C:\\tmp\\ab");
    EXPECT_FALSE(AppendPath(buffer, sizeof buffer, "cd"));  // would need 13 bytes
    EXPECT_STREQ(buffer, "C:\\tmp\\ab");
    EXPECT_TRUE(AppendPath(buffer, sizeof buffer, "c"));     // exactly 12 with the terminator
    EXPECT_STREQ(buffer, "C:\\tmp\\ab\\c");

    char small[4];
    EXPECT_TRUE(CopyText(small, sizeof small, "abc"));
    EXPECT_FALSE(CopyText(small, sizeof small, "abcd"));
    EXPECT_STREQ(small, "");
}

}  // namespace
