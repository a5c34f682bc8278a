// A setup run's reports: the exit code they leave, and a quiet run's log line instead
// of a box.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "common/common.h"
#include "platform/seam_posix.h"
#include "platform/sink_capture.h"
#include "tests/unit/support.h"

namespace fs = std::filesystem;

namespace {

using namespace support;

// Runs ReportRunError on a LauncherState and checks what a failure leaves behind: a line in the
// log, a box captured by the sink, and the exit code in the state. The fixture starts from a
// zeroed run, so a test that wants quiet mode or an exit code already decided sets it first. Log()
// reads the file back for byte comparison. The last test needs no fixture and checks the time
// stamp text alone.
class RunReportTest : public ::testing::Test {
protected:
    fs::path root;
    LauncherState run;

    void SetUp() override
    {
        root = MakeTempFolder("quiet_report_test");
        SinkReset();
        memset(&run, 0, sizeof run);
        std::string log = Native(root / "pkg.exe.log");
        // Strictly less leaves room for the terminating zero; with a longer temporary path the
        // test fails here before strcpy could overrun logPath.
        ASSERT_LT(log.size(), sizeof run.logPath);
        strcpy(run.logPath, log.c_str());
    }
    void TearDown() override
    {
        // The code pages outlive a test, so they are put back here, which also happens when an
        // assertion ended the test early.
        SeamPosixSetCodePages(437, 1252);
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    std::string Log() const
    {
        // Binary mode keeps CR LF as written; a file that does not exist reads as an empty string.
        std::ifstream file(root / "pkg.exe.log", std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
};

TEST_F(RunReportTest, QuietRunAppendsOneLinePerFailureAndShowsNoBox)
{
    run.quiet = 1;
    ReportRunError(&run, "C:\\pkg.exe", ER2305);
    ReportRunError(&run, nullptr, ER2200);
    EXPECT_EQ(SinkCaptured()->count, 0u);
    std::string log = Log();
    std::regex stamp("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ");
    std::string first = "ER2305 C:\\pkg.exe Anyone cooked original file. This file is broken or you found a "
                        "VIRUS. Check your system at once.\r\n";
    std::string second = "ER2200 Could not delete workspace.\r\n";
    // A stamp is 19 characters and a blank, hence 20 per line. Asserting the total first keeps the
    // substr offsets below within the text.
    ASSERT_EQ(log.size(), 20 + first.size() + 20 + second.size()) << log;
    EXPECT_TRUE(std::regex_match(log.substr(0, 20), stamp)) << log;
    EXPECT_EQ(log.substr(20, first.size()), first);
    EXPECT_TRUE(std::regex_match(log.substr(20 + first.size(), 20), stamp)) << log;
    EXPECT_EQ(log.substr(40 + first.size()), second);
    // The first failure decides the exit code.
    EXPECT_EQ(run.exitCode, 2305u);
}

TEST_F(RunReportTest, QuietLineIsInTheLanguageTheBoxWouldHaveUsed)
{
    run.quiet = 1;
    SeamPosixSetCodePages(932, 932);
    ReportRunError(&run, "pkg.exe", ER2001);
    std::string japanese = kErrorMessages[ER2001].japaneseText;
    size_t lineFeed = japanese.find('\n');
    ASSERT_NE(lineFeed, std::string::npos);
    // The box text has a line feed inside it; in the log a blank stands there, so that a failure
    // stays on one line.
    japanese[lineFeed] = ' ';
    std::string log = Log();
    ASSERT_GE(log.size(), 20u);
    EXPECT_EQ(log.substr(20), "ER2001 pkg.exe " + japanese + "\r\n");
}

TEST_F(RunReportTest, LongestSubjectStillGivesOneWholeLine)
{
    run.quiet = 1;
    // The subject alone is as long as the report buffer, so it must be cut while the message's end
    // and the CR LF survive.
    std::string subject(REPORT_BUFFER_SIZE, 'p');
    ReportRunError(&run, subject.c_str(), ER2305);
    std::string log = Log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
    EXPECT_EQ(log.find('\n'), log.size() - 1);
    EXPECT_NE(log.find("Check your system at once."), std::string::npos);
}

TEST_F(RunReportTest, ABoxWhenNotQuietAndNoLog)
{
    ReportRunError(&run, "pkg.exe", ER2101);
    EXPECT_EQ(SinkCaptured()->count, 1u);
    EXPECT_STREQ(SinkCaptured()->code, "ER2101");
    EXPECT_EQ(run.exitCode, 2101u);
    EXPECT_FALSE(fs::exists(root / "pkg.exe.log"));
    // Without a run: the box alone.
    ReportRunError(nullptr, "pkg.exe", ER2300);
    // The sink was not reset in between, so the second box brings the count to 2.
    EXPECT_EQ(SinkCaptured()->count, 2u);
    EXPECT_STREQ(SinkCaptured()->code, "ER2300");
}

TEST_F(RunReportTest, AnExitCodeAlreadyDecidedStays)
{
    struct Case {
        int set;                 // exitCodeSet before the report
        unsigned long before;
        int error;
        unsigned long after;
    } cases[] = {
        {0, 0, ER2000, 2000}, {0, 0, ER2004, 2004}, {0, 0, ER2100, 2100},
        {0, 0, ER2305, 2305}, {0, 0, ER2200, 2200},
        {1, 0, ER2200, 0},       // the installer ended with 0: what is installed stays
        {1, 3010, ER2200, 3010}, {1, 2305, ER2200, 2305},
    };
    for (const Case &c : cases) {
        // Both fields are set again for each case, because the report before it left exitCodeSet
        // on. The flag is needed since 0 can itself be a decided code: {1, 0} stays 0, while {0,
        // 0} takes the error's number.
        run.exitCodeSet = c.set;
        run.exitCode = c.before;
        ReportRunError(&run, nullptr, c.error);
        EXPECT_EQ(run.exitCode, c.after) << kErrorMessages[c.error].code << " after " << c.before;
        EXPECT_TRUE(run.exitCodeSet);
    }
}

TEST_F(RunReportTest, NoLogPlaceMeansNoFileAndStillTheExitCode)
{
    run.quiet = 1;
    run.logPath[0] = 0;
    ReportRunError(&run, "pkg.exe", ER2302);
    EXPECT_EQ(SinkCaptured()->count, 0u);
    EXPECT_EQ(run.exitCode, 2302u);
    EXPECT_TRUE(fs::is_empty(root));
}

TEST(ComposeTimeStamp, Table)
{
    struct Case {
        unsigned fields[6];
        const char *stamp;
    } cases[] = {
        {{2026, 12, 14, 2, 5, 9}, "2026-12-14 02:05:09"},
        {{1995, 8, 24, 23, 59, 59}, "1995-08-24 23:59:59"},
        {{2000, 1, 1, 0, 0, 0}, "2000-01-01 00:00:00"},
    };
    for (const Case &c : cases) {
        char stamp[24];
        memset(stamp, 0x55, sizeof stamp);
        ComposeTimeStamp(stamp, c.fields);
        EXPECT_STREQ(stamp, c.stamp);
        // The text fills indexes 0 to 18 and the zero is at 19, so index 20 is the first byte that
        // must keep its fill.
        EXPECT_EQ(stamp[20], 0x55) << "nothing past the zero";
    }
}

}  // namespace
