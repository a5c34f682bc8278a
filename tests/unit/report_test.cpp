// Error texts: composition, language choice and the code page 932 bytes of the table.
#include <gtest/gtest.h>
#include <iconv.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/common.h"
#include "platform/seam_posix.h"
#include "platform/sink_capture.h"

namespace {

// Checks the error table and the composing of a box's text. Expected texts come from a
// tab-separated file through ReadRows, and ToCp932 converts the Japanese ones with iconv, so the
// table's bytes are compared with an independent conversion. The remaining tests either call
// ReportErrorCode and read what the sink captured, or give ComposeErrorText buffers of chosen
// sizes to pin how a long subject is cut. The code pages are shared state, which the fixture sets
// back after each test.
struct Row {
    std::string code;
    std::string english;
    std::string japaneseUtf8;  // as the texts are quoted, converted independently below
};

// The texts as the tests know them, from the one file the end-to-end tests read too.
std::vector<Row> ReadRows()
{
    std::vector<Row> rows;
    std::ifstream file(ERROR_TEXTS_FILE);
    EXPECT_TRUE(file.good()) << ERROR_TEXTS_FILE;
    std::string line;
    // A row takes one line of the file, so line feeds inside a text are written there as a
    // backslash and an n. Each replacement shortens the text by one and cannot form a new match,
    // so the loop ends.
    auto unescape = [](std::string text) {
        for (size_t at; (at = text.find("\\n")) != std::string::npos;)
            text.replace(at, 2, "\n");
        return text;
    };
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        // Without any tab, first is npos and first + 1 wraps to 0; the second search then finds
        // nothing either, so the one check on second covers both cases.
        size_t first = line.find('\t');
        size_t second = line.find('\t', first + 1);
        EXPECT_NE(second, std::string::npos) << line;
        // EXPECT_NE records the failure but does not leave the function, so the broken line must
        // be skipped before substr uses its offsets.
        if (second == std::string::npos)
            continue;
        rows.push_back({line.substr(0, first), unescape(line.substr(first + 1, second - first - 1)),
                        unescape(line.substr(second + 1))});
    }
    return rows;
}

std::string ToCp932(const std::string &utf8)
{
    iconv_t converter = iconv_open("CP932", "UTF-8");
    EXPECT_NE(converter, (iconv_t)-1);
    // Twice the input is enough, as a character takes at most two bytes in code page 932 and at
    // least one in UTF-8.
    std::string out(utf8.size() * 2 + 1, '\0');
    char *in = const_cast<char *>(utf8.data());
    size_t inLeft = utf8.size();
    char *outPtr = &out[0];
    size_t outLeft = out.size();
    size_t result = iconv(converter, &in, &inLeft, &outPtr, &outLeft);
    EXPECT_NE(result, (size_t)-1) << utf8;
    iconv_close(converter);
    // iconv counts outLeft down as it writes. A three-byte "．" gets 7 bytes of room, leaves 5, and
    // so gives a string of 2.
    out.resize(out.size() - outLeft);
    return out;
}

class ReportTest : public ::testing::Test {
protected:
    void SetUp() override { SinkReset(); }
    void TearDown() override { SeamPosixSetCodePages(437, 1252); }
};

TEST_F(ReportTest, TableHoldsEveryCodeWithItsExactTexts)
{
    std::vector<Row> rows = ReadRows();
    // Must stop the test on a mismatch, because the loop indexes rows up to ERROR_COUNT. Rows are
    // matched by position, so the file has to keep the table's order.
    ASSERT_EQ(rows.size(), (size_t)ERROR_COUNT);
    for (int index = 0; index < ERROR_COUNT; index++) {
        const Row &row = rows[index];
        const ErrorMessage &message = kErrorMessages[index];
        EXPECT_EQ(std::string(message.code), row.code) << "row " << index;
        EXPECT_EQ(std::string(message.englishText), row.english) << row.code;
        EXPECT_EQ(std::string(message.japaneseText), ToCp932(row.japaneseUtf8)) << row.code;
    }
}

TEST_F(ReportTest, FullWidthPunctuationIsStoredAsDoubleBytes)
{
    // "．" is 81 44 and "？" 81 48 in code page 932; "OK" and "TMP" stay single bytes.
    std::string er2300 = kErrorMessages[ER2300].japaneseText;
    EXPECT_NE(er2300.find("\x81\x44"), std::string::npos);
    EXPECT_EQ(er2300.substr(er2300.size() - 2), "\x81\x48");
    EXPECT_NE(std::string(kErrorMessages[ER2002].japaneseText).find("TMP"), std::string::npos);
    EXPECT_NE(std::string(kErrorMessages[ER2100].japaneseText).find("OK"), std::string::npos);
}

