// The host side for programs and tests: building input arrays, reading output arrays, making a
// call of an extension as the host does, and loading an extension module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/veskar_api.h"

namespace veskar {

struct ArrayDeleter {
    void operator()(kvArray* array) const noexcept;
};
// An array owned by the host program (inputs it builds, outputs a call returned).
using Array = std::unique_ptr<kvArray, ArrayDeleter>;

// Inputs.
Array makeDouble(double value);                                // 1 x 1
Array makeDoubleMatrix(std::size_t rows, std::size_t columns,  // column order
                       const std::vector<double>& data);
Array makeEmptyDouble();                                // 0 x 0
Array makeComplex(double real, double imaginary);       // 1 x 1
Array makeChar(std::string_view bytes);                 // 1 x N, bytes 0-255; "" is 0 x 0
Array makeCharUnits(const std::vector<kvChar>& units);  // 1 x N of any 16-bit units
Array makeInt32(std::int32_t value);                    // 1 x 1
Array makeLogical(bool value);                          // 1 x 1
Array makeCell(std::vector<Array> elements);            // 1 x N

// Outputs.
kvClassID classOf(const kvArray* array);
std::size_t rowsOf(const kvArray* array);
std::size_t columnsOf(const kvArray* array);
std::vector<double> doublesOf(const kvArray* array);             // real part, column order
std::vector<kvChar> charUnitsOf(const kvArray* array);           // column order
std::vector<std::string> charRowsOf(const kvArray* array);       // one byte text per row
const kvArray* cellOf(const kvArray* array, std::size_t index);  // column order index
// The byte of a host character: characters 0-255 are the bytes 0-255; one above 255 has no byte
// and becomes '?'.
inline char byteOf(kvChar unit) {
    return unit > 255 ? '?' : static_cast<char>(static_cast<unsigned char>(unit));
}

// The elements of a real double array, handed over to a host program without a copy: `data`
// holds `count` doubles in column order until `release(owner)` is called, exactly once.
// Releasing touches nothing but this buffer, so it may happen on any thread, even while a call
// runs on another.
struct DoubleBuffer {
    double* data = nullptr;
    std::size_t count = 0;
    void* owner = nullptr;
    void (*release)(void* owner) noexcept = nullptr;
};
// Takes over a real double array; anything else (null, another class, complex) is refused with
// std::invalid_argument and stays with the caller.
DoubleBuffer detachDoubles(Array& array);

struct Message {
    std::string id;
    std::string text;
    bool operator==(const Message&) const = default;
};

// The host's own errors, raised like an extension's.
struct HostText {
    const char* id;
    const char* text;
};
inline constexpr HostText OutOfMemory{"VESKAR:outOfMemory", "Out of memory."};
inline constexpr HostText UnexpectedException{"VESKAR:unexpectedException",
                                              "The extension ended with an unexpected exception."};
inline constexpr HostText InvalidArrayRequest{"VESKAR:invalidArrayRequest",
                                              "Unsupported array class, complexity or dimensions."};
inline constexpr HostText InvalidCellAssignment{"VESKAR:invalidCellAssignment",
                                                "Invalid cell assignment."};

// The entry point a module must export, and why a Module cannot be made (the path and, for the
// first, the loader's reason follow the words).
inline constexpr const char* EntryPointName = "qelFunction";
inline constexpr const char* ModuleNotLoadable = "cannot load the module ";
inline constexpr const char* ModuleWithoutEntry = "no entry point qelFunction in the module ";

struct CallResult {
    // One slot per requested output, at least one; null where the extension left it unset.
    // Empty when the call ended with an error.
    std::vector<Array> outputs;
    std::vector<Message> warnings;
    std::optional<Message> error;
};

// Makes one call of an extension entry point as the host does: max(1, nargout) output slots,
// warnings collected, a raised error caught, and everything the call allocated and did not hand
// back released when it ends.
CallResult callExtension(qelEntryPoint entry, int nargout,
                         const std::vector<const kvArray*>& inputs);

// Runs any code of an extension as if it were inside a call (allocation tracking, errors
// caught, warnings collected), for testing its parts directly. outputs stays empty.
CallResult runAsCall(const std::function<void()>& body);

// Outside any call, an error raised by the host or an extension is thrown as a
// std::runtime_error whose what() is the identifier, ": " and the text.

// Runs the exit handler registered with qelAtExit, if any, and forgets it.
void runExitHandler();

// A loaded extension module. Unloading it runs its exit handler first.
class Module {
public:
    explicit Module(const std::string& path);  // throws std::runtime_error with the reason
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    qelEntryPoint entry() const { return entry_; }

private:
    void* handle_ = nullptr;
    qelEntryPoint entry_ = nullptr;
};

// The threads qelComputationThreads offers the calls from now on; 0 (the start) takes them from
// the environment variable ThreadsVariable (a count from 1 to MostThreads) or else gives one per
// processor.
inline constexpr const char* ThreadsVariable = "PELMORA_THREADS";
inline constexpr int MostThreads = 1024;
void setComputationThreads(int threads);

// Fault injection for tests.
void setAtExitFailure(bool fail);            // qelAtExit gives 1 while set
void setAllocationLimit(std::size_t bytes);  // bytes each call may allocate; 0: no limit

// What the current call holds, for leak checks in tests.
std::size_t liveAllocations();  // kvCalloc blocks not yet released
std::size_t liveArrays();       // arrays not owned by a host program

}  // namespace veskar
