// Host arrays: a small head and the elements, created zero-filled, owned by a host program, by
// the call that made them or by the cell holding them. Short texts live in slabs; every other
// array has an allocation of its own with the call's links in front of the head.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

#include "host/internal.h"
#include "host/platform.h"

#if PELMORA_ASAN
#include <sanitizer/asan_interface.h>
#define PELMORA_UNCHECKED_READS __attribute__((no_sanitize_address))
#else
#define PELMORA_UNCHECKED_READS
#endif

namespace veskar::detail {

// A slab of short texts: one system allocation holds thousands of them, with no allocator
// header per text. A destroyed text's memory is not reused, so a slab's pages, zero from the
// system, need no clearing; the slab is freed at once when its last text is destroyed. While it is
// attached (the slab a call or the program is filling), it stays even when empty. The heads lie one
// after another from its start, so that placing texts in a cell touches little memory and a call's
// end finds the texts it still holds without a list of them; the characters fill it from its end.
struct alignas(std::max_align_t) TextSlab {
    CallContext* call = nullptr;  // the call filling it, null for the program's and once detached
    TextSlab* next = nullptr;     // the call's next older slab
    std::size_t headsEnd = 0;     // where the next head goes, from the slab's start
    std::size_t charactersStart = 0;  // where the last characters went
    std::size_t live = 0;             // arrays in it
    std::size_t callHeld = 0;         // of those, the ones its call holds
    bool attached = true;
};

namespace {

// Arrays that exist and are not held by a host program.
std::size_t callArrays = 0;

constexpr std::size_t roundUp(std::size_t bytes, std::size_t step) {
    return (bytes + step - 1) / step * step;
}

// The dimensions of an array with an allocation of its own, behind its head; its elements follow
// at the alignment of any type.
struct Extent {
    kvSize rows = 0;
    kvSize columns = 0;
};
constexpr std::size_t RecordBytes =
    roundUp(sizeof(kvArray) + sizeof(Extent), alignof(std::max_align_t));

// In front of the record of an array that has an allocation of its own: its neighbours in the
// list of the call that holds it.
struct CallLinks {
    kvArray* previous = nullptr;
    kvArray* next = nullptr;
    CallContext* call = nullptr;
};
constexpr std::size_t LinkBytes = roundUp(sizeof(CallLinks), alignof(std::max_align_t));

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

kvClassID classOfRecord(const kvArray* array) {
    return static_cast<kvClassID>(array->classId);
}

char* bytesOf(const kvArray* array) {
    return const_cast<char*>(reinterpret_cast<const char*>(array));
}

Extent* extentOf(const kvArray* array) {
    return std::launder(reinterpret_cast<Extent*>(bytesOf(array) + sizeof(kvArray)));
}

kvSize rowsOfRecord(const kvArray* array) {
    return array->inSlab ? kvSize{array->textRow} : extentOf(array)->rows;
}

kvSize columnsOfRecord(const kvArray* array) {
    return array->inSlab ? kvSize{array->textColumns} : extentOf(array)->columns;
}

// The product never overflows: it was checked when the array was made.
kvSize elementsOf(const kvArray* array) {
    return rowsOfRecord(array) * columnsOfRecord(array);
}

void* dataOf(const kvArray* array) {
    return bytesOf(array) +
           (array->inSlab ? std::size_t{array->charactersAhead} * sizeof(kvChar) : RecordBytes);
}

// The bytes of the real part of an array with its own allocation; the imaginary part follows.
std::size_t partBytes(kvClassID classId, std::size_t elements) {
    return roundUp(multiplyOrRaise(std::max<std::size_t>(elements, 1), elementBytes(classId)),
                   alignof(std::max_align_t));
}

double* imaginaryOf(const kvArray* array) {
    if (!array->hasImaginary) {
        return nullptr;
    }
    return reinterpret_cast<double*>(static_cast<char*>(dataOf(array)) +
                                     partBytes(classOfRecord(array), elementsOf(array)));
}

// A cell's elements follow the count of the arrays in its tree (itself included), which lets a
// tree change hands without a walk over it.
constexpr std::size_t TreeCountBytes = roundUp(sizeof(std::size_t), alignof(std::max_align_t));

std::size_t& treeCountOf(const kvArray* cell) {
    return *std::launder(static_cast<std::size_t*>(dataOf(cell)));
}

kvArray** cellsOf(const kvArray* array) {
    return reinterpret_cast<kvArray**>(static_cast<char*>(dataOf(array)) + TreeCountBytes);
}

std::size_t arraysInTree(const kvArray* array) {
    return array->classId == kvCELL_CLASS ? treeCountOf(array) : 1;
}

// An array is held by a host program when the root of its tree is.
bool heldByProgram(const kvArray* array) {
    while (array->holder == Holder::Cell && array->parent != nullptr) {
        array = array->parent;
    }
    return array->holder == Holder::Program;
}

// The counts of a cell and of the cells above it follow a change of its elements.
void addToTreeCounts(kvArray* cell, std::size_t arrays) {
    for (kvArray* c = cell; c != nullptr; c = c->holder == Holder::Cell ? c->parent : nullptr) {
        treeCountOf(c) += arrays;
    }
}
void subtractFromTreeCounts(kvArray* cell, std::size_t arrays) {
    for (kvArray* c = cell; c != nullptr; c = c->holder == Holder::Cell ? c->parent : nullptr) {
        treeCountOf(c) -= arrays;
    }
}

CallLinks* linksOf(const kvArray* array) {
    return std::launder(reinterpret_cast<CallLinks*>(
        const_cast<char*>(reinterpret_cast<const char*>(array)) - LinkBytes));
}

// A head's place in its slab is counted in steps of 8 bytes, its characters' place behind it in
// characters.
constexpr std::size_t HeadStep = 8;
constexpr std::size_t HeadBytes = roundUp(sizeof(kvArray), HeadStep);
constexpr std::size_t SlabBytes = std::size_t{64} << 10;
static_assert(SlabBytes / HeadStep <= std::numeric_limits<std::uint16_t>::max());
static_assert(SlabBytes / sizeof(kvChar) <= std::numeric_limits<std::uint16_t>::max());
static_assert(sizeof(TextSlab) % HeadStep == 0);

TextSlab* slabOf(const kvArray* array) {
    return std::launder(
        reinterpret_cast<TextSlab*>(bytesOf(array) - array->slabOffsetSteps * HeadStep));
}

// The bytes of a slab text's characters; a text of none has a place of one.
std::size_t characterBytes(std::size_t columns) {
    return std::max<std::size_t>(columns, 1) * sizeof(kvChar);
}

// Under AddressSanitizer, slab memory that holds no array is poisoned, so that a use of a
// destroyed text is caught as it is with the system allocator.
void poison([[maybe_unused]] void* memory, [[maybe_unused]] std::size_t bytes) {
#if PELMORA_ASAN
    __asan_poison_memory_region(memory, bytes);
#endif
}
void unpoison([[maybe_unused]] void* memory, [[maybe_unused]] std::size_t bytes) {
#if PELMORA_ASAN
    __asan_unpoison_memory_region(memory, bytes);
#endif
}

// Only char arrays go to slabs: they are made and destroyed on the thread of the calls, while
// double arrays may be released elsewhere (detachDoubles).
class TextSlabs {
public:
    static constexpr std::size_t LongestText = std::numeric_limits<unsigned char>::max();

