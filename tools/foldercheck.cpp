/* tools/foldercheck.cpp: our own decoder over an archive's stream while it is written, on a
 * thread of its own fed by the writer: every file must come back with its CRC-32 before
 * the package is read back, so that the read-back is the launcher's reader's alone. */
#include <deque>
#include <vector>

#include "archive/archive.h"
#include "tools/folder.h"
#include "tools/folderfs.h"

namespace {

const size_t kQueueLimit = 4u << 20;      /* bytes the writer may run ahead of the decoder */
const unsigned kReadSize = 64 * 1024;

}  // namespace

struct StreamCheck {
    Monitor *monitor = nullptr;  /* over everything below */
    std::deque<std::vector<unsigned char>> queue;
    size_t queued = 0;
    bool finished = false;       /* the writer has given everything, or gave up */
    bool ended = false;          /* the decoder is done, whatever became of it */
    std::vector<unsigned char> current;
    ArchiveHeader header;
    std::vector<unsigned> sizes; /* the files', in stream order */
    std::vector<unsigned> crcs;  /* as decoded; fewer when the stream failed */
    std::vector<unsigned char> dictionary;
    Worker *worker = nullptr;
};

namespace {

/* The decoder's fill routine: the next piece the writer queued; 0 once it has finished. */
int TakeQueued(void *context, const unsigned char **next, const unsigned char **end)
{
    StreamCheck *check = static_cast<StreamCheck *>(context);
    MonitorLock(check->monitor);
    while (check->queue.empty() && !check->finished)
        MonitorWait(check->monitor);
    if (check->queue.empty()) {
        MonitorUnlock(check->monitor);
        return 0;
    }
    check->current = std::move(check->queue.front());
    check->queue.pop_front();
    check->queued -= check->current.size();
    MonitorNotifyAll(check->monitor);
    MonitorUnlock(check->monitor);
    *next = check->current.data();
    *end = check->current.data() + check->current.size();
    return 1;
}

void Decode(void *context)
{
    StreamCheck *check = static_cast<StreamCheck *>(context);
    Crc32Table table;
    std::vector<unsigned char> chunk(kReadSize);
    UnpackStream *stream = new UnpackStream;
    Crc32BuildTable(&table);
    bool ok = UnpackInit(stream, &check->header, check->dictionary.data(), TakeQueued, check);
    for (size_t i = 0; ok && i < check->sizes.size(); ++i) {
        unsigned left = check->sizes[i], crc = 0;
        while (ok && left) {
            unsigned count = left < kReadSize ? left : kReadSize;
            ok = UnpackRead(stream, chunk.data(), count);
            crc = Crc32Update(&table, crc, chunk.data(), count);
            left -= count;
        }
        if (ok)
            check->crcs.push_back(crc);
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
    check->dictionary.resize(header.dictionarySize);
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
        check->queue.emplace_back(data, data + size);
        check->queued += size;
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
