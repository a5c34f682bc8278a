// The package builder, run as the program it is (it lies beside this test binary):
// build, verify, info, extract, its refusals and its exit codes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "container/container.h"
#include "common/common.h"
#include "platform/sink_capture.h"

namespace fs = std::filesystem;

namespace {

typedef std::vector<unsigned char> Bytes;

Bytes Pattern(size_t size, unsigned seed)
{
    Bytes bytes(size);
    unsigned state = seed * 2654435761u + 7u;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = (unsigned char)(state >> 16);
    }
    return bytes;
}

struct Outcome {
    int status;          // exit code, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

class SfxpackTest : public ::testing::Test {
protected:
    fs::path root;
    fs::path program;

    void SetUp() override
    {
        char pattern[] = "/tmp/sfxpack_test_XXXXXX";
        root = mkdtemp(pattern);
        program = fs::read_symlink("/proc/self/exe").parent_path() / "sfxpack";
        ASSERT_TRUE(fs::exists(program)) << program;
        WriteFile(root / "stub.exe", Pattern(3000, 1));
        WriteFile(root / "payload.exe", Pattern(70000 + 214, 2));
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    static void WriteFile(const fs::path &path, const Bytes &bytes)
    {
        std::ofstream out(path, std::ios::binary);
        out.write((const char *)bytes.data(), (std::streamsize)bytes.size());
    }
    static Bytes ReadFile(const fs::path &path)
    {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static std::string ReadText(const fs::path &path)
    {
        Bytes bytes = ReadFile(path);
        return std::string(bytes.begin(), bytes.end());
    }
    // Runs sfxpack in root with the arguments (already quoted where needed); `prefix`
    // goes before it in the shell (limits, traps).
    Outcome Sfxpack(const std::string &arguments, const std::string &prefix = "")
    {
        std::string command = "cd '" + root.string() + "' && " + prefix + " '" + program.string() +
                              "' " + arguments + " >sfxpack.out 2>sfxpack.err";
        int status = system(command.c_str());
        Outcome run;
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = ReadText(root / "sfxpack.out");
        run.err = ReadText(root / "sfxpack.err");
        fs::remove(root / "sfxpack.out");
        fs::remove(root / "sfxpack.err");
        return run;
    }
    Outcome Build(const std::string &stub, const std::string &payload, const std::string &output)
    {
        return Sfxpack("build --stub '" + stub + "' --payload '" + payload + "' -o '" + output + "'");
    }
    // Nothing but the named files in root: no partial package left behind.
    void ExpectOnly(std::vector<std::string> names)
    {
        std::vector<std::string> found;
        for (const auto &entry : fs::directory_iterator(root))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(found, names);
    }
};

bool OneLine(const std::string &text)
{
    return !text.empty() && text.find('\n') == text.size() - 1;
}

TEST_F(SfxpackTest, BuildVerifyInfoExtractRoundTrip)
{
    Outcome built = Build("stub.exe", "payload.exe", "setup.exe");
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_EQ(built.err, "");

    Bytes stub = ReadFile(root / "stub.exe");
    Bytes payload = ReadFile(root / "payload.exe");
    Bytes package = ReadFile(root / "setup.exe");
    ASSERT_EQ(package.size(), 3072u + 256 + payload.size());
    EXPECT_TRUE(std::equal(stub.begin(), stub.end(), package.begin()));
    for (size_t i = stub.size(); i < 3072; ++i)
        ASSERT_EQ(package[i], 0) << "padding at " << i;
    EXPECT_EQ(memcmp(&package[3072], "\\lzh\\self\\extract\\", 19), 0);
    EXPECT_EQ(ReadLittleEndian32(&package[3072 + 24]), (unsigned)package.size());
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), package.begin() + 3072 + 256));

    // The launcher's own entry point accepts it.
    SinkReset();
    EXPECT_EQ(ExtractPayload((root / "in-process.exe").c_str(), (root / "setup.exe").c_str()), 1);
    EXPECT_EQ(SinkCaptured()->count, 0u);
    EXPECT_TRUE(ReadFile(root / "in-process.exe") == payload);

    Outcome verified = Sfxpack("verify setup.exe");
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    EXPECT_NE(verified.out.find("sound"), std::string::npos);

    Outcome info = Sfxpack("info setup.exe");
    EXPECT_EQ(info.status, 0) << info.out << info.err;
    for (const char *line : {"image size        3072\n", "separator offset  3072 (0xc00)\n",
                             "payload size      70214\n", "stored length     73542\n",
                             "bytes past it     0\n", "state             sound\n"})
        EXPECT_NE(info.out.find(line), std::string::npos) << line << " in\n" << info.out;
    Outcome narrow = Sfxpack("info --read-size 256 setup.exe");
    EXPECT_EQ(narrow.out, info.out);