TEST_F(ReportTest, LanguageFollowsTheOemCodePageOnly)
{
    // The pairs 437/932 and 932/1252 carry the proof: there the two pages disagree, and the
    // language must go with the first.
    struct Case {
        unsigned oem;
        unsigned ansi;
        bool japanese;
    } cases[] = {{437, 1252, false}, {437, 932, false}, {932, 932, true}, {932, 1252, true}, {850, 1252, false}};
    for (const Case &c : cases) {
        SeamPosixSetCodePages(c.oem, c.ansi);
        ReportErrorCode("pkg.exe", ER2001);
        const ErrorMessage &row = kErrorMessages[ER2001];
        std::string expected = std::string("pkg.exe\n\n") + (c.japanese ? row.japaneseText : row.englishText);
        EXPECT_EQ(std::string(SinkCaptured()->text), expected) << "oem " << c.oem << " ansi " << c.ansi;
        EXPECT_STREQ(SinkCaptured()->code, "ER2001");
    }
}

TEST_F(ReportTest, NoSubjectMeansNoBlankLine)
{
    // Null, or empty: the payload extractor passes its subject record as it stands.
    for (const char *subject : {static_cast<const char *>(nullptr), ""}) {
        // Resetting inside the loop lets the count of 1 hold for the null and the empty subject
        // alike.
        SinkReset();
        ReportErrorCode(subject, ER2000);
        EXPECT_EQ(std::string(SinkCaptured()->text), kErrorMessages[ER2000].englishText) << (subject ? "empty" : "null");
        EXPECT_EQ(SinkCaptured()->count, 1u);
    }
}

TEST_F(ReportTest, LongestSubjectAndLongestTextFit)
{
    std::string subject(260, 'p');
    size_t longest = 0;
    for (const ErrorMessage &row : kErrorMessages)
        longest = std::max({longest, strlen(row.englishText), strlen(row.japaneseText)});
    std::string text(longest, 't');
    char buffer[REPORT_BUFFER_SIZE];
    unsigned n = ComposeErrorText(buffer, sizeof buffer, subject.c_str(), text.c_str());
    EXPECT_EQ(std::string(buffer, n), subject + "\n\n" + text);
}

TEST_F(ReportTest, SubjectThatWouldNotFitIsCutAndNothingIsWrittenPastTheBuffer)
{
    struct Case {
        unsigned size;
        size_t subjectLength;
    } cases[] = {{REPORT_BUFFER_SIZE, 5000}, {REPORT_BUFFER_SIZE, 4094}, {64, 100}, {16, 10}, {8, 3}, {1, 4}};
    const char *text = "Could not delete workspace.";
    for (const Case &c : cases) {
        std::string subject(c.subjectLength, 's');
        // Sixteen fill bytes follow the size passed on, so a write past the end shows up as a
        // changed byte.
        std::string buffer(c.size + 16, '\x55');
        unsigned n = ComposeErrorText(&buffer[0], c.size, subject.c_str(), text);
        SCOPED_TRACE(testing::Message() << "size " << c.size << " subject " << c.subjectLength);
        EXPECT_LT(n, c.size);
        EXPECT_EQ(buffer[n], '\0');
        EXPECT_EQ(strlen(buffer.c_str()), n);
        for (size_t i = c.size; i < buffer.size(); i++)
            ASSERT_EQ(buffer[i], '\x55') << "byte " << i << " written past the buffer";
        // The text is 27 bytes; with two line feeds and the zero it needs 30. Size 64 therefore
        // leaves at most 34 bytes of the 100-byte subject, while sizes 16, 8 and 1 are checked for
        // their limits alone.
        if (c.size > strlen(text) + 2) {
            // The message is never cut; the subject gives way.
            std::string composed(buffer.c_str(), n);
            EXPECT_EQ(composed.substr(composed.size() - strlen(text)), text);
        }
    }
}

TEST_F(ReportTest, CutSubjectNeverEndsInALeadByte)
{
    SeamPosixSetCodePages(932, 932);
    // "表" is 95 5C in code page 932; a cut between the two bytes would leave a lone lead byte.
    std::string subject;
    for (int i = 0; i < 10; i++)
        subject += "\x95\x5C";
    const char *text = "x";
    // Size 4 holds just the line feeds, the "x" and the zero; the whole 20-byte subject would need
    // 24, so each size here forces a cut.
    for (unsigned size = 4; size < 24; size++) {
        char buffer[32];
        unsigned n = ComposeErrorText(buffer, size, subject.c_str(), text);
        std::string composed(buffer, n);
        size_t blank = composed.find("\n\n");
        ASSERT_NE(blank, std::string::npos) << "size " << size;
        // The offset of the blank line is the number of subject bytes kept. Size 8 has room for 4,
        // two whole characters; size 7 has room for 3, of which 2 may stay.
        EXPECT_EQ(blank % 2, 0u) << "size " << size << ": cut inside a double-byte character";
    }
}

}  // namespace
