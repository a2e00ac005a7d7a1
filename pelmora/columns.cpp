// Column storage: one growable chain of chunks per unskipped format field, each chunk twice as
// long as the one before up to a bound. A chain only grows at its end, so stored values never
// move; a chunk's element block is allocated when the first value lands in it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pelmora/pelmora.h"

namespace pelmora {

namespace {

// Bounds of a chunk: a recycle count far beyond the input must not reserve memory for values
// that are never read, so the first chunk is short and the chain grows as usual.
constexpr std::int64_t MaxChunkLength = DefaultChunkLength;
constexpr std::size_t MaxChunkBytes = std::size_t{4} << 20;

// The longest chunk of a chain of elements of that size.
std::int64_t longestChunkFor(std::size_t elementSize) {
    if (elementSize == 0) {
        return MaxChunkLength;
    }
    const auto byBytes = static_cast<std::int64_t>(MaxChunkBytes / elementSize);
    return std::clamp<std::int64_t>(byBytes, 1, MaxChunkLength);
}

int chunkLengthFor(std::int64_t values, std::size_t elementSize) {
    std::int64_t length = values == -1 ? FirstChunkLength : values;
    length = std::clamp<std::int64_t>(length, 1, FirstChunkLength);
    return static_cast<int>(std::min(length, longestChunkFor(elementSize)));
}

// The chunk after one of that length: twice as long, up to the longest (a chain made with
// longer chunks keeps their length).
int nextChunkLength(int length, std::size_t elementSize) {
    const std::int64_t doubled = std::min(std::int64_t{length} * 2, longestChunkFor(elementSize));
    return static_cast<int>(std::max<std::int64_t>(doubled, length));
}

std::size_t elementSizeFor(const FieldSpec* element) {
    switch (kindOf(element->type).storage) {
        case Storage::Number:
            return sizeof(double);
        case Storage::Characters:
            // A missing width cannot reach here (the parser gives %c a width of 1); a
            // negative one stores nothing.
            return element->width > 0 ? sizeof(kvChar) * static_cast<std::size_t>(element->width)
                                      : 0;
        case Storage::Text:
            return sizeof(kvArray*);
        case Storage::None:
            break;
    }
    return 0;
}

bool hasColumn(FieldType type) {
    return kindOf(type).storage != Storage::None;
}

// The chunk that holds index, reached from the chunk held or by a walk from the first chunk;
// null when the chain is shorter.
ColumnBuffer* chunkHolding(ColumnBuffer* held, std::int64_t index) {
    if (index >= held->firstIndex && index - held->firstIndex < held->chunkLength) {
        return held;
    }
    ColumnBuffer* chunk = held->firstChunk;
    while (chunk != nullptr && index - chunk->firstIndex >= chunk->chunkLength) {
        chunk = chunk->nextChunk;
    }
    return chunk;
}

void* elementAddress(ColumnBuffer* chunk, std::int64_t index) {
    if (chunk->data == nullptr) {
        // One byte at least, so that a zero-size element still has an address.
        const std::size_t bytes = std::max<std::size_t>(
            1, static_cast<std::size_t>(chunk->chunkLength) * chunk->elementSize);
        chunk->data = kvCalloc(bytes, 1);
    }
    const auto offset = static_cast<std::size_t>(index - chunk->firstIndex) * chunk->elementSize;
    return static_cast<unsigned char*>(chunk->data) + offset;
}

}  // namespace

ColumnBuffer* newColumn(int chunkLength, std::size_t elementSize) {
    auto* chunk = static_cast<ColumnBuffer*>(kvCalloc(1, sizeof(ColumnBuffer)));
    chunk->data = nullptr;
    chunk->chunkLength = std::max(chunkLength, 1);
    chunk->elementSize = elementSize;
    chunk->chunkNumber = 0;
    chunk->firstIndex = 0;
    chunk->capacity = chunk->chunkLength;
    chunk->nextChunk = nullptr;
    chunk->firstChunk = chunk;
    return chunk;
}

void appendChunk(ColumnBuffer** entry) {
    ColumnBuffer* last = *entry;
    while (last->nextChunk != nullptr) {
        last = last->nextChunk;
    }
    ColumnBuffer* chunk =
        newColumn(nextChunkLength(last->chunkLength, last->elementSize), last->elementSize);
    chunk->chunkNumber = last->chunkNumber + 1;
    chunk->firstIndex = last->firstIndex + last->chunkLength;
    chunk->firstChunk = last->firstChunk;
    last->nextChunk = chunk;
    chunk->firstChunk->capacity += chunk->chunkLength;
    *entry = chunk;
}

void* columnSlotElsewhere(ColumnBuffer** entry, std::int64_t index) {
    // Indices arrive in record order, so this appends at most one chunk.
    while (index >= (*entry)->firstChunk->capacity) {
        appendChunk(entry);
    }
    ColumnBuffer* chunk = chunkHolding(*entry, index);
    *entry = chunk;
    return elementAddress(chunk, index);
}

void columnStoreDoubles(ColumnBuffer** entry, std::int64_t index, const double* values,
                        std::int64_t n) {
    while (n > 0) {
        auto* slot = static_cast<double*>(columnSlot(entry, index));
        const ColumnBuffer* chunk = *entry;
        const std::int64_t room = chunk->chunkLength - (index - chunk->firstIndex);
        const std::int64_t taken = std::min(room, n);
        std::memcpy(slot, values, static_cast<std::size_t>(taken) * sizeof(double));
        values += taken;
        index += taken;
        n -= taken;
    }
}

ColumnBuffer* columnForField(const FieldSpec* element, std::int64_t recycleCount) {
    if (element->skip || !hasColumn(element->type)) {
        return nullptr;
    }
    const std::size_t elementSize = elementSizeFor(element);
    // A repeated element's column holds all its fields' values of each record; both factors are
    // bounded first, so that their product cannot overflow.
    const std::int64_t repeat = std::clamp<std::int64_t>(element->repeat, 1, MaxChunkLength);
    const std::int64_t values =
        recycleCount == -1 ? -1 : std::min(recycleCount, MaxChunkLength) * repeat;
    return newColumn(chunkLengthFor(values, elementSize), elementSize);
}

ColumnBuffer** columnsCreate(int nColumns, const FieldSpec* list, std::int64_t recycleCount) {
    const auto entries = static_cast<std::size_t>(std::max(nColumns, 0));
    auto** columns =
        static_cast<ColumnBuffer**>(kvCalloc(std::max<std::size_t>(entries, 1), sizeof(void*)));
    std::size_t next = 0;
    for (const FieldSpec* element = list; element != nullptr && next < entries;
         element = element->next) {
        if (!element->skip) {
            columns[next++] = columnForField(element, recycleCount);
        }
    }
    return columns;
}

void columnsFree(ColumnBuffer** columns, int nFields) {
    if (columns == nullptr) {
        return;
    }
    for (int i = 0; i < nFields; ++i) {
        if (columns[i] == nullptr) {
            continue;
        }
        ColumnBuffer* chunk = columns[i]->firstChunk;
        while (chunk != nullptr) {
            ColumnBuffer* next = chunk->nextChunk;
            if (chunk->data != nullptr) {
                kvFree(chunk->data);
            }
            kvFree(chunk);
            chunk = next;
        }
        columns[i] = nullptr;
    }
    kvFree(columns);
}

}  // namespace pelmora
