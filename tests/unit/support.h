// tests/unit/support.h: the file and byte helpers the unit tests share.
#ifndef TESTS_UNIT_SUPPORT_H
#define TESTS_UNIT_SUPPORT_H

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace support {

namespace fs = std::filesystem;

typedef std::vector<unsigned char> Bytes;

// Deterministic bytes for a seed that never hold a backslash, so no block of them can
// pass for a separator block by chance.
inline Bytes Pattern(size_t size, unsigned seed)
{
    Bytes bytes(size);
    unsigned state = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = (unsigned char)(state >> 16);
        if (bytes[i] == '\\')
            bytes[i] = 0x5D;
    }
    return bytes;
}

// Bytes for a seed whose high bits are taken at a shift the seed picks: some seeds give
// data a compressor can shrink, others noise; backslashes may occur.
inline Bytes ShiftedPattern(size_t size, unsigned seed)
{
    Bytes bytes(size);
    unsigned state = seed * 2654435761u + 7u;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = (unsigned char)(state >> (8 + seed % 8));
    }
    return bytes;
}

// The bytes made a Windows program's as far as a package builder looks: "MZ", the PE
// header at 0x80 with the machine type, no optional header it would know.
inline Bytes AsProgram(Bytes bytes, unsigned machine = 0x14C)
{
    const unsigned char header[] = {'M', 'Z'}, signature[] = {'P', 'E', 0, 0};
    std::copy(header, header + 2, bytes.begin());
    bytes[0x3C] = 0x80;
    bytes[0x3D] = bytes[0x3E] = bytes[0x3F] = 0;
    std::copy(signature, signature + 4, bytes.begin() + 0x80);
    bytes[0x84] = (unsigned char)machine;
    bytes[0x85] = (unsigned char)(machine >> 8);
    bytes[0x80 + 24] = bytes[0x80 + 25] = 0;
    return bytes;
}

// Writes the file, with the folders that lead to it.
inline void WriteFile(const fs::path &path, const Bytes &bytes)
{
    if (path.has_parent_path())
        fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write((const char *)bytes.data(), (std::streamsize)bytes.size());
}

inline Bytes ReadFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string ReadText(const fs::path &path)
{
    Bytes bytes = ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// A small text file, with the folders that lead to it.
inline void Touch(const fs::path &path)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "data";
}

// A fresh folder under /tmp whose name begins with prefix.
inline fs::path MakeTempFolder(const std::string &prefix)
{
    std::string pattern = "/tmp/" + prefix + "_XXXXXX";
    return fs::path(mkdtemp(&pattern[0]));
}

// A path as the portable core writes it (backslashes); the POSIX seam maps them back.
inline std::string Native(const fs::path &path)
{
    std::string text = path.string();
    for (char &c : text)
        if (c == '/')
            c = '\\';
    return text;
}

// Starts program in folder with arguments (argv[0] first), its output thrown away and
// SIGINT and SIGTERM at their defaults, for a test to interrupt it; the child's id.
inline pid_t StartQuietly(const fs::path &folder, const std::string &program,
                          const std::vector<const char *> &arguments)
{
    std::vector<char *> argv;
    for (const char *argument : arguments)
        argv.push_back(const_cast<char *>(argument));
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        if (chdir(folder.c_str()) == 0) {
            int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, 1);
            dup2(quiet, 2);
            execv(program.c_str(), argv.data());
        }
        _exit(127);
    }
    return child;
}

}  // namespace support

#endif
