// The parallel reader: the rest of a regular file in chunks cut after a line feed, each read
// with a window of its own and parsed by the line-checked batch on a worker thread, the chunks
// stitched in order on the calling thread. Workers touch nothing but their chunk, the batch and
// the file's windows: they never call the host, allocate through it or raise.
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "pelmora/file_window.h"
#include "pelmora/pelmora.h"

namespace pelmora {

namespace {

constexpr std::size_t DefaultChunkBytes = std::size_t{128} << 10;
// A chunk ends after the first line feed at or after its nominal end, looked for this far; a
// line that runs on further leaves the chunk undecided there.
constexpr std::size_t LineFeedReach = std::size_t{32} << 10;
// No threads for fewer bytes ahead, and at most one per so many of them.
constexpr std::int64_t SmallestRest = std::int64_t{8} << 20;
constexpr std::int64_t BytesPerThread = std::int64_t{1} << 20;
// After the reader stopped short, the record loop reads this far by itself before it comes
// back, twice as far each time the reader stops short again.
constexpr std::int64_t FirstPause = std::int64_t{64} << 10;
constexpr std::int64_t LongestPause = std::int64_t{64} << 20;
constexpr int ChunksPerWorker = 2;
// However many threads the host offers: each holds two chunks' buffers (under 2 MiB).
constexpr int MostWorkers = 64;
// Under the allocation limit of a 32-bit host a window stays well below 64 MiB.
static_assert(DefaultChunkBytes + LineFeedReach < (std::size_t{64} << 20));

ParallelTestSettings testSettings;
std::int64_t recordsTaken = 0;

// One chunk of the file in a slot of its own: what the calling thread asks, the buffers of the
// call it is read into, and what the worker found. A worker owns it from taking it until done.
struct Chunk {
    // The nominal bytes [from, to); the chunk starts after the first line feed at or after
    // from - 1 (exactly at from for the first) and ends after the first one at or after to - 1
    // (at the file's end for the last).
    std::int64_t from = 0;
    std::int64_t to = 0;
    bool exactStart = false;
    unsigned char* window = nullptr;
    double* values = nullptr;  // rows values per column, column after column
    // What the worker found.
    bool done = false;
    bool readFailed = false;      // a failed read, or the file ended before its size
    std::int64_t windowFrom = 0;  // the offset of window[0]
    std::int64_t start = -1;      // -1: no line feed found to start at
    std::int64_t end = -1;        // -1: none found to end at
    std::int64_t records = 0;
    std::int64_t stop = 0;  // where the last record ends (start for none)
    bool whole = false;     // every record to its end read, nothing undecided
    std::int64_t lineEndsToStop = 0;
    std::int64_t lineEndsInChunk = 0;
};

// What the calling thread and the workers share while a stretch of the file is read.
struct Stretch {
    const LineBatch* batch = nullptr;
    const platform::FileWindows* file = nullptr;
    std::int64_t fileSize = 0;
    std::int64_t origin = 0;
    std::int64_t chunkBytes = 0;
    std::size_t windowBytes = 0;
    std::int64_t rows = 0;  // the values of each column a chunk has room for
    int columns = 0;
    bool countLineEnds = false;
    std::int64_t chunkCount = 0;
    Chunk* slots = nullptr;
    int slotCount = 0;