    // Whether a char array of these dimensions is a short text.
    static bool fits(kvSize rows, kvSize columns) { return rows <= 1 && columns <= LongestText; }

    // The head and zero-filled characters of a text in the slab the call (or the program) is
    // filling, held by the call or by nobody yet; null when the system has no memory for another
    // slab.
    static kvArray* take(kvSize rows, kvSize columns, CallContext* context, Holder holder) {
        const std::size_t characters = characterBytes(columns);
        TextSlab*& filling = context != nullptr ? context->slabs : programSlab;
        if (filling == nullptr ||
            filling->charactersStart - filling->headsEnd < HeadBytes + characters) {
            if (!newSlab(filling, context)) {
                return nullptr;
            }
        }
        TextSlab* slab = filling;
        char* const start = reinterpret_cast<char*>(slab);
        char* head = start + slab->headsEnd;
        slab->charactersStart -= characters;
        char* units = start + slab->charactersStart;
        unpoison(head, HeadBytes);
        unpoison(units, characters);
        auto* array = new (head) kvArray{
            .classId = kvCHAR_CLASS,
            .holder = holder,
            .textColumns = static_cast<unsigned char>(columns),
            .inSlab = true,
            .hasImaginary = false,
            .textRow = rows == 1,
            .slabOffsetSteps = static_cast<std::uint16_t>(slab->headsEnd / HeadStep),
            .charactersAhead = static_cast<std::uint16_t>((units - head) / sizeof(kvChar)),
            .parent = nullptr,
        };
        slab->headsEnd += HeadBytes;
        ++slab->live;
        if (holder == Holder::Call) {
            ++slab->callHeld;
        }
        return array;
    }

