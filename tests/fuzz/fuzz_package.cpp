/* tests/fuzz/fuzz_package.cpp: the input is a whole package file. It is read as the launcher
 * reads it, then checked alone, read again through a large buffer, and onto a full disk;
 * every outcome (code, report, payload file, the reading's figures) must match a model
 * computed here directly from the bytes by the layout's rules. Each processor path the
 * machine has must give the plain path's sums. */
#include <stddef.h>
#include <stdint.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "container/container.h"
#include "common/common.h"
#include "platform/seam_posix.h"
#include "platform/sink_capture.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

const unsigned char kSeparatorMatch[19] = {'\\', 'l', 'z', 'h', '\\', 's', 'e', 'l', 'f', '\\',
                                           'e', 'x', 't', 'r', 'a', 'c', 't', '\\', 0};

/* What reading the package must give, worked out over the whole input at once. */
struct Expected {
    int error = ERROR_COUNT;          /* ERROR_COUNT: sound */
    bool found = false;
    size_t separator = 0;             /* S */
    size_t separatorBytes = 0;
    uint32_t storedLength = 0;
    unsigned char stored[16] = {};
    unsigned char computed[16] = {};
    size_t copied = 0;                /* payload bytes the file supplies, up to the length */
    uint32_t remaining = 0;
};

uint32_t LittleEndian32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void AddColumns(unsigned char *sum, const uint8_t *data, size_t offset, size_t count)
{
    for (size_t o = offset; o < offset + count; ++o)
        sum[o % 16] = (unsigned char)(sum[o % 16] + data[o]);
}