    std::mutex mutex;
    std::condition_variable workReady;
    std::condition_variable chunkDone;
    bool stopping = false;         // guarded by mutex
    std::int64_t nextChunk = 0;    // the next chunk a worker takes; guarded by mutex
    std::int64_t chunksAsked = 0;  // chunks below this number are in their slots; guarded
};

Chunk& slotOf(Stretch& stretch, std::int64_t number) {
    return stretch.slots[number % stretch.slotCount];
}

// Prepares chunk number for a worker; the slot is the calling thread's until chunksAsked passes
// the number.
void askChunk(Stretch& stretch, std::int64_t number) {
    Chunk& chunk = slotOf(stretch, number);
    chunk.from = stretch.origin + number * stretch.chunkBytes;
    chunk.to = std::min(chunk.from + stretch.chunkBytes, stretch.fileSize);
    chunk.exactStart = number == 0;
    chunk.done = false;
    chunk.readFailed = false;
    chunk.start = -1;
    chunk.end = -1;
    chunk.records = 0;
    chunk.whole = false;
    chunk.lineEndsToStop = 0;
    chunk.lineEndsInChunk = 0;
}

// The offset of the first line feed at or after offset, inside the window; -1 for none.
std::int64_t lineFeedFrom(const Chunk& chunk, std::int64_t offset, std::int64_t windowTo) {
    if (offset >= windowTo) {
        return -1;
    }
    const unsigned char* const from = chunk.window + (offset - chunk.windowFrom);
    const void* found = std::memchr(from, '\n', static_cast<std::size_t>(windowTo - offset));
    if (found == nullptr) {
        return -1;
    }
    return offset + (static_cast<const unsigned char*>(found) - from);
}

// The worker's part: the window read, the chunk's ends found, its records parsed.
void parseChunk(const Stretch& stretch, Chunk& chunk) {
    const bool last = chunk.to >= stretch.fileSize;
    chunk.windowFrom = chunk.exactStart ? chunk.from : chunk.from - 1;
    const std::int64_t windowTo =
        last ? stretch.fileSize
             : std::min(stretch.fileSize, chunk.to - 1 + static_cast<std::int64_t>(LineFeedReach));
    const std::int64_t wanted = windowTo - chunk.windowFrom;
    const std::int64_t got =
        stretch.file->readAt(chunk.windowFrom, chunk.window, static_cast<std::size_t>(wanted));
    if (got != wanted) {
        chunk.readFailed = true;
        return;
    }
    if (chunk.exactStart) {
        chunk.start = chunk.from;
    } else {
        const std::int64_t feed = lineFeedFrom(chunk, chunk.from - 1, windowTo);
        if (feed < 0) {
            return;
        }
        chunk.start = feed + 1;
    }
    if (last) {
        chunk.end = stretch.fileSize;
    } else if (chunk.start >= chunk.to) {
        chunk.end = chunk.start;  // the line feed it starts after ends the next chunk's bytes too
    } else {
        const std::int64_t feed = lineFeedFrom(chunk, chunk.to - 1, windowTo);
        chunk.end = feed < 0 ? -1 : feed + 1;
    }
    const unsigned char* const begin = chunk.window + (chunk.start - chunk.windowFrom);
    const unsigned char* const end =
        chunk.window + ((chunk.end >= 0 ? chunk.end : windowTo) - chunk.windowFrom);
    double* columns[MostBatchColumns];
    for (int c = 0; c < stretch.columns; ++c) {
        columns[c] =
            chunk.values + static_cast<std::size_t>(c) * static_cast<std::size_t>(stretch.rows);
    }
    const unsigned char* stop = begin;
    chunk.records = readLineBatch(*stretch.batch, begin, end, columns, stretch.rows, stop);
    chunk.stop = chunk.windowFrom + (stop - chunk.window);
    chunk.whole = chunk.end >= 0 && onlyRecordSeparators(*stretch.batch, stop, end);
    if (stretch.countLineEnds) {
        chunk.lineEndsToStop = lineEndsBetween(begin, stop);
        chunk.lineEndsInChunk = chunk.lineEndsToStop + lineEndsBetween(stop, end);
    }
}

void work(Stretch& stretch) {
    for (;;) {
        Chunk* chunk = nullptr;
        {
            std::unique_lock lock(stretch.mutex);
            stretch.workReady.wait(
                lock, [&] { return stretch.stopping || stretch.nextChunk < stretch.chunksAsked; });
            if (stretch.stopping) {
                return;
            }
            chunk = &slotOf(stretch, stretch.nextChunk++);
        }
        parseChunk(stretch, *chunk);
        {
            const std::lock_guard lock(stretch.mutex);
            chunk->done = true;
        }
        stretch.chunkDone.notify_one();
    }
}

// The workers of a stretch, stopped and joined however the calling thread leaves it (an error
// the host raises while the columns grow included), so that none outlives it.
class Workers {
public:
    Workers(Stretch& stretch, int count) : stretch_(stretch) {
        threads_.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            try {
                threads_.emplace_back(work, std::ref(stretch));
            } catch (const std::system_error&) {
                break;  // the system has no more threads to give: these few do the work
            }
        }
    }
    ~Workers() { join(); }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    bool any() const { return !threads_.empty(); }
    void join() {
        {
            const std::lock_guard lock(stretch_.mutex);
            stretch_.stopping = true;
        }
        stretch_.workReady.notify_all();
        for (std::thread& thread : threads_) {
            thread.join();
        }
        threads_.clear();
    }

private:
    Stretch& stretch_;
    std::vector<std::thread> threads_;
};

void askUpTo(Stretch& stretch, std::int64_t count) {
    {
        const std::lock_guard lock(stretch.mutex);
        stretch.chunksAsked = count;
    }
    stretch.workReady.notify_all();
}

// What the stitching took.
struct Stitched {
    std::int64_t records = 0;
    std::int64_t stop = 0;  // where the last record taken ends
    std::int64_t lineEnds = 0;
    std::int64_t bytes = 0;  // of the whole chunks passed
    bool readFailed = false;
};

// The records of a chunk cut short by the limit: where the last one taken ends, parsed again.
void cutChunk(const Stretch& stretch, Chunk& chunk, std::int64_t records) {
    const unsigned char* const begin = chunk.window + (chunk.start - chunk.windowFrom);
    const unsigned char* const end = chunk.window + (chunk.stop - chunk.windowFrom);
    double* columns[MostBatchColumns];
    for (int c = 0; c < stretch.columns; ++c) {
        columns[c] =
            chunk.values + static_cast<std::size_t>(c) * static_cast<std::size_t>(stretch.rows);
    }
    const unsigned char* stop = begin;
    readLineBatch(*stretch.batch, begin, end, columns, records, stop);
    chunk.stop = chunk.windowFrom + (stop - chunk.window);
    chunk.lineEndsToStop = stretch.countLineEnds ? lineEndsBetween(begin, stop) : 0;
}

// The calling thread's part: chunk after chunk in order, its values into the columns, while
// each chunk starts where the one before ended and is whole.
Stitched stitch(Stretch& stretch, ColumnBuffer** columns, std::int64_t record, std::int64_t most) {
    Stitched taken;
    taken.stop = stretch.origin;
    std::int64_t expectedStart = stretch.origin;
    std::int64_t lineEndsBefore = 0;  // up to the chunk's start
    for (std::int64_t number = 0; number < stretch.chunkCount; ++number) {
        Chunk& chunk = slotOf(stretch, number);
        {
            std::unique_lock lock(stretch.mutex);
            stretch.chunkDone.wait(lock, [&] { return chunk.done; });
        }
        if (chunk.readFailed) {
            taken.readFailed = true;
            break;
        }
        if (chunk.start != expectedStart) {
            break;  // the bytes changed between the windows, or no line feed to start at
        }
        std::int64_t records = chunk.records;
        const bool cut = records > most - taken.records;
        if (cut) {
            records = most - taken.records;
            cutChunk(stretch, chunk, records);
        }
        if (records > 0) {
            for (int c = 0; c < stretch.columns; ++c) {
                columnStoreDoubles(&columns[c], record + taken.records,
                                   chunk.values + static_cast<std::size_t>(c) *
                                                      static_cast<std::size_t>(stretch.rows),
                                   records);
            }
            taken.records += records;
            taken.stop = chunk.stop;
            taken.lineEnds = lineEndsBefore + chunk.lineEndsToStop;
        }
        if (cut || !chunk.whole) {
            break;
        }
        taken.bytes = chunk.end - stretch.origin;
        lineEndsBefore += chunk.lineEndsInChunk;
        expectedStart = chunk.end;
        if (number + stretch.slotCount < stretch.chunkCount) {
            askChunk(stretch, number + stretch.slotCount);
            askUpTo(stretch, number + stretch.slotCount + 1);
        }
    }
    return taken;
}

std::int64_t chunkBytes() {
    return static_cast<std::int64_t>(testSettings.chunkBytes != 0 ? testSettings.chunkBytes
                                                                  : DefaultChunkBytes);
}

// The tests come back at once, so that the reader starts again behind every record it left.
std::int64_t firstPause() {
    return testSettings.anyFile ? 0 : FirstPause;
}

// The threads for the bytes ahead: none for a short rest, at most one per BytesPerThread.
int threadsFor(const ParallelPlan& plan, std::int64_t rest) {
    if (testSettings.anyFile) {
        return rest > 0 ? plan.threads : 0;
    }
    if (rest < SmallestRest) {
        return 0;
    }
    return static_cast<int>(std::min<std::int64_t>(plan.threads, rest / BytesPerThread));
}

}  // namespace

