/* tools/foldercheck.cpp: our own decoder over an archive's stream while it is written, on a
 * thread of its own fed by the writer: every file must come back with its CRC-32 before
 * the package is read back, so that the read-back is the launcher's reader's alone. */
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "archive/archive.h"
#include "tools/folder.h"

namespace {

const size_t kQueueLimit = 4u << 20;      /* bytes the writer may run ahead of the decoder */
const unsigned kReadSize = 64 * 1024;

}  // namespace

struct StreamCheck {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::vector<unsigned char>> queue;
    size_t queued = 0;
    bool finished = false;       /* the writer has given everything, or gave up */
    bool ended = false;          /* the decoder is done, whatever became of it */
    std::vector<unsigned char> current;
    ArchiveHeader header;
    std::vector<unsigned> sizes; /* the files', in stream order */
    std::vector<unsigned> crcs;  /* as decoded; fewer when the stream failed */
    std::vector<unsigned char> dictionary;
    std::thread thread;
};

namespace {

/* The decoder's fill routine: the next piece the writer queued; 0 once it has finished. */
int TakeQueued(void *context, const unsigned char **next, const unsigned char **end)
{
    StreamCheck *check = static_cast<StreamCheck *>(context);
    std::unique_lock<std::mutex> hold(check->lock);
    check->changed.wait(hold, [check] { return !check->queue.empty() || check->finished; });
    if (check->queue.empty())
        return 0;
    check->current = std::move(check->queue.front());
    check->queue.pop_front();
    check->queued -= check->current.size();
    check->changed.notify_all();
    *next = check->current.data();
    *end = check->current.data() + check->current.size();
    return 1;
}

void Decode(StreamCheck *check)
{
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
    std::lock_guard<std::mutex> hold(check->lock);
    check->ended = true;
    check->changed.notify_all();
}

}  // namespace

StreamCheck *StreamCheckStart(const ArchiveHeader &header, const std::vector<unsigned> &sizes)
{
    StreamCheck *check = new StreamCheck;
    check->header = header;
    check->sizes = sizes;
    check->dictionary.resize(header.dictionarySize);
    check->thread = std::thread(Decode, check);
    return check;
}

void StreamCheckFeed(StreamCheck *check, const unsigned char *data, size_t size)
{
    std::unique_lock<std::mutex> hold(check->lock);
    check->changed.wait(hold, [check] { return check->queued < kQueueLimit || check->ended; });
    if (check->ended)
        return;
    check->queue.emplace_back(data, data + size);
    check->queued += size;
    check->changed.notify_all();
}

int StreamCheckFinish(StreamCheck *check, const std::vector<unsigned> &crcs, size_t *bad)
{
    {
        std::lock_guard<std::mutex> hold(check->lock);
        check->finished = true;
        check->changed.notify_all();
    }
    check->thread.join();
    size_t i = 0;
    while (i < crcs.size() && i < check->crcs.size() && crcs[i] == check->crcs[i])
        ++i;
    *bad = i;
    delete check;
    return i == crcs.size();
}
