// Host arrays: one allocation per array (the record followed by its elements; short texts from
// slabs), created zero-filled, owned by a host program, by the call that made them or by the
// cell holding them.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

#include "host/internal.h"

#if defined(__SANITIZE_ADDRESS__)
#define PELMORA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELMORA_ASAN 1
#endif
#endif
#ifndef PELMORA_ASAN
#define PELMORA_ASAN 0
#endif
#if PELMORA_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace veskar::detail {
namespace {

// Arrays that exist and are not held by a host program.
std::size_t callArrays = 0;

constexpr std::size_t roundUp(std::size_t bytes, std::size_t step) {
    return (bytes + step - 1) / step * step;
}
constexpr std::size_t RecordBytes = roundUp(sizeof(kvArray), alignof(std::max_align_t));

std::size_t elementBytes(kvClassID classId) {
    switch (classId) {
        case kvDOUBLE_CLASS:
            return sizeof(double);
        case kvCHAR_CLASS:
            return sizeof(kvChar);
        case kvINT32_CLASS:
            return sizeof(std::int32_t);
        case kvLOGICAL_CLASS:
            return sizeof(bool);
        case kvCELL_CLASS:
            return sizeof(kvArray*);
        default:
            return 0;
    }
}

void linkIntoCall(kvArray* array, CallContext* context) {
    array->holder = Holder::Call;
    array->call = context;
    array->previous = nullptr;
    array->next = context->arrays;
    if (context->arrays != nullptr) {
        context->arrays->previous = array;
    }
    context->arrays = array;
}

void unlinkFromCall(kvArray* array) {
    if (array->previous != nullptr) {
        array->previous->next = array->next;
    } else {
        array->call->arrays = array->next;
    }
    if (array->next != nullptr) {
        array->next->previous = array->previous;
    }
    array->previous = nullptr;
    array->next = nullptr;
    array->call = nullptr;
}

kvArray** cellsOf(const kvArray* array) {
    return static_cast<kvArray**>(array->data);
}

// Marks a whole tree as held by a host program or not, keeping the count in step.
void markTree(kvArray* array, bool heldByProgram) {
    if (array == nullptr || array->heldByProgram == heldByProgram) {
        return;
    }
    array->heldByProgram = heldByProgram;
    if (heldByProgram) {
        --callArrays;
    } else {
        ++callArrays;
    }
    if (array->classId == kvCELL_CLASS) {
        for (kvSize i = 0; i < array->elements; ++i) {
            markTree(cellsOf(array)[i], heldByProgram);
        }
    }
}

// Short texts (a string field gives one per value, by the hundred thousand) come from slabs: one
// system allocation per 64 KiB of them instead of one each, no allocator header per text, and a
// destroyed record is reused by the next text of its size. Slabs stay with the process. Only
// char arrays qualify: they are made and destroyed on the thread of the calls, while double
// arrays may be released elsewhere (detachDoubles).
class TextSlabs {
public:
    static constexpr std::size_t Step = alignof(std::max_align_t);
    static constexpr std::size_t Classes = 16;
    static constexpr std::size_t Largest = Classes * Step;

    // The class (1 to Classes) of an allocation of this many bytes, 0 when it is too large.
    static unsigned char classFor(std::size_t bytes) {
        return bytes <= Largest ? static_cast<unsigned char>((bytes + Step - 1) / Step) : 0;
    }

    // Zero-filled memory of the class's size; null when the system has none.
    void* take(unsigned char slabClass) {
        const std::size_t bytes = slabClass * Step;
        FreeRecord*& head = free_[slabClass - 1];
        void* memory = head;
        if (memory != nullptr) {
            unpoison(memory, bytes);
            head = head->next;
        } else {
            if (remaining_ < bytes && !newSlab()) {
                return nullptr;
            }
            memory = cursor_;
            cursor_ += bytes;
            remaining_ -= bytes;
            unpoison(memory, bytes);
        }
        std::memset(memory, 0, bytes);
        return memory;
    }

    void give(void* memory, unsigned char slabClass) {
        auto* record = static_cast<FreeRecord*>(memory);
        record->next = free_[slabClass - 1];
        free_[slabClass - 1] = record;
        poison(record, slabClass * Step);
    }

private:
    struct FreeRecord {
        FreeRecord* next;
    };
    static constexpr std::size_t SlabBytes = std::size_t{64} << 10;

