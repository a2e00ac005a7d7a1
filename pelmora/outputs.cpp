// Output assembly: the column chains become host arrays once the input is closed, one array per
// unskipped field, or one double matrix for an automatic format whose field count differs from
// the outputs requested.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "pelmora/pelmora.h"

namespace pelmora {

namespace {

// A count of values as the host's size. A count beyond what the host can express (on a 32-bit
// host) is a result it cannot hold: the host's out-of-memory error, never a silently cut count.
kvSize hostCount(std::int64_t count) {
    if (count <= 0) {
        return 0;
    }
    if (static_cast<std::uint64_t>(count) > std::numeric_limits<kvSize>::max()) {
        kvCalloc(std::numeric_limits<kvSize>::max(), 2);  // raises the host's error
    }
    return static_cast<kvSize>(count);
}

bool isNumeric(FieldType type) {
    return kindOf(type).storage == Storage::Number;
}
bool isCharacters(FieldType type) {
    return kindOf(type).storage == Storage::Characters;
}
bool isTextKind(FieldType type) {
    return kindOf(type).storage == Storage::Text;
}

// Walks the elements of one chain in index order without moving the column-table entry.
struct ElementCursor {
    ColumnBuffer* chunk;
    int position = 0;

    explicit ElementCursor(const ColumnBuffer* column) : chunk(column->firstChunk) {}

