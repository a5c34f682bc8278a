// The package builder, run as the program it is (it lies beside this test binary):
// build, verify, info, extract, its refusals and its exit codes.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "container/container.h"
#include "common/common.h"
#include "platform/sink_capture.h"
#include "tests/unit/support.h"

namespace fs = std::filesystem;

namespace {

using namespace support;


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
        root = MakeTempFolder("sfxpack_test");
        program = fs::read_symlink("/proc/self/exe").parent_path() / "sfxpack";
        ASSERT_TRUE(fs::exists(program)) << program;
        WriteFile(root / "stub.exe", AsProgram(Pattern(3000, 1)));
        WriteFile(root / "payload.exe", Pattern(70000 + 214, 2));
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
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

// A PE32 image as a stub: e_lfanew 0x80; the certificate-table entry (data directory 4)
// at 0x80 + 24 + 128 holds `certificateAt` and `certificateSize`.
Bytes PeStub(size_t size, unsigned certificateAt = 0, unsigned certificateSize = 0)
{
    Bytes bytes = Pattern(size, 6);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    WriteLittleEndian32(&bytes[0x3C], 0x80);
    memcpy(&bytes[0x80], "PE\0\0", 4);
    bytes[0x80 + 24] = 0x0B;
    bytes[0x80 + 25] = 0x01;
    WriteLittleEndian32(&bytes[0x80 + 88], 0);
    WriteLittleEndian32(&bytes[0x80 + 152], certificateAt);
    WriteLittleEndian32(&bytes[0x80 + 156], certificateSize);
    return bytes;
}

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
    EXPECT_EQ(ExtractPayload((root / "in-process.exe").c_str(), (root / "setup.exe").c_str(), nullptr), 1);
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

// info names the processor path the reader took here; --plain takes the plain one and
// changes nothing else, for a sound package and for a damaged one.
TEST_F(SfxpackTest, PlainPathGivesTheSameFigures)
{
    ASSERT_EQ(Build("stub.exe", "payload.exe", "setup.exe").status, 0);
    Bytes damaged = ReadFile(root / "setup.exe");
    damaged[damaged.size() - 1000] ^= 1;
    WriteFile(root / "damaged.exe", damaged);

    unsigned paths = DetectProcessorPaths();
    std::string best = paths & CPU_PATH_SSE2 ? "sse2" : paths & CPU_PATH_MMX ? "mmx" : "";
    if (paths & CPU_PATH_PCLMUL)
        best += best.empty() ? "pclmul" : "+pclmul";
    if (paths & CPU_PATH_VPCLMUL)
        best += "+vpclmul";
    if (best.empty())
        best = "plain";
    const std::string kRow = "processor path    ";
    for (const char *package : {"setup.exe", "damaged.exe"}) {
        SCOPED_TRACE(package);
        Outcome info = Sfxpack(std::string("info ") + package);
        Outcome plain = Sfxpack(std::string("info --plain ") + package);
        EXPECT_NE(info.out.find(kRow + best + "\n"), std::string::npos) << info.out;
        size_t at = plain.out.find(kRow + "plain\n");
        ASSERT_NE(at, std::string::npos) << plain.out;
        EXPECT_EQ(info.status, plain.status);
        std::string rest = plain.out;
        rest.replace(at + kRow.size(), 5, best);
        EXPECT_EQ(info.out, rest);
        Outcome verified = Sfxpack(std::string("verify ") + package);
        Outcome verifiedPlain = Sfxpack(std::string("verify --plain ") + package);
        EXPECT_EQ(verified.status, package == std::string("setup.exe") ? 0 : 1);
        EXPECT_EQ(verifiedPlain.status, verified.status);
        EXPECT_EQ(verifiedPlain.out, verified.out);
    }
    EXPECT_EQ(Sfxpack("extract --plain setup.exe -o out.exe").status, 0);
    EXPECT_TRUE(ReadFile(root / "out.exe") == ReadFile(root / "payload.exe"));
}

TEST_F(SfxpackTest, StubOfWholeBlocksAndEmptyPayload)
{
    WriteFile(root / "stub.exe", AsProgram(Pattern(4096, 3)));
    WriteFile(root / "empty.exe", Bytes());
    ASSERT_EQ(Build("stub.exe", "empty.exe", "setup.exe").status, 0);
    EXPECT_EQ(fs::file_size(root / "setup.exe"), 4096u + 256);
    EXPECT_EQ(Sfxpack("verify setup.exe").status, 0);
    EXPECT_EQ(Sfxpack("extract setup.exe -o out.exe").status, 0);
    EXPECT_EQ(fs::file_size(root / "out.exe"), 0u);
}

TEST_F(SfxpackTest, SeparatorTextOffTheBlockBoundaryIsNoSeparator)
{
    Bytes stub = AsProgram(Pattern(1024, 4));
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

// Bytes past the stored length of an unsigned package: the launcher never reads them, so
// info shows them and the package stays sound, but verify passes only a package with
// none, in words and in JSON alike.
TEST_F(SfxpackTest, BytesAfterTheStoredLengthAreShownAndFailVerify)
{
    ASSERT_EQ(Build("stub.exe", "payload.exe", "setup.exe").status, 0);
    const Bytes built = ReadFile(root / "setup.exe");
    const std::string stored = std::to_string(built.size());
    for (size_t appended : {0, 1, 777, 4096}) {
        SCOPED_TRACE(appended);
        Bytes file = built;
        file.resize(built.size() + appended, 'x');
        WriteFile(root / "setup.exe", file);
        Outcome info = Sfxpack("info setup.exe");
        EXPECT_EQ(info.status, 0);
        EXPECT_NE(info.out.find("bytes past it     " + std::to_string(appended) + "\n"), std::string::npos) << info.out;
        Outcome verified = Sfxpack("verify setup.exe");
        Outcome json = Sfxpack("verify --json setup.exe");
        EXPECT_EQ(verified.status, appended ? 1 : 0) << verified.out;
        EXPECT_EQ(json.status, verified.status) << json.out;
        EXPECT_EQ(verified.out.find("sound package") == std::string::npos, appended != 0) << verified.out;
        std::string past = std::to_string(appended) + " bytes past the stored length " + stored;
        EXPECT_EQ(verified.out.find(past) != std::string::npos, appended != 0) << verified.out;
        EXPECT_EQ(json.err.find(past) != std::string::npos, appended != 0) << json.err;
        EXPECT_NE(json.out.find(std::string("\"sound\":true")), std::string::npos) << json.out;
        EXPECT_NE(json.out.find(std::string("\"nothingElsePastTheSignature\":") + (appended ? "false" : "true")),
                  std::string::npos) << json.out;
        EXPECT_NE(json.out.find("\"exitCode\":" + std::to_string(verified.status) + "}"), std::string::npos)
            << json.out;
    }
}

// A package signed the way the signing tools do it: CheckSum and the certificate-table
// entry set in the image, the file padded with zeros to a multiple of 8, the table after
// it, made of entries whose headers hold (length, revision 2.0, PKCS#7 signed data).
// verify accepts exactly that past the stored length and names anything else: the CRC
// leaves the table out, so junk pointed at by the entry is no signature.
TEST_F(SfxpackTest, SignedPackageAndWhatLiesPastItsLength)
{
    WriteFile(root / "stub.exe", PeStub(3000));
    ASSERT_EQ(Build("stub.exe", "payload.exe", "setup.exe").status, 0);
    const Bytes built = ReadFile(root / "setup.exe");
    const unsigned stored = (unsigned)built.size();             // 73542: 2 bytes to align
    const unsigned aligned = (stored + 7) / 8 * 8;
    struct Case {
        const char *name;
        unsigned at;         // certificate table's offset as the header says
        unsigned size;       // and its length
        size_t fileSize;     // the file cut or grown to this
        unsigned char gap;   // what fills the alignment
        int status;
        const char *words;
        // The table's first entry header: its length (0: the table's), revision, type;
        // none at all: the table is the junk that fills the file.
        unsigned length = 0;
        unsigned revision = 0x0200;
        unsigned type = 2;
        bool header = true;
    } cases[] = {
        {"signed", aligned, 1488, aligned + 1488, 0, 0, "signed: certificate table at 73544, 1488 bytes"},
        {"bytes after the table", aligned, 1488, aligned + 1488 + 40, 0, 1,
         "40 bytes after the certificate table, from offset 75032"},
        {"alignment not zero", aligned, 1488, aligned + 1488, 0x55, 1, "not its alignment padding"},
        {"table far past the length", aligned + 64, 1488, aligned + 64 + 1488, 0, 1,
         "not its alignment padding"},
        {"table inside the package", stored - 256, 256, stored, 0, 1, "lies inside the package"},
        {"table past the end", aligned, 4096, aligned + 1488, 0, 1, "past the end of the file"},
        {"junk where the table should be", aligned, 4033, aligned + 4033, 0, 1, "is no certificate table",
         0, 0, 0, false},
        {"an unknown revision", aligned, 1488, aligned + 1488, 0, 1, "of an unknown revision", 0, 0x0300},
        {"an unknown certificate type", aligned, 1488, aligned + 1488, 0, 1, "unknown certificate type", 0,
         0x0200, 9},
        {"an entry longer than the table", aligned, 1488, aligned + 1488, 0, 1, "length does not fit", 1489},
        {"an entry shorter than its header", aligned, 1488, aligned + 1488, 0, 1, "length does not fit", 4},
        {"junk after a sound entry", aligned, 1488, aligned + 1488, 0, 1, "length does not fit", 1000},
        {"an entry without its last padding", aligned, 1485, aligned + 1485, 0, 0, "signed: certificate table"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = built;
        WriteLittleEndian32(&file[0x80 + 88], 0x0001C0DE);
        WriteLittleEndian32(&file[0x80 + 152], c.at);
        WriteLittleEndian32(&file[0x80 + 156], c.size);
        file.resize(c.fileSize, 0x3C);
        for (size_t i = stored; i < aligned && i < file.size(); ++i)
            file[i] = c.gap;
        if (c.header && c.at >= stored && c.at + 8 <= file.size()) {
            WriteLittleEndian32(&file[c.at], c.length ? c.length : c.size);
            file[c.at + 4] = (unsigned char)c.revision;
            file[c.at + 5] = (unsigned char)(c.revision >> 8);
            file[c.at + 6] = (unsigned char)c.type;
            file[c.at + 7] = (unsigned char)(c.type >> 8);
        }
        WriteFile(root / "signed.exe", file);
        Outcome verified = Sfxpack("verify signed.exe");
        EXPECT_EQ(verified.status, c.status) << verified.out << verified.err;
        EXPECT_NE(verified.out.find(c.words), std::string::npos) << verified.out;
        Outcome info = Sfxpack("info signed.exe");
        EXPECT_EQ(info.status, 0) << info.out;
        EXPECT_NE(info.out.find("certificate table at " + std::to_string(c.at) + " "),
                  std::string::npos) << info.out;
        EXPECT_NE(info.out.find("integrity record  version 1, CRC-32 stored"), std::string::npos)
            << info.out;
    }
    // Without its record the signed package is what it always was: a changed image.
    Bytes file = built;
    memset(&file[3072 + 28], 0, 16);
    WriteLittleEndian32(&file[0x80 + 88], 0x0001C0DE);
    WriteFile(root / "signed.exe", file);
    Outcome verified = Sfxpack("verify signed.exe");
    EXPECT_EQ(verified.status, 1);
    EXPECT_NE(verified.out.find("launcher would show ER2305"), std::string::npos) << verified.out;
    Outcome info = Sfxpack("info signed.exe");
    EXPECT_NE(info.out.find("integrity record  none"), std::string::npos) << info.out;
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
    WriteFile(root / "signed.exe", PeStub(3000, 3072, 1200));
    struct Case {
        const char *name;
        const char *stub;
        const char *payload;
        const char *output;
        const char *words;
    } cases[] = {
        {"stub that is a package", "packaged.exe", "payload.exe", "setup.exe", "separator block"},
        {"stub that is signed", "signed.exe", "payload.exe", "setup.exe", "already signed"},
        {"stub that is no program", "payload.exe", "payload.exe", "setup.exe", "no PE image"},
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
                    "big.exe", "signed.exe", "setup.exe"});
    }
}

// The identity options refused as input, not as a usage error: exit code 1, one line that
// names the option (and its file or key), no synopsis, nothing written, the stub not read
// (it is no image here). A usage error anywhere on the line is told first.
TEST_F(SfxpackTest, IdentityRefusalsExitOneNamingTheOption)
{
    WriteFile(root / "not.ico", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0});
    const std::string tooLong(1025, 'x');
    struct Case {
        std::string options;
        int status;
        std::string words;
    } cases[] = {
        {"--icon not.ico", 1, "--icon 'not.ico': not an icon file"},
        {"--icon absent.ico", 1, "--icon 'absent.ico': cannot read it"},
        {"--icon folder", 1, "--icon 'folder': cannot read it: not a regular file"},
        {"--icon not.ico --icon not.ico", 1, "--icon is given twice"},
        {"--execution-level asInvoker --execution-level requireAdministrator", 1,
         "--execution-level is given twice"},
        {"--notice one --version-info ProductName=x --notice two", 1, "--notice is given twice"},
        {"--version-info ProductName=a --version-info ProductName=b", 1,
         "--version-info 'ProductName' is given twice"},
        {"--version-info Comments=" + tooLong, 1, "--version-info 'Comments': the value is longer than 1024"},
        {"--version-info Colour=red", 1, "--version-info 'Colour': unknown key"},
        {"--version-info FileVersion=1.2.3.4.5", 1, "'1.2.3.4.5' is not 1 to 4 numbers"},
        {"--execution-level admin", 1, "--execution-level 'admin' is none of"},
        {"--notice " + std::string(41, 'x'), 1, "--notice '" + std::string(41, 'x') + "' is too long"},
        {"--icon not.ico --bogus", 2, "unknown option '--bogus'"},
        {"--notice a --notice b --payload", 2, "option --payload needs a value"},
    };
    fs::create_directory(root / "folder");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options.substr(0, 80));
        Outcome run = Sfxpack("build --stub payload.exe --payload payload.exe -o setup.exe " + c.options);
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.err.find(c.words), std::string::npos) << run.err;
        if (c.status == 1) {
            EXPECT_TRUE(OneLine(run.err)) << run.err;
            EXPECT_EQ(run.err.find("usage:"), std::string::npos) << run.err;
        }
        ExpectOnly({"stub.exe", "payload.exe", "not.ico", "folder"});
    }
}