/* CRC-32 as zlib, a bit at a time: slow and plainly right. */
uint32_t BitwiseCrc(uint32_t crc, const uint8_t *data, size_t count, size_t zeroFrom = 0,
                    size_t zeroTo = 0, size_t zeroFrom2 = 0, size_t zeroTo2 = 0)
{
    crc = ~crc;
    for (size_t i = 0; i < count; ++i) {
        uint8_t byte = (i >= zeroFrom && i < zeroTo) || (i >= zeroFrom2 && i < zeroTo2) ? 0 : data[i];
        crc ^= byte;
        for (int k = 0; k < 8; ++k)
            crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

/* The image's CRC with the PE CheckSum and certificate-table entry as zero, when the
 * first block shows a PE header. */
uint32_t ImageCrc(const uint8_t *data, size_t imageSize)
{
    size_t checksumAt = 0, directoryAt = 0, length = 0;
    if (imageSize >= 256 && data[0] == 'M' && data[1] == 'Z') {
        uint32_t header = LittleEndian32(data + 0x3C);
        unsigned magic = header <= 230 ? data[header + 24] | data[header + 25] << 8 : 0;
        if (header <= 230 && memcmp(data + header, "PE\0\0", 4) == 0 && (magic == 0x10B || magic == 0x20B)) {
            checksumAt = header + 88;
            directoryAt = header + 24 + (magic == 0x10B ? 128 : 144);
            length = 1;
        }
    }
    return BitwiseCrc(0, data, imageSize, checksumAt, checksumAt + 4 * length, directoryAt,
                      directoryAt + 8 * length);
}

Expected Model(const uint8_t *data, size_t size)
{
    Expected e;
    size_t at = 0;
    for (; at < size; at += 256) {
        size_t block = size - at < 256 ? size - at : 256;
        if (block >= 19 && memcmp(data + at, kSeparatorMatch, 19) == 0) {
            e.found = true;
            e.separator = at;
            e.separatorBytes = block;
            break;
        }
        /* Only the file's last block can be short, and only its whole groups count. */
        AddColumns(e.computed, data, at, block / 16 * 16);
    }
    if (!e.found) {
        e.error = ER2302;
        return e;
    }
    size_t end = e.separator + e.separatorBytes;
    if (e.separatorBytes < 256) {
        /* Cut inside the block: short of any length a package can hold. */
        e.error = ER2304;
        if (e.separatorBytes >= 28) {
            e.storedLength = LittleEndian32(data + e.separator + 24);
            e.remaining = e.storedLength - (uint32_t)end;
        }
        return e;
    }
    e.storedLength = LittleEndian32(data + e.separator + 24);
    memcpy(e.stored, data + e.separator + 239, 16);
    uint32_t wanted = e.storedLength - (uint32_t)end;   /* wraps below the block's end */
    size_t available = size - end;
    e.copied = wanted < available ? wanted : available;
    e.remaining = wanted - (uint32_t)e.copied;
    /* Payload pieces are 256 bytes but the last, so its whole groups are all that count. */
    AddColumns(e.computed, data, end, e.copied / 16 * 16);
    /* A record with its marker, its own CRC and version 1 decides instead of the columns. */
    const uint8_t *record = data + e.separator + 28;
    bool recordSound = memcmp(record, "IREC", 4) == 0 && record[4] == 1 &&
                       BitwiseCrc(0, record, 12) == LittleEndian32(record + 12);
    if (e.remaining != 0)
        e.error = ER2304;
    else if (recordSound)
        e.error = BitwiseCrc(ImageCrc(data, e.separator), data + end, e.copied) ==
                          LittleEndian32(record + 8) ? ERROR_COUNT : ER2305;
    else if (memcmp(e.computed, e.stored, 16) != 0)
        e.error = ER2305;
    return e;
}

/* Files of this process: libFuzzer may run several, in forks or jobs, over one /tmp. */
struct Files {
    pid_t owner = 0;
    std::string folder, package, payload, checked, fullDisk;
} files;

void RemoveFiles()
{
    if (files.owner != getpid())
        return;
    unlink(files.package.c_str());
    unlink(files.payload.c_str());
    unlink(files.checked.c_str());
    unlink(files.fullDisk.c_str());
    rmdir(files.folder.c_str());
}

void PrepareFiles()
{
    if (files.owner == getpid())
        return;
    const char *temp = getenv("TMPDIR");
    std::string pattern = std::string(temp && *temp ? temp : "/tmp") + "/fuzz_package.XXXXXX";
    std::vector<char> folder(pattern.begin(), pattern.end());
    folder.push_back(0);
    FUZZ_CHECK(mkdtemp(folder.data()) != 0, "temporary folder");
    files.owner = getpid();
    files.folder = folder.data();
    files.package = files.folder + "/package.exe";
    files.payload = files.folder + "/payload.exe";
    files.checked = files.folder + "/checked.exe";
    files.fullDisk = files.folder + "/fulldisk.exe";
    atexit(RemoveFiles);
}

void WriteWhole(const std::string &path, const uint8_t *data, size_t size)
{
    FILE *file = fopen(path.c_str(), "wb");
    FUZZ_CHECK(file != 0, "package written");
    FUZZ_CHECK(size == 0 || fwrite(data, 1, size, file) == size, "package written");
    FUZZ_CHECK(fclose(file) == 0, "package written");
}

std::string ReadWhole(const std::string &path)
{
    std::string bytes;
    FILE *file = fopen(path.c_str(), "rb");
    FUZZ_CHECK(file != 0, "payload file exists");
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.append(chunk, n);
    fclose(file);
    return bytes;
}

/* One report after a failure, none after success; caption and text from the error's row. */
void CheckReport(int error, const std::string &subject)
{
    const CapturedReport *report = SinkCaptured();
    if (error == ERROR_COUNT) {
        FUZZ_CHECK(report->count == 0, "no report for a sound package");
        return;
    }
    FUZZ_CHECK(report->count == 1, "exactly one report");
    FUZZ_CHECK(strcmp(report->code, kErrorMessages[error].code) == 0, "error code");
    FUZZ_CHECK(subject + "\n\n" + kErrorMessages[error].englishText == report->text,
               "subject and message");
}

/* The reader shows nothing; it names the error and the file it concerns. */
void CheckResult(const PackageReading &reading, int error, const std::string &subject)
{
    FUZZ_CHECK(SinkCaptured()->count == 0, "the reader shows no report");
    FUZZ_CHECK(reading.error == error, "error of the reading");
    if (error != ERROR_COUNT)
        FUZZ_CHECK(reading.errorSubject && subject == reading.errorSubject, "subject");
}

/* The payload file holds what was copied: the payload when sound, the part read when not. */
void CheckPayloadFile(const std::string &path, const uint8_t *data, const Expected &e,
                      size_t written)
{
    std::string expected;
    if (e.found && e.separatorBytes == 256)
        expected.assign((const char *)data + e.separator + 256, written);
    FUZZ_CHECK(ReadWhole(path) == expected, "payload file contents");
}

void CheckReading(const PackageReading &r, const Expected &e, size_t copied)
{
    FUZZ_CHECK(r.separatorFound == (int)e.found, "separator found");
    if (e.found) {
        FUZZ_CHECK(r.separatorOffset == e.separator, "separator offset");
        FUZZ_CHECK(r.separatorBytes == e.separatorBytes, "separator bytes");
        FUZZ_CHECK(r.storedLength == e.storedLength, "stored length");
    }
    /* e.stored stays zero when the file ends inside the block: nothing may come from bytes
     * the file does not hold. */
    FUZZ_CHECK(memcmp(r.storedChecksum.column, e.stored, 16) == 0, "stored checksum");
    FUZZ_CHECK(r.copied == copied, "bytes copied");
    if (copied == e.copied) {
        FUZZ_CHECK(memcmp(r.computedChecksum.column, e.computed, 16) == 0, "computed checksum");
        FUZZ_CHECK(r.remaining == e.remaining, "bytes missing");
    }
}

/* A read size other than the launcher's: still taken apart into the same 256-byte pieces. */
unsigned LargeReadSize(const uint8_t *data, size_t size)
{
    static const unsigned kSizes[] = {512, 768, 1280, 4096, 65536};
    unsigned pick = size > 0 ? data[size / 2] + (unsigned)size : 0;
    return kSizes[pick % (sizeof kSizes / sizeof kSizes[0])];
}

/* Every processor path this machine has gives the plain path's sums: through the reader
 * (each path forced, 64 KiB reads) and on the input itself at an odd address. */
void ComparePaths(const uint8_t *data, size_t size)
{
    static const unsigned kBarred[] = {CPU_PATH_SSE2 | CPU_PATH_PCLMUL, CPU_PATH_MMX | CPU_PATH_PCLMUL,
                                       CPU_PATH_MMX | CPU_PATH_SSE2,
                                       CPU_PATH_MMX | CPU_PATH_SSE2 | CPU_PATH_VPCLMUL, 0};
    static std::vector<unsigned char> buffer(65536 + 16);
    const unsigned available = DetectProcessorPaths();
    PackageReading plain;
    memset(&plain, 0, sizeof plain);
    plain.barredPaths = CPU_PATH_ALL;
    int sound = ReadPackage(0, files.package.c_str(), &plain);
    FUZZ_CHECK(plain.paths == 0, "plain path when all others are barred");
    for (unsigned barred : kBarred) {
        PackageReading reading;
        memset(&reading, 0, sizeof reading);
        reading.barredPaths = barred;
        reading.readBuffer = buffer.data() + 1 + size % 15;
        reading.readBufferSize = 65536;
        FUZZ_CHECK(ReadPackage(0, files.package.c_str(), &reading) == sound, "sound on every path");
        unsigned allowed = available & ~barred;
        if (allowed & CPU_PATH_SSE2)
            allowed &= ~CPU_PATH_MMX;
        if (!(allowed & CPU_PATH_PCLMUL))
            allowed &= ~CPU_PATH_VPCLMUL;
        FUZZ_CHECK(reading.paths == allowed,
                   "the paths taken: the widest checksum path, and the widest CRC folding");
        FUZZ_CHECK(reading.error == plain.error, "error on every path");
        FUZZ_CHECK(reading.copied == plain.copied, "bytes copied on every path");
        FUZZ_CHECK(ChecksumEqual(&reading.computedChecksum, &plain.computedChecksum),
                   "computed checksum on every path");
        FUZZ_CHECK(reading.computedCrc == plain.computedCrc, "computed CRC on every path");
    }
    /* The launcher's way leaves the column checksum out under a sound record; nothing it
     * decides may change with that. */
    PackageReading alone;
    memset(&alone, 0, sizeof alone);
    alone.recordAlone = 1;
    alone.readBuffer = buffer.data() + 1 + size % 15;
    alone.readBufferSize = 65536;
    FUZZ_CHECK(ReadPackage(0, files.package.c_str(), &alone) == sound, "sound with the record alone");
    FUZZ_CHECK(alone.error == plain.error && alone.copied == plain.copied &&
                   alone.record == plain.record && alone.computedCrc == plain.computedCrc,
               "error, bytes, record and CRC with the record alone");
    FUZZ_CHECK(alone.record == RECORD_VALID ||
                   ChecksumEqual(&alone.computedChecksum, &plain.computedChecksum),
               "computed checksum with the record alone, unless a record decides");

    std::vector<unsigned char> copy(size + 16);
    unsigned char *at = copy.data() + 1 + size % 15;
    if (size)
        memcpy(at, data, size);
    Crc32Table table;
    Crc32BuildTable(&table);
    unsigned seed = size >= 4 ? LittleEndian32(data) : 0;
    PackageChecksum expected;
    memset(&expected, size ? data[0] : 0, sizeof expected);
    PackageChecksum first = expected;
    ChecksumAdd(&expected, at, (unsigned)size);
    unsigned crc = Crc32Update(&table, seed, at, (unsigned)size);
    for (unsigned path : {CPU_PATH_MMX, CPU_PATH_SSE2, CPU_PATH_PCLMUL,
                          CPU_PATH_PCLMUL | CPU_PATH_VPCLMUL}) {
        if ((available & path) != path)
            continue;
        PackageChecksum sum = first;
        ChecksumAddFor(path)(&sum, at, (unsigned)size);
        FUZZ_CHECK(ChecksumEqual(&sum, &expected), "column checksum on a path");
        FUZZ_CHECK(Crc32UpdateFor(path)(&table, seed, at, (unsigned)size) == crc, "CRC-32 on a path");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    PrepareFiles();
    SeamPosixSetCodePages(437, 1252);
    SeamPosixClearFaults();
    WriteWhole(files.package, data, size);
    const Expected e = Model(data, size);

    /* The launcher's own call. */
    SinkReset();
    int sound = ExtractPayload(files.payload.c_str(), files.package.c_str(), nullptr);
    FUZZ_CHECK(sound == (e.error == ERROR_COUNT), "sound exactly when the model says so");
    CheckReport(e.error, files.package);
    CheckPayloadFile(files.payload, data, e, e.copied);

    /* Checking alone, with the launcher's 256-byte reads, so the reading's figures show. */
    PackageReading reading;
    memset(&reading, 0, sizeof reading);
    SinkReset();
    sound = ReadPackage(0, files.package.c_str(), &reading);
    FUZZ_CHECK(sound == (e.error == ERROR_COUNT), "checking agrees with extracting");
    FUZZ_CHECK(reading.error == e.error, "error of the check");
    CheckResult(reading, e.error, files.package);
    CheckReading(reading, e, e.copied);

    /* A buffer full of bytes no file put there: any read of a byte past the file's end
     * shows up in the results. */
    std::vector<unsigned char> buffer(LargeReadSize(data, size), 0xA5);

    /* Large reads with a payload file, as the package builder reads: the same pieces, so
     * the same results and the same file. */
    memset(&reading, 0, sizeof reading);
    reading.readBuffer = buffer.data();
    reading.readBufferSize = (unsigned)buffer.size();
    SinkReset();
    sound = ReadPackage(files.checked.c_str(), files.package.c_str(), &reading);
    FUZZ_CHECK(sound == (e.error == ERROR_COUNT), "large reads agree with extracting");
    FUZZ_CHECK(reading.error == e.error, "error with large reads");
    CheckResult(reading, e.error, files.package);
    CheckReading(reading, e, e.copied);
    CheckPayloadFile(files.checked, data, e, e.copied);

    /* A disk that takes only `room` bytes: a short write stops the copy at once. */
    size_t room = size > 0 ? (data[0] | (size_t)data[size - 1] << 8) % (size + 1) : 0;
    SeamPosixInjectFault(SEAM_FAULT_WRITE, "fulldisk", room);
    bool large = size % 2 == 1;
    memset(&reading, 0, sizeof reading);
    reading.readBuffer = large ? buffer.data() : 0;
    reading.readBufferSize = large ? (unsigned)buffer.size() : 0;
    SinkReset();
    sound = ReadPackage(files.fullDisk.c_str(), files.package.c_str(), &reading);
    SeamPosixClearFaults();
    bool full = e.copied > room;
    FUZZ_CHECK(reading.error == (full ? ER2303 : e.error), "error on a full disk");
    FUZZ_CHECK(sound == (!full && e.error == ERROR_COUNT), "sound on a full disk");
    CheckResult(reading, full ? ER2303 : e.error, full ? files.fullDisk : files.package);
    CheckPayloadFile(files.fullDisk, data, e, full ? room : e.copied);
    if (full) {
        /* Copying stops with the piece (or buffer) that did not fit. */
        FUZZ_CHECK(reading.copied > room && reading.copied <= e.copied, "copied up to the fault");
    } else {
        CheckReading(reading, e, e.copied);
    }
    ComparePaths(data, size);
    return 0;
}
