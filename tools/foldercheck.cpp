/* tools/foldercheck.cpp: our own decoder over an archive's streams while they are written,
 * block by block, on a thread of its own fed by the writer: every file must come back with
 * its CRC-32, and every block's stream end where its files do, before the package is read
 * back, so that the read-back is the launcher's reader's alone. */
#include <deque>
#include <vector>

#include "archive/archive.h"
#include "tools/folder.h"
#include "tools/folderfs.h"

namespace {

const size_t kQueueLimit = 4u << 20;      /* bytes the writer may run ahead of the decoder */
const unsigned kReadSize = 64 * 1024;

}  // namespace

/* A piece of stream, or the start of a block's stream (what it is and unpacks to). */
struct CheckPiece {
    bool start;
    ArchiveBlock block;
    unsigned long long unpackedSize;
    std::vector<unsigned char> data;
};

struct StreamCheck {
    Monitor *monitor = nullptr;  /* over everything below */
    std::deque<CheckPiece> queue;
    size_t queued = 0;
    bool finished = false;       /* the writer has given everything, or gave up */
    bool ended = false;          /* the decoder is done, whatever became of it */
    std::vector<unsigned char> current;
    ArchiveHeader header;
    std::vector<unsigned> sizes; /* the files', in stream order */
    std::vector<unsigned> crcs;  /* as decoded; fewer when a stream failed */
    std::vector<unsigned char> dictionary;
    Worker *worker = nullptr;
};

namespace {

/* The decoder's fill routine: the next piece the writer queued; 0 at the next block's
 * start, and once the writer has finished. */
int TakeQueued(void *context, const unsigned char **next, const unsigned char **end)
{
    StreamCheck *check = static_cast<StreamCheck *>(context);
    MonitorLock(check->monitor);
    while (check->queue.empty() && !check->finished)
        MonitorWait(check->monitor);
    if (check->queue.empty() || check->queue.front().start) {
        MonitorUnlock(check->monitor);
        return 0;
    }
    check->current = std::move(check->queue.front().data);
    check->queue.pop_front();
    check->queued -= check->current.size();
    MonitorNotifyAll(check->monitor);
    MonitorUnlock(check->monitor);
    *next = check->current.data();
    *end = check->current.data() + check->current.size();
    return 1;
}

/* The next block's start; false once the writer has finished without one. */
bool TakeBlock(StreamCheck *check, CheckPiece *start)
{
    MonitorLock(check->monitor);
    while (check->queue.empty() && !check->finished)
        MonitorWait(check->monitor);
    bool found = !check->queue.empty() && check->queue.front().start;
    if (found) {
        *start = std::move(check->queue.front());
        check->queue.pop_front();
        MonitorNotifyAll(check->monitor);
    }
    MonitorUnlock(check->monitor);
    return found;
}

void Decode(void *context)
{
    StreamCheck *check = static_cast<StreamCheck *>(context);
    Crc32Table table;
    std::vector<unsigned char> chunk(kReadSize);
    UnpackStream *stream = new UnpackStream;
    Crc32BuildTable(&table);
    size_t file = 0;
    CheckPiece start;
    bool ok = true;
    while (ok && file < check->sizes.size() && TakeBlock(check, &start)) {
        ArchiveHeader blockHeader = check->header;
        ArchiveBlockHeader(&start.block, start.unpackedSize, check->header.dictionarySize, &blockHeader);
        /* The window the largest block so far needs: the header's packed size is not
         * known before the streams. */
        if (check->dictionary.size() < UnpackWindowSize(&blockHeader))
            check->dictionary.resize(UnpackWindowSize(&blockHeader));
        ok = UnpackInit(stream, &blockHeader, check->dictionary.data(), TakeQueued, check);
        for (unsigned taken = 0; ok && taken < start.block.fileCount && file < check->sizes.size(); ++taken, ++file) {
            unsigned left = check->sizes[file], crc = 0;
            while (ok && left) {
                unsigned count = left < kReadSize ? left : kReadSize;
                ok = UnpackRead(stream, chunk.data(), count);
                crc = Crc32Update(&table, crc, chunk.data(), count);
                left -= count;
            }
            if (ok)
                check->crcs.push_back(crc);
        }
        /* Nothing more in the block's stream than its files: a file after it fails. */
        if (ok && !UnpackAtEnd(stream)) {
            ok = false;
            if (!check->crcs.empty())
                check->crcs.pop_back();
        }
    }
    delete stream;
    MonitorLock(check->monitor);
    check->ended = true;
    MonitorNotifyAll(check->monitor);
    MonitorUnlock(check->monitor);
}

}  // namespace

StreamCheck *StreamCheckStart(const ArchiveHeader &header, const std::vector<unsigned> &sizes)
{
    StreamCheck *check = new StreamCheck;
    check->header = header;
    check->sizes = sizes;
    check->monitor = MonitorCreate();
    check->worker = WorkerStart(Decode, check);
    return check;
}

void StreamCheckFeed(StreamCheck *check, const unsigned char *data, size_t size)
{
    MonitorLock(check->monitor);
    while (check->queued >= kQueueLimit && !check->ended)
        MonitorWait(check->monitor);
    if (!check->ended) {
        check->queue.push_back(CheckPiece{false, {}, 0, std::vector<unsigned char>(data, data + size)});
        check->queued += size;
        MonitorNotifyAll(check->monitor);
    }
    MonitorUnlock(check->monitor);
}

void StreamCheckBlock(StreamCheck *check, const ArchiveBlock &block, unsigned long long unpackedSize)
{
    MonitorLock(check->monitor);
    if (!check->ended) {
        check->queue.push_back(CheckPiece{true, block, unpackedSize, {}});
        MonitorNotifyAll(check->monitor);
    }
    MonitorUnlock(check->monitor);
}

int StreamCheckFinish(StreamCheck *check, const std::vector<unsigned> &crcs, size_t *bad)
{
    MonitorLock(check->monitor);
    check->finished = true;
    MonitorNotifyAll(check->monitor);
    MonitorUnlock(check->monitor);
    WorkerJoin(check->worker);
    MonitorDestroy(check->monitor);
    size_t i = 0;
    while (i < crcs.size() && i < check->crcs.size() && crcs[i] == check->crcs[i])
        ++i;
    *bad = i;
    delete check;
    return i == crcs.size();
}
