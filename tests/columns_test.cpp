// Column chains: element sizes and chunk lengths, growth across chunks, the moving table entry,
// lazy chunk allocation and release.
#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "pelmora/pelmora.h"
#include "tests/support/call_support.h"
#include "tests/support/elements.h"

namespace {

using namespace pelmora;

using support::field;

// Releases one chain through a table of one entry, as the call does.
void freeChain(ColumnBuffer* column) {
    // The table comes from kvCalloc because columnsFree releases the table itself along with the
    // chains in it; a local array could not stand in for it.
    auto** table = static_cast<ColumnBuffer**>(kvCalloc(1, sizeof(ColumnBuffer*)));
    // Callers pass whichever chunk their entry stands at, often the last one, so the release has
    // to reach the start of the chain through firstChunk.
    table[0] = column;
    columnsFree(table, 1);
}

// Stores the values 0 to count - 1, each at the index equal to it. A repeated call starts at index
// 0 again and rewrites what is there. The entry is passed by address because columnSlot moves it:
// afterwards it points to the chunk that holds the last index stored.
void storeDoubles(ColumnBuffer** entry, int count) {
    for (int i = 0; i < count; ++i) {
        const double value = i;
        std::memcpy(columnSlot(entry, i), &value, sizeof value);
    }
}

// Counts from firstChunk, so any chunk of the chain may be passed, but not null. On the way it
// checks that the chunks are numbered 0, 1, 2 and so on, and that they all name the same first
// chunk.
int chainLength(const ColumnBuffer* column) {
    int chunks = 0;
    for (const ColumnBuffer* chunk = column->firstChunk; chunk != nullptr;
         chunk = chunk->nextChunk) {
        // These have to stay EXPECT checks: a fatal ASSERT returns without a value, which does not
        // compile in a function returning int.
        EXPECT_EQ(chunk->chunkNumber, chunks);
        EXPECT_EQ(chunk->firstChunk, column->firstChunk);
        ++chunks;
    }
    return chunks;
}

TEST(Columns, TableFollowsTheUnskippedFieldsInFormatOrder) {
    // The body runs inside the lambda, so a failing ASSERT leaves only the lambda and not the
    // whole test.
    support::expectSuccess(veskar::runAsCall([] {
        // '%d%s%*d%5c'
        FieldSpec elements[] = {field(Integer), field(String), field(Integer, -1, true),
                                field(Characters, 5)};
        // The loop links all four fields, the skipped one included, since columnsCreate walks the
        // list and has to pass over it.
        for (int i = 0; i < 3; ++i) {
            elements[i].next = &elements[i + 1];
        }
        // The 3 counts table entries, not fields. Entry 2 therefore belongs to elements[3], the
        // '%5c', and not to the skipped '%*d' before it.
        ColumnBuffer** columns = columnsCreate(3, elements, -1);
        // A number takes 8 bytes, a string column holds one array pointer for each element, and
        // five characters of two bytes each make 10.
        const std::size_t sizes[] = {8, sizeof(kvArray*), 10};
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            ASSERT_NE(columns[i], nullptr);
            EXPECT_EQ(columns[i]->elementSize, sizes[i]);
            EXPECT_EQ(columns[i]->chunkLength, FirstChunkLength);
            EXPECT_EQ(columns[i]->capacity, FirstChunkLength);
            EXPECT_EQ(columns[i]->firstChunk, columns[i]);
            EXPECT_EQ(columns[i]->nextChunk, nullptr);
            EXPECT_EQ(columns[i]->data, nullptr) << "no value stored yet";
        }
        columnsFree(columns, 3);
    }));
}