    Outcome extracted = Sfxpack("extract setup.exe -o out.exe");
    EXPECT_EQ(extracted.status, 0) << extracted.err;
    EXPECT_TRUE(ReadFile(root / "out.exe") == payload);
    ExpectOnly({"stub.exe", "payload.exe", "setup.exe", "in-process.exe", "out.exe"});
}

TEST_F(SfxpackTest, StubOfWholeBlocksAndEmptyPayload)
{
    WriteFile(root / "stub.exe", Pattern(4096, 3));
    WriteFile(root / "empty.exe", Bytes());
    ASSERT_EQ(Build("stub.exe", "empty.exe", "setup.exe").status, 0);
    EXPECT_EQ(fs::file_size(root / "setup.exe"), 4096u + 256);
    EXPECT_EQ(Sfxpack("verify setup.exe").status, 0);
    EXPECT_EQ(Sfxpack("extract setup.exe -o out.exe").status, 0);
    EXPECT_EQ(fs::file_size(root / "out.exe"), 0u);
}

TEST_F(SfxpackTest, SeparatorTextOffTheBlockBoundaryIsNoSeparator)
{
    Bytes stub = Pattern(1024, 4);
    memcpy(&stub[300], "\\lzh\\self\\extract\\", 19);
    WriteFile(root / "stub.exe", stub);
    Outcome built = Build("stub.exe", "payload.exe", "setup.exe");
    EXPECT_EQ(built.status, 0) << built.err;
    EXPECT_EQ(Sfxpack("verify setup.exe").status, 0);
}

TEST_F(SfxpackTest, VerifyNamesTheLaunchersErrorAndExtractKeepsTheOldOutput)
{
    ASSERT_EQ(Build("stub.exe", "payload.exe", "setup.exe").status, 0);
    Bytes good = ReadFile(root / "setup.exe");
    struct Case {
        const char *name;
        long flip;           // byte to change, or -1
        long cut;            // length to cut to, or -1
        const char *code;
        const char *words;
    } cases[] = {
        {"payload byte", 3072 + 256 + 100, -1, "ER2305", "checksum differs"},
        {"image byte", 10, -1, "ER2305", "checksum differs"},
        {"cut in the payload", -1, 3072 + 256 + 1000, "ER2304", "short of its stored total length"},
        {"cut inside the block", -1, 3072 + 20, "ER2304", "inside the separator block"},
        {"cut before the block", -1, 3072, "ER2302", "no separator block"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bad = good;
        if (c.flip >= 0)
            bad[(size_t)c.flip] ^= 0x10;
        if (c.cut >= 0)
            bad.resize((size_t)c.cut);
        WriteFile(root / "bad.exe", bad);
        Outcome verified = Sfxpack("verify bad.exe");
        EXPECT_EQ(verified.status, 1);
        EXPECT_NE(verified.out.find(c.words), std::string::npos) << verified.out;
        EXPECT_NE(verified.out.find(std::string("launcher would show ") + c.code),
                  std::string::npos) << verified.out;
        EXPECT_EQ(Sfxpack("info bad.exe").status, 1);

        WriteFile(root / "out.exe", Bytes{'o', 'l', 'd'});
        Outcome extracted = Sfxpack("extract bad.exe -o out.exe");
        EXPECT_EQ(extracted.status, 1);
        EXPECT_EQ(ReadText(root / "out.exe"), "old");
        ExpectOnly({"stub.exe", "payload.exe", "setup.exe", "bad.exe", "out.exe"});
    }
    Outcome missing = Sfxpack("verify nothing.exe");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.out.find("launcher would show ER2300"), std::string::npos) << missing.out;
}

TEST_F(SfxpackTest, BytesAfterTheStoredLengthAreShownAndIgnored)
{
    ASSERT_EQ(Build("stub.exe", "payload.exe", "setup.exe").status, 0);
    std::ofstream(root / "setup.exe", std::ios::binary | std::ios::app) << std::string(777, 'x');
    Outcome info = Sfxpack("info setup.exe");
    EXPECT_EQ(info.status, 0);
    EXPECT_NE(info.out.find("bytes past it     777\n"), std::string::npos) << info.out;
    EXPECT_EQ(Sfxpack("verify setup.exe").status, 0);
}

