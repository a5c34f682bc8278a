// The package builder's folder side, run as the program it is: build --dir, list, info
// and extract, the same bytes for the same folder, and each refusal naming the file and
// leaving nothing behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <time.h>

#include <chrono>

#include "tests/unit/handmade_archive.h"
#include "tests/unit/support.h"

namespace fs = std::filesystem;

namespace {

using namespace support;

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

const char kJapanese[] = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.txt"; /* 日本語.txt in UTF-8 */
/* 表 and ソ: in code page 932 their second bytes are 0x5C, a backslash on its own. */
const char kTrailBackslash[] = "\xe8\xa1\xa8\xe3\x82\xbd";

class FolderPack : public ::testing::Test {
protected:
    fs::path root, program, folder;

    void SetUp() override
    {
        root = MakeTempFolder("folderpack_test");
        program = fs::read_symlink("/proc/self/exe").parent_path() / "sfxpack";
        WriteFile(root / "stub.exe", AsProgram(ShiftedPattern(3000, 1)));
        WriteFile(root / "extractor.exe", AsProgram(ShiftedPattern(1000, 2)));
        folder = root / "app";
        /* A program: the x86 filter is used when the folder holds one. */
        Bytes setup = ShiftedPattern(40000, 3);
        setup[0] = 'M';
        setup[1] = 'Z';
        WriteFile(folder / "Setup.exe", setup);
        WriteFile(folder / "docs" / "readme.txt", Bytes(3000, 'r'));
        WriteFile(folder / "docs" / "deep" / "more.bin", ShiftedPattern(5000, 4));
        fs::create_directories(folder / "empty");
        WriteFile(folder / "locked.txt", Bytes(7, 'l'));
        fs::permissions(folder / "locked.txt", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    }
    void TearDown() override
    {
        for (auto &entry : fs::recursive_directory_iterator(root))
            if (!entry.is_symlink())
                fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
        fs::remove_all(root);
    }
    Outcome Sfxpack(const std::string &arguments, const std::string &environment = "")
    {
        std::string command = "cd '" + root.string() + "' && " + environment + " '" + program.string() + "' " + arguments +
                              " >sfxpack.out 2>sfxpack.err";
        int status = system(command.c_str());
        Outcome run;
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        Bytes out = ReadFile(root / "sfxpack.out"), err = ReadFile(root / "sfxpack.err");
        run.out.assign(out.begin(), out.end());
        run.err.assign(err.begin(), err.end());
        fs::remove(root / "sfxpack.out");
        fs::remove(root / "sfxpack.err");
        return run;
    }
    Outcome BuildDir(const std::string &output, const std::string &extra = "")
    {
        return Sfxpack("build --stub stub.exe --extractor extractor.exe --dir app -o " + output + " " + extra);
    }
    std::vector<std::string> Names(const fs::path &where)
    {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(where))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(FolderPack, BuildListInfoExtractRoundTrip)
{
    WriteFile(folder / "docs" / kJapanese, Bytes(50, 'j'));
    WriteFile(folder / kTrailBackslash / (std::string(kTrailBackslash) + ".txt"), Bytes(20, 't'));
    Outcome build = BuildDir("setup.exe", "--codepage 932 --dict-size 65536");
    ASSERT_EQ(build.status, 0) << build.err;

    Outcome list = Sfxpack("list setup.exe");
    ASSERT_EQ(list.status, 0) << list.err;
    /* Folders first, the installer and its INI file (added empty) last. */
    size_t emptyAt = list.out.find("empty\\"), readmeAt = list.out.find("docs\\readme.txt");
    size_t setupAt = list.out.find("Setup.exe"), iniAt = list.out.find("Setup.ini");
    EXPECT_TRUE(emptyAt < readmeAt && readmeAt < setupAt && setupAt < iniAt) << list.out;
    EXPECT_NE(list.out.find(std::string("docs\\") + kJapanese), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("locked.txt (read-only)"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("x86+LZMA:64 KiB"), std::string::npos) << list.out;

    Outcome info = Sfxpack("info setup.exe");
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("dictionary        65536"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("extractor memory"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("name code page    932"), std::string::npos) << info.out;

    Outcome extract = Sfxpack("extract setup.exe -o unpacked");
    ASSERT_EQ(extract.status, 0) << extract.err;
    fs::path out = root / "unpacked";
    for (auto &entry : fs::recursive_directory_iterator(folder)) {
        fs::path relative = fs::relative(entry.path(), folder);
        ASSERT_TRUE(fs::exists(out / relative)) << relative;
        if (entry.is_directory())
            continue;
        EXPECT_TRUE(ReadFile(entry.path()) == ReadFile(out / relative)) << relative;
        struct stat original, copy;
        stat(entry.path().c_str(), &original);
        stat((out / relative).c_str(), &copy);
        EXPECT_EQ(original.st_mtim.tv_sec, copy.st_mtim.tv_sec) << relative;
        EXPECT_EQ(original.st_mode & S_IWUSR, copy.st_mode & S_IWUSR) << relative;
    }
    EXPECT_TRUE(fs::is_empty(out / "empty"));
    EXPECT_EQ(fs::file_size(out / "Setup.ini"), 0u);
    /* The launcher writes into Setup.ini: it never arrives read-only. */
    fs::permissions(folder / "Setup.exe", fs::perms::owner_write, fs::perm_options::remove);
    ASSERT_EQ(BuildDir("second.exe", "--codepage 932").status, 0);
    Outcome second = Sfxpack("list second.exe");
    EXPECT_EQ(second.out.find("Setup.exe (read-only)"), std::string::npos) << second.out;
    EXPECT_EQ(Names(root), (std::vector<std::string>{"app", "extractor.exe", "second.exe", "setup.exe", "stub.exe",
                                                     "unpacked"}));
}

/* --progress sets the archive's progress flag, read back from the package; without it the
 * flag is clear. */
TEST_F(FolderPack, ProgressFlagReachesTheArchive)
{
    for (bool progress : {false, true}) {
        ASSERT_EQ(BuildDir("setup.exe", progress ? "--progress" : "").status, 0);
        ArchiveHeader header;
        unsigned long long offset = 0;
        ASSERT_EQ(FindArchive((root / "setup.exe").c_str(), &header, &offset), ARCHIVE_HEADER_SOUND);
        EXPECT_EQ(header.flags, progress ? (unsigned)ARCHIVE_FLAG_PROGRESS : 0u) << progress;
        fs::remove(root / "setup.exe");
    }
}

/* The archive's header and table are written last, over zeros streamed into the package
 * before them: wherever they lie when that happens (still buffered, already on file, or
 * across the two), the package's sums and the archive come out sound. */
TEST_F(FolderPack, HeaderAndTableWrittenLastWhereverTheyLie)
{
    struct Row {
        const char *what;
        unsigned noise;        /* bytes of content that does not pack */
        unsigned files;        /* more small files, each adding to the table */
    } rows[] = {
        {"all still buffered", 0, 0},
        {"all on file", 300000, 0},
        {"table across the buffer's end", 0, 3000},
    };
    for (const Row &row : rows) {
        fs::remove_all(folder / "more");
        if (row.noise)
            WriteFile(folder / "more" / "noise.bin", ShiftedPattern(row.noise, 9));
        for (unsigned i = 0; i < row.files; ++i)
            WriteFile(folder / "more" / ("file-number-" + std::to_string(i) + ".txt"), Bytes(1, (unsigned char)i));
        Outcome build = BuildDir("setup.exe");
        ASSERT_EQ(build.status, 0) << row.what << ": " << build.err;
        Outcome verify = Sfxpack("verify setup.exe");
        EXPECT_EQ(verify.status, 0) << row.what << ": " << verify.out;
        Outcome extract = Sfxpack("extract setup.exe -o unpacked");
        ASSERT_EQ(extract.status, 0) << row.what << ": " << extract.err;
        for (auto &entry : fs::recursive_directory_iterator(folder)) {
            if (entry.is_regular_file()) {
                EXPECT_TRUE(ReadFile(entry.path()) == ReadFile(root / "unpacked" / fs::relative(entry.path(), folder)))
                    << row.what << ": " << entry.path();
            }
        }
        for (auto &entry : fs::recursive_directory_iterator(root / "unpacked"))
            fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
        fs::remove_all(root / "unpacked");
        fs::remove(root / "setup.exe");
    }
}

/* Files of a kind, alike in nothing else, lie together in the stream: by extension (case
 * folded), then base name (case folded), then the whole name; folders first, Setup.exe and
 * Setup.ini last. */
TEST_F(FolderPack, FilesOfAKindLieTogether)
{
    for (const char *name : {"b/a.DLL", "a/c.dll", "a/b.txt", "z.txt", "noext", "c/a.dll", "A.exe"})
        WriteFile(folder / name, Bytes(10, 'x'));
    ASSERT_EQ(BuildDir("setup.exe").status, 0);
    Outcome list = Sfxpack("list setup.exe");
    ASSERT_EQ(list.status, 0) << list.err;
    const char *const order[] = {"empty\\",  "noext",      "docs\\deep\\more.bin",
                                 "b\\a.DLL", "c\\a.dll", "a\\c.dll", "A.exe",
                                 "a\\b.txt", "locked.txt", "docs\\readme.txt", "z.txt",
                                 "Setup.exe", "Setup.ini"};
    size_t last = 0;
    for (const char *name : order) {
        size_t at = list.out.find(std::string(" ") + name);
        ASSERT_NE(at, std::string::npos) << name << " missing:\n" << list.out;
        EXPECT_GT(at, last) << name << " out of order:\n" << list.out;
        last = at;
    }
}

/* A near copy of a file, named to sort far from it, follows it in the stream and is packed
 * as a copy, though the file between them by name fills the window; files alike in nothing
 * keep their order by kind. */
TEST_F(FolderPack, NearCopiesLieSideBySideWhateverTheirNames)
{
    Bytes original = Pattern(100000, 11), copy = original;
    for (size_t at : {100, 40000, 90000})
        copy[at] ^= 0x55;
    WriteFile(folder / "a.bin", original);
    WriteFile(folder / "m.bin", Pattern(40000, 12));
    WriteFile(folder / "z.bin", copy);
    /* Setup.exe is a program, yet the block of near copies goes without the x86 filter,
     * whose addresses would differ between the two. */
    ASSERT_EQ(BuildDir("setup.exe", "--dict-size 128K").status, 0);
    Outcome list = Sfxpack("list setup.exe");
    ASSERT_EQ(list.status, 0) << list.err;
    size_t a = list.out.find(" a.bin"), z = list.out.find(" z.bin"), m = list.out.find(" m.bin");
    ASSERT_TRUE(a != std::string::npos && z != std::string::npos && m != std::string::npos) << list.out;
    EXPECT_LT(a, z) << list.out;
    EXPECT_LT(z, m) << list.out;
    /* a.bin and m.bin are noise: the stream holds them whole, and z.bin as a copy. */
    unsigned long long total = 0, packed = 0;
    size_t summary = list.out.find(" entries, ");
    ASSERT_NE(summary, std::string::npos) << list.out;
    ASSERT_EQ(sscanf(list.out.c_str() + summary, " entries, %llu bytes in %llu packed", &total, &packed), 2) << list.out;
    EXPECT_LT(packed, total - copy.size() * 9 / 10) << list.out;
    /* The files come back as they were, wherever they lay. */
    ASSERT_EQ(Sfxpack("extract setup.exe -o unpacked").status, 0);
    EXPECT_TRUE(ReadFile(root / "unpacked" / "z.bin") == copy);
    EXPECT_TRUE(ReadFile(root / "unpacked" / "a.bin") == original);
}

/* The chain is mended where its first choice left a better one: from a.bin, d.bin is the
 * likest (they share B3), and from d.bin c.bin (B3 again), which leaves b.bin last, alike
 * to c.bin in nothing. Taking c.bin first and d.bin second keeps every link, and adds
 * d.bin's to b.bin (B1). */
TEST_F(FolderPack, ChainIsMendedBeyondEachFilesLikestNext)
{
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes &part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    Bytes b0 = Pattern(120000, 30), b1 = Pattern(80000, 31), b3 = Pattern(120000, 33), b4 = Pattern(160000, 34);
    WriteFile(folder / "a.bin", b3);
    WriteFile(folder / "b.bin", join({b1, b4}));
    WriteFile(folder / "c.bin", join({b0, b3}));
    WriteFile(folder / "d.bin", join({b1, b3}));
    ASSERT_EQ(BuildDir("setup.exe").status, 0);
    Outcome list = Sfxpack("list setup.exe");
    ASSERT_EQ(list.status, 0) << list.err;
    size_t last = 0;
    for (const char *name : {" a.bin", " c.bin", " d.bin", " b.bin"}) {
        size_t at = list.out.find(name);
        ASSERT_NE(at, std::string::npos) << name << " missing:\n" << list.out;
        EXPECT_GT(at, last) << name << " out of order:\n" << list.out;
        last = at;
    }
}

/* Near copies unpack many times faster than new content, so blocks cut by size alone from
 * the chain as it starts (the copies first, by name) would leave one decoding thread
 * with almost all the work. The chain is opened where both blocks take about as long to
 * unpack, which follows their packed bytes; every file still comes back. */
TEST_F(FolderPack, ChainIsOpenedWhereBlocksShareTheUnpacking)
{
    Bytes original = Pattern(60000, 40);
    for (int i = 0; i < 6; ++i) {
        Bytes copy = original;
        copy[1000 * (size_t)i] ^= 0x5A;
        WriteFile(folder / ("c" + std::to_string(i) + ".bin"), copy);
        WriteFile(folder / ("n" + std::to_string(i) + ".bin"), Pattern(60000, 50 + (unsigned)i));
    }
    ASSERT_EQ(BuildDir("setup.exe", "--dict-size 64K --block-size 400K").status, 0);
    ArchiveHeader header;
    unsigned long long offset = 0;
    ASSERT_EQ(FindArchive((root / "setup.exe").c_str(), &header, &offset), ARCHIVE_HEADER_SOUND);
    Bytes package = ReadFile(root / "setup.exe");
    const unsigned char *table = package.data() + offset + ARCHIVE_HEADER_SIZE;
    ASSERT_EQ(ArchiveBlockCount(table, &header), 2u);
    ArchiveBlock first, second;
    ArchiveReadBlock(table, &header, 0, &first);
    ArchiveReadBlock(table, &header, 1, &second);
    /* Closed, the copies' block packs to 66 KB and the other to 405 KB. */
    unsigned larger = std::max(first.packedSize, second.packedSize);
    unsigned smaller = std::min(first.packedSize, second.packedSize);
    EXPECT_LT(larger, smaller * 2) << first.packedSize << " and " << second.packedSize;
    ASSERT_EQ(Sfxpack("extract setup.exe -o unpacked").status, 0);
    for (int i = 0; i < 6; ++i) {
        std::string names[] = {"c" + std::to_string(i) + ".bin", "n" + std::to_string(i) + ".bin"};
        for (const std::string &name : names)
            EXPECT_TRUE(ReadFile(root / "unpacked" / name) == ReadFile(folder / name)) << name;
    }
}

/* The packed column follows where each file lies in the stream, though the decoder runs
 * ahead of the files it hands out: small files show small shares, and the column adds up
 * to the stream. */
TEST_F(FolderPack, PackedShareFollowsTheFiles)
{
    for (int i = 0; i < 6; ++i)
        WriteFile(folder / ("a" + std::to_string(i) + ".a"), Bytes(10, (unsigned char)('0' + i)));
    WriteFile(folder / "noise.bin", ShiftedPattern(100000, 7));
    ASSERT_EQ(BuildDir("setup.exe").status, 0);
    Outcome list = Sfxpack("list setup.exe");
    ASSERT_EQ(list.status, 0) << list.err;
    std::istringstream lines(list.out);
    std::string line;
    unsigned long long sum = 0, total = 0;
    unsigned files = 0;
    while (std::getline(lines, line)) {
        unsigned long long size = 0, packed = 0, unpackedTotal = 0;
        char name[256];
        if (sscanf(line.c_str(), "%*u entries, %llu bytes in %llu packed", &unpackedTotal, &total) == 2)
            continue;
        if (sscanf(line.c_str(), "%llu %llu %*s %*s %*s %*s %*s %*s %255s", &size, &packed, name) != 3)
            continue;
        ++files;
        sum += packed;
        if (size <= 16) {
            EXPECT_LE(packed, 64u) << line << "\n" << list.out;
        } else {
            EXPECT_GT(packed, 0u) << line << "\n" << list.out;
        }
    }
    EXPECT_EQ(files, 12u) << list.out;
    EXPECT_GT(total, 0u) << list.out;
    EXPECT_LE(sum, total) << list.out;
    EXPECT_GE(sum + 16, total) << list.out;
}

TEST_F(FolderPack, SameFolderSameBytes)
{
    ASSERT_EQ(BuildDir("one.exe").status, 0);
    ASSERT_EQ(BuildDir("two.exe").status, 0);
    EXPECT_TRUE(ReadFile(root / "one.exe") == ReadFile(root / "two.exe"));
    /* A changed time is a changed package: the times are stored, not the build's. */
    fs::last_write_time(folder / "docs" / "readme.txt", fs::file_time_type::clock::now());
    ASSERT_EQ(BuildDir("three.exe").status, 0);
    EXPECT_FALSE(ReadFile(root / "one.exe") == ReadFile(root / "three.exe"));
}

TEST_F(FolderPack, RefusalsNameTheFileAndLeaveNothing)
{
    struct Row {
        const char *what;
        const char *path;       /* below app/, made as a file; "!link" a symbolic link */
        const char *options;
        const char *message;
    } rows[] = {
        {"question mark", "docs/what?.txt", "", "what?.txt': Windows cannot hold this name"},
        {"trailing dot", "docs/name.", "", "name.': Windows cannot hold this name (a trailing dot"},
        {"trailing blank", "name ", "", "Windows cannot hold this name (a trailing dot or blank"},
        {"device name", "docs/CON.txt", "", "CON.txt': Windows cannot hold this name (a device name"},
        {"device name lower case", "com1", "", "com1': Windows cannot hold this name (a device name"},
        {"the extractor's temporary name", "docs/~sfx00000000.tmp", "",
         "~sfx00000000.tmp': Windows cannot hold this name (the form of the extractor's temporary files"},
        {"the same in upper case", "~SFX0000001A.LOG", "", "the form of the extractor's temporary files"},
        {"control character", "a\tb", "", "a control character"},
        {"backslash", "a\\b", "", "one of < > : \" | ? * \\"},
        {"symbolic link", "!link", "", "link' is a symbolic link"},
        {"not ASCII without a code page", kJapanese, "", "the name is not ASCII; give --codepage N"},
        {"not in the code page", kJapanese, "--codepage 1252", "cannot be written in code page 1252"},
        {"names differing in case", "SETUP.EXE", "", "differ only in case"},
    };
    for (const Row &row : rows) {
        fs::path made = folder / (strcmp(row.path, "!link") ? row.path : "link");
        if (!strcmp(row.path, "!link"))
            fs::create_symlink("Setup.exe", made);
        else
            WriteFile(made, Bytes(1, 'x'));
        Outcome build = BuildDir("setup.exe", row.options);
        EXPECT_EQ(build.status, 1) << row.what;
        EXPECT_NE(build.err.find(row.message), std::string::npos) << row.what << ": " << build.err;
        EXPECT_EQ(Names(root), (std::vector<std::string>{"app", "extractor.exe", "stub.exe"})) << row.what;
        fs::remove(made);
    }
    fs::remove(folder / "Setup.exe");
    Outcome build = BuildDir("setup.exe");
    EXPECT_EQ(build.status, 1);
    EXPECT_NE(build.err.find("has no Setup.exe at its top"), std::string::npos) << build.err;
    build = Sfxpack("build --stub stub.exe --dir app -o setup.exe --extractor missing.exe");
    EXPECT_EQ(build.status, 1);
    EXPECT_EQ(Names(root), (std::vector<std::string>{"app", "extractor.exe", "stub.exe"}));
}

/* The stub and the extractor are checked before the folder is read: with a folder that
 * would be refused too, the input's fault is the one named, and nothing is left. */
TEST_F(FolderPack, InputsAreCheckedBeforeTheFolder)
{
    WriteFile(folder / "what?.txt", Bytes(1, 'x'));
    WriteFile(root / "plain.bin", ShiftedPattern(3000, 5));
    WriteFile(root / "extractor64.exe", AsProgram(ShiftedPattern(1000, 6), 0x8664));
    struct Row {
        const char *what;
        const char *arguments;
        const char *message;
    } rows[] = {
        {"stub no program", "--stub plain.bin --extractor extractor.exe", "stub 'plain.bin' is no Windows program"},
        {"stub missing", "--stub none.exe --extractor extractor.exe", "cannot read 'none.exe'"},
        {"extractor no program", "--stub stub.exe --extractor plain.bin", "extractor 'plain.bin' is no Windows program"},
        {"extractor missing", "--stub stub.exe --extractor none.exe", "cannot read the extractor 'none.exe'"},
        {"machines differ", "--stub stub.exe --extractor extractor64.exe",
         "extractor 'extractor64.exe' is for x86_64, the stub 'stub.exe' for x86"},
    };
    for (const Row &row : rows) {
        Outcome build = Sfxpack(std::string("build ") + row.arguments + " --dir app -o setup.exe");
        EXPECT_EQ(build.status, 1) << row.what;
        EXPECT_NE(build.err.find(row.message), std::string::npos) << row.what << ": " << build.err;
        EXPECT_EQ(build.err.find("what?"), std::string::npos) << row.what << ": " << build.err;
        EXPECT_EQ(Names(root), (std::vector<std::string>{"app", "extractor.exe", "extractor64.exe", "plain.bin",
                                                         "stub.exe"})) << row.what;
    }
}

/* An icon file of one 16-pixel PNG image: as much of one as the identity's check reads. */
Bytes PngIcon()
{
    Bytes image = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 16, 0, 0, 0, 16};
    image.resize(image.size() + 50, 7);
    Bytes file = {0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 0, 0, 0, 0, (unsigned char)image.size(), 0, 0, 0, 22, 0, 0, 0};
    file.insert(file.end(), image.begin(), image.end());
    return file;
}

/* Every name below root with what it holds (a link: where it leads), links not followed. */
std::vector<std::pair<std::string, Bytes>> Snapshot(const fs::path &root)
{
    std::vector<std::pair<std::string, Bytes>> found;
    for (auto &entry : fs::recursive_directory_iterator(root)) {
        std::string target = entry.is_symlink() ? fs::read_symlink(entry.path()).string() : "";
        found.emplace_back(fs::relative(entry.path(), root).string() + " " + target,
                           entry.is_regular_file() && !entry.is_symlink() ? ReadFile(entry.path()) : Bytes());
    }
    std::sort(found.begin(), found.end());
    return found;
}

/* The package is written neither into the folder it packs (it would carry its own
 * half-written self, or take the installer's place) nor over one of its inputs: a file of
 * the folder by any name (a link to it, a hard link of it), the stub, the extractor, the
 * icon. Refused before anything is read or written: with a stub that is no program the
 * output is still what is named, and every file stays as it was. An output beside the
 * folder is no input, whatever its name or links. */
TEST_F(FolderPack, OutputIsNoInputAndLiesOutsideTheFolder)
{
    /* A real launcher, which takes the icon: a build that is not refused succeeds. */
    fs::path launcher = program.parent_path().parent_path() / "win32" / "launcher.exe";
    ASSERT_TRUE(fs::exists(launcher)) << launcher;
    fs::copy_file(launcher, root / "launcher.exe");
    WriteFile(root / "publisher.ico", PngIcon());
    WriteFile(root / "plain.bin", ShiftedPattern(3000, 5));
    fs::create_directory_symlink("app", root / "applink");
    fs::create_symlink("app/Setup.exe", root / "installer-link.exe");
    fs::create_hard_link(folder / "docs" / "readme.txt", root / "readme-copy.txt");
    WriteFile(root / "twice.exe", Bytes(9, 't'));
    fs::create_hard_link(root / "twice.exe", root / "twice-too.exe");
    struct Row {
        const char *what;
        const char *output;
        const char *message;   /* null: built */
    } rows[] = {
        {"the installer", "app/Setup.exe", "output 'app/Setup.exe' lies inside the folder 'app' being packed"},
        {"a new name in it", "app/new.exe", "output 'app/new.exe' lies inside the folder 'app' being packed"},
        {"a new name deep in it", "app/docs/deep/new.exe",
         "output 'app/docs/deep/new.exe' lies inside the folder 'app' being packed"},
        {"another spelling of a file in it", "app/docs/../docs/readme.txt",
         "output 'app/docs/../docs/readme.txt' lies inside the folder 'app' being packed"},
        {"through a link to the folder", "applink/new.exe",
         "output 'applink/new.exe' lies inside the folder 'app' being packed"},
        {"a link to the installer", "installer-link.exe",
         "output 'installer-link.exe' lies inside the folder 'app' being packed"},
        {"a hard link of a file in it", "readme-copy.txt",
         "output 'readme-copy.txt' is a file of the folder 'app' being packed, by another name"},
        {"the folder itself", "app", "output 'app' is the input 'app'"},
        {"the stub", "launcher.exe", "output 'launcher.exe' is the input 'launcher.exe'"},
        {"the extractor", "extractor.exe", "output 'extractor.exe' is the input 'extractor.exe'"},
        {"the icon", "publisher.ico", "output 'publisher.ico' is the input 'publisher.ico'"},
        {"beside the folder", "Setup.exe", nullptr},
        {"beside it, a file of two names", "twice.exe", nullptr},
    };
    const auto before = Snapshot(root);
    for (const Row &row : rows) {
        const std::string options = " --extractor extractor.exe --dir app --icon publisher.ico -o ";
        Outcome build = Sfxpack("build --stub launcher.exe" + options + row.output);
        if (!row.message) {
            EXPECT_EQ(build.status, 0) << row.what << ": " << build.err;
            EXPECT_EQ(Sfxpack(std::string("verify ") + row.output).status, 0) << row.what;
            /* Only the output's name is taken: the other name of the file it replaced
             * keeps what it held. */
            fs::remove(root / row.output);
            if (!strcmp(row.output, "twice.exe"))
                fs::create_hard_link(root / "twice-too.exe", root / "twice.exe");
            EXPECT_TRUE(Snapshot(root) == before) << row.what;
            continue;
        }
        EXPECT_EQ(build.status, 1) << row.what << ": " << build.err;
        EXPECT_EQ(build.err, std::string("sfxpack: ") + row.message + "\n") << row.what;
        EXPECT_TRUE(Snapshot(root) == before) << row.what;
        /* Named before the stub is read: one that is no program is not what is named. */
        if (!strcmp(row.output, "launcher.exe"))
            continue;
        build = Sfxpack("build --stub plain.bin" + options + row.output);
        EXPECT_EQ(build.status, 1) << row.what;
        EXPECT_EQ(build.err, std::string("sfxpack: ") + row.message + "\n") << row.what;
        EXPECT_TRUE(Snapshot(root) == before) << row.what;
    }
}

/* Without --extractor, the one of the stub's machine beside sfxpack's build is taken. */
TEST_F(FolderPack, DefaultExtractorIsTheStubsMachines)
{
    struct Row {
        unsigned machine;
        const char *build;
    } rows[] = {{0x14C, "win32"}, {0x8664, "win64"}};
    for (const Row &row : rows) {
        fs::path extractor = program.parent_path().parent_path() / row.build / "extractor.exe";
        ASSERT_TRUE(fs::exists(extractor)) << extractor;
        WriteFile(root / "stub.exe", AsProgram(ShiftedPattern(3000, 1), row.machine));
        Outcome build = Sfxpack("build --stub stub.exe --dir app -o setup.exe");
        ASSERT_EQ(build.status, 0) << row.build << ": " << build.err;
        Bytes package = ReadFile(root / "setup.exe"), expected = ReadFile(extractor);
        ASSERT_GT(package.size(), 3072 + 256 + expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), package.begin() + 3072 + 256)) << row.build;
        fs::remove(root / "setup.exe");
    }
}

/* Setup.exe and Setup.ini are found whatever their case and stored as they are named; an
 * added Setup.ini is reported, except with -q. */
TEST_F(FolderPack, InstallerFoundWhateverItsCase)
{
    fs::rename(folder / "Setup.exe", folder / "setup.EXE");
    Outcome build = BuildDir("setup.exe");
    ASSERT_EQ(build.status, 0) << build.err;
    EXPECT_NE(build.err.find("has no Setup.ini: an empty one is added"), std::string::npos) << build.err;
    Outcome list = Sfxpack("list setup.exe");
    size_t installer = list.out.find(" setup.EXE\n"), ini = list.out.find(" Setup.ini\n");
    EXPECT_TRUE(installer != std::string::npos && ini != std::string::npos && installer < ini) << list.out;
    WriteFile(folder / "SETUP.INI", Bytes(5, 'i'));
    Outcome quiet = BuildDir("second.exe", "-q");
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out, "");
    Outcome verbose = BuildDir("third.exe", "-v");
    ASSERT_EQ(verbose.status, 0) << verbose.err;
    EXPECT_NE(verbose.err.find("stub 'stub.exe': a program for x86"), std::string::npos) << verbose.err;
    EXPECT_NE(verbose.err.find("extractor 'extractor.exe'"), std::string::npos) << verbose.err;
    list = Sfxpack("list second.exe");
    EXPECT_TRUE(list.out.find(" SETUP.INI\n") > list.out.find(" setup.EXE\n")) << list.out;
    EXPECT_EQ(list.out.find("Setup.ini"), std::string::npos) << list.out;
}

/* With SOURCE_DATE_EPOCH set, no stored time is later than it; earlier ones stay. */
TEST_F(FolderPack, SourceDateEpochClampsLaterTimes)
{
    const time_t epoch = 1000000000, older = 900000000;
    struct timespec times[2] = {{older, 0}, {older, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (folder / "docs" / "readme.txt").c_str(), times, 0), 0);
    Outcome build = Sfxpack("build --stub stub.exe --extractor extractor.exe --dir app -o setup.exe");
    ASSERT_EQ(build.status, 0) << build.err;
    Outcome clamped = Sfxpack("build --stub stub.exe --extractor extractor.exe --dir app -o clamped.exe", "SOURCE_DATE_EPOCH=1000000000");
    ASSERT_EQ(clamped.status, 0) << clamped.err;
    ASSERT_EQ(Sfxpack("extract clamped.exe -o unpacked").status, 0);
    struct stat info;
    ASSERT_EQ(stat((root / "unpacked" / "docs" / "readme.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, older);
    ASSERT_EQ(stat((root / "unpacked" / "Setup.exe").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, epoch);
    EXPECT_FALSE(ReadFile(root / "setup.exe") == ReadFile(root / "clamped.exe"));
    Outcome refused = Sfxpack("build --stub stub.exe --extractor extractor.exe --dir app -o bad.exe", "SOURCE_DATE_EPOCH=soon");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("SOURCE_DATE_EPOCH"), std::string::npos) << refused.err;
}

/* Size options take K, M and G. */
TEST_F(FolderPack, SizesTakeSuffixes)
{
    struct Row {
        const char *value;
        int status;
        const char *dictionary;   /* in info, for a build that runs */
    } rows[] = {{"64K", 0, "dictionary        65536"}, {"1m", 0, "dictionary        1048576"},
                {"64G", 2, ""}, {"12X", 2, ""}, {"K", 2, ""},
                /* 2^34 + 1 GiB is 2^64 + 1 GiB: refused, not wrapped to 1 GiB. */
                {"17179869185G", 2, ""}, {"18014398509481985K", 2, ""}};
    for (const Row &row : rows) {
        Outcome build = BuildDir("setup.exe", std::string("--dict-size ") + row.value);
        EXPECT_EQ(build.status, row.status) << row.value << ": " << build.err;
        if (row.status == 0) {
            Outcome info = Sfxpack("info setup.exe");
            EXPECT_NE(info.out.find(row.dictionary), std::string::npos) << row.value << ": " << info.out;
        } else {
            EXPECT_NE(build.err.find("--dict-size"), std::string::npos) << row.value << ": " << build.err;
        }
        fs::remove(root / "setup.exe");
    }
}

/* --json writes one document that a JSON reader takes, whatever the outcome; the exit
 * codes stay those of the words. */
TEST_F(FolderPack, JsonDocuments)
{
    WriteFile(folder / "docs" / kJapanese, Bytes(50, 'j'));
    ASSERT_EQ(BuildDir("setup.exe", "--codepage 932 --dict-size 64K").status, 0);
    struct Row {
        const char *arguments;
        int status;
        const char *fields;     /* a Python expression over the document d */
        const char *expected;
    } rows[] = {
        /* Setup.exe, readme.txt, more.bin, locked.txt, the Japanese name and the added
         * Setup.ini; docs, docs\deep and empty. */
        {"info --json setup.exe", 0,
         "d['sound'], d['archive']['dictionary'], d['archive']['codePage'], d['archive']['files'], "
         "d['archive']['folders'], d['exitCode']",
         "True 65536 932 6 3 0"},
        {"verify --json setup.exe", 0, "d['sound'], d['checkedBy'], d['error'], d['exitCode']",
         "True integrity record None 0"},
        {"list --json setup.exe", 0,
         "[e['name'] for e in d['entries']][-2:], d['entries'][-1]['size'], d['damaged'], "
         "'docs\\\\deep\\\\more.bin' in [e['name'] for e in d['entries']], "
         "sum(e['packed'] for e in d['entries']) <= d['packedSize']",
         "['Setup.exe', 'Setup.ini'] 0 False True True"},
        {"verify --json stub.exe", 1, "d['sound'], d['error'], d['exitCode']", "False ER2302 1"},
        {"info --json stub.exe", 1, "d['sound'], 'archive' in d, d['exitCode']", "False False 1"},
        {"list --json stub.exe", 1, "d['exitCode']", "1"},
    };
    for (const Row &row : rows) {
        Outcome run = Sfxpack(row.arguments);
        EXPECT_EQ(run.status, row.status) << row.arguments << ": " << run.err;
        WriteFile(root / "document.json", Bytes(run.out.begin(), run.out.end()));
        Outcome read = Sfxpack("--version >/dev/null; python3 -c \"import json; d = json.load(open('document.json')); "
                               "print(*(" + std::string(row.fields) + ",))\"");
        EXPECT_EQ(read.status, 0) << row.arguments << ": " << run.out << read.err;
        EXPECT_EQ(read.out, std::string(row.expected) + "\n") << row.arguments << ": " << run.out;
        fs::remove(root / "document.json");
    }
}

TEST_F(FolderPack, DamagedArchiveInASoundPackageIsNotUnpacked)
{
    ASSERT_EQ(BuildDir("setup.exe").status, 0);
    /* Cut the payload out, damage its stream, and pack it again as a plain payload: the
     * package's own checksum is sound, the archive is not. */
    Bytes package = ReadFile(root / "setup.exe");
    const std::string separator("\\lzh\\self\\extract\\\0", 19);
    auto at = std::search(package.begin(), package.end(), separator.begin(), separator.end());
    ASSERT_NE(at, package.end());
    Bytes payload(at + 256, package.end());
    payload[payload.size() - 100] ^= 0x40;
    WriteFile(root / "payload.bin", payload);
    ASSERT_EQ(Sfxpack("build --stub stub.exe --payload payload.bin -o damaged.exe").status, 0);
    EXPECT_EQ(Sfxpack("verify damaged.exe").status, 0);
    Outcome extract = Sfxpack("extract damaged.exe -o unpacked");
    EXPECT_EQ(extract.status, 1);
    EXPECT_NE(extract.err.find("damaged"), std::string::npos) << extract.err;
    Outcome list = Sfxpack("list damaged.exe");
    EXPECT_EQ(list.status, 1);
    EXPECT_NE(list.out.find("DAMAGED"), std::string::npos) << list.out;
    EXPECT_EQ(Names(root), (std::vector<std::string>{"app", "damaged.exe", "extractor.exe", "payload.bin",
                                                     "setup.exe", "stub.exe"}));
}

/* Every file below where, as sorted relative paths. */
std::vector<std::string> Tree(const fs::path &where)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::recursive_directory_iterator(where))
        names.push_back(fs::relative(entry.path(), where).string());
    std::sort(names.begin(), names.end());
    return names;
}

/* Archives a careless or hostile writer made: list, info and extract refuse them alike,
 * with exit code 1, and nothing is written outside the target (nor anything at all). */
TEST_F(FolderPack, HostileArchivesAreRefusedAlikeAndNothingLandsOutside)
{
    const unsigned F = ARCHIVE_KIND_FILE;
    const Raw exe = {"Setup.exe", Bytes(40, 'x'), F};
    struct Row {
        const char *what;
        std::vector<Raw> entries;
        void (*tweak)(ArchiveHeader *);
        const char *message;
        std::vector<unsigned> blockFiles = {};
    } rows[] = {
        /* In code page 500 (EBCDIC) the bytes 4B 4B 61 are "../". */
        {"EBCDIC names", {{"\x4b\x4b\x61" "ESCAPED.txt", Bytes(5, 'e'), F}, exe},
         [](ArchiveHeader *h) { h->codePage = 500; }, "code page"},
        {"an unknown version", {{"a.txt", Bytes(5, 'a'), F}, exe},
         [](ArchiveHeader *h) { h->version = ARCHIVE_VERSION + 1; }, "version"},
        {"an unknown filter, version 1", {{"a.txt", Bytes(5, 'a'), F}, exe},
         [](ArchiveHeader *h) { h->version = 1; h->filter = 7; }, "filter"},
        {"an unknown filter in a block", {{"a.txt", Bytes(5, 'a'), F}, exe},
         [](ArchiveHeader *h) { h->filter = 7; }, "damaged"},
        {"a 4 GiB window", {{"a.txt", Bytes(5, 'a'), F}, exe},
         [](ArchiveHeader *h) { h->dictionarySize = 0xFFFFFFFFu; }, "window"},
        {"a '..' part", {{"..\\ESCAPED.txt", Bytes(5, 'e'), F}, exe}, nullptr, "damaged"},
        {"a device name", {{"nul.txt", Bytes(5, 'e'), F}, exe}, nullptr, "damaged"},
        {"names Windows takes as one", {{"a.txt", Bytes(5, 'a'), F}, {"A.TXT", Bytes(5, 'b'), F}, exe}, nullptr,
         "differ only in case"},
        {"Setup.exe first", {exe, {"a.txt", Bytes(5, 'a'), F}}, nullptr, "damaged"},
        {"a name twice in two blocks", {{"a.txt", Bytes(5, 'a'), F}, {"b.txt", Bytes(5, 'b'), F},
                                        {"a.txt", Bytes(5, 'c'), F}, exe}, nullptr,
         "the archive is damaged: 'a.txt' is in its table twice", {2, 2}},
        {"a file in a folder the table never makes", {{"gone\\a.txt", Bytes(5, 'a'), F}, exe}, nullptr,
         "the archive is damaged: 'gone\\a.txt' lies in a folder its table does not make"},
        {"a double quote", {{"a\"b.txt", Bytes(5, 'a'), F}, exe}, nullptr, "damaged"},
        {"a question mark", {{"a?.txt", Bytes(5, 'a'), F}, exe}, nullptr, "damaged"},
        {"the extractor's temporary name", {{"y.bin", Bytes(5, 'y'), F}, {"~sfx00000000.tmp", Bytes(5, 'a'), F}, exe},
         nullptr, "damaged"},
    };
    int n = 0;
    for (const Row &row : rows) {
        fs::path scratch = root / ("case" + std::to_string(n++));
        fs::create_directories(scratch);
        WriteFile(scratch / "payload.bin", Handmade(row.entries, row.tweak, {}, 512, row.blockFiles));
        ASSERT_EQ(Sfxpack("build --stub stub.exe --payload " + (scratch / "payload.bin").string() + " -o " +
                          (scratch / "setup.exe").string()).status, 0) << row.what;
        for (const std::string command : {"list", "info", "extract"}) {
            std::string arguments = command + " " + (scratch / "setup.exe").string() +
                                    (command == "extract" ? " -o " + (scratch / "out").string() : "");
            Outcome run = Sfxpack(arguments);
            EXPECT_EQ(run.status, 1) << row.what << ": " << command << "\n" << run.out << run.err;
            EXPECT_NE(run.err.find(row.message), std::string::npos) << row.what << ": " << command << ": " << run.err;
        }
        EXPECT_EQ(Tree(scratch), (std::vector<std::string>{"payload.bin", "setup.exe"})) << row.what;
        EXPECT_FALSE(fs::exists(root / "ESCAPED.txt")) << row.what;
    }
    EXPECT_EQ(Sfxpack("build --stub stub.exe --extractor extractor.exe --dir app -o x.exe --codepage 500").status, 2);
    EXPECT_EQ(Sfxpack("build --stub stub.exe --extractor extractor.exe --dir app -o x.exe --codepage 65001").status, 2);
    EXPECT_FALSE(fs::exists(root / "x.exe"));
}

/* What the extractor could never unpack is refused at build time, naming the file:
 * names Windows folds into one in the archive's code page, and names longer than the
 * extractor takes below its folder (with the temporary name beside each file). */
TEST_F(FolderPack, BuildRefusesWhatTheExtractorCannotUnpack)
{
    const std::string longFolder(100, 'd'), longest(151, 'f');
    struct Row {
        const char *what;
        std::vector<std::string> files;   /* below app/ */
        const char *options;
        const char *message;              /* null: the build succeeds */
    } rows[] = {
        {"A with diaeresis in both cases", {"\xc3\x84.txt", "\xc3\xa4.txt"}, "--codepage 1252",
         "differ only in case"},
        {"full-width letters in both cases", {"\xef\xbc\xa1.txt", "\xef\xbd\x81.txt"}, "--codepage 932",
         "differ only in case"},
        {"a folder and a file differing in case", {"Docs/a.txt", "docs/b.txt"}, "", "differ only in case"},
        {"a name of 252 bytes", {longFolder + "/" + std::string(151, 'f')}, "", longest.c_str()},
        {"a folder too long for the temporary names", {std::string(240, 'g') + "/x.txt"}, "", "x.txt"},
        {"a name of 251 bytes", {longFolder + "/" + std::string(150, 'f')}, "", nullptr},
        {"letters Windows keeps apart", {"\xc3\x9f.txt", "ss.txt"}, "--codepage 1252", nullptr},
    };
    for (const Row &row : rows) {
        for (const std::string &file : row.files)
            WriteFile(folder / file, Bytes(3, 'c'));
        Outcome build = BuildDir("setup.exe", row.options);
        if (row.message) {
            EXPECT_EQ(build.status, 1) << row.what << ": " << build.err;
            EXPECT_NE(build.err.find(row.message), std::string::npos) << row.what << ": " << build.err;
            EXPECT_EQ(Names(root), (std::vector<std::string>{"app", "extractor.exe", "stub.exe"})) << row.what;
        } else {
            EXPECT_EQ(build.status, 0) << row.what << ": " << build.err;
            fs::remove(root / "setup.exe");
        }
        for (const std::string &file : row.files)
            fs::remove_all(folder / file.substr(0, file.find('/')));
    }
}

/* extract writes through a partial folder of a free name, made new, and never removes
 * what it did not make: a folder of the user's, or the package itself, that bears the
 * name it would use first stays as it was. */
TEST_F(FolderPack, ExtractRemovesNothingItDidNotMake)
{
    ASSERT_EQ(BuildDir("setup.exe").status, 0);
    WriteFile(root / "unpacked.sfxpack-partial" / "mine.txt", Bytes(4, 'm'));
    Outcome extract = Sfxpack("extract setup.exe -o unpacked");
    EXPECT_EQ(extract.status, 0) << extract.err;
    EXPECT_TRUE(ReadFile(root / "unpacked.sfxpack-partial" / "mine.txt") == Bytes(4, 'm'));
    EXPECT_TRUE(fs::exists(root / "unpacked" / "Setup.exe"));

    fs::rename(root / "setup.exe", root / "copy.sfxpack-partial");
    Bytes package = ReadFile(root / "copy.sfxpack-partial");
    extract = Sfxpack("extract copy.sfxpack-partial -o copy");
    EXPECT_EQ(extract.status, 0) << extract.err;
    EXPECT_TRUE(ReadFile(root / "copy.sfxpack-partial") == package);
    EXPECT_TRUE(fs::exists(root / "copy" / "Setup.exe"));

    /* A failed extraction removes its own partial folder, and only that. */
    WriteFile(root / "payload.bin", Handmade({{"a.txt", Bytes(5, 'a'), ARCHIVE_KIND_FILE},
                                              {"Setup.exe", Bytes(5, 'x'), ARCHIVE_KIND_FILE}},
                                             nullptr, Bytes(1, 'z')));
    ASSERT_EQ(Sfxpack("build --stub stub.exe --payload payload.bin -o longer.exe").status, 0);
    extract = Sfxpack("extract longer.exe -o unpacked2");
    EXPECT_EQ(extract.status, 1);
    EXPECT_EQ(Names(root), (std::vector<std::string>{"app", "copy", "copy.sfxpack-partial", "extractor.exe",
                                                     "longer.exe", "payload.bin", "stub.exe", "unpacked",
                                                     "unpacked.sfxpack-partial"}));
}

/* A failure names the path as this system writes paths: the archive's '\' between the
 * parts of a name is '/' here. */
TEST_F(FolderPack, ExtractFailureNamesThePathWithThisSystemsSeparator)
{
    WriteFile(folder / "docs" / "deep" / "big.bin", ShiftedPattern(300000, 7));
    ASSERT_EQ(BuildDir("setup.exe").status, 0);
    /* Files may grow to 50 or 100 KiB (as the shell counts): big.bin alone cannot be written. */
    Outcome extract = Sfxpack("extract setup.exe -o unpacked", "trap '' XFSZ; ulimit -f 100;");
    EXPECT_EQ(extract.status, 1);
    EXPECT_NE(extract.err.find("'unpacked.sfxpack-partial/docs/deep/big.bin'"), std::string::npos) << extract.err;
    EXPECT_EQ(extract.err.find('\\'), std::string::npos) << extract.err;
    EXPECT_EQ(Names(root), (std::vector<std::string>{"app", "extractor.exe", "setup.exe", "stub.exe"}));
}

/* Sizes a header declares are bounded by the file's real size before anything is had
 * for them, and memory that cannot be had is a clear failure: the allocator here
 * refuses anything above 256 MiB, as a system short of memory would. */
TEST_F(FolderPack, DeclaredSizesTakeNoMoreMemoryThanTheFileHolds)
{
    const unsigned F = ARCHIVE_KIND_FILE;
    const std::vector<Raw> entries = {{"a.txt", Bytes(5000, 'a'), F}, {"Setup.exe", Bytes(40, 'x'), F}};
    struct Row {
        const char *what;
        void (*tweak)(ArchiveHeader *);
        int status;
    } rows[] = {
        {"a 4 GiB table", [](ArchiveHeader *h) { h->tableSize = 0xFFFFFF00u; }, 1},
        {"a stream larger than the file", [](ArchiveHeader *h) { h->packedSize = 0xFFFFFF00u; }, 1},
        {"a 1.5 GiB window over 5 KB", [](ArchiveHeader *h) { h->dictionarySize = ARCHIVE_MAX_DICTIONARY; }, 0},
    };
    const std::string limit = "ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=256 ";
    int n = 0;
    for (const Row &row : rows) {
        std::string name = "declared" + std::to_string(n++);
        WriteFile(root / (name + ".bin"), Handmade(entries, row.tweak));
        ASSERT_EQ(Sfxpack("build --stub stub.exe --payload " + name + ".bin -o " + name + ".exe").status, 0);
        for (const std::string command : {"list", "info", "extract"}) {
            std::string arguments = command + " " + name + ".exe" + (command == "extract" ? " -o " + name : "");
            Outcome run = Sfxpack(arguments, "env " + limit);
            EXPECT_EQ(run.status, row.status)
                << row.what << ": " << command << "\n" << run.err;
            if (row.status) {
                EXPECT_NE(run.err.find("damaged"), std::string::npos) << row.what << ": " << command << ": " << run.err;
            }
        }
        if (!row.status) {
            EXPECT_TRUE(ReadFile(root / name / "a.txt") == Bytes(5000, 'a')) << row.what;
        }
    }
}

/* A table may declare a file its stream could never give: every reader takes memory for
 * what the file holds (no allocation here may pass 16 MiB, against a declared 1.4 GiB file
 * under a 1.5 GiB window), info counts the extractor's memory alike, and the stream is
 * damaged. */
TEST_F(FolderPack, DeclaredFileBeyondItsStreamTakesLittleMemory)
{
    const unsigned F = ARCHIVE_KIND_FILE;
    Bytes archive = Handmade({{"a.txt", Bytes(5000, 'a'), F}, {"Setup.exe", Bytes(40, 'x'), F}},
                             [](ArchiveHeader *h) { h->dictionarySize = ARCHIVE_MAX_DICTIONARY; });
    Redeclare(&archive, 0, 1400u << 20);
    WriteFile(root / "declared.bin", archive);
    ASSERT_EQ(Sfxpack("build --stub stub.exe --payload declared.bin -o declared.exe").status, 0);
    const std::string limit = "env ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=16 ";
    struct Row {
        const char *arguments;
        int status;
        const char *said;   /* on standard error, or null */
    } rows[] = {
        {"list declared.exe", 1, "stream is damaged"},
        {"list --json declared.exe", 1, "stream is damaged"},
        {"extract declared.exe -o out", 1, "damaged"},
        {"verify declared.exe", 0, nullptr},
        {"info declared.exe", 0, nullptr},
    };
    for (const Row &row : rows) {
        Outcome run = Sfxpack(row.arguments, limit);
        EXPECT_EQ(run.status, row.status) << row.arguments << "\n" << run.err;
        if (row.said) {
            EXPECT_NE(run.err.find(row.said), std::string::npos) << row.arguments << ": " << run.err;
        }
        EXPECT_EQ(run.err.find("AddressSanitizer"), std::string::npos) << row.arguments << ": " << run.err;
    }
    EXPECT_FALSE(fs::exists(root / "out"));
    Outcome info = Sfxpack("info declared.exe");
    size_t at = info.out.find("extractor memory");
    ASSERT_NE(at, std::string::npos) << info.out;
    unsigned long long memory = strtoull(info.out.c_str() + at + strlen("extractor memory"), nullptr, 10);
    EXPECT_GT(memory, 0u) << info.out;
    EXPECT_LT(memory, 4u << 20) << info.out;
}

/* An interrupt during extract leaves nothing: not the partial folder, not the output. */
TEST_F(FolderPack, InterruptedExtractLeavesNothing)
{
    /* Enough to take a while to write out, little to pack: zeros. */
    {
        std::ofstream big(folder / "big.bin", std::ios::binary);
        big.seekp((128 << 20) - 1);
        big.put(0);
    }
    ASSERT_EQ(BuildDir("setup.exe", "--dict-size 1048576").status, 0);
    for (int signalNumber : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signalNumber));
        pid_t child = StartQuietly(root, program, {"sfxpack", "extract", "setup.exe", "-o", "unpacked"});
        ASSERT_GE(child, 0);
        /* Once the partial folder holds the big file's first bytes. */
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool writing = false;
        while (!writing && std::chrono::steady_clock::now() < deadline) {
            for (const std::string &name : Names(root))
                if (name.find(".sfxpack-partial") != std::string::npos)
                    for (const auto &entry : fs::recursive_directory_iterator(root / name))
                        writing = writing || (entry.is_regular_file() && entry.file_size() > 0);
            struct timespec pause = {0, 2 * 1000 * 1000};
            nanosleep(&pause, 0);
        }
        kill(child, signalNumber);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(writing) << "the extraction never began writing";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << "status " << status;
        EXPECT_EQ(Names(root), (std::vector<std::string>{"app", "extractor.exe", "setup.exe", "stub.exe"}));
    }
}

TEST_F(FolderPack, PlainPayloadsStayAsTheyWere)
{
    WriteFile(root / "payload.bin", ShiftedPattern(5000, 5));
    ASSERT_EQ(Sfxpack("build --stub stub.exe --payload payload.bin -o plain.exe").status, 0);
    Outcome list = Sfxpack("list plain.exe");
    EXPECT_EQ(list.status, 1);
    EXPECT_NE(list.err.find("carries no folder"), std::string::npos) << list.err;
    ASSERT_EQ(Sfxpack("extract plain.exe -o copy.bin").status, 0);
    EXPECT_TRUE(ReadFile(root / "copy.bin") == ShiftedPattern(5000, 5));
    /* One of --payload and --dir, not both. */
    EXPECT_EQ(Sfxpack("build --stub stub.exe --payload payload.bin --dir app -o x.exe").status, 2);
}

}  // namespace