    // The bytes of the next element, or null when the chain holds no more.
    const unsigned char* next() {
        if (chunk != nullptr && position == chunk->chunkLength) {
            chunk = chunk->nextChunk;
            position = 0;
        }
        if (chunk == nullptr || chunk->data == nullptr) {
            return nullptr;
        }
        const auto offset = static_cast<std::size_t>(position++) * chunk->elementSize;
        return static_cast<const unsigned char*>(chunk->data) + offset;
    }
};

// One block copy per chunk. Each chunk's block is released once copied, so that the column and
// its output together hold little more than the output (the output's pages are taken only as
// they are written).
void copyDoubles(ColumnBuffer* column, std::int64_t count, double* target) {
    std::int64_t remaining = count;
    for (ColumnBuffer* chunk = column->firstChunk; chunk != nullptr && remaining > 0;
         chunk = chunk->nextChunk) {
        const std::int64_t taken = std::min<std::int64_t>(remaining, chunk->chunkLength);
        if (chunk->data != nullptr) {
            std::memcpy(target, chunk->data, static_cast<std::size_t>(taken) * sizeof(double));
            kvFree(chunk->data);
            chunk->data = nullptr;
        }
        target += taken;
        remaining -= taken;
    }
}

// Value r of the column becomes row r of the count x width matrix, in column order.
void copyCharacters(const ColumnBuffer* column, const FieldSpec* element, kvArray* matrix) {
    const std::size_t rows = hostCount(element->count);
    const auto width = static_cast<std::size_t>(std::max(element->width, 0));
    if (rows == 0 || width == 0) {
        return;
    }
    auto* target = static_cast<kvChar*>(kvGetData(matrix));
    ElementCursor cursor(column);
    for (std::size_t r = 0; r < rows; ++r) {
        const unsigned char* value = cursor.next();
        if (value == nullptr) {
            return;
        }
        for (std::size_t k = 0; k < width; ++k) {
            std::memcpy(&target[r + k * rows], value + k * sizeof(kvChar), sizeof(kvChar));
        }
    }
}

// The stored strings move into the cells: nothing else holds them, so a copy would only double
// the memory of the texts while the output is built. Each chunk's block is released once its
// strings are placed, as copyDoubles does.
void copyStrings(ColumnBuffer* column, std::int64_t count, kvArray* cells) {
    std::int64_t row = 0;
    for (ColumnBuffer* chunk = column->firstChunk; chunk != nullptr && row < count;
         chunk = chunk->nextChunk) {
        const std::int64_t taken = std::min<std::int64_t>(count - row, chunk->chunkLength);
        if (chunk->data != nullptr) {
            const auto* handles = static_cast<const unsigned char*>(chunk->data);
            for (std::int64_t i = 0; i < taken; ++i) {
                kvArray* stored = nullptr;
                std::memcpy(&stored, handles + static_cast<std::size_t>(i) * sizeof stored,
                            sizeof stored);
                if (stored != nullptr) {
                    kvSetCell_730(cells, static_cast<kvSize>(row + i), stored);
                }
            }
            kvFree(chunk->data);
            chunk->data = nullptr;
        }
        row += taken;
    }
}

// The rows of an element's longest field: its count, or for a repeated element the rows of its
// first repeat.
std::int64_t elementRows(const FieldSpec* element) {
    return element->repeat == 1 ? element->count : rowsOfRepeat(element, 0);
}

kvArray* outputWithRows(const FieldSpec* element, std::int64_t count, std::int64_t n) {
    const kvSize rows = hostCount(count);
    if (isNumeric(element->type)) {
        const kvSize dims[2] = {rows, hostCount(n)};
        return kvCreateNumericArray_730(2, dims, kvDOUBLE_CLASS, kvREAL);
    }
    if (isCharacters(element->type)) {
        const kvSize dims[2] = {rows, static_cast<kvSize>(std::max(element->width, 0))};
        return kvCreateCharArray_730(2, dims);
    }
    if (isTextKind(element->type)) {
        return kvCreateCellMatrix_730(rows, 1);
    }
    return nullptr;
}

// The values of a repeated element lie record by record: value i belongs to repeat i % repeat,
// row i / repeat. Each goes to row of targets[k] for its repeat k; each chunk's block is released
// once copied, as copyDoubles does.
void spreadRepeatedDoubles(ColumnBuffer* column, const FieldSpec* element, double* const* targets) {
    const std::int64_t repeat = element->repeat;
    std::int64_t remaining = element->count;
    std::int64_t row = 0;
    std::int64_t k = 0;
    for (ColumnBuffer* chunk = column->firstChunk; chunk != nullptr && remaining > 0;
         chunk = chunk->nextChunk) {
        const std::int64_t taken = std::min<std::int64_t>(remaining, chunk->chunkLength);
        const auto* values = static_cast<const double*>(chunk->data);
        for (std::int64_t i = 0; i < taken; ++i) {
            if (values != nullptr) {
                targets[k][row] = values[i];
            }
            if (++k == repeat) {
                k = 0;
                ++row;
            }
        }
        if (chunk->data != nullptr) {
            kvFree(chunk->data);
            chunk->data = nullptr;
        }
        remaining -= taken;
    }
}

// The first unskipped element with the most rows gives the rows of the single matrix.
const FieldSpec* longestField(const FieldSpec* list) {
    const FieldSpec* longest = nullptr;
    for (const FieldSpec* element = list; element != nullptr; element = element->next) {
        if (!element->skip && (longest == nullptr || elementRows(element) > elementRows(longest))) {
            longest = element;
        }
    }
    return longest;
}

// A repeated number element gives one output per repeat.
int assembleRepeated(kvArray* plhs[], const FieldSpec* element, ColumnBuffer* column) {
    const auto repeat = static_cast<std::size_t>(element->repeat);
    auto** targets = static_cast<double**>(kvCalloc(repeat, sizeof(double*)));
    for (std::size_t k = 0; k < repeat; ++k) {
        kvArray* output =
            outputWithRows(element, rowsOfRepeat(element, static_cast<std::int64_t>(k)), 1);
        plhs[k] = output;
        targets[k] = static_cast<double*>(kvGetData(output));
    }
    if (column != nullptr && isNumeric(element->type)) {
        spreadRepeatedDoubles(column, element, targets);
    }
    kvFree(targets);
    return static_cast<int>(repeat);
}

void assembleSeparate(kvArray* plhs[], const FieldSpec* list, ColumnBuffer** columns) {
    int j = 0;
    int slot = 0;
    for (const FieldSpec* element = list; element != nullptr; element = element->next) {
        if (element->skip) {
            continue;
        }
        if (element->repeat != 1) {
            slot += assembleRepeated(plhs + slot, element, columns[j]);
            ++j;
            continue;
        }
        kvArray* output = createOutputArray(element, 1);
        ColumnBuffer* column = columns[j];
        if (output != nullptr && column != nullptr) {
            if (isNumeric(element->type)) {
                copyDoubles(column, element->count, static_cast<double*>(kvGetData(output)));
            } else if (isCharacters(element->type)) {
                copyCharacters(column, element, output);
            } else if (isTextKind(element->type)) {
                copyStrings(column, element->count, output);
            }
        }
        plhs[slot] = output;
        ++slot;
        ++j;
    }
}

void assembleSingleMatrix(std::int64_t nFields, kvArray* plhs[], const FieldSpec* list,
                          ColumnBuffer** columns) {
    const FieldSpec* longest = longestField(list);
    if (longest == nullptr) {
        return;
    }
    kvArray* matrix = createOutputArray(longest, nFields);
    plhs[0] = matrix;
    if (matrix == nullptr || !kvIsDouble(matrix)) {
        return;
    }
    auto* data = static_cast<double*>(kvGetData(matrix));
    const std::size_t rows = hostCount(elementRows(longest));
    std::size_t j = 0;
    std::size_t matrixColumn = 0;
    for (const FieldSpec* element = list; element != nullptr; element = element->next) {
        if (element->skip) {
            continue;
        }
        const bool numbers = isNumeric(element->type) && columns[j] != nullptr;
        if (element->repeat != 1) {
            // Row r of repeat k is element (r, matrixColumn + k) of the matrix.
            if (numbers) {
                double* first = data + matrixColumn * rows;
                const auto repeat = static_cast<std::size_t>(element->repeat);
                auto** targets = static_cast<double**>(kvCalloc(repeat, sizeof(double*)));
                for (std::size_t k = 0; k < repeat; ++k) {
                    targets[k] = first + k * rows;
                }
                spreadRepeatedDoubles(columns[j], element, targets);
                kvFree(targets);
            }
            matrixColumn += static_cast<std::size_t>(element->repeat);
        } else {
            if (numbers) {
                copyDoubles(columns[j], element->count, data + matrixColumn * rows);
            }
            ++matrixColumn;
        }
        ++j;
    }
}

}  // namespace

kvArray* createOutputArray(const FieldSpec* element, std::int64_t n) {
    if (element->skip) {
        return nullptr;
    }
    return outputWithRows(element, elementRows(element), n);
}

void assembleOutputs(std::int64_t nFields, int nOutputs, kvArray* plhs[], const FieldSpec* list,
                     ColumnBuffer** columns) {
    if (nFields <= 0) {
        return;
    }
    if (nFields == nOutputs) {
        assembleSeparate(plhs, list, columns);
    } else {
        assembleSingleMatrix(nFields, plhs, list, columns);
    }
}

}  // namespace pelmora
