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
// the memory of the texts while the output is built.
void copyStrings(const ColumnBuffer* column, const FieldSpec* element, kvArray* cells) {
    ElementCursor cursor(column);
    for (std::int64_t r = 0; r < element->count; ++r) {
        const unsigned char* value = cursor.next();
        if (value == nullptr) {
            return;
        }
        kvArray* stored = nullptr;
        std::memcpy(&stored, value, sizeof stored);
        if (stored != nullptr) {
            kvSetCell_730(cells, static_cast<kvSize>(r), stored);
        }
    }
}

// The first unskipped element with the largest count gives the rows of the single matrix.
const FieldSpec* longestField(const FieldSpec* list) {
    const FieldSpec* longest = nullptr;
    for (const FieldSpec* element = list; element != nullptr; element = element->next) {
        if (!element->skip && (longest == nullptr || element->count > longest->count)) {
            longest = element;
        }
    }
    return longest;
}

void assembleSeparate(kvArray* plhs[], const FieldSpec* list, ColumnBuffer** columns) {
    int j = 0;
    for (const FieldSpec* element = list; element != nullptr; element = element->next) {
        if (element->skip) {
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
                copyStrings(column, element, output);
            }
        }
        plhs[j] = output;
        ++j;
    }
}

void assembleSingleMatrix(int nFields, kvArray* plhs[], const FieldSpec* list,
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
    const std::size_t rows = hostCount(longest->count);
    std::size_t j = 0;
    for (const FieldSpec* element = list; element != nullptr; element = element->next) {
        if (element->skip) {
            continue;
        }
        if (isNumeric(element->type) && columns[j] != nullptr) {
            copyDoubles(columns[j], element->count, data + j * rows);
        }
        ++j;
    }
}

}  // namespace

kvArray* createOutputArray(const FieldSpec* element, int n) {
    if (element->skip) {
        return nullptr;
    }
    const kvSize rows = hostCount(element->count);
    if (isNumeric(element->type)) {
        const kvSize dims[2] = {rows, static_cast<kvSize>(std::max(n, 0))};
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

void assembleOutputs(int nFields, int nOutputs, kvArray* plhs[], const FieldSpec* list,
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