// A file, a folder or a link already named like the file the output is written under
// before it takes its place: the build and the extraction go on under another name, and
// whatever had that name (an input among them) stays as it was.
TEST_F(SfxpackTest, NameOfThePartialOutputAlreadyTaken)
{
    ASSERT_EQ(Build("stub.exe", "payload.exe", "package.exe").status, 0);
    const Bytes package = ReadFile(root / "package.exe");
    const Bytes payload = ReadFile(root / "payload.exe");
    const Bytes stub = ReadFile(root / "stub.exe");
    WriteFile(root / "victim.txt", Bytes{'v', 'i', 'c', 't', 'i', 'm'});
    struct Case {
        const char *name;
        const char *arguments;
        const char *taken;      // named like the partial output
        const char *takenBy;    // an input of that name: "stub", "payload", "package";
                                // "link" to victim.txt, "dangling" link to nowhere.txt
        const char *output;
    } cases[] = {
        {"payload named like it", "build --stub stub.exe --payload setup.exe.sfxpack-partial -o setup.exe",
         "setup.exe.sfxpack-partial", "payload", "setup.exe"},
        {"stub named like it", "build --stub setup.exe.sfxpack-partial --payload payload.exe -o setup.exe",
         "setup.exe.sfxpack-partial", "stub", "setup.exe"},
        {"link to another file", "build --stub stub.exe --payload payload.exe -o setup.exe",
         "setup.exe.sfxpack-partial", "link", "setup.exe"},
        {"link to nothing yet", "build --stub stub.exe --payload payload.exe -o setup.exe",
         "setup.exe.sfxpack-partial", "dangling", "setup.exe"},
        {"package named like it", "extract out.exe.sfxpack-partial -o out.exe",
         "out.exe.sfxpack-partial", "package", "out.exe"},
        {"link, extracting", "extract package.exe -o out.exe", "out.exe.sfxpack-partial", "link",
         "out.exe"},
        {"link to nothing yet, extracting", "extract package.exe -o out.exe",
         "out.exe.sfxpack-partial", "dangling", "out.exe"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string by = c.takenBy;
        fs::path taken = root / c.taken;
        if (by == "link")
            fs::create_symlink("victim.txt", taken);
        else if (by == "dangling")
            fs::create_symlink("nowhere.txt", taken);
        else
            WriteFile(taken, by == "stub" ? stub : by == "payload" ? payload : package);
        Bytes takenBefore = fs::is_symlink(taken) ? Bytes() : ReadFile(taken);

        Outcome run = Sfxpack(c.arguments);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        if (fs::is_symlink(taken)) {
            EXPECT_EQ(ReadText(root / "victim.txt"), "victim");
            EXPECT_FALSE(fs::exists(root / "nowhere.txt"));
        } else {
            EXPECT_TRUE(ReadFile(taken) == takenBefore);
        }
        Bytes output = ReadFile(root / c.output);
        if (std::string(c.arguments).rfind("build", 0) == 0) {
            EXPECT_EQ(Sfxpack(std::string("verify ") + c.output).status, 0);
            EXPECT_TRUE(output.size() > payload.size() &&
                        std::equal(payload.begin(), payload.end(), output.end() - (long)payload.size()));
        } else {
            EXPECT_TRUE(output == payload);
        }
        ExpectOnly({"stub.exe", "payload.exe", "package.exe", "victim.txt", c.taken, c.output});
        fs::remove(taken);
        fs::remove(root / c.output);
    }
}

// An output that is not a regular file (a device, a pipe, a link to a device) is refused
// and left as it is, by the build and the extraction alike.
TEST_F(SfxpackTest, OutputThatIsNoRegularFileIsRefused)
{
    ASSERT_EQ(Build("stub.exe", "payload.exe", "package.exe").status, 0);
    ASSERT_EQ(mkfifo((root / "pipe").c_str(), 0600), 0);
    fs::create_symlink("/dev/null", root / "null-link");
    std::vector<std::string> names = {"stub.exe", "payload.exe", "package.exe", "pipe", "null-link"};
    bool device = mknod((root / "device").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    if (device)
        names.push_back("device");
    else
        std::printf("note: no character device of our own (mknod: %s); /dev/null through a link only\n",
                    strerror(errno));
    for (const char *output : {"pipe", "null-link", "device"}) {
        if (!device && !strcmp(output, "device"))
            continue;
        for (const std::string &command :
             {"build --stub stub.exe --payload payload.exe -o " + std::string(output),
              "extract package.exe -o " + std::string(output)}) {
            SCOPED_TRACE(command);
            Outcome run = Sfxpack(command, "timeout 20");
            EXPECT_EQ(run.status, 1);
            EXPECT_TRUE(OneLine(run.err)) << run.err;
            EXPECT_NE(run.err.find("not a regular file"), std::string::npos) << run.err;
            struct stat info;
            ASSERT_EQ(stat((root / output).c_str(), &info), 0);
            EXPECT_TRUE(strcmp(output, "pipe") ? S_ISCHR(info.st_mode) : S_ISFIFO(info.st_mode));
            ExpectOnly(names);
        }
    }
}

// verify, info and extract take a regular file only: a device or a pipe would never end.
TEST_F(SfxpackTest, PackageThatIsNoRegularFileIsRefused)
{
    ASSERT_EQ(mkfifo((root / "pipe").c_str(), 0600), 0);
    for (const char *package : {"/dev/zero", "pipe"}) {
        for (const std::string &command : {std::string("verify"), std::string("info"),
                                           std::string("extract")}) {
            std::string arguments = command + " " + package + (command == "extract" ? " -o out.exe" : "");
            SCOPED_TRACE(arguments);
            // The time limit only keeps a hanging program from hanging the test.
            Outcome run = Sfxpack(arguments, "timeout 20");
            EXPECT_EQ(run.status, 1);
            EXPECT_NE(run.err.find("not a regular file"), std::string::npos) << run.err;
            ExpectOnly({"stub.exe", "payload.exe", "pipe"});
        }
    }
}

// SIGINT or SIGTERM during a build removes the file written so far. The payload is a pipe
// that the test keeps open, so the build waits for more at a point the test can see.
TEST_F(SfxpackTest, InterruptedBuildLeavesNothing)
{
    for (int signalNumber : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signalNumber));
        fs::path pipe = root / "payload.fifo";
        ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
        pid_t child = StartQuietly(root, program, {"sfxpack", "build", "--stub", "stub.exe", "--payload",
                                                   "payload.fifo", "-o", "setup.exe"});
        ASSERT_GE(child, 0);
        auto deadline = std::chrono::steady_clock::now();
        auto poll = [&]() {
            struct timespec pause = {0, 5 * 1000 * 1000};
            nanosleep(&pause, 0);
            return std::chrono::steady_clock::now() < deadline;
        };
        // Open the pipe's writing end once the build has opened its reading end.
        deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int writer = -1;
        while ((writer = open(pipe.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && errno == ENXIO && poll()) {
        }
        ASSERT_GE(writer, 0) << strerror(errno);
        fcntl(writer, F_SETFL, 0);
        signal(SIGPIPE, SIG_IGN);   // a build that refused the pipe fails the write, not the test
        Bytes start = Pattern(100000, 5);
        ASSERT_EQ(write(writer, start.data(), start.size()), (ssize_t)start.size());
        fs::path partial = root / "setup.exe.sfxpack-partial";
        std::error_code error;
        deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while ((!fs::exists(partial) || fs::file_size(partial, error) < 32768) && poll()) {
        }
        EXPECT_GE(fs::file_size(partial, error), 32768u) << "no partial package grew";
        kill(child, signalNumber);
        deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int status = 0;
        pid_t ended = 0;
        while ((ended = waitpid(child, &status, WNOHANG)) == 0 && poll()) {
        }
        close(writer);
        if (ended == 0) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            FAIL() << "the build did not end";
        }
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << status;
        fs::remove(pipe);
        ExpectOnly({"stub.exe", "payload.exe"});
    }
}

// Progress when standard error is no terminal: a plain line every few seconds on long
// work, saying the stage, bytes and rate, and a last one when it is done. The payload
// comes slowly through a pipe, so the copy lasts until the test has seen a line.
TEST_F(SfxpackTest, ProgressIsPlainLinesWhenNotOnATerminal)
{
    fs::path pipe = root / "payload.fifo";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (chdir(root.c_str()) == 0) {
            int log = open("progress.err", O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(log, 2);
            execl(program.c_str(), "sfxpack", "build", "--stub", "stub.exe", "--payload", "payload.fifo", "-o",
                  "setup.exe", (char *)0);
        }
        _exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto poll = [&]() {
        struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, 0);
        return std::chrono::steady_clock::now() < deadline;
    };
    int writer = -1;
    while ((writer = open(pipe.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && errno == ENXIO && poll()) {
    }
    ASSERT_GE(writer, 0) << strerror(errno);
    fcntl(writer, F_SETFL, 0);
    signal(SIGPIPE, SIG_IGN);
    Bytes chunk = Pattern(65536, 8);
    size_t sent = 0;
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ReadText(root / "progress.err").find("sfxpack: copying: ") == std::string::npos && poll()) {
        ASSERT_EQ(write(writer, chunk.data(), chunk.size()), (ssize_t)chunk.size());
        sent += chunk.size();
    }
    close(writer);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string err = ReadText(root / "progress.err");
    EXPECT_NE(err.find("sfxpack: copying: "), std::string::npos) << err;
    EXPECT_NE(err.find("/s"), std::string::npos) << err;              // a rate
    EXPECT_NE(err.find("sfxpack: copying: done in "), std::string::npos) << err;
    EXPECT_EQ(err.find('\r'), std::string::npos) << err;              // no bar redrawn in place
    EXPECT_EQ(fs::file_size(root / "setup.exe"), 3072 + 256 + sent);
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
        {"--version", 0, "sfxpack 1."},
        {"info a.exe -o b.exe", 2, "info takes no option -o"},
        {"verify --dir somefolder --codepage 932 a.exe", 2, "verify takes no option --dir"},
        {"list --read-size 512 --plain a.exe", 2, "list takes no option --read-size"},
        {"build --stub stub.exe -o x.exe", 2, "build needs one of the options --payload PAYLOAD and --dir"},
        {"build --payload payload.exe -o x.exe", 2, "build needs the option --stub"},
        {"build --stub stub.exe --payload payload.exe", 2, "build needs the option -o"},
        {"extract a.exe", 2, "extract needs the option -o"},
        {"list", 2, "list needs a PACKAGE"},
        {"verify --read-size 2M --read-size 1G a.exe", 2, "multiple of 256 up to 64 MiB, not '1G'"},
        // Sizes whose suffix would carry them past 64 bits: refused, not wrapped to 1 KiB.
        {"verify --read-size 72057594037927937K a.exe", 2, "--read-size wants a multiple of 256 up to 64 MiB, "
                                                           "not '72057594037927937K'"},
        {"build --stub stub.exe --payload payload.exe -o x.exe --dict-size 17179869185G", 2,
         "option --dict-size needs a number of bytes from 4096 to 1536M, not '17179869185G'"},
        {"build --stub stub.exe --payload payload.exe -o x.exe --block-size 18014398509481985K", 2,
         "option --block-size needs a number of bytes from 4096 to 4294967295, not '18014398509481985K'"},
        {"build --stub stub.exe --payload payload.exe -o x.exe --block-size 4G", 2,
         "option --block-size needs a number of bytes from 4096 to 4294967295, not '4G'"},
        // --json belongs to the commands that only look.
        {"extract --json a.exe -o b.exe", 2, "extract takes no option --json"},
        {"build --json --stub stub.exe --payload payload.exe -o x.exe", 2, "build takes no option --json"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments);
        Outcome run = Sfxpack(c.arguments);
        EXPECT_EQ(run.status, c.status);
        const std::string &text = c.status == 0 ? run.out : run.err;
        EXPECT_NE(text.find(c.words), std::string::npos) << run.out << run.err;
    }
    EXPECT_FALSE(fs::exists(root / "x.exe"));   // no usage error builds anything
    /* A usage error names what is wrong and shows the synopsis, not the whole help. */
    Outcome missing = Sfxpack("build --stub stub.exe -o x.exe");
    EXPECT_EQ(missing.err.find("Writes LAUNCHER"), std::string::npos) << missing.err;
}

}  // namespace