    static void give(kvArray* array) {
        TextSlab* slab = slabOf(array);
        char* units = static_cast<char*>(dataOf(array));
        const std::size_t characters = characterBytes(array->textColumns);
        array->holder = Holder::Destroyed;
        poison(units, characters);
        poison(array, HeadBytes);
        --slab->live;
        if (!slab->attached && slab->live == 0) {
            freeSlab(slab);
        }
    }

    // At the end of a call: the texts it still holds are destroyed, and its slabs stay only as
    // long as they hold an array.
    static void release(CallContext& context) noexcept {
        for (TextSlab* slab = context.slabs; slab != nullptr; slab = slab->next) {
            if (slab->callHeld != 0) {
                destroyCallHeld(slab);
            }
        }
        TextSlab* slab = context.slabs;
        context.slabs = nullptr;
        while (slab != nullptr) {
            TextSlab* next = slab->next;
            detach(slab);
            slab = next;
        }
    }

private:
    static inline TextSlab* programSlab = nullptr;  // outside any call

    static bool newSlab(TextSlab*& filling, CallContext* context) {
        // A call that has filled a slab is making texts in bulk: the pages of its next slab are
        // made present at once. A first slab is not, so that a call making a few texts holds
        // only the pages they use.
        const bool prefault = context != nullptr && filling != nullptr;
        void* memory = platform::allocatePages(SlabBytes, prefault);
        if (memory == nullptr) {
            return false;
        }
        auto* slab = new (memory) TextSlab;
        slab->headsEnd = sizeof(TextSlab);
        slab->charactersStart = SlabBytes;
        poison(slab + 1, SlabBytes - sizeof(TextSlab));
        slab->call = context;
        if (context != nullptr) {
            slab->next = filling;  // the call's older slabs stay in its list
        } else if (filling != nullptr) {
            detach(filling);
        }
        filling = slab;
        return true;
    }

    static void detach(TextSlab* slab) noexcept {
        slab->attached = false;
        slab->call = nullptr;
        slab->next = nullptr;
        if (slab->live == 0) {
            freeSlab(slab);
        }
    }

    static void freeSlab(TextSlab* slab) noexcept {
        unpoison(slab, SlabBytes);
        slab->~TextSlab();
        platform::releasePages(slab, SlabBytes);
    }

    // The holder of a head is read even when it no longer holds an array, so AddressSanitizer
    // is told that this read is meant.
    PELMORA_UNCHECKED_READS static Holder holderAt(const char* head) {
        return reinterpret_cast<const kvArray*>(head)->holder;
    }