    bool newSlab() {
        // The rest of the old slab is too small for this class; the next one starts afresh.
        void* slab = std::malloc(SlabBytes);
        if (slab == nullptr) {
            return false;
        }
        slabs_.push_back(slab);
        cursor_ = static_cast<char*>(slab);
        remaining_ = SlabBytes;
        poison(slab, SlabBytes);
        return true;
    }

    // Under AddressSanitizer, memory that is not handed out is poisoned, so that a use of a
    // destroyed text is caught as it is with the system allocator.
    static void poison([[maybe_unused]] void* memory, [[maybe_unused]] std::size_t bytes) {
#if PELMORA_ASAN
        __asan_poison_memory_region(memory, bytes);
#endif
    }
    static void unpoison([[maybe_unused]] void* memory, [[maybe_unused]] std::size_t bytes) {
#if PELMORA_ASAN
        __asan_unpoison_memory_region(memory, bytes);
#endif
    }

    FreeRecord* free_[Classes] = {};
    char* cursor_ = nullptr;
    std::size_t remaining_ = 0;
    std::vector<void*> slabs_;  // kept so that they stay reachable
};

TextSlabs& textSlabs() {
    static TextSlabs* slabs = new TextSlabs;  // never destroyed: arrays may outlive statics
    return *slabs;
}

// A zero-filled array that nobody holds yet.
kvArray* newArray(kvClassID classId, kvSize rows, kvSize columns, bool complex) {
    std::size_t elements = multiplyOrRaise(rows, columns);
    // The data are never null, so that copies of no elements need no special case.
    std::size_t dataBytes =
        roundUp(multiplyOrRaise(std::max<std::size_t>(elements, 1), elementBytes(classId)),
                alignof(std::max_align_t));
    std::size_t bytes = RecordBytes + dataBytes + (complex ? dataBytes : 0);
    if (bytes < dataBytes) {
        raise(OutOfMemory);
    }
    chargeAllocation(bytes);
    const unsigned char slabClass = classId == kvCHAR_CLASS ? TextSlabs::classFor(bytes) : 0;
    void* memory = slabClass != 0 ? textSlabs().take(slabClass) : std::calloc(1, bytes);
    if (memory == nullptr) {
        raise(OutOfMemory);
    }
    kvArray* array = new (memory) kvArray;
    array->slabClass = slabClass;
    array->classId = classId;
    array->rows = rows;
    array->columns = columns;
    array->elements = elements;
    array->data = static_cast<char*>(memory) + RecordBytes;
    if (complex) {
        array->imaginary =
            reinterpret_cast<double*>(static_cast<char*>(memory) + RecordBytes + dataBytes);
    }
    array->heldByProgram = currentCall() == nullptr;
    if (!array->heldByProgram) {
        ++callArrays;
    }
    return array;
}

// A new array held by the current call, or by the host program outside any call.
kvArray* newRootArray(kvClassID classId, kvSize rows, kvSize columns, bool complex) {
    kvArray* array = newArray(classId, rows, columns, complex);
    if (CallContext* context = currentCall()) {
        linkIntoCall(array, context);
    }
    return array;
}

void placeInCell(kvArray* cell, kvSize index, kvArray* value) {
    kvArray* old = cellsOf(cell)[index];
    if (value != nullptr) {
        if (value->holder == Holder::Call) {
            unlinkFromCall(value);
        }
        value->holder = Holder::Cell;
        value->parent = cell;
        markTree(value, cell->heldByProgram);
    }
    cellsOf(cell)[index] = value;
    if (old != nullptr) {
        old->parent = nullptr;
        destroyArray(old);
    }
}

bool isWithin(const kvArray* array, const kvArray* tree) {
    for (const kvArray* a = array; a != nullptr; a = a->parent) {
        if (a == tree) {
            return true;
        }
    }
    return false;
}

kvArray* duplicateTree(const kvArray* source, bool root) {
    kvArray* copy = root ? newRootArray(source->classId, source->rows, source->columns,
                                        source->imaginary != nullptr)
                         : newArray(source->classId, source->rows, source->columns,
                                    source->imaginary != nullptr);
    if (source->classId != kvCELL_CLASS) {
        std::size_t bytes = source->elements * elementBytes(source->classId);
        std::memcpy(copy->data, source->data, bytes);
        if (source->imaginary != nullptr) {
            std::memcpy(copy->imaginary, source->imaginary, bytes);
        }
        return copy;
    }
    for (kvSize i = 0; i < source->elements; ++i) {
        const kvArray* element = cellsOf(source)[i];
        if (element == nullptr) {
            continue;
        }
        kvArray* elementCopy = nullptr;
        try {
            elementCopy = duplicateTree(element, false);
        } catch (...) {
            destroyArray(copy);
            throw;
        }
        elementCopy->holder = Holder::Cell;
        elementCopy->parent = copy;
        markTree(elementCopy, copy->heldByProgram);
        cellsOf(copy)[i] = elementCopy;
    }
    return copy;
}

}  // namespace