// A recycle count of -1 means none and gives the default length. A small positive count is used as
// it is, 0 and anything below -1 give one element, and a huge count is held to the default length.
TEST(Columns, ChunkLengthFollowsRecycleCountWithinBounds) {
    struct Case {
        const char* name;
        FieldSpec element;
        int recycleCount;
        int chunkLength;
        std::size_t elementSize;
    };
    // The byte limit shows with wide characters: 1000000 characters are 2000000 bytes an element,
    // and only two fit a chunk. The widest field still gets a chunk of one element. Its size is
    // computed in size_t, as twice INT_MAX overflows an int.
    const std::vector<Case> cases = {
        {"no recycle count", field(FloatingPoint), -1, FirstChunkLength, 8},
        {"recycle count 3", field(FloatingPoint), 3, 3, 8},
        {"recycle count 0", field(Number), 0, 1, 8},
        {"recycle count below -1", field(Number), -2, 1, 8},
        {"recycle count INT_MIN", field(Number), INT_MIN, 1, 8},
        {"huge recycle count starts short", field(Integer), 1000000000, FirstChunkLength, 8},
        {"wide characters cap by bytes", field(Characters, 1000000), -1, 2, 2000000},
        {"widest characters", field(Characters, INT_MAX), INT_MAX, 1,
         2 * static_cast<std::size_t>(INT_MAX)},
        {"zero-width characters", field(Characters, 0), -1, FirstChunkLength, 0},
        {"cell handles", field(ExcludedCharSet), 7, 7, sizeof(kvArray*)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        support::expectSuccess(veskar::runAsCall([&] {
            // Counted inside the call and before the column exists, so the two checks below see
            // just what columnForField adds and freeChain gives back.
            const std::size_t before = veskar::liveAllocations();
            ColumnBuffer* column = columnForField(&c.element, c.recycleCount);
            ASSERT_NE(column, nullptr);
            EXPECT_EQ(column->chunkLength, c.chunkLength);
            EXPECT_EQ(column->elementSize, c.elementSize);
            EXPECT_EQ(column->capacity, c.chunkLength);
            EXPECT_EQ(column->data, nullptr);
            EXPECT_EQ(veskar::liveAllocations(), before + 1) << "only the chunk record";
            freeChain(column);
            EXPECT_EQ(veskar::liveAllocations(), before);
        }));
    }
}

TEST(Columns, NoColumnForSkippedOrLiteralFields) {
    support::expectSuccess(veskar::runAsCall([] {
        const FieldSpec skipped = field(String, -1, true);
        // Its skip flag is false, so the null result below is due to the literal type alone.
        const FieldSpec literal = field(LiteralText, -1, false);
        const FieldSpec bad = field(BadField);
        EXPECT_EQ(columnForField(&skipped, -1), nullptr);
        EXPECT_EQ(columnForField(&literal, -1), nullptr);
        EXPECT_EQ(columnForField(&bad, -1), nullptr);
        // A format of only skipped fields has an empty table.
        const std::size_t before = veskar::liveAllocations();
        // The count is 0 although the list holds one field, as that field is skipped. Whatever the
        // empty table takes must be given back by columnsFree.
        columnsFree(columnsCreate(0, &skipped, -1), 0);
        EXPECT_EQ(veskar::liveAllocations(), before);
    }));
}

TEST(Columns, ChainGrowsOneChunkAtATimeAndKeepsValues) {
    support::expectSuccess(veskar::runAsCall([] {
        ColumnBuffer* entry = newColumn(1024, sizeof(double));
        ColumnBuffer* first = entry;
        // Index 1023 is the last slot of the first chunk, so a chunk filled exactly does not yet
        // bring a second one.
        storeDoubles(&entry, 1024);
        EXPECT_EQ(chainLength(first), 1);
        EXPECT_EQ(first->capacity, 1024);
        EXPECT_EQ(entry, first);

        // One value more: index 1024 is the first that does not fit and adds a chunk for the
        // indices 1024 to 3071.
        storeDoubles(&entry, 1025);
        EXPECT_EQ(chainLength(first), 2);
        // The first chunk's capacity covers the whole chain, 1024 + 2048 = 3072, while a later
        // chunk's capacity, checked below, is its own length.
        EXPECT_EQ(first->capacity, 3072);
        ASSERT_NE(entry, first);
        EXPECT_EQ(entry->chunkNumber, 1);
        EXPECT_EQ(entry->firstIndex, 1024);
        EXPECT_EQ(entry->capacity, 2048) << "a later chunk is twice as long";

        // The entry starts at the second chunk here, so storing index 0 first takes it back. Index
        // 3072 then adds the third chunk, of 4096 elements: 3072 + 4096 = 7168.
        storeDoubles(&entry, 3073);
        EXPECT_EQ(chainLength(first), 3);
        EXPECT_EQ(first->capacity, 7168);
        EXPECT_EQ(entry->chunkNumber, 2);
        EXPECT_EQ(entry->firstIndex, 3072);

        // Every value sits at its index less its chunk's first index.
        int index = 0;
        for (const ColumnBuffer* chunk = first; chunk != nullptr; chunk = chunk->nextChunk) {
            const auto* values = static_cast<const double*>(chunk->data);
            // The bound on index ends the walk inside the last chunk, where only one of the 4096
            // slots has been stored.
            for (int k = 0; k < chunk->chunkLength && index < 3073; ++k, ++index) {
                ASSERT_EQ(values[k], index);
            }
        }
        EXPECT_EQ(index, 3073);
        freeChain(entry);
    }));
}

// Chunks double up to the longest one of their element size, which then repeats; a chain made
// with longer chunks keeps their length.
TEST(Columns, ChunkLengthsDoubleUpToTheirBound) {
    struct Case {
        const char* name;
        FieldSpec element;
        std::vector<int> lengths;
    };
    // Doubles stop growing at 65536 elements. Width 100 is 200 bytes an element, where bytes set
    // the bound: 20971 elements take 4194200 bytes, and one more would pass 4 MiB (4194304). Each
    // list repeats its last length to show that growth has ended.
    const std::vector<Case> cases = {
        {"doubles",
         field(FloatingPoint),
         {1024, 2048, 4096, 8192, 16384, 32768, 65536, 65536, 65536}},
        {"characters of width 100",
         field(Characters, 100),
         {1024, 2048, 4096, 8192, 16384, 20971, 20971}},
        {"characters of width 2000000", field(Characters, 1000000), {2, 2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        support::expectSuccess(veskar::runAsCall([&] {
            ColumnBuffer* entry = columnForField(&c.element, -1);
            // Starts at 1 because columnForField has already made the first chunk.
            for (std::size_t k = 1; k < c.lengths.size(); ++k) {
                appendChunk(&entry);
            }
            std::vector<int> lengths;
            std::int64_t firstIndex = 0;
            for (const ColumnBuffer* chunk = entry->firstChunk; chunk != nullptr;
                 chunk = chunk->nextChunk) {
                lengths.push_back(chunk->chunkLength);
                // Each chunk begins where the one before it ends, without gap or overlap.
                EXPECT_EQ(chunk->firstIndex, firstIndex);
                firstIndex += chunk->chunkLength;
            }
            EXPECT_EQ(lengths, c.lengths);
            EXPECT_EQ(entry->firstChunk->capacity, firstIndex);
            freeChain(entry);
        }));
    }
}

TEST(Columns, StoringARunOfDoublesCrossesChunks) {
    support::expectSuccess(veskar::runAsCall([] {
        ColumnBuffer* entry = newColumn(4, sizeof(double));
        std::vector<double> values(40);
        for (std::size_t i = 0; i < values.size(); ++i) {
            // The added half keeps a stored value from equalling its own index.
            values[i] = static_cast<double>(i) + 0.5;
        }
        columnStoreDoubles(&entry, 0, values.data(), 3);
        // The second run starts in the last slot of the first chunk. It fills index 3, then 4 to
        // 11 and 12 to 27, and ends at 39 inside the fourth chunk, which begins at 28.
        columnStoreDoubles(&entry, 3, values.data() + 3, 37);
        // Reading goes through an entry of its own, so that looking up slots does not move the one
        // under test.
        ColumnBuffer* probe = entry->firstChunk;
        for (std::size_t i = 0; i < values.size(); ++i) {
            ASSERT_EQ(*static_cast<double*>(columnSlot(&probe, static_cast<std::int64_t>(i))),
                      values[i])
                << i;
        }
        EXPECT_EQ(chainLength(entry->firstChunk), 4) << "4 + 8 + 16 + 32 values";
        freeChain(entry);
    }));
}

TEST(Columns, EntryMovesToTheChunkOfTheIndexLocated) {
    support::expectSuccess(veskar::runAsCall([] {
        ColumnBuffer* entry = newColumn(1024, sizeof(double));
        ColumnBuffer* first = entry;
        storeDoubles(&entry, 3073);
        ASSERT_EQ(entry->chunkNumber, 2);
        // The entry stands at the third chunk, and index 5 lies in the first, so the lookup has to
        // go backwards.
        void* slot = columnSlot(&entry, 5);
        EXPECT_EQ(entry, first);
        EXPECT_EQ(slot, static_cast<unsigned char*>(first->data) + 5 * sizeof(double));
        // And forward again, without adding chunks.
        slot = columnSlot(&entry, 2100);
        EXPECT_EQ(entry->chunkNumber, 1);
        // The second chunk begins at index 1024, so index 2100 is its element 2100 - 1024 = 1076.
        EXPECT_EQ(slot, static_cast<unsigned char*>(entry->data) + 1076 * sizeof(double));
        EXPECT_EQ(chainLength(first), 3);
        freeChain(entry);
    }));
}

TEST(Columns, ChunksAreAllocatedWhenFirstTouched) {
    support::expectSuccess(veskar::runAsCall([] {
        // A recycle count far beyond the input reserves one capped chunk at most.
        FieldSpec number = field(Number);
        ColumnBuffer* entry = columnForField(&number, 1000000000);
        // Taken after the chunk record is made, so the one further allocation is the chunk's data.
        const std::size_t before = veskar::liveAllocations();
        storeDoubles(&entry, 2);
        EXPECT_EQ(veskar::liveAllocations(), before + 1);
        EXPECT_NE(entry->data, nullptr);
        EXPECT_EQ(entry->nextChunk, nullptr);

        // A zero-size element still has an address, and the chain stays one chunk.
        FieldSpec empty = field(Characters, 0);
        ColumnBuffer* zero = columnForField(&empty, -1);
        EXPECT_NE(columnSlot(&zero, 0), nullptr);
        EXPECT_NE(columnSlot(&zero, 1), nullptr);
        EXPECT_EQ(zero->nextChunk, nullptr);

        auto** table = static_cast<ColumnBuffer**>(kvCalloc(2, sizeof(ColumnBuffer*)));
        table[0] = entry;
        table[1] = zero;
        const std::size_t held = veskar::liveAllocations();
        columnsFree(table, 2);
        // Five allocations go: a record and a data block for each of the two columns, and the
        // table. The zero-size column counts in full, since its slots need an address.
        EXPECT_EQ(veskar::liveAllocations(), held - 5);
    }));
}

// Record numbers past 2^31 and 2^32 have slots of their own: no index is cut to 32 bits.
TEST(Columns, IndicesBeyondThirtyTwoBitsHaveTheirOwnSlots) {
    support::expectSuccess(veskar::runAsCall([] {
        // With 1 << 20 elements a chunk, already above the usual bound, all chunks have the same
        // length and the chunk number is the index shifted right by 20.
        ColumnBuffer* entry = newColumn(1 << 20, 1);
        // The index is 4294967301. Cut to 32 bits it would be 5, the very index that near looks up
        // below.
        const std::int64_t beyond = (std::int64_t{1} << 32) + 5;
        auto* far = static_cast<unsigned char*>(columnSlot(&entry, beyond));
        *far = 7;
        // 4294967301 >> 20 is 4096, so the chain has 4097 chunks, numbered from 0.
        EXPECT_EQ(entry->chunkNumber, beyond >> 20);
        EXPECT_EQ(entry->firstChunk->capacity, ((beyond >> 20) + 1) << 20);
        auto* near = static_cast<unsigned char*>(columnSlot(&entry, 5));
        EXPECT_NE(near, far);
        // A slot never stored to reads as zero; a 7 here would mean that both indices share a
        // slot.
        EXPECT_EQ(*near, 0);
        EXPECT_EQ(*static_cast<unsigned char*>(columnSlot(&entry, beyond)), 7);
        freeChain(entry);
    }));
}

}  // namespace