    static void destroyCallHeld(TextSlab* slab) noexcept {
        char* head = reinterpret_cast<char*>(slab) + sizeof(TextSlab);
        char* const end = reinterpret_cast<char*>(slab) + slab->headsEnd;
        for (; head < end && slab->callHeld != 0; head += HeadBytes) {
            if (holderAt(head) == Holder::Call) {
                destroyArray(std::launder(reinterpret_cast<kvArray*>(head)));
            }
        }
    }
};

void linkIntoCall(kvArray* array, CallContext* context) {
    array->holder = Holder::Call;
    if (array->inSlab) {
        ++slabOf(array)->callHeld;
        return;
    }
    CallLinks* links = linksOf(array);
    links->call = context;
    links->previous = nullptr;
    links->next = context->arrays;
    if (context->arrays != nullptr) {
        linksOf(context->arrays)->previous = array;
    }
    context->arrays = array;
}

void unlinkFromCall(kvArray* array) {
    if (array->inSlab) {
        --slabOf(array)->callHeld;
        return;
    }
    CallLinks* links = linksOf(array);
    if (links->previous != nullptr) {
        linksOf(links->previous)->next = links->next;
    } else {
        links->call->arrays = links->next;
    }
    if (links->next != nullptr) {
        linksOf(links->next)->previous = links->previous;
    }
    *links = CallLinks{};
}

// The call that holds an array of Holder::Call.
CallContext* holdingCall(const kvArray* array) {
    return array->inSlab ? slabOf(array)->call : linksOf(array)->call;
}

std::size_t addOrRaise(std::size_t a, std::size_t b) {
    if (a > std::numeric_limits<std::size_t>::max() - b) {
        raise(OutOfMemory);
    }
    return a + b;
}

// A zero-filled array that nobody holds yet.
// context is the current call.
kvArray* newArray(kvClassID classId, kvSize rows, kvSize columns, bool complex,
                  CallContext* context) {
    const std::size_t elements = multiplyOrRaise(rows, columns);
    kvArray* array = nullptr;
    if (classId == kvCHAR_CLASS && TextSlabs::fits(rows, columns)) {
        chargeAllocation(context, HeadBytes + characterBytes(columns));
        array = TextSlabs::take(rows, columns, context, Holder::Program);
        if (array == nullptr) {
            raise(OutOfMemory);
        }
    } else {
        // The elements are never empty, so that copies of no elements need no special case.
        const std::size_t part = partBytes(classId, elements);
        const std::size_t front =
            LinkBytes + RecordBytes + (classId == kvCELL_CLASS ? TreeCountBytes : 0);
        const std::size_t bytes = addOrRaise(front, complex ? addOrRaise(part, part) : part);
        chargeAllocation(context, bytes);
        char* memory = static_cast<char*>(std::calloc(1, bytes));
        if (memory == nullptr) {
            raise(OutOfMemory);
        }
        new (memory) CallLinks;
        array = new (memory + LinkBytes) kvArray;
        new (memory + LinkBytes + sizeof(kvArray)) Extent{rows, columns};
        if (classId == kvCELL_CLASS) {
            new (memory + LinkBytes + RecordBytes) std::size_t{1};
        }
    }
    array->classId = static_cast<unsigned char>(classId);
    array->hasImaginary = complex;
    if (context != nullptr) {
        ++callArrays;
    }
    return array;
}
// A new array held by the current call, or by the host program outside any call.
kvArray* newRootArray(kvClassID classId, kvSize rows, kvSize columns, bool complex) {
    CallContext* context = currentCall();
    if (classId == kvCHAR_CLASS && TextSlabs::fits(rows, columns)) {
        // The common text of a string field, made held in one step.
        chargeAllocation(context, HeadBytes + characterBytes(columns));
        kvArray* text = TextSlabs::take(rows, columns, context,
                                        context != nullptr ? Holder::Call : Holder::Program);
        if (text == nullptr) {
            raise(OutOfMemory);
        }
        if (context != nullptr) {
            ++callArrays;
        }
        return text;
    }
    kvArray* array = newArray(classId, rows, columns, complex, context);
    if (context != nullptr) {
        linkIntoCall(array, context);
    }
    return array;
}

// Frees a tree that its holder has let go of; the caller keeps the counts.
void destroyTree(kvArray* array) noexcept {
    if (array->classId == kvCELL_CLASS) {
        const kvSize elements = elementsOf(array);
        for (kvSize i = 0; i < elements; ++i) {
            kvArray* element = cellsOf(array)[i];
            if (element != nullptr) {
                cellsOf(array)[i] = nullptr;
                destroyTree(element);
            }
        }
    }
    if (array->holder == Holder::Call) {
        unlinkFromCall(array);
    }
    if (array->inSlab) {
        TextSlabs::give(array);
    } else {
        std::free(reinterpret_cast<char*>(array) - LinkBytes);
    }
}

// The value is the root of its tree, held by a call or a host program.
// cellHeld: whether a host program holds the cell.
void placeInCell(kvArray* cell, kvSize index, kvArray* value, bool cellHeld) {
    kvArray* old = cellsOf(cell)[index];
    if (value != nullptr) {
        const bool valueHeld = value->holder == Holder::Program;
        if (value->holder == Holder::Call) {
            unlinkFromCall(value);
        }
        value->holder = Holder::Cell;
        value->parent = cell;
        const std::size_t arrays = arraysInTree(value);
        if (valueHeld && !cellHeld) {
            callArrays += arrays;
        } else if (!valueHeld && cellHeld) {
            callArrays -= arrays;
        }
        addToTreeCounts(cell, arrays);
    }
    cellsOf(cell)[index] = value;
    if (old != nullptr) {
        const std::size_t arrays = arraysInTree(old);
        subtractFromTreeCounts(cell, arrays);
        old->parent = nullptr;
        destroyTree(old);
        if (!cellHeld) {
            callArrays -= arrays;
        }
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
    const kvClassID classId = classOfRecord(source);
    const kvSize rows = rowsOfRecord(source);
    const kvSize columns = columnsOfRecord(source);
    kvArray* copy = root ? newRootArray(classId, rows, columns, source->hasImaginary)
                         : newArray(classId, rows, columns, source->hasImaginary, currentCall());
    const kvSize elements = elementsOf(source);
    if (classId != kvCELL_CLASS) {
        std::size_t bytes = elements * elementBytes(classId);
        std::memcpy(dataOf(copy), dataOf(source), bytes);
        if (source->hasImaginary) {
            std::memcpy(imaginaryOf(copy), imaginaryOf(source), bytes);
        }
        return copy;
    }
    for (kvSize i = 0; i < elements; ++i) {
        const kvArray* element = cellsOf(source)[i];
        if (element == nullptr) {
            continue;
        }
        kvArray* elementCopy = nullptr;
        try {
            elementCopy = duplicateTree(element, false);
        } catch (...) {
            // Every array of the unfinished copy was counted as the call's, if there is one.
            const std::size_t arrays = arraysInTree(copy);
            destroyTree(copy);
            if (currentCall() != nullptr) {
                callArrays -= arrays;
            }
            throw;
        }
        elementCopy->holder = Holder::Cell;
        elementCopy->parent = copy;
        treeCountOf(copy) += arraysInTree(elementCopy);
        cellsOf(copy)[i] = elementCopy;
    }
    return copy;
}

}  // namespace

void destroyArray(kvArray* array) noexcept {
    if (array == nullptr) {
        return;
    }
    const std::size_t arrays = arraysInTree(array);
    const bool held = heldByProgram(array);
    if (array->holder == Holder::Cell && array->parent != nullptr) {
        // Destroyed on its own (not with its cell): the cell forgets it.
        kvArray* cell = array->parent;
        const kvSize elements = elementsOf(cell);
        for (kvSize i = 0; i < elements; ++i) {
            if (cellsOf(cell)[i] == array) {
                cellsOf(cell)[i] = nullptr;
            }
        }
        subtractFromTreeCounts(cell, arrays);
    }
    destroyTree(array);
    if (!held) {
        callArrays -= arrays;
    }
}

void releaseArrays(CallContext& context) noexcept {
    while (context.arrays != nullptr) {
        destroyArray(context.arrays);
    }
    TextSlabs::release(context);
}

void handToProgram(kvArray* array) {
    if (array->holder == Holder::Call) {
        unlinkFromCall(array);
        callArrays -= arraysInTree(array);
    }
    array->holder = Holder::Program;
}

kvArray* takeForProgram(kvArray* array) {
    if (array->holder != Holder::Call || holdingCall(array) != currentCall()) {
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
    return array == nullptr || veskar::detail::elementsOf(array) == 0;
}

bool kvIsDouble(const kvArray* array) {
    return array != nullptr && array->classId == kvDOUBLE_CLASS;
}

bool kvIsComplex(const kvArray* array) {
    return array != nullptr && array->hasImaginary;
}

kvSize kvGetNumberOfElements(const kvArray* array) {
    return array == nullptr ? 0 : veskar::detail::elementsOf(array);
}

double* kvGetPr(const kvArray* array) {
    return kvIsDouble(array) ? static_cast<double*>(veskar::detail::dataOf(array)) : nullptr;
}

kvSize kvGetM(const kvArray* array) {
    return array == nullptr ? 0 : veskar::detail::rowsOfRecord(array);
}

kvSize kvGetN(const kvArray* array) {
    return array == nullptr ? 0 : veskar::detail::columnsOfRecord(array);
}

void* kvGetData(const kvArray* array) {
    // A cell's elements are the host's to manage, never written through this address.
    if (array == nullptr || array->classId == kvCELL_CLASS) {
        return nullptr;
    }
    return veskar::detail::dataOf(array);
}

int kvGetString_730(const kvArray* array, char* buffer, kvSize bufferSize) {
    if (buffer == nullptr || bufferSize == 0) {
        return 1;
    }
    if (!kvIsChar(array)) {
        buffer[0] = '\0';
        return 1;
    }
    const kvChar* units = static_cast<const kvChar*>(veskar::detail::dataOf(array));
    const kvSize elements = veskar::detail::elementsOf(array);
    kvSize count = std::min<kvSize>(elements, bufferSize - 1);
    int result = count < elements ? 1 : 0;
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
    if (cell == nullptr || cell->classId != kvCELL_CLASS || index >= elementsOf(cell)) {
        raise(veskar::InvalidCellAssignment);
    }
    if (cellsOf(cell)[index] == value) {
        return;
    }
    const bool cellHeld = heldByProgram(cell);
    if (value != nullptr) {
        // Inside a call only what the call made may move into a cell the call made; outside,
        // a host program hands over an array it holds. Only a cell can hold the cell it would
        // be placed in.
        bool inCall = currentCall() != nullptr;
        bool movable =
            inCall ? value->holder == Holder::Call && !cellHeld : value->holder == Holder::Program;
        if (!movable || (value->classId == kvCELL_CLASS && isWithin(cell, value))) {
            raise(veskar::InvalidCellAssignment);
        }
    }
    placeInCell(cell, index, value, cellHeld);
}

kvArray* kvDuplicateArray(const kvArray* array) {
    return array == nullptr ? nullptr : veskar::detail::duplicateTree(array, true);
}

kvArray* kvCreateString(const char* text) {
    std::size_t length = text == nullptr ? 0 : std::strlen(text);
    kvArray* array = veskar::detail::newRootArray(kvCHAR_CLASS, length == 0 ? 0 : 1, length, false);
    kvChar* units = static_cast<kvChar*>(veskar::detail::dataOf(array));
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
    return static_cast<const kvChar*>(detail::dataOf(array));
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
    detail::imaginaryOf(array.get())[0] = imaginary;
    return array;
}

Array makeChar(std::string_view bytes) {
    Array array = makeCharRow(bytes.size());
    kvChar* units = static_cast<kvChar*>(detail::dataOf(array.get()));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        units[i] = static_cast<unsigned char>(bytes[i]);
    }
    return array;
}

Array makeCharUnits(const std::vector<kvChar>& units) {
    Array array = makeCharRow(units.size());
    std::copy(units.begin(), units.end(), static_cast<kvChar*>(detail::dataOf(array.get())));
    return array;
}

Array makeInt32(std::int32_t value) {
    Array array = makeMatrix(kvINT32_CLASS, 1, 1);
    static_cast<std::int32_t*>(detail::dataOf(array.get()))[0] = value;
    return array;
}

Array makeLogical(bool value) {
    Array array = makeMatrix(kvLOGICAL_CLASS, 1, 1);
    static_cast<bool*>(detail::dataOf(array.get()))[0] = value;
    return array;
}

Array makeCell(std::vector<Array> elements) {
    Array cell = own(kvCreateCellMatrix_730(elements.empty() ? 0 : 1, elements.size()));
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (elements[i] != nullptr) {
            detail::handToProgram(elements[i].get());
            detail::placeInCell(cell.get(), i, elements[i].release(), true);
        }
    }
    return cell;
}

kvClassID classOf(const kvArray* array) {
    return array == nullptr ? kvUNKNOWN_CLASS : detail::classOfRecord(array);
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
    const kvSize elements = detail::elementsOf(array);
    const void* data = detail::dataOf(array);
    values.reserve(elements);
    for (kvSize i = 0; i < elements; ++i) {
        switch (array->classId) {
            case kvDOUBLE_CLASS:
                values.push_back(static_cast<const double*>(data)[i]);
                break;
            case kvINT32_CLASS:
                values.push_back(static_cast<const std::int32_t*>(data)[i]);
                break;
            case kvLOGICAL_CLASS:
                values.push_back(static_cast<const bool*>(data)[i] ? 1.0 : 0.0);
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
    return std::vector<kvChar>(unitsOf(array), unitsOf(array) + detail::elementsOf(array));
}

std::vector<std::string> charRowsOf(const kvArray* array) {
    if (!kvIsChar(array)) {
        return {};
    }
    const kvSize rowCount = detail::rowsOfRecord(array);
    const kvSize columnCount = detail::columnsOfRecord(array);
    std::vector<std::string> rows(rowCount);
    for (std::string& row : rows) {
        row.resize(columnCount);
    }
    const kvChar* units = unitsOf(array);
    // Rows outer, so that a 0 x N matrix costs nothing however wide it is.
    for (kvSize row = 0; row < rowCount; ++row) {
        for (kvSize column = 0; column < columnCount; ++column) {
            kvChar unit = units[row + column * rowCount];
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
    return DoubleBuffer{kvGetPr(record), detail::elementsOf(record), record, &releaseDetached};
}

const kvArray* cellOf(const kvArray* array, std::size_t index) {
    if (array == nullptr || array->classId != kvCELL_CLASS || index >= detail::elementsOf(array)) {
        return nullptr;
    }
    return detail::cellsOf(array)[index];
}

}  // namespace veskar