void destroyArray(kvArray* array) noexcept {
    if (array == nullptr) {
        return;
    }
    if (array->classId == kvCELL_CLASS) {
        for (kvSize i = 0; i < array->elements; ++i) {
            kvArray* element = cellsOf(array)[i];
            if (element != nullptr) {
                cellsOf(array)[i] = nullptr;
                element->parent = nullptr;
                destroyArray(element);
            }
        }
    }
    if (array->holder == Holder::Call) {
        unlinkFromCall(array);
    } else if (array->holder == Holder::Cell && array->parent != nullptr) {
        // Destroyed on its own (not with its cell): the cell forgets it.
        kvArray* cell = array->parent;
        for (kvSize i = 0; i < cell->elements; ++i) {
            if (cellsOf(cell)[i] == array) {
                cellsOf(cell)[i] = nullptr;
            }
        }
    }
    if (!array->heldByProgram) {
        --callArrays;
    }
    const unsigned char slabClass = array->slabClass;
    array->~kvArray();
    if (slabClass != 0) {
        textSlabs().give(array, slabClass);
    } else {
        std::free(array);
    }
}

void releaseArrays(CallContext& context) noexcept {
    while (context.arrays != nullptr) {
        destroyArray(context.arrays);
    }
}

void handToProgram(kvArray* array) {
    if (array->holder == Holder::Call) {
        unlinkFromCall(array);
    }
    array->holder = Holder::Program;
    markTree(array, true);
}

kvArray* takeForProgram(kvArray* array) {
    if (array->holder != Holder::Call || array->call != currentCall()) {
        array = duplicateTree(array, true);
    }
    handToProgram(array);
    return array;
}

}  // namespace veskar::detail

using veskar::detail::Holder;

// ------------------------------------------------------------------------- queries

bool kvIsChar(const kvArray* array) {
    return array != nullptr && array->classId == kvCHAR_CLASS;
}

bool kvIsEmpty(const kvArray* array) {
    return array == nullptr || array->elements == 0;
}

bool kvIsDouble(const kvArray* array) {
    return array != nullptr && array->classId == kvDOUBLE_CLASS;
}

bool kvIsComplex(const kvArray* array) {
    return array != nullptr && array->imaginary != nullptr;
}

kvSize kvGetNumberOfElements(const kvArray* array) {
    return array == nullptr ? 0 : array->elements;
}

double* kvGetPr(const kvArray* array) {
    return kvIsDouble(array) ? static_cast<double*>(array->data) : nullptr;
}

kvSize kvGetM(const kvArray* array) {
    return array == nullptr ? 0 : array->rows;
}

kvSize kvGetN(const kvArray* array) {
    return array == nullptr ? 0 : array->columns;
}

void* kvGetData(const kvArray* array) {
    // A cell's elements are the host's to manage, never written through this address.
    if (array == nullptr || array->classId == kvCELL_CLASS) {
        return nullptr;
    }
    return array->data;
}

int kvGetString_730(const kvArray* array, char* buffer, kvSize bufferSize) {
    if (buffer == nullptr || bufferSize == 0) {
        return 1;
    }
    if (!kvIsChar(array)) {
        buffer[0] = '\0';
        return 1;
    }
    const kvChar* units = static_cast<const kvChar*>(array->data);
    kvSize count = std::min<kvSize>(array->elements, bufferSize - 1);
    int result = count < array->elements ? 1 : 0;
    // A plain copy first, which vectorizes; units above 255 are rare and replaced afterwards.
    unsigned allUnits = 0;
    for (kvSize i = 0; i < count; ++i) {
        allUnits |= units[i];
        buffer[i] = static_cast<char>(units[i] & 0xFF);
    }
    if (allUnits > 255) {
        for (kvSize i = 0; i < count; ++i) {
            if (units[i] > 255) {
                buffer[i] = '?';
                result = 1;
            }
        }
    }
    buffer[count] = '\0';
    return result;
}

// ------------------------------------------------------------------------- creation