void setParallelTestSettings(const ParallelTestSettings& settings) {
    testSettings = settings;
    recordsTaken = 0;
}

std::int64_t parallelRecordsTaken() {
    return recordsTaken;
}

ParallelPlan planParallel(const FieldSpec* list, const LineScanChars* chars) {
    ParallelPlan plan;
    plan.planned = true;
    plan.threads = std::clamp(qelComputationThreads(), 1, MostWorkers);
    plan.pause = firstPause();
    std::int64_t offset = 0;
    if ((plan.threads < 2 && !testSettings.anyFile) || regularFileAt(offset) == nullptr) {
        return plan;
    }
    plan.batch = makeLineBatch(list, chars);
    plan.resumeAt = charactersTaken();
    return plan;
}

std::int64_t readInParallel(ParallelPlan& plan, ColumnBuffer** columns, FieldSpec* list,
                            std::int64_t record, std::int64_t limit, std::int64_t* lineEnds) {
    if (plan.batch == nullptr || charactersTaken() < plan.resumeAt || record >= limit) {
        return 0;
    }
    std::int64_t origin = 0;
    std::FILE* file = regularFileAt(origin);
    if (file == nullptr) {
        plan.resumeAt = charactersTaken() + plan.pause;
        return 0;
    }
    const platform::FileWindows windows(file);
    const std::int64_t fileSize = windows.usable() ? windows.size() : -1;
    const int threads = threadsFor(plan, fileSize - origin);
    if (threads < 1) {
        // The rest only gets shorter.
        plan.resumeAt = INT64_MAX;
        return 0;
    }

    if (testSettings.stretchStarts != nullptr) {
        testSettings.stretchStarts();
    }
    Stretch stretch;
    stretch.batch = plan.batch;
    stretch.file = &windows;
    stretch.fileSize = fileSize;
    stretch.origin = origin;
    stretch.chunkBytes = chunkBytes();
    stretch.windowBytes = static_cast<std::size_t>(stretch.chunkBytes) + LineFeedReach + 1;
    stretch.columns = lineBatchColumns(*plan.batch);
    // A record of n columns takes 2n bytes at least: a digit and a separator or terminator each.
    stretch.rows =
        static_cast<std::int64_t>(stretch.windowBytes) / (2 * std::max(stretch.columns, 1)) + 2;
    stretch.countLineEnds = lineEnds != nullptr;
    stretch.chunkCount = (fileSize - origin + stretch.chunkBytes - 1) / stretch.chunkBytes;
    stretch.slotCount = static_cast<int>(
        std::min<std::int64_t>(std::int64_t{threads} * ChunksPerWorker, stretch.chunkCount));
    // Every buffer of the stretch is the call's, made before any thread starts.
    auto* slots =
        static_cast<Chunk*>(kvCalloc(static_cast<std::size_t>(stretch.slotCount), sizeof(Chunk)));
    for (int i = 0; i < stretch.slotCount; ++i) {
        Chunk* chunk = new (&slots[i]) Chunk;
        chunk->window = static_cast<unsigned char*>(kvCalloc(stretch.windowBytes, 1));
        chunk->values = static_cast<double*>(
            kvCalloc(static_cast<std::size_t>(stretch.rows) *
                         static_cast<std::size_t>(std::max(stretch.columns, 1)),
                     sizeof(double)));
    }
    stretch.slots = slots;
    for (int i = 0; i < stretch.slotCount; ++i) {
        askChunk(stretch, i);
    }
    stretch.chunksAsked = stretch.slotCount;

    Stitched taken;
    {
        Workers workers(stretch, threads);
        if (workers.any()) {
            taken = stitch(stretch, columns, record, limit - record);
        }
        workers.join();
    }
    for (int i = 0; i < stretch.slotCount; ++i) {
        kvFree(slots[i].window);
        kvFree(slots[i].values);
    }
    kvFree(slots);
    if (taken.readFailed) {
        raiseError(FileReadError);
    }

    recordsTaken += taken.records;
    if (taken.records > 0) {
        for (FieldSpec* element = list; element != nullptr; element = element->next) {
            element->count += taken.records;
        }
        moveFileSourceTo(origin, taken.stop);
        if (lineEnds != nullptr) {
            *lineEnds += taken.lineEnds;
        }
    }
    // A stretch that stopped within the chunks first asked for is no sign of more to come.
    const bool stoppedShort = taken.bytes < stretch.chunkBytes * stretch.slotCount;
    plan.pause = stoppedShort ? std::min(plan.pause * 2, LongestPause) : firstPause();
    plan.resumeAt = charactersTaken() + plan.pause;
    return taken.records;
}

void endParallel(ParallelPlan& plan) {
    if (plan.batch != nullptr) {
        kvFree(plan.batch);
    }
    plan.batch = nullptr;
}

}  // namespace pelmora
