// Self-removal texts: the batch that deletes the package, the clean-up command line,
// the handle value read back from it.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "common/common.h"
#include "selfremove/selfremove.h"

namespace {

// A batch name as a clean-up instance makes it, and the longest one it can make.
const char kBatchName[] = "\\delus1f4.bat";
const char kLongestBatchName[] = "\\delusffffffff-99.bat";

std::string Batch(const std::string &path, unsigned size = BATCH_TEXT_SIZE, const char *name = kBatchName)
{
    std::string buffer(size, '\x7f');
    unsigned length = ComposeBatchText(&buffer[0], size, path.c_str(), name);
    return length ? buffer.substr(0, length) : std::string();
}

// The whole file for an ordinary path, byte for byte: the file is written without a
// terminating zero, so the length must be exactly the text's.
TEST(ComposeBatchText, PlainPathGivesTheWholeFile)
{
    const std::string expected =
        "@echo off\r\n"
        "set /a delusTries=0\r\n"
        "goto Repeat\r\n"
        ":Wait\r\n"
        "set /a delusTries+=1\r\n"
        "ping -n 3 127.0.0.1 >nul\r\n"
        ":Repeat\r\n"
        "del \"C:\\Temp\\setup.exe\"\r\n"
        "if exist \"C:\\Temp\\setup.exe\" if %delusTries% LSS 30 goto Wait\r\n"
        "del \"\\delus1f4.bat\"\r\n";
    char buffer[BATCH_TEXT_SIZE];
    unsigned length = ComposeBatchText(buffer, sizeof buffer, "C:\\Temp\\setup.exe", kBatchName);
    ASSERT_EQ(length, expected.size());
    EXPECT_EQ(std::string(buffer, length), expected);
    EXPECT_EQ(buffer[length], '\0');
}

// The path as the two lines that name it must read: quoted as it is, with every '%'
// doubled so that the interpreter does not expand it into another name.
TEST(ComposeBatchText, PathIsQuotedWithPercentDoubled)
{
    struct Case {
        const char *path;
        const char *inBatch;
    } cases[] = {
        {"C:\\Program Files\\My Setup\\setup 1.exe", "C:\\Program Files\\My Setup\\setup 1.exe"},
        {"C:\\100%\\setup.exe", "C:\\100%%\\setup.exe"},
        {"C:\\%TEMP%\\setup.exe", "C:\\%%TEMP%%\\setup.exe"},
        {"C:\\a%%b\\%", "C:\\a%%%%b\\%%"},
        {"C:\\x&y^z(1)\\!s.exe", "C:\\x&y^z(1)\\!s.exe"},      // inert inside the quotes
        {"C:\\\x95\x5C\\\x82\xA0.exe", "C:\\\x95\x5C\\\x82\xA0.exe"}, // code page 932 bytes pass unchanged
    };
    for (const Case &c : cases) {
        std::string text = Batch(c.path);
        std::string quoted = std::string("\"") + c.inBatch + "\"";
        EXPECT_NE(text.find("\r\ndel " + quoted + "\r\n"), std::string::npos) << c.path << "\n" << text;
        EXPECT_NE(text.find("\r\nif exist " + quoted + " if %delusTries% LSS 30 goto Wait\r\n"), std::string::npos)
            << c.path << "\n" << text;
        // Nothing but the deletion of the batch comes after the retry test.
        EXPECT_EQ(text.substr(text.size() - 21), "del \"\\delus1f4.bat\"\r\n") << c.path;
    }
}

// The retry is bounded: the counter starts at 0, grows by one per wait, and the only
// way back into the loop is the test against the limit; the batch's last line deletes
// itself. Checked by walking the lines as the interpreter would go through them.
TEST(ComposeBatchText, RetriesAreCountedAndBounded)
{
    std::string text = Batch("C:\\setup.exe");
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find("\r\n", start);
        ASSERT_NE(end, std::string::npos) << "every line ends in CR LF";
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    auto label = [&](const std::string &name) {
        for (size_t i = 0; i < lines.size(); i++)
            if (lines[i] == ":" + name)
                return i;
        return lines.size();
    };
    // A small interpreter for exactly the statements the batch uses; the file never goes.
    int tries = -1, deletions = 0, waits = 0;
    size_t pc = 0;
    bool selfDeleted = false;
    for (int steps = 0; pc < lines.size() && !selfDeleted; steps++) {
        ASSERT_LT(steps, 10000) << "the batch loops without end";
        const std::string &line = lines[pc++];
        if (line == "@echo off" || line[0] == ':') {
        } else if (line == "set /a delusTries=0") {
            tries = 0;
        } else if (line == "set /a delusTries+=1") {
            tries++;
        } else if (line.rfind("ping ", 0) == 0) {
            waits++;
        } else if (line.rfind("goto ", 0) == 0) {
            pc = label(line.substr(5));
        } else if (line == "del \"C:\\setup.exe\"") {
            deletions++;
        } else if (line == "if exist \"C:\\setup.exe\" if %delusTries% LSS 30 goto Wait") {
            ASSERT_GE(tries, 0) << "counter used before it is set";
            if (tries < 30)
                pc = label("Wait");
        } else if (line == "del \"\\delus1f4.bat\"") {
            selfDeleted = true;
        } else {
            FAIL() << "unexpected line: " << line;
        }
    }
    EXPECT_TRUE(selfDeleted);
    EXPECT_EQ(pc, lines.size()) << "the batch deletes itself on its last line";
    EXPECT_EQ(deletions, 1 + BATCH_RETRY_COUNT);
    EXPECT_EQ(waits, BATCH_RETRY_COUNT);
}

// Limits: exactly fitting texts are made, one byte less gives 0 and an empty buffer,
// and nothing is written past the given size. Every module path (at most 259 bytes)
// fits into the batch buffer unless it is made mostly of '%'.
TEST(ComposeBatchText, LimitsAreKept)
{
    const std::string longest = "C:\\" + std::string(256, 'a');
    const std::string percent = "C:\\" + std::string(256, '%');
    std::string full = Batch(longest, BATCH_TEXT_SIZE, kLongestBatchName);
    ASSERT_FALSE(full.empty()) << "a 259-byte path must fit";
    EXPECT_LT(full.size() + 1, (size_t)BATCH_TEXT_SIZE);

    struct Case {
        std::string path;
        unsigned size;
        bool fits;
    } cases[] = {
        {longest, (unsigned)full.size() + 1, true},
        {longest, (unsigned)full.size(), false},
        {"C:\\s.exe", 1, false},
        {"C:\\s.exe", 0, false},
        {percent, BATCH_TEXT_SIZE, false},
    };
    for (const Case &c : cases) {
        std::string buffer(c.size + 16, '\x7f');
        unsigned length = ComposeBatchText(&buffer[0], c.size, c.path.c_str(), kLongestBatchName);
        SCOPED_TRACE("size " + std::to_string(c.size) + " path length " + std::to_string(c.path.size()));
        EXPECT_EQ(length != 0, c.fits);
        if (c.size > 0) {
            EXPECT_EQ(c.fits ? buffer[length] : buffer[0], '\0');
        }
        EXPECT_EQ(buffer.substr(c.size), std::string(16, '\x7f')) << "written past the buffer";
    }
}

// Each clean-up instance has names of its own: its process id in hex, then a count for
// the names it found taken; the longest always fits the name buffer.
TEST(ComposeBatchName, Table)
{
    struct Case {
        unsigned processId;
        unsigned attempt;
        const char *name;
    } cases[] = {
        {0x1f4, 0, "\\delus1f4.bat"},
        {0x1f4, 1, "\\delus1f4-1.bat"},
        {0, 0, "\\delus0.bat"},
        {0xffffffffu, BATCH_NAME_ATTEMPTS - 1, kLongestBatchName},
    };
    for (const Case &c : cases) {
        char buffer[BATCH_NAME_SIZE];
        unsigned length = ComposeBatchName(buffer, sizeof buffer, c.processId, c.attempt);
        EXPECT_STREQ(buffer, c.name) << c.processId << " attempt " << c.attempt;
        EXPECT_EQ(length, strlen(c.name));
    }
    char small[12];
    EXPECT_EQ(ComposeBatchName(small, sizeof small, 0x1f4, 0), 0u);
    EXPECT_STREQ(small, "");
}

TEST(ComposeCleanupCommand, QuotesThePathAndAppendsTheHandle)
{
    const std::string longest = "C:\\" + std::string(256, 'a');
    struct Case {
        std::string path;
        long handle;
        unsigned size;
        std::string expected;  // empty: does not fit
    } cases[] = {
        {"C:\\Temp\\setup.exe", 124, CLEANUP_COMMAND_SIZE, "\"C:\\Temp\\setup.exe\" +124"},
        {"C:\\My Files\\a b.exe", 4, CLEANUP_COMMAND_SIZE, "\"C:\\My Files\\a b.exe\" +4"},
        {"C:\\100%.exe", 8, CLEANUP_COMMAND_SIZE, "\"C:\\100%.exe\" +8"},   // no interpreter here
        {"s.exe", 2147483647L, CLEANUP_COMMAND_SIZE, "\"s.exe\" +2147483647"},
        {"s.exe", -2147483647L - 1, CLEANUP_COMMAND_SIZE, "\"s.exe\" +-2147483648"},
        {"s.exe", 0, CLEANUP_COMMAND_SIZE, "\"s.exe\" +0"},
        {longest, 2147483647L, CLEANUP_COMMAND_SIZE, "\"" + longest + "\" +2147483647"},
        {"s.exe", 12, 12, "\"s.exe\" +12"},   // 11 bytes and the zero
        {"s.exe", 12, 11, ""},
        {"s.exe", 12, 0, ""},
    };
    for (const Case &c : cases) {
        std::string buffer(c.size + 16, '\x7f');
        unsigned length = ComposeCleanupCommand(&buffer[0], c.size, c.path.c_str(), c.handle);
        SCOPED_TRACE(c.path + " " + std::to_string(c.handle) + " size " + std::to_string(c.size));
        EXPECT_EQ(length, c.expected.size());
        if (c.size > 0) {
            EXPECT_STREQ(buffer.c_str(), c.expected.c_str());
        }
        EXPECT_EQ(buffer.substr(c.size), std::string(16, '\x7f')) << "written past the buffer";
    }
}

// Only a positive value can be an inherited handle; the value is read the way the
// command line was written ("+%d"), and what a user may type instead gives 0. The
// own-process pseudo-handles (-1; 2147483647 on the 95 family and in Wine) would make
// the clean-up instance wait for ever on itself.
TEST(CleanupHandleValue, AcceptsOnlyPositiveValues)
{
    struct Case {
        const char *text;
        long value;
    } cases[] = {
        {"124", 124},   {"4", 4},       {" 88", 88},  {"36 +5", 36}, {"12abc", 12},
        {"", 0},        {"0", 0},       {"-1", 0},    {"-2", 0},     {"-124", 0},
        {"abc", 0},     {"+", 0},       {" ", 0},
        {"2147483646", 2147483646L},   {"2147483647", 0},   {"99999999999", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CleanupHandleValue(c.text), c.value) << "[" << c.text << "]";
}

// The command line the setup run writes reads back, through the launcher's own role
// selection (program name skipped, first "+" of the rest), as the handle it carries:
// a "+" or a blank in the package path does not disturb it.
TEST(CleanupHandleValue, ReadsBackWhatTheCommandLineCarries)
{
    struct Case {
        const char *path;
        long handle;
    } cases[] = {
        {"C:\\setup.exe", 4},
        {"C:\\a+b\\c++ setup.exe", 124},
        {"C:\\My Files\\+5.exe", 0x7ffc},
        {"s.exe", 2147483646L},
    };
    for (const Case &c : cases) {
        char buffer[CLEANUP_COMMAND_SIZE];
        ASSERT_NE(ComposeCleanupCommand(buffer, sizeof buffer, c.path, c.handle), 0u) << c.path;
        const char *plus = FindCharMultibyte(SkipProgramName(buffer), '+');
        ASSERT_NE(plus, nullptr) << buffer;
        EXPECT_EQ(CleanupHandleValue(plus + 1), c.handle) << buffer;
    }
}

} // namespace