kvArray* kvCreateNumericArray_730(kvSize ndim, const kvSize* dims, kvClassID classId,
                                  kvComplexity complexity) {
    bool numeric =
        classId == kvDOUBLE_CLASS || classId == kvINT32_CLASS || classId == kvLOGICAL_CLASS;
    bool complexOk = complexity == kvREAL || (complexity == kvCOMPLEX && classId == kvDOUBLE_CLASS);
    if (!numeric || !complexOk || ndim < 2 || dims == nullptr) {
        veskar::detail::raise(veskar::InvalidArrayRequest);
    }
    // Dimensions past the second fold into the columns.
    kvSize columns = dims[1];
    for (kvSize i = 2; i < ndim; ++i) {
        columns = veskar::detail::multiplyOrRaise(columns, dims[i]);
    }
    return veskar::detail::newRootArray(classId, dims[0], columns, complexity == kvCOMPLEX);
}

kvArray* kvCreateCharArray_730(kvSize ndim, const kvSize* dims) {
    if (ndim < 2 || dims == nullptr) {
        veskar::detail::raise(veskar::InvalidArrayRequest);
    }
    kvSize columns = dims[1];
    for (kvSize i = 2; i < ndim; ++i) {
        columns = veskar::detail::multiplyOrRaise(columns, dims[i]);
    }
    return veskar::detail::newRootArray(kvCHAR_CLASS, dims[0], columns, false);
}

kvArray* kvCreateCellMatrix_730(kvSize rows, kvSize columns) {
    return veskar::detail::newRootArray(kvCELL_CLASS, rows, columns, false);
}

void kvSetCell_730(kvArray* cell, kvSize index, kvArray* value) {
    using namespace veskar::detail;
    if (cell == nullptr || cell->classId != kvCELL_CLASS || index >= cell->elements) {
        raise(veskar::InvalidCellAssignment);
    }
    if (cellsOf(cell)[index] == value) {
        return;
    }
    if (value != nullptr) {
        // Inside a call only what the call made may move into a cell the call made; outside,
        // a host program hands over an array it holds.
        bool inCall = currentCall() != nullptr;
        bool movable = inCall ? value->holder == Holder::Call && !cell->heldByProgram
                              : value->holder == Holder::Program;
        if (!movable || isWithin(cell, value)) {
            raise(veskar::InvalidCellAssignment);
        }
    }
    placeInCell(cell, index, value);
}

kvArray* kvDuplicateArray(const kvArray* array) {
    return array == nullptr ? nullptr : veskar::detail::duplicateTree(array, true);
}

kvArray* kvCreateString(const char* text) {
    std::size_t length = text == nullptr ? 0 : std::strlen(text);
    kvArray* array = veskar::detail::newRootArray(kvCHAR_CLASS, length == 0 ? 0 : 1, length, false);
    kvChar* units = static_cast<kvChar*>(array->data);
    for (std::size_t i = 0; i < length; ++i) {
        units[i] = static_cast<unsigned char>(text[i]);
    }
    return array;
}

double kvGetInf(void) {
    return std::numeric_limits<double>::infinity();
}

double kvGetNaN(void) {
    return std::numeric_limits<double>::quiet_NaN();
}

// ------------------------------------------------------------------------- host side

namespace veskar {

void ArrayDeleter::operator()(kvArray* array) const noexcept {
    detail::destroyArray(array);
}

std::size_t liveArrays() {
    return detail::callArrays;
}

namespace {

Array own(kvArray* array) {
    detail::handToProgram(array);
    return Array(array);
}

Array makeMatrix(kvClassID classId, std::size_t rows, std::size_t columns,
                 kvComplexity complexity = kvREAL) {
    kvSize dims[2] = {rows, columns};
    return own(kvCreateNumericArray_730(2, dims, classId, complexity));
}

Array makeCharRow(std::size_t length) {
    kvSize dims[2] = {length == 0 ? kvSize{0} : kvSize{1}, length};
    return own(kvCreateCharArray_730(2, dims));
}

const kvChar* unitsOf(const kvArray* array) {
    return static_cast<const kvChar*>(array->data);
}

}  // namespace

Array makeDouble(double value) {
    Array array = makeMatrix(kvDOUBLE_CLASS, 1, 1);
    kvGetPr(array.get())[0] = value;
    return array;
}

Array makeDoubleMatrix(std::size_t rows, std::size_t columns, const std::vector<double>& data) {
    if (rows * columns != data.size()) {
        throw std::invalid_argument("makeDoubleMatrix: data do not match rows x columns");
    }
    Array array = makeMatrix(kvDOUBLE_CLASS, rows, columns);
    std::copy(data.begin(), data.end(), kvGetPr(array.get()));
    return array;
}

Array makeEmptyDouble() {
    return makeMatrix(kvDOUBLE_CLASS, 0, 0);
}

Array makeComplex(double real, double imaginary) {
    Array array = makeMatrix(kvDOUBLE_CLASS, 1, 1, kvCOMPLEX);
    kvGetPr(array.get())[0] = real;
    array->imaginary[0] = imaginary;
    return array;
}

Array makeChar(std::string_view bytes) {
    Array array = makeCharRow(bytes.size());
    kvChar* units = static_cast<kvChar*>(array->data);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        units[i] = static_cast<unsigned char>(bytes[i]);
    }
    return array;
}

