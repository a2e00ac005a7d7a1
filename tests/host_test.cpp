// The host layer: making and reading arrays, byte-transparent characters, allocation and its
// limits, cell ownership, and calls with their outputs, warnings, errors and release.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/call_support.h"

namespace {

using veskar::Array;
using veskar::CallResult;
using veskar::Message;

// Brings a constant of the host layer into the Message form that the error tables hold, so that
// predefined and custom errors share one column.
Message messageOf(const veskar::HostText& text) {
    return Message{text.id, text.text};
}

// Builds a cell from its elements, unlike veskar::cellOf, which reads one element by index. The
// arguments are moved into the list one by one, left to right, because an initializer list would
// have to copy them. An empty Array() becomes an unset cell.
template <typename... Elements>
Array cellOf(Elements... elements) {
    std::vector<Array> list;
    (list.emplace_back(std::move(elements)), ...);
    return veskar::makeCell(std::move(list));
}

// Checks both counters of the host layer. Arrays held by the test itself are not counted, so this
// may be called while such arrays are alive; a block from kvCalloc made outside a call is counted
// and has to be freed first.
void expectNothingLeft() {
    EXPECT_EQ(veskar::liveAllocations(), 0u);
    EXPECT_EQ(veskar::liveArrays(), 0u);
}

// ---------------------------------------------------------------- arrays

TEST(Arrays, QueriesDescribeEveryKind) {
    struct Case {
        const char* name;
        // A function instead of a finished array lets the rows be copied into the vector, and each
        // array then exists just for its own turn of the loop.
        std::function<Array()> make;
        kvClassID classId;
        std::size_t rows;
        std::size_t columns;
        bool isChar;
        bool isDouble;
        bool isComplex;
        bool isEmpty;
    };
    // A complex array still counts as double, with kvIsComplex as the only difference in its
    // flags. Empty text has the shape 0 by 0, not 1 by 0, whether it comes from makeChar or from
    // kvCreateString.
    const std::vector<Case> cases = {
        {"double", [] { return veskar::makeDouble(2.5); }, kvDOUBLE_CLASS, 1, 1, false, true, false,
         false},
        {"double matrix",
         [] {
             return veskar::makeDoubleMatrix(2, 3, {1, 2, 3, 4, 5, 6});
         },
         kvDOUBLE_CLASS, 2, 3, false, true, false, false},
        {"empty double", [] { return veskar::makeEmptyDouble(); }, kvDOUBLE_CLASS, 0, 0, false,
         true, false, true},
        {"complex", [] { return veskar::makeComplex(1, 2); }, kvDOUBLE_CLASS, 1, 1, false, true,
         true, false},
        {"text", [] { return veskar::makeChar("abc"); }, kvCHAR_CLASS, 1, 3, true, false, false,
         false},
        {"empty text", [] { return veskar::makeChar(""); }, kvCHAR_CLASS, 0, 0, true, false, false,
         true},
        {"units",
         [] {
             return veskar::makeCharUnits({65, 300});
         },
         kvCHAR_CLASS, 1, 2, true, false, false, false},
        {"int32", [] { return veskar::makeInt32(7); }, kvINT32_CLASS, 1, 1, false, false, false,
         false},
        {"logical", [] { return veskar::makeLogical(true); }, kvLOGICAL_CLASS, 1, 1, false, false,
         false, false},
        {"cell", [] { return cellOf(veskar::makeChar("a"), Array()); }, kvCELL_CLASS, 1, 2, false,
         false, false, false},
        {"string", [] { return Array(kvCreateString("hello")); }, kvCHAR_CLASS, 1, 5, true, false,
         false, false},
        {"empty string", [] { return Array(kvCreateString("")); }, kvCHAR_CLASS, 0, 0, true, false,
         false, true},
        {"three dimensions fold into columns",
         [] {
             // kvGetM gives the first dimension and kvGetN the product of the others: 2 rows and 3
             // * 4 = 12 columns, so rows times columns is still the element count of 24.
             const kvSize dims[3] = {2, 3, 4};
             return Array(kvCreateNumericArray_730(3, dims, kvDOUBLE_CLASS, kvREAL));
         },
         kvDOUBLE_CLASS, 2, 12, false, true, false, false},
        {"cell matrix", [] { return Array(kvCreateCellMatrix_730(3, 1)); }, kvCELL_CLASS, 3, 1,
         false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Array array = c.make();
        ASSERT_NE(array, nullptr);
        EXPECT_EQ(veskar::classOf(array.get()), c.classId);
        EXPECT_EQ(kvGetM(array.get()), c.rows);
        EXPECT_EQ(kvGetN(array.get()), c.columns);
        EXPECT_EQ(kvGetNumberOfElements(array.get()), c.rows * c.columns);
        EXPECT_EQ(kvIsChar(array.get()), c.isChar);
        EXPECT_EQ(kvIsDouble(array.get()), c.isDouble);
        EXPECT_EQ(kvIsComplex(array.get()), c.isComplex);
        EXPECT_EQ(kvIsEmpty(array.get()), c.isEmpty);
        // The pointer to doubles depends on the class and not on the size: the empty double has to
        // give a non-null pointer, while the int32 and logical arrays give null.
        EXPECT_EQ(kvGetPr(array.get()) != nullptr, c.isDouble);
    }
    EXPECT_EQ(veskar::liveArrays(), 0u) << "arrays outside a call belong to the program";
}

TEST(Arrays, ContentsReadBackInColumnOrder) {
    // Values are listed column by column: the first column is 1, 3 and the second 2, 4, so the
    // rows read 1 2 and 3 4.
    Array matrix = veskar::makeDoubleMatrix(2, 2, {1, 3, 2, 4});
    support::expectDoubles(veskar::doublesOf(matrix.get()), {1, 3, 2, 4});
    EXPECT_EQ(kvGetData(matrix.get()), kvGetPr(matrix.get()));
    // doublesOf gives the real part of a complex array and converts an int32. The temporary arrays
    // live to the end of the full expression, so the pointer from get() is valid while it is read.
    support::expectDoubles(veskar::doublesOf(veskar::makeComplex(1.5, 2).get()), {1.5});
    support::expectDoubles(veskar::doublesOf(veskar::makeInt32(-7).get()), {-7});

    const kvSize dims[2] = {2, 3};
    Array chars(kvCreateCharArray_730(2, dims));
    kvChar* units = static_cast<kvChar*>(kvGetData(chars.get()));
    // The columns are (a, d), (b, e) and (c, 0x263A), which makes the rows "abc" and "de" plus the
    // last unit. That unit does not fit a byte, so charRowsOf shows '?' for it while charUnitsOf
    // returns it whole.
    const kvChar column_order[6] = {'a', 'd', 'b', 'e', 'c', 0x263A};
    std::memcpy(units, column_order, sizeof column_order);
    EXPECT_EQ(veskar::charRowsOf(chars.get()), (std::vector<std::string>{"abc", "de?"}));
    EXPECT_EQ(veskar::charUnitsOf(chars.get()),
              (std::vector<kvChar>{'a', 'd', 'b', 'e', 'c', 0x263A}));

    Array cell = cellOf(veskar::makeChar("x"), Array());
    EXPECT_EQ(veskar::charUnitsOf(veskar::cellOf(cell.get(), 0)), (std::vector<kvChar>{'x'}));
    // An unset cell and an index past the end both read as null, so a caller who must tell them
    // apart has to compare the index with the element count.
    EXPECT_EQ(veskar::cellOf(cell.get(), 1), nullptr);
    EXPECT_EQ(veskar::cellOf(cell.get(), 2), nullptr) << "past the last cell";
    EXPECT_EQ(kvGetData(cell.get()), nullptr) << "cell elements are not reachable as data";
}

TEST(Arrays, NewArraysAreZeroFilled) {
    const kvSize dims[2] = {100, 3};
    Array numbers(kvCreateNumericArray_730(2, dims, kvDOUBLE_CLASS, kvREAL));
    support::expectDoubles(veskar::doublesOf(numbers.get()), std::vector<double>(300, 0.0));
    Array chars(kvCreateCharArray_730(2, dims));
    EXPECT_EQ(veskar::charUnitsOf(chars.get()), std::vector<kvChar>(300, 0));
    Array cells(kvCreateCellMatrix_730(3, 2));
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(veskar::cellOf(cells.get(), i), nullptr) << "cell " << i;
    }
}

// Short texts share larger blocks of memory: texts of every length, up to past the longest a
// block holds, must neither overlap nor hand an old text's characters to a new array.
TEST(Arrays, ShortTextsKeepTheirOwnCharactersAndReusedMemoryIsZeroFilled) {
    constexpr std::size_t Longest = 300;
    // The first letter depends on the length, so texts of neighbouring lengths differ from their
    // first character on: length 1 is "B", length 2 is "CD". A text written over its neighbour
    // therefore shows as a wrong letter. No character is NUL, so kvCreateString sees the full
    // length.
    auto textOfLength = [](std::size_t length) {
        std::string text(length, '\0');
        for (std::size_t i = 0; i < length; ++i) {
            text[i] = static_cast<char>('A' + (length + i) % 26);
        }
        return text;
    };
    CallResult result = veskar::runAsCall([&] {
        // The second round repeats the work after the first has destroyed its texts, while the
        // zero-filled arrays of the first round are still alive. New texts must fit in without
        // disturbing the bookkeeping of either.
        for (int round = 0; round < 2; ++round) {
            std::vector<kvArray*> texts;
            for (std::size_t length = 1; length <= Longest; ++length) {
                texts.push_back(kvCreateString(textOfLength(length).c_str()));
            }
            // Reading starts after the last text has been made, so a later text that overwrote an
            // earlier one is noticed.
            for (std::size_t length = 1; length <= Longest; ++length) {
                EXPECT_EQ(veskar::charRowsOf(texts[length - 1]),
                          (std::vector<std::string>{textOfLength(length)}))
                    << "length " << length << ", round " << round;
            }
            // The cell takes ownership of the texts, which makes it possible to destroy them in
            // the middle of the call by setting its elements to null.
            kvArray* cell = kvCreateCellMatrix_730(Longest, 1);
            for (std::size_t i = 0; i < Longest; ++i) {
                kvSetCell_730(cell, i, texts[i]);
            }
            // Emptying a cell destroys its texts; the arrays made after them are zero-filled.
            for (std::size_t i = 0; i < Longest; ++i) {
                kvSetCell_730(cell, i, nullptr);
            }
            // The same lengths are requested again right after the texts are gone, so that memory
            // which held letters is likely to be handed out and has to come back cleared.
            for (std::size_t length = 1; length <= Longest; ++length) {
                const kvSize dims[2] = {1, length};
                kvArray* fresh = kvCreateCharArray_730(2, dims);
                EXPECT_EQ(veskar::charUnitsOf(fresh), std::vector<kvChar>(length, 0))
                    << "length " << length << ", round " << round;
            }
        }
    });
    support::expectSuccess(result);
    expectNothingLeft();
}

TEST(Arrays, EveryByteSurvivesTheRoundTrip) {
    // Byte 0 is left out because kvCreateString takes a C string and would stop there.
    std::string bytes;
    for (int c = 1; c < 256; ++c) {
        bytes.push_back(static_cast<char>(c));
    }
    Array string(kvCreateString(bytes.c_str()));
    std::vector<kvChar> expected;
    for (int c = 1; c < 256; ++c) {
        // The value is converted from the int and not from a char. Where char is signed, byte 200
        // is -56 and would not turn into the unit 200.
        expected.push_back(static_cast<kvChar>(c));
    }
    EXPECT_EQ(veskar::charUnitsOf(string.get()), expected) << "bytes above 127 are not negative";

    char buffer[257];
    // Filling the buffer with 'x' makes a missing NUL visible; the 255 bytes and their terminator
    // need 256 of the 257 places.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(kvGetString_730(string.get(), buffer, sizeof buffer), 0);
    EXPECT_EQ(std::string(buffer), bytes);
    EXPECT_EQ(veskar::charRowsOf(veskar::makeChar(bytes).get()), (std::vector<std::string>{bytes}));
}

TEST(Arrays, GetStringCopiesWhatFitsAndReportsLoss) {
    // bufferSize includes the terminating NUL, so "abc" needs 4. A result of 0 means the text
    // arrived complete, 1 that something was lost; in both cases the buffer has to hold a
    // terminated string.
    struct Case {
        const char* name;
        std::function<Array()> make;
        kvSize bufferSize;
        std::string text;
        int result;
    };
    // Loss is more than a short buffer: a unit above 255 becomes '?' and gives 1 even when there
    // is room, and an array that is not text gives 1 with an empty string. The unit 255 still fits
    // a byte and is no loss.
    const std::vector<Case> cases = {
        {"fits", [] { return veskar::makeChar("abc"); }, 4, "abc", 0},
        {"empty", [] { return veskar::makeChar(""); }, 1, "", 0},
        {"unit above 255",
         [] {
             return veskar::makeCharUnits({'a', 256, 'c', 0xFFFF});
         },
         10, "a?c?", 1},
        {"unit 255 is a byte", [] { return veskar::makeCharUnits({255}); }, 2, "\xFF", 0},
        {"cut to the buffer", [] { return veskar::makeChar("abcdef"); }, 4, "abc", 1},
        {"only the NUL fits", [] { return veskar::makeChar("abc"); }, 1, "", 1},
        {"not characters", [] { return veskar::makeDouble(65); }, 8, "", 1},
        {"matrix in column order",
         [] {
             const kvSize dims[2] = {2, 2};
             Array chars(kvCreateCharArray_730(2, dims));
             // As a matrix this reads "ab" over "cd". The copy follows the storage order, so the
             // result is "acbd", which with the NUL fills the 5 bytes exactly.
             const kvChar units[4] = {'a', 'c', 'b', 'd'};
             std::memcpy(kvGetData(chars.get()), units, sizeof units);
             return chars;
         },
         5, "acbd", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Array array = c.make();
        // Four guard bytes follow the size that the function is told about. They have to keep
        // their 'x' whatever the text is.
        std::vector<char> buffer(c.bufferSize + 4, 'x');
        EXPECT_EQ(kvGetString_730(array.get(), buffer.data(), c.bufferSize), c.result);
        EXPECT_EQ(std::string(buffer.data()), c.text);
        EXPECT_EQ(std::string(buffer.data() + c.bufferSize, 4), "xxxx") << "wrote past the buffer";
    }
}

TEST(Arrays, DuplicateIsDeepAndIndependent) {
    // The tree has two levels, with a complex number and an unset cell at the bottom, so a copy of
    // the top cell's pointers alone would not pass.
    Array inner = cellOf(veskar::makeComplex(1, -1), Array());
    Array original = cellOf(veskar::makeChar("ab"), std::move(inner));
    Array copy(kvDuplicateArray(original.get()));

    // The original is changed in place after the copy was made, at both levels. Storage shared
    // with the copy would show up as 9 or 'z' below. The const_cast is needed because
    // veskar::cellOf returns a pointer to const.
    kvGetPr(const_cast<kvArray*>(veskar::cellOf(veskar::cellOf(original.get(), 1), 0)))[0] = 9;
    static_cast<kvChar*>(kvGetData(veskar::cellOf(original.get(), 0)))[0] = 'z';
    // Destroying the original before the copy is read also rules out that the copy borrows from
    // it.
    original.reset();

    ASSERT_EQ(veskar::classOf(copy.get()), kvCELL_CLASS);
    EXPECT_EQ(veskar::charRowsOf(veskar::cellOf(copy.get(), 0)), (std::vector<std::string>{"ab"}));
    const kvArray* innerCopy = veskar::cellOf(copy.get(), 1);
    ASSERT_EQ(veskar::classOf(innerCopy), kvCELL_CLASS);
    const kvArray* complex = veskar::cellOf(innerCopy, 0);
    ASSERT_TRUE(kvIsComplex(complex));
    support::expectDoubles(veskar::doublesOf(complex), {1});
    EXPECT_EQ(veskar::cellOf(innerCopy, 1), nullptr);
    EXPECT_EQ(kvDuplicateArray(nullptr), nullptr);
}

TEST(Arrays, DetachedDoublesAreTheArraysOwnElements) {
    // With 0 rows there are no elements, yet the detached buffer must still have a non-null data
    // pointer and a release that can be called.
    const std::vector<std::size_t> rowCounts = {0, 1, 3};
    for (std::size_t rows : rowCounts) {
        SCOPED_TRACE(rows);
        std::vector<double> values;
        for (std::size_t i = 0; i < rows * 2; ++i) {
            values.push_back(0.5 + static_cast<double>(i));
        }
        Array matrix = veskar::makeDoubleMatrix(rows, 2, values);
        // The pointer has to be taken now, since detachDoubles empties the handle it is given.
        const double* elements = kvGetPr(matrix.get());
        veskar::DoubleBuffer buffer = veskar::detachDoubles(matrix);
        EXPECT_EQ(matrix, nullptr);
        EXPECT_EQ(buffer.data, elements) << "the elements are handed over, not copied";
        ASSERT_NE(buffer.data, nullptr);
        EXPECT_EQ(std::vector<double>(buffer.data, buffer.data + buffer.count), values);
        // A release while a call runs leaves the call's own accounting alone.
        CallResult result = veskar::runAsCall([&] {
            // One block of the call's own is alive while the foreign buffer is released. The
            // buffer came from outside the call, so the count has to stay at 1; a release that was
            // charged to the running call would change it.
            void* scratch = kvCalloc(4, 8);
            // The memory is given back through the owner handle and not through the data pointer.
            // Until this call the elements belong to the buffer, since the matrix no longer holds
            // them.
            buffer.release(buffer.owner);
            EXPECT_EQ(veskar::liveAllocations(), 1u);
            kvFree(scratch);
        });
        support::expectSuccess(result);
        expectNothingLeft();
    }
}

// detachDoubles takes the handle by reference and may empty it just when it succeeds. Comparing
// the pointer from before the attempt shows that a throw left it alone; for the row without an
// array it is null both times.
TEST(Arrays, OnlyRealDoublesCanBeDetached) {
    struct Case {
        const char* name;
        std::function<Array()> make;
    };
    const std::vector<Case> cases = {
        {"no array", [] { return Array(); }},
        {"complex", [] { return veskar::makeComplex(1, 2); }},
        {"text", [] { return veskar::makeChar("abc"); }},
        {"int32", [] { return veskar::makeInt32(7); }},
        {"logical", [] { return veskar::makeLogical(true); }},
        {"cell", [] { return cellOf(veskar::makeDouble(1)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Array array = c.make();
        const kvArray* before = array.get();
        EXPECT_THROW(veskar::detachDoubles(array), std::invalid_argument);
        EXPECT_EQ(array.get(), before) << "a refused array stays with its holder";
    }
}

// ---------------------------------------------------------------- allocation

TEST(Allocation, RequestsThatCannotBeMetRaiseOutOfMemory) {
    struct Case {
        const char* name;
        // 0 switches the limit off, so the rows with 0 must fail because of the request itself.
        std::size_t limit;
        std::function<void()> body;
    };
    // The highest bit of the size type. Multiplied by 2 it wraps to 0, and a request for 0 bytes
    // succeeds, so a product that is not checked would return a tiny block for an enormous
    // request.
    const kvSize huge = SIZE_MAX / 2 + 1;
    const std::vector<Case> cases = {
        {"count times size overflows", 0, [&] { kvCalloc(huge, 2); }},
        {"larger than any allocation", 0, [&] { kvCalloc(huge, 1); }},
        {"numeric dims overflow", 0,
         [&] {
             // Here the number of elements itself wraps: huge * 2 is 0.
             const kvSize dims[2] = {huge, 2};
             kvCreateNumericArray_730(2, dims, kvDOUBLE_CLASS, kvREAL);
         }},
        {"bytes of elements overflow", 0,
         [&] {
             // The number of elements still fits, but 8 bytes for each double bring huge / 4 to
             // twice huge, which wraps to 0. The check has to cover the byte size as well as the
             // dimensions.
             const kvSize dims[2] = {huge / 4, 1};
             kvCreateNumericArray_730(2, dims, kvDOUBLE_CLASS, kvREAL);
         }},
        {"third dimension overflows", 0,
         [&] {
             // The first two dimensions multiply without trouble to huge; the overflow appears
             // when the third is taken in, so the check has to follow each step of the product.
             const kvSize dims[3] = {1, huge, 4};
             kvCreateNumericArray_730(3, dims, kvDOUBLE_CLASS, kvREAL);
         }},
        {"huge char matrix", 0,
         [] {
             // Dividing by the unit size and by 1024 and multiplying both back gives huge bytes.
             // Nothing wraps in this case; the size is simply more than can be allocated.
             const kvSize dims[2] = {huge / sizeof(kvChar) / 1024, 1024};
             kvCreateCharArray_730(2, dims);
         }},
        {"huge cell matrix", 0,
         [&] { kvCreateCellMatrix_730(huge / sizeof(kvArray*) / 1024, 1024); }},
        {"one block over the limit", 4096, [] { kvCalloc(4097, 1); }},
        {"blocks add up to the limit", 4096,
         [] {
             // The first block is freed before the second is requested, and the second must still
             // fail. So the limit applies to the sum of the requests and not to what is alive: 100
             // + 3000 + 3000 is above 4096, while 100 + 3000 would not be.
             kvFree(kvCalloc(3000, 1));
             kvCalloc(3000, 1);
         }},
        {"arrays count too", 4096,
         [] {
             // 1024 doubles take 8192 bytes, twice the limit, so the memory of an array is charged
             // in the same way as that of kvCalloc.
             const kvSize dims[2] = {1024, 1};
             kvCreateNumericArray_730(2, dims, kvDOUBLE_CLASS, kvREAL);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The limit is set outside the call and outlasts it. It has to go back to 0 after the row,
        // or the tests that follow would run under it.
        veskar::setAllocationLimit(c.limit);
        bool returned = false;
        CallResult result = veskar::runAsCall([&] {
            // This block gives the failing call something to release. Its 100 bytes also count
            // towards the limit.
            kvCalloc(10, 10);
            c.body();
            // Reached only if the request came back to its caller; a raised error leaves the
            // lambda before this line.
            returned = true;
        });
        veskar::setAllocationLimit(0);
        EXPECT_FALSE(returned) << "the allocation returned";
        support::expectError(result, veskar::OutOfMemory.id, veskar::OutOfMemory.text);
        expectNothingLeft();
    }
}

TEST(Allocation, BlocksAreZeroFilledAndTrackedPerCall) {
    // Made before any call, so no call releases it. It still counts in liveAllocations, which is
    // why the numbers inside the call are one higher than the blocks made there.
    void* outside = kvCalloc(4, 4);
    CallResult result = veskar::runAsCall([] {
        auto* numbers = static_cast<std::uint32_t*>(kvCalloc(1000, sizeof(std::uint32_t)));
        for (int i = 0; i < 1000; ++i) {
            EXPECT_EQ(numbers[i], 0u) << "at " << i;
        }
        void* freed = kvCalloc(0, 8);
        // A request for no elements still gives a block of its own, which is counted and has to be
        // freed.
        EXPECT_NE(freed, nullptr);
        EXPECT_EQ(veskar::liveAllocations(), 3u);
        kvFree(freed);
        // Freeing null changes nothing: the count goes from 3 to 2 through the line before alone.
        kvFree(nullptr);
        EXPECT_EQ(veskar::liveAllocations(), 2u);
        // The block of the inner call is deliberately not freed. The end of that call has to take
        // it and leave the two that were alive before.
        CallResult inner = veskar::runAsCall([] { kvCalloc(1, 1); });
        support::expectSuccess(inner);
        EXPECT_EQ(veskar::liveAllocations(), 2u) << "the inner call releases only its own";
        kvFree(numbers);
    });
    support::expectSuccess(result);
    EXPECT_EQ(veskar::liveAllocations(), 1u) << "memory from outside a call is the program's";
    kvFree(outside);
    EXPECT_EQ(veskar::liveAllocations(), 0u);

    // A block kept over the end of a call is released by it.
    CallResult kept = veskar::runAsCall([] {
        for (int i = 0; i < 100000; ++i) {
            kvCalloc(1, 16);
        }
    });
    support::expectSuccess(kept);
    expectNothingLeft();

    // Large blocks, whose memory comes whole from the system, are zero-filled and writable to
    // their last byte, whether freed or left to the call's end.
    CallResult large = veskar::runAsCall([] {
        std::vector<unsigned char*> blocks;
        // The sizes lie just below, at and above round powers of two: 262143, 262144, 1048576 and
        // 4194305 bytes. Spelling out std::size_t gives the list the single element type it needs.
        for (std::size_t bytes : {(std::size_t{256} << 10) - 1, std::size_t{256} << 10,
                                  std::size_t{1} << 20, (std::size_t{4} << 20) + 1}) {
            auto* block = static_cast<unsigned char*>(kvCalloc(bytes, 1));
            EXPECT_EQ(static_cast<std::size_t>(std::count(block, block + bytes, 0)), bytes)
                << bytes << " bytes";
            // Filling the block before the next one is requested means that overlapping memory
            // would appear as non-zero bytes in the count of the next round.
            std::memset(block, 0xAB, bytes);
            blocks.push_back(block);
        }
        EXPECT_EQ(veskar::liveAllocations(), 4u);
        // Freed out of order, with the third block before the first, so that the second and the
        // fourth remain for the end of the call.
        kvFree(blocks[2]);
        kvFree(blocks[0]);
        EXPECT_EQ(veskar::liveAllocations(), 2u);
    });
    support::expectSuccess(large);
    expectNothingLeft();
}

TEST(Allocation, InvalidArrayRequestsRaiseTheirError) {
    struct Case {
        const char* name;
        std::function<void()> body;
    };
    // Both extents are valid, so a refusal must come from the class, the complexity, the number of
    // dimensions or the missing pointer.
    const kvSize dims[2] = {1, 1};
    const std::vector<Case> cases = {
        {"char class as numeric", [&] { kvCreateNumericArray_730(2, dims, kvCHAR_CLASS, kvREAL); }},
        {"cell class as numeric", [&] { kvCreateNumericArray_730(2, dims, kvCELL_CLASS, kvREAL); }},
        {"unknown class", [&] { kvCreateNumericArray_730(2, dims, kvUNKNOWN_CLASS, kvREAL); }},
        {"complex int32", [&] { kvCreateNumericArray_730(2, dims, kvINT32_CLASS, kvCOMPLEX); }},
        {"one dimension", [&] { kvCreateNumericArray_730(1, dims, kvDOUBLE_CLASS, kvREAL); }},
        {"no dims", [] { kvCreateNumericArray_730(2, nullptr, kvDOUBLE_CLASS, kvREAL); }},
        {"char with one dimension", [&] { kvCreateCharArray_730(1, dims); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        support::expectError(veskar::runAsCall(c.body), veskar::InvalidArrayRequest.id,
                             veskar::InvalidArrayRequest.text);
        expectNothingLeft();
    }
}

// ---------------------------------------------------------------- cells

TEST(Cells, ACellOwnsItsElements) {
    CallResult result = veskar::runAsCall([] {
        kvArray* cell = kvCreateCellMatrix_730(2, 1);
        kvSetCell_730(cell, 0, kvCreateString("first"));
        kvSetCell_730(cell, 1, kvCreateString("second"));
        // Elements are counted along with the cell that holds them: one cell and two texts make 3.
        EXPECT_EQ(veskar::liveArrays(), 3u);
        kvSetCell_730(cell, 0, kvCreateString("replaced"));
        EXPECT_EQ(veskar::liveArrays(), 3u) << "the replaced element is destroyed";
        kvSetCell_730(cell, 1, nullptr);
        EXPECT_EQ(veskar::liveArrays(), 2u);
        EXPECT_EQ(veskar::charRowsOf(veskar::cellOf(cell, 0)),
                  (std::vector<std::string>{"replaced"}));
        const kvArray* element = veskar::cellOf(cell, 0);
        // Destroying the old element before storing the new one would free the very array being
        // stored, so this case has to be recognised first.
        kvSetCell_730(cell, 0, const_cast<kvArray*>(element));
        EXPECT_EQ(veskar::cellOf(cell, 0), element) << "setting the same element keeps it";
    });
    support::expectSuccess(result);
    expectNothingLeft();
}

TEST(Cells, AssignmentsThatWouldShareOrLoseAnArrayAreRefused) {
    struct Case {
        const char* name;
        // Receives a fresh 1 by 2 cell, whose valid indices are 0 and 1, and an array that belongs
        // to the test.
        std::function<void(kvArray* cell, const kvArray* input)> body;
    };
    const std::vector<Case> cases = {
        {"index past the end",
         [](kvArray* cell, const kvArray*) { kvSetCell_730(cell, 2, kvCreateString("x")); }},
        {"not a cell",
         [](kvArray*, const kvArray*) {
             kvSetCell_730(kvCreateString("abc"), 0, kvCreateString("x"));
         }},
        {"no cell", [](kvArray*, const kvArray*) { kvSetCell_730(nullptr, 0, nullptr); }},
        {"element of another cell",
         [](kvArray* cell, const kvArray*) {
             kvSetCell_730(cell, 0, kvCreateString("x"));
             // The text already has an owner. With a second one it would be destroyed twice when
             // both cells go.
             kvSetCell_730(cell, 1, const_cast<kvArray*>(veskar::cellOf(cell, 0)));
         }},
        {"the cell into itself",
         [](kvArray* cell, const kvArray*) { kvSetCell_730(cell, 0, cell); }},
        {"a cell into its own element",
         [](kvArray* cell, const kvArray*) {
             kvSetCell_730(cell, 0, kvCreateCellMatrix_730(1, 1));
             // The loop is closed one level down: the cell would end up inside its own element.
             // Looking at the direct parent is not enough to notice this, and a tree that contains
             // itself could not be destroyed in an orderly way.
             kvSetCell_730(const_cast<kvArray*>(veskar::cellOf(cell, 0)), 0, cell);
         }},
        {"an input of the call",
         [](kvArray* cell, const kvArray* input) {
             // Inputs belong to the caller. Once stored, the array would be destroyed together
             // with the cell while the caller still holds it.
             kvSetCell_730(cell, 0, const_cast<kvArray*>(input));
         }},
    };
    // One input serves all rows, so the check after the loop shows that no refused assignment
    // damaged or released it.
    Array input = veskar::makeChar("input");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallResult result = veskar::runAsCall([&] {
            kvArray* cell = kvCreateCellMatrix_730(1, 2);
            c.body(cell, input.get());
        });
        support::expectError(result, veskar::InvalidCellAssignment.id,
                             veskar::InvalidCellAssignment.text);
        expectNothingLeft();
    }
    EXPECT_EQ(veskar::charRowsOf(input.get()), (std::vector<std::string>{"input"}));
}

// A tree changes hands as one piece: the count of arrays no host program holds follows every
// move and every replaced element, at any depth.
TEST(Cells, NestedTreesChangeHandsWhole) {
    // Five arrays in all: the outer cell, "a", the inner cell, "b" and "c". The test holds them,
    // so they do not appear in the counts inside the call.
    Array input =
        cellOf(veskar::makeChar("a"), cellOf(veskar::makeChar("b"), veskar::makeChar("c")));
    CallResult result = veskar::callExtension(
        +[](int, kvArray* plhs[], int, const kvArray* prhs[]) {
            kvArray* outer = kvCreateCellMatrix_730(1, 2);
            kvArray* copy = kvDuplicateArray(prhs[0]);
            // The new outer cell and the five arrays of the duplicate make 6. The second cell and
            // "d" then bring it to 8.
            EXPECT_EQ(veskar::liveArrays(), 6u);
            kvArray* inner = kvCreateCellMatrix_730(1, 1);
            kvSetCell_730(inner, 0, copy);
            kvSetCell_730(outer, 0, inner);
            kvSetCell_730(outer, 1, kvCreateString("d"));
            EXPECT_EQ(veskar::liveArrays(), 8u);
            // The copy is changed while it already sits two levels deep. One text comes in and a
            // cell with two texts goes, so 8 + 1 - 3 leaves 6.
            kvSetCell_730(copy, 1, kvCreateString("e"));
            EXPECT_EQ(veskar::liveArrays(), 6u) << "the replaced cell goes with its two texts";
            plhs[0] = outer;
        },
        1, {input.get()});
    support::expectSuccess(result);
    expectNothingLeft();
    ASSERT_EQ(result.outputs.size(), 1u);
    kvArray* outer = result.outputs[0].get();
    const kvArray* copy = veskar::cellOf(veskar::cellOf(outer, 0), 0);
    EXPECT_EQ(veskar::charRowsOf(veskar::cellOf(copy, 0)), (std::vector<std::string>{"a"}));
    EXPECT_EQ(veskar::charRowsOf(veskar::cellOf(copy, 1)), (std::vector<std::string>{"e"}));
    EXPECT_EQ(veskar::charRowsOf(veskar::cellOf(outer, 1)), (std::vector<std::string>{"d"}));
    // The same replacement outside a call: release() gives up the handle so that the cell becomes
    // the sole owner of "f", and the old subtree at index 0 is destroyed.
    kvSetCell_730(outer, 0, veskar::makeChar("f").release());
    EXPECT_EQ(veskar::charRowsOf(veskar::cellOf(outer, 0)), (std::vector<std::string>{"f"}));
    result.outputs.clear();
    expectNothingLeft();
}

// Short texts of every owner lie side by side in shared memory: the ones a call still holds go
// when it ends, the ones in its output stay, across many blocks of that memory; outside a call
// the same holds for texts a host program destroys and keeps.
TEST(Cells, TextsLeftByACallGoAndThoseItHandsOverStay) {
    constexpr kvSize Count = 20000;
    // Lengths cycle through 1 to 40 and letters through 'a' to 'z', so neighbouring texts differ
    // in both and a mix-up shows.
    auto textFor = [](kvSize i) {
        return std::string(1 + i % 40, static_cast<char>('a' + i % 26));
    };
    CallResult result = veskar::callExtension(
        +[](int, kvArray* plhs[], int, const kvArray*[]) {
            kvArray* kept = kvCreateCellMatrix_730(Count / 2, 1);
            for (kvSize i = 0; i < Count; ++i) {
                // The entry becomes a plain function pointer and cannot capture textFor, so the
                // same formula is written out here. Both have to be changed together.
                kvArray* text = kvCreateString(
                    std::string(1 + i % 40, static_cast<char>('a' + i % 26)).c_str());
                // Even texts move into the output cell, and odd ones stay with the call and go at
                // its end. Kept and released texts thus alternate in the order they were made.
                if (i % 2 == 0) {
                    kvSetCell_730(kept, i / 2, text);
                }
            }
            plhs[0] = kept;
        },
        1, {});
    support::expectSuccess(result);
    expectNothingLeft();
    ASSERT_EQ(result.outputs.size(), 1u);
    for (kvSize i = 0; i < Count; i += 2) {
        ASSERT_EQ(veskar::charRowsOf(veskar::cellOf(result.outputs[0].get(), i / 2)),
                  (std::vector<std::string>{textFor(i)}))
            << "text " << i;
    }
    std::vector<Array> programTexts;
    for (kvSize i = 0; i < Count; ++i) {
        programTexts.push_back(veskar::makeChar(textFor(i)));
        // Two of three texts are destroyed at once, but their empty handles stay in the vector so
        // that index i still belongs to text i.
        if (i % 3 != 0) {
            programTexts.back().reset();
        }
    }
    // The texts of the call's output go while those of the program are still held; the loop below
    // shows that this does not touch them.
    result.outputs.clear();
    for (kvSize i = 0; i < Count; i += 3) {
        ASSERT_EQ(veskar::charRowsOf(programTexts[i].get()), (std::vector<std::string>{textFor(i)}))
            << "text " << i;
    }
    expectNothingLeft();
}

// ---------------------------------------------------------------- calls

// What the last entry below saw.
int seenOutputs = -1;
int seenInputs = -1;
std::vector<std::string> seenTexts;

// Entries are plain function pointers without captures, so they leave what they saw in variables
// outside the test, which compares them after the call. An input without rows is recorded as an
// empty string.
void recordCall(int nlhs, int nrhs, const kvArray* prhs[]) {
    seenOutputs = nlhs;
    seenInputs = nrhs;
    seenTexts.clear();
    for (int i = 0; i < nrhs; ++i) {
        std::vector<std::string> rows = veskar::charRowsOf(prhs[i]);
        seenTexts.push_back(rows.empty() ? "" : rows[0]);
    }
}

TEST(Calls, ErrorsReachTheCallerWithIdentifierAndText) {
    struct Case {
        const char* name;
        qelEntryPoint entry;
        Message error;
    };
    // Static, so that the entry below can use it without a capture.
    static const std::string longText(100000, 'w');
    // Text passed as an argument to "%s" must come out unchanged, percent signs included. An
    // escaped exception is reported with the fixed text of the host layer, not with its own
    // "escaped"; the thrown int shows that this may not depend on std::exception. std::bad_alloc
    // is kept apart and becomes the out-of-memory error.
    const std::vector<Case> cases = {
        {"percent passed through %s",
         +[](int, kvArray*[], int, const kvArray*[]) {
             qelErrMsgIdAndTxt("VESKAR:test:percent", "%s", "100% %d %s sure");
         },
         {"VESKAR:test:percent", "100% %d %s sure"}},
        {"formatted text",
         +[](int, kvArray*[], int, const kvArray*[]) {
             qelErrMsgIdAndTxt("VESKAR:test:formatted", "row %d, field %s", 12, "x");
         },
         {"VESKAR:test:formatted", "row 12, field x"}},
        {"text of any length",
         +[](int, kvArray*[], int, const kvArray*[]) {
             qelErrMsgIdAndTxt("VESKAR:test:long", "%s", longText.c_str());
         },
         {"VESKAR:test:long", longText}},
        {"a C++ exception",
         +[](int, kvArray*[], int, const kvArray*[]) { throw std::runtime_error("escaped"); },
         messageOf(veskar::UnexpectedException)},
        {"anything thrown", +[](int, kvArray*[], int, const kvArray*[]) { throw 42; },
         messageOf(veskar::UnexpectedException)},
        {"allocation failure of the library",
         +[](int, kvArray*[], int, const kvArray*[]) { throw std::bad_alloc(); },
         messageOf(veskar::OutOfMemory)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallResult result = veskar::callExtension(c.entry, 1, {});
        support::expectError(result, c.error.id, c.error.text);
    }
}

TEST(Calls, AnErrorReleasesEverythingTheCallMade) {
    Array input = veskar::makeChar("kept");
    CallResult result = veskar::callExtension(
        +[](int, kvArray* plhs[], int, const kvArray*[]) {
            for (int i = 0; i < 1000; ++i) {
                // The first round asks for 0 bytes, so empty blocks are among those to be
                // released.
                kvCalloc(i, 3);
                kvCreateString("temporary");
            }
            kvArray* cell = kvCreateCellMatrix_730(2, 1);
            kvSetCell_730(cell, 0, kvCreateString("in a cell"));
            // The output slots are already filled when the error is raised. They must not reach
            // the caller, and their arrays have to be released with everything else, including the
            // text inside the cell.
            plhs[0] = cell;
            plhs[1] = kvCreateString("second output");
            qelWarnMsgIdAndTxt("VESKAR:test:before", "warned first");
            qelErrMsgIdAndTxt("VESKAR:test:late", "%s", "failed at the end");
        },
        2, {input.get()});
    support::expectError(result, "VESKAR:test:late", "failed at the end");
    EXPECT_EQ(result.warnings, (std::vector<Message>{{"VESKAR:test:before", "warned first"}}))
        << "warnings before the error are kept";
    expectNothingLeft();
    EXPECT_EQ(veskar::charRowsOf(input.get()), (std::vector<std::string>{"kept"}));
}

TEST(Calls, OutputSlotsAreHandedToTheCaller) {
    struct Case {
        const char* name;
        int nargout;
        qelEntryPoint entry;
        std::vector<std::string> outputs;  // "-" for an unset slot
    };
    // With no outputs requested the entry still has one slot it may write, and the result carries
    // that slot, null if it was left alone. So "-" is expected there and not an empty list.
    const std::vector<Case> cases = {
        {"no outputs requested writes the first slot",
         0,
         +[](int nlhs, kvArray* plhs[], int nrhs, const kvArray* prhs[]) {
             recordCall(nlhs, nrhs, prhs);
             plhs[0] = kvCreateString("only");
         },
         {"only"}},
        {"no outputs requested, none written",
         0,
         +[](int nlhs, kvArray*[], int nrhs, const kvArray* prhs[]) {
             recordCall(nlhs, nrhs, prhs);
         },
         {"-"}},
        {"a slot left unset",
         3,
         +[](int nlhs, kvArray* plhs[], int nrhs, const kvArray* prhs[]) {
             recordCall(nlhs, nrhs, prhs);
             plhs[0] = kvCreateString("one");
             plhs[2] = kvCreateString("three");
         },
         {"one", "-", "three"}},
        {"an input as an output is copied",
         1,
         +[](int nlhs, kvArray* plhs[], int nrhs, const kvArray* prhs[]) {
             recordCall(nlhs, nrhs, prhs);
             // The input stays with its caller, so handing out the same pointer would give it two
             // owners. The result has to hold an array of its own with the same text.
             plhs[0] = const_cast<kvArray*>(prhs[0]);
         },
         {"in"}},
        {"one array in two slots",
         2,
         +[](int nlhs, kvArray* plhs[], int nrhs, const kvArray* prhs[]) {
             recordCall(nlhs, nrhs, prhs);
             plhs[0] = kvCreateString("twice");
             // Two slots with one pointer would become two handles that destroy the same array, so
             // the slots have to end up as separate arrays.
             plhs[1] = plhs[0];
         },
         {"twice", "twice"}},
        {"a cell element as an output",
         2,
         +[](int nlhs, kvArray* plhs[], int nrhs, const kvArray* prhs[]) {
             recordCall(nlhs, nrhs, prhs);
             kvArray* cell = kvCreateCellMatrix_730(1, 1);
             kvSetCell_730(cell, 0, kvCreateString("element"));
             // The text belongs to a cell that the call releases at its end, yet the output has to
             // survive it.
             plhs[1] = const_cast<kvArray*>(veskar::cellOf(cell, 0));
         },
         {"-", "element"}},
    };
    Array input = veskar::makeChar("in");
    Array second = veskar::makeChar("put");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallResult result = veskar::callExtension(c.entry, c.nargout, {input.get(), second.get()});
        support::expectSuccess(result);
        EXPECT_EQ(seenOutputs, c.nargout);
        EXPECT_EQ(seenInputs, 2);
        EXPECT_EQ(seenTexts, (std::vector<std::string>{"in", "put"}));
        std::vector<std::string> outputs;
        for (const Array& output : result.outputs) {
            EXPECT_NE(output.get(), input.get()) << "an input handed back as an output";
            std::vector<std::string> rows = veskar::charRowsOf(output.get());
            // A null output is written as "-", which keeps an unset slot apart from an empty text.
            outputs.push_back(output == nullptr ? "-" : rows.empty() ? "" : rows[0]);
        }
        EXPECT_EQ(outputs, c.outputs);
        // Meant for the row that puts one array into two slots; the other row with two outputs has
        // an unset slot and passes in any case.
        if (result.outputs.size() == 2) {
            EXPECT_NE(result.outputs[0].get(), result.outputs[1].get());
        }
        EXPECT_EQ(veskar::liveArrays(), 0u) << "outputs belong to the caller";
        EXPECT_EQ(veskar::liveAllocations(), 0u);
    }
}

TEST(Calls, OutputsOutliveTheCallAndWarningsArriveInOrder) {
    CallResult result = veskar::callExtension(
        +[](int, kvArray* plhs[], int, const kvArray*[]) {
            kvArray* cell = kvCreateCellMatrix_730(1000, 1);
            for (kvSize i = 0; i < 1000; ++i) {
                kvArray* text = kvCreateString(std::to_string(i).c_str());
                // The duplicate goes into the cell and the text it was made from is left to the
                // end of the call, so the output must not depend on those 1000 temporary texts.
                kvSetCell_730(cell, i, kvDuplicateArray(text));
            }
            plhs[0] = cell;
            // The warning text is a printf format, so the doubled percent sign arrives as a single
            // one.
            qelWarnMsgIdAndTxt("VESKAR:test:first", "50%% done");
            qelWarnMsgIdAndTxt("VESKAR:test:second", "line one\nline two");
        },
        1, {});
    support::expectSuccess(
        result, {{"VESKAR:test:first", "50% done"}, {"VESKAR:test:second", "line one\nline two"}});
    ASSERT_EQ(result.outputs.size(), 1u);
    const kvArray* cell = result.outputs[0].get();
    // Stops the test here if cells are missing, before the last one is read.
    ASSERT_EQ(kvGetNumberOfElements(cell), 1000u);
    EXPECT_EQ(veskar::charRowsOf(veskar::cellOf(cell, 999)), (std::vector<std::string>{"999"}));
    expectNothingLeft();
}

// ---------------------------------------------------------------- exit handler

int exitRuns = 0;

TEST(ExitHandler, RegisteredOnceRunOnceAndRefusedOnRequest) {
    // The counter outlives the test, so it starts from 0 again when the test is repeated in one
    // process.
    exitRuns = 0;
    void (*handler)() = [] { ++exitRuns; };
    // Makes the host refuse the registration, which qelAtExit reports as 1. The switch stays on
    // until it is cleared, so it is turned off before the next attempt.
    veskar::setAtExitFailure(true);
    EXPECT_EQ(qelAtExit(handler), 1);
    veskar::setAtExitFailure(false);
    veskar::runExitHandler();
    EXPECT_EQ(exitRuns, 0) << "a refused handler is not recorded";

    EXPECT_EQ(qelAtExit(handler), 0);
    // Registering the same handler again succeeds as well, but it must not add a second run: the
    // counter ends at 1.
    EXPECT_EQ(qelAtExit(handler), 0);
    veskar::runExitHandler();
    EXPECT_EQ(exitRuns, 1);
    veskar::runExitHandler();
    EXPECT_EQ(exitRuns, 1) << "a handler that ran is forgotten";
}

}  // namespace
