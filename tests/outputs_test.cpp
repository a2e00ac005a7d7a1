// Output assembly from filled column chains: classes, shapes, column order of character
// matrices, independent string copies and the single double matrix.
#include <gtest/gtest.h>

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

// Stores values the way the field dispatch does and counts them on the element.
void storeDouble(ColumnBuffer** entry, FieldSpec& element, double value) {
    std::memcpy(columnSlot(entry, element.count++), &value, sizeof value);
}

void storeCharacters(ColumnBuffer** entry, FieldSpec& element, const std::string& value) {
    auto* units = static_cast<kvChar*>(columnSlot(entry, element.count++));
    for (std::size_t k = 0; k < value.size(); ++k) {
        units[k] = static_cast<unsigned char>(value[k]);
    }
}

kvArray* storeString(ColumnBuffer** entry, FieldSpec& element, const std::string& value) {
    kvArray* text = kvCreateString(value.c_str());
    std::memcpy(columnSlot(entry, element.count++), &text, sizeof text);
    return text;
}

std::string cellText(const kvArray* cell) {
    char buffer[64] = {};
    EXPECT_EQ(kvGetString_730(cell, buffer, sizeof buffer), 0);
    return buffer;
}

TEST(Outputs, NumericColumnIsCountByOneInRecordOrder) {
    struct Case {
        const char* name;
        int count;
        int recycleCount;
    };
    const std::vector<Case> cases = {
        {"nothing read", 0, -1},
        {"within one chunk", 3, -1},
        {"exactly one chunk", DefaultChunkLength, -1},
        {"across chunks", 2 * DefaultChunkLength + 452, -1},
        {"short first chunk of a huge recycle count", 70000, 1000000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        support::expectSuccess(veskar::runAsCall([&] {
            FieldSpec element = field(Integer);
            ColumnBuffer** columns = columnsCreate(1, &element, c.recycleCount);
            std::vector<double> expected;
            for (int i = 0; i < c.count; ++i) {
                expected.push_back(i * 0.5 - 7);
                storeDouble(&columns[0], element, expected.back());
            }
            std::size_t filledChunks = 0;
            for (const ColumnBuffer* chunk = columns[0]->firstChunk; chunk != nullptr;
                 chunk = chunk->nextChunk) {
                filledChunks += chunk->data != nullptr ? 1 : 0;
            }
            EXPECT_EQ(filledChunks,
                      static_cast<std::size_t>(c.count == 0 ? 0 : columns[0]->chunkNumber + 1));
            const std::size_t blocksBefore = veskar::liveAllocations();
            kvArray* plhs[1] = {};
            assembleOutputs(1, 1, plhs, &element, columns);
            EXPECT_EQ(blocksBefore - veskar::liveAllocations(), filledChunks)
                << "each chunk's values are released once copied";
            ASSERT_NE(plhs[0], nullptr);
            EXPECT_EQ(veskar::classOf(plhs[0]), kvDOUBLE_CLASS);
            EXPECT_EQ(veskar::rowsOf(plhs[0]), static_cast<std::size_t>(c.count));
            EXPECT_EQ(veskar::columnsOf(plhs[0]), 1u);
            EXPECT_EQ(veskar::doublesOf(plhs[0]), expected);
            columnsFree(columns, 1);
        }));
    }
}

TEST(Outputs, CharacterMatrixHoldsOneValuePerRowInColumnOrder) {
    struct Case {
        const char* name;
        int width;
        std::vector<std::string> values;
        std::vector<kvChar> units;  // column order
    };
    const std::vector<Case> cases = {
        {"two rows of three", 3, {"abc", "def"}, {'a', 'd', 'b', 'e', 'c', 'f'}},
        {"nothing read", 3, {}, {}},
        {"bytes above 127", 1, {"\xe9"}, {233}},
        {"unwritten positions stay zero", 2, {"a", "bc"}, {'a', 'b', 0, 'c'}},
        {"zero width", 0, {"", ""}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        support::expectSuccess(veskar::runAsCall([&] {
            FieldSpec element = field(Characters, c.width);
            ColumnBuffer** columns = columnsCreate(1, &element, -1);
            for (const std::string& value : c.values) {
                storeCharacters(&columns[0], element, value);
            }
            kvArray* plhs[1] = {};
            assembleOutputs(1, 1, plhs, &element, columns);
            ASSERT_NE(plhs[0], nullptr);
            EXPECT_EQ(veskar::classOf(plhs[0]), kvCHAR_CLASS);
            EXPECT_EQ(veskar::rowsOf(plhs[0]), c.values.size());
            EXPECT_EQ(veskar::columnsOf(plhs[0]), static_cast<std::size_t>(c.width));
            EXPECT_EQ(veskar::charUnitsOf(plhs[0]), c.units);
            columnsFree(columns, 1);
        }));
    }
}

TEST(Outputs, CharacterRowsAcrossChunks) {
    support::expectSuccess(veskar::runAsCall([] {
        FieldSpec element = field(Characters, 4);
        ColumnBuffer** columns = columnsCreate(1, &element, -1);
        std::vector<std::string> expected;
        for (int i = 0; i < DefaultChunkLength + 1076; ++i) {
            expected.push_back(std::to_string(1000 + i).substr(0, 4));
            storeCharacters(&columns[0], element, expected.back());
        }
        kvArray* plhs[1] = {};
        assembleOutputs(1, 1, plhs, &element, columns);
        EXPECT_EQ(veskar::charRowsOf(plhs[0]), expected);
        columnsFree(columns, 1);
    }));
}

// Nothing but the column holds a stored string, so the cell takes it over instead of a copy; the
// texts outlive the column.
TEST(Outputs, CellsTakeOverTheStoredStrings) {
    struct Case {
        const char* name;
        int count;
    };
    const std::vector<Case> cases = {
        {"nothing read", 0}, {"two", 2}, {"across chunks", DefaultChunkLength + 476}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        support::expectSuccess(veskar::runAsCall([&] {
            FieldSpec element = field(String);
            ColumnBuffer** columns = columnsCreate(1, &element, -1);
            std::vector<kvArray*> stored;
            for (int i = 0; i < c.count; ++i) {
                stored.push_back(storeString(&columns[0], element, "s" + std::to_string(i)));
            }
            kvArray* plhs[1] = {};
            assembleOutputs(1, 1, plhs, &element, columns);
            ASSERT_NE(plhs[0], nullptr);
            EXPECT_EQ(veskar::classOf(plhs[0]), kvCELL_CLASS);
            EXPECT_EQ(veskar::rowsOf(plhs[0]), static_cast<std::size_t>(c.count));
            EXPECT_EQ(veskar::columnsOf(plhs[0]), 1u);
            for (int i = 0; i < c.count; ++i) {
                const kvArray* cell = veskar::cellOf(plhs[0], static_cast<std::size_t>(i));
                EXPECT_EQ(cell, stored[static_cast<std::size_t>(i)]);
            }
            columnsFree(columns, 1);
            for (int i = 0; i < c.count; ++i) {
                const kvArray* cell = veskar::cellOf(plhs[0], static_cast<std::size_t>(i));
                ASSERT_NE(cell, nullptr);
                ASSERT_EQ(cellText(cell), "s" + std::to_string(i));
            }
        }));
    }
}

TEST(Outputs, SeparateFormFillsOneSlotPerUnskippedField) {
    support::expectSuccess(veskar::runAsCall([] {
        // '%d%*s,%3c%q'
        FieldSpec elements[] = {field(Integer), field(String, -1, true),
                                field(LiteralText, -1, true), field(Characters, 3),
                                field(QuotedString)};
        for (int i = 0; i < 4; ++i) {
            elements[i].next = &elements[i + 1];
        }
        ColumnBuffer** columns = columnsCreate(3, elements, -1);
        storeDouble(&columns[0], elements[0], 4);
        storeCharacters(&columns[1], elements[3], "xyz");
        storeString(&columns[2], elements[4], "q");
        kvArray* plhs[3] = {};
        assembleOutputs(3, 3, plhs, elements, columns);
        EXPECT_EQ(veskar::doublesOf(plhs[0]), std::vector<double>{4});
        EXPECT_EQ(veskar::charRowsOf(plhs[1]), std::vector<std::string>{"xyz"});
        ASSERT_EQ(veskar::classOf(plhs[2]), kvCELL_CLASS);
        EXPECT_EQ(cellText(veskar::cellOf(plhs[2], 0)), "q");
        EXPECT_EQ(createOutputArray(&elements[1], 1), nullptr);
        EXPECT_EQ(createOutputArray(&elements[2], 1), nullptr);
        columnsFree(columns, 3);
    }));
}

TEST(Outputs, SingleMatrixTakesTheRowsOfTheLongestField) {
    struct Case {
        const char* name;
        std::vector<std::vector<double>> fields;
        int recycleCount;
        int outputs;
        std::size_t rows;
    };
    std::vector<double> longA, longB;
    for (int i = 0; i < 70000; ++i) {
        longA.push_back(i);
        if (i < 69000) {
            longB.push_back(-i);
        }
    }
    const std::vector<Case> cases = {
        {"equal counts", {{1, 4}, {2, 5}, {3, 6}}, 2, 1, 2},
        {"unequal counts pad with zeros", {{1, 5}, {2, 6}, {3}, {4}}, 2, 1, 2},
        {"a later field is longer", {{1}, {2, 3, 4}, {5, 6, 7}}, 3, 2, 3},
        {"nothing read", {{}, {}}, 0, 1, 0},
        {"capped chunks are followed", {longA, longB}, 1000000000, 1, 70000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        support::expectSuccess(veskar::runAsCall([&] {
            std::vector<FieldSpec> elements(c.fields.size(), field(Number));
            for (std::size_t i = 0; i + 1 < elements.size(); ++i) {
                elements[i].next = &elements[i + 1];
            }
            const int nFields = static_cast<int>(elements.size());
            ColumnBuffer** columns = columnsCreate(nFields, elements.data(), c.recycleCount);
            std::vector<double> expected(c.rows * c.fields.size(), 0.0);
            for (std::size_t j = 0; j < c.fields.size(); ++j) {
                for (std::size_t r = 0; r < c.fields[j].size(); ++r) {
                    storeDouble(&columns[j], elements[j], c.fields[j][r]);
                    expected[r + j * c.rows] = c.fields[j][r];
                }
            }
            kvArray* untouched = kvCreateString("kept");
            std::vector<kvArray*> plhs(static_cast<std::size_t>(c.outputs), untouched);
            assembleOutputs(nFields, c.outputs, plhs.data(), elements.data(), columns);
            ASSERT_NE(plhs[0], untouched);
            EXPECT_EQ(veskar::classOf(plhs[0]), kvDOUBLE_CLASS);
            EXPECT_EQ(veskar::rowsOf(plhs[0]), c.rows);
            EXPECT_EQ(veskar::columnsOf(plhs[0]), c.fields.size());
            EXPECT_EQ(veskar::doublesOf(plhs[0]), expected);
            for (std::size_t slot = 1; slot < plhs.size(); ++slot) {
                EXPECT_EQ(plhs[slot], untouched);
            }
            columnsFree(columns, nFields);
        }));
    }
}

TEST(Outputs, NoUnskippedFieldWritesNoSlot) {
    support::expectSuccess(veskar::runAsCall([] {
        FieldSpec header = field(String, -1, true);
        ColumnBuffer** columns = columnsCreate(0, &header, 3);
        kvArray* plhs[1] = {};
        assembleOutputs(0, 1, plhs, &header, columns);
        EXPECT_EQ(plhs[0], nullptr);
        columnsFree(columns, 0);
    }));
}

// A count past 2^32 rows: the host holds it where its sizes are 64-bit, and otherwise the call
// ends with the host's out-of-memory error rather than a cut count.
TEST(Outputs, RowCountsBeyondThirtyTwoBits) {
    FieldSpec empty = field(Characters, 0);
    empty.count = (std::int64_t{1} << 32) + 3;
    std::size_t rows = 0;
    const veskar::CallResult result = veskar::runAsCall([&] {
        kvArray* matrix = createOutputArray(&empty, 1);
        rows = kvGetM(matrix);
    });
    if (sizeof(kvSize) >= sizeof(std::int64_t)) {
        support::expectSuccess(result);
        EXPECT_EQ(static_cast<std::int64_t>(rows), empty.count);
    } else {
        support::expectError(result, veskar::OutOfMemory.id, veskar::OutOfMemory.text);
    }
}

}  // namespace