Array makeCharUnits(const std::vector<kvChar>& units) {
    Array array = makeCharRow(units.size());
    std::copy(units.begin(), units.end(), static_cast<kvChar*>(array->data));
    return array;
}

Array makeInt32(std::int32_t value) {
    Array array = makeMatrix(kvINT32_CLASS, 1, 1);
    static_cast<std::int32_t*>(array->data)[0] = value;
    return array;
}

Array makeLogical(bool value) {
    Array array = makeMatrix(kvLOGICAL_CLASS, 1, 1);
    static_cast<bool*>(array->data)[0] = value;
    return array;
}

Array makeCell(std::vector<Array> elements) {
    Array cell = own(kvCreateCellMatrix_730(elements.empty() ? 0 : 1, elements.size()));
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (elements[i] != nullptr) {
            detail::handToProgram(elements[i].get());
            detail::placeInCell(cell.get(), i, elements[i].release());
        }
    }
    return cell;
}

kvClassID classOf(const kvArray* array) {
    return array == nullptr ? kvUNKNOWN_CLASS : array->classId;
}

std::size_t rowsOf(const kvArray* array) {
    return kvGetM(array);
}

std::size_t columnsOf(const kvArray* array) {
    return kvGetN(array);
}

std::vector<double> doublesOf(const kvArray* array) {
    std::vector<double> values;
    if (array == nullptr) {
        return values;
    }
    values.reserve(array->elements);
    for (kvSize i = 0; i < array->elements; ++i) {
        switch (array->classId) {
            case kvDOUBLE_CLASS:
                values.push_back(static_cast<const double*>(array->data)[i]);
                break;
            case kvINT32_CLASS:
                values.push_back(static_cast<const std::int32_t*>(array->data)[i]);
                break;
            case kvLOGICAL_CLASS:
                values.push_back(static_cast<const bool*>(array->data)[i] ? 1.0 : 0.0);
                break;
            default:
                return {};
        }
    }
    return values;
}

std::vector<kvChar> charUnitsOf(const kvArray* array) {
    if (!kvIsChar(array)) {
        return {};
    }
    return std::vector<kvChar>(unitsOf(array), unitsOf(array) + array->elements);
}

std::vector<std::string> charRowsOf(const kvArray* array) {
    if (!kvIsChar(array)) {
        return {};
    }
    std::vector<std::string> rows(array->rows);
    for (std::string& row : rows) {
        row.resize(array->columns);
    }
    const kvChar* units = unitsOf(array);
    // Rows outer, so that a 0 x N matrix costs nothing however wide it is.
    for (kvSize row = 0; row < array->rows; ++row) {
        for (kvSize column = 0; column < array->columns; ++column) {
            kvChar unit = units[row + column * array->rows];
            rows[row][column] =
                unit > 255 ? '?' : static_cast<char>(static_cast<unsigned char>(unit));
        }
    }
    return rows;
}

namespace {

// The record stays in front of the elements, in the same allocation, and frees them with it.
void releaseDetached(void* owner) noexcept {
    detail::destroyArray(static_cast<kvArray*>(owner));
}

}  // namespace

DoubleBuffer detachDoubles(Array& array) {
    if (!kvIsDouble(array.get()) || kvIsComplex(array.get())) {
        throw std::invalid_argument("detachDoubles: not a real double array");
    }
    kvArray* record = array.release();
    return DoubleBuffer{kvGetPr(record), record->elements, record, &releaseDetached};
}

const kvArray* cellOf(const kvArray* array, std::size_t index) {
    if (array == nullptr || array->classId != kvCELL_CLASS || index >= array->elements) {
        return nullptr;
    }
    return detail::cellsOf(array)[index];
}

}  // namespace veskar