// Every refusal: exit code 1, one line on standard error, no package, no partial file,
// and an existing output untouched.
TEST_F(SfxpackTest, BuildRefusals)
{
    ASSERT_EQ(Build("stub.exe", "payload.exe", "packaged.exe").status, 0);
    fs::create_directory(root / "folder");
    fs::create_symlink(root / "payload.exe", root / "link.exe");
    fs::create_hard_link(root / "payload.exe", root / "hard.exe");
    // Sparse: one byte too many for a 4 GiB - 1 package with the 3072-byte image.
    {
        std::ofstream big(root / "big.exe", std::ios::binary);
    }
    fs::resize_file(root / "big.exe", 0x100000000ull - 3072 - 256);
    struct Case {
        const char *name;
        const char *stub;
        const char *payload;
        const char *output;
        const char *words;
    } cases[] = {
        {"stub that is a package", "packaged.exe", "payload.exe", "setup.exe", "separator block"},
        {"missing stub", "none.exe", "payload.exe", "setup.exe", "cannot read"},
        {"missing payload", "stub.exe", "none.exe", "setup.exe", "cannot read"},
        {"payload a folder", "stub.exe", "folder", "setup.exe", "not a regular file"},
        {"4 GiB", "stub.exe", "big.exe", "setup.exe", "4 GiB"},
        {"output is the stub", "stub.exe", "payload.exe", "stub.exe", "is the input"},
        {"output is the payload, other spelling", "stub.exe", "payload.exe",
         "folder/../payload.exe", "is the input"},
        {"output is the payload, absolute", "stub.exe", "payload.exe", "", "is the input"},
        {"output links to the payload", "stub.exe", "payload.exe", "link.exe", "is the input"},
        {"output is a hard link of the payload", "stub.exe", "payload.exe", "hard.exe",
         "is the input"},
        {"output folder missing", "stub.exe", "payload.exe", "nowhere/setup.exe", "output"},
    };
    std::string absolutePayload = (root / "payload.exe").string();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(root / "setup.exe", Bytes{'o', 'l', 'd'});
        Bytes payloadBefore = ReadFile(root / "payload.exe");
        Outcome run = Build(c.stub, c.payload, c.output[0] ? c.output : absolutePayload.c_str());
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(OneLine(run.err)) << run.err;
        EXPECT_NE(run.err.find(c.words), std::string::npos) << run.err;
        EXPECT_EQ(ReadText(root / "setup.exe"), "old");
        EXPECT_TRUE(ReadFile(root / "payload.exe") == payloadBefore);
        ExpectOnly({"stub.exe", "payload.exe", "packaged.exe", "folder", "link.exe", "hard.exe",
                    "big.exe", "setup.exe"});
    }
}

TEST_F(SfxpackTest, BuildThatFailsWhileWritingLeavesTheOldOutput)
{
    WriteFile(root / "setup.exe", Bytes{'o', 'l', 'd'});
    // Files may grow to 16 KiB: the write of the 70 KiB payload fails half-way.
    Outcome run = Sfxpack("build --stub stub.exe --payload payload.exe -o setup.exe",
                      "trap '' XFSZ; ulimit -f 16;");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(OneLine(run.err)) << run.err;
    EXPECT_NE(run.err.find("cannot write"), std::string::npos) << run.err;
    EXPECT_EQ(ReadText(root / "setup.exe"), "old");
    ExpectOnly({"stub.exe", "payload.exe", "setup.exe"});
}

TEST_F(SfxpackTest, UsageAndExitCodes)
{
    struct Case {
        const char *arguments;
        int status;
        const char *words;   // in standard output for help, standard error otherwise
    } cases[] = {
        {"--help", 0, "usage: sfxpack build"},
        {"build --help", 0, "--stub LAUNCHER"},
        {"verify --help", 0, "Exit code 0 only"},
        {"info --help", 0, "stored and computed checksums"},
        {"extract --help", 0, "-o PAYLOAD"},
        {"", 2, "usage:"},
        {"pack x", 2, "unknown command 'pack'"},
        {"build --stub stub.exe --payload payload.exe", 2, "usage: sfxpack build"},
        {"build --stub stub.exe --payload payload.exe -o", 2, "needs a value"},
        {"verify", 2, "usage: sfxpack verify"},
        {"verify a.exe b.exe", 2, "one package only"},
        {"verify --bogus a.exe", 2, "unknown option"},
        {"verify --read-size 300 a.exe", 2, "multiple of 256"},
        {"extract a.exe", 2, "usage: sfxpack extract"},
        {"info a.exe -o b.exe", 2, "usage: sfxpack info"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments);
        Outcome run = Sfxpack(c.arguments);
        EXPECT_EQ(run.status, c.status);
        const std::string &text = c.status == 0 ? run.out : run.err;
        EXPECT_NE(text.find(c.words), std::string::npos) << run.out << run.err;
    }
}

}  // namespace
