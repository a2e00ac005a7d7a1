// Inner workings of the host shared by its sources: the array record, the allocation blocks,
// the record of a running call, and the host's private error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/host.h"

// Whether AddressSanitizer watches this build: the host then leaves memory to the allocator it
// watches, or tells it which of its own memory is in use.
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

namespace veskar::detail {

struct CallContext;

// Who is responsible for destroying an array.
enum class Holder : unsigned char {
    Program,    // a host program (an input it built, an output a call handed back)
    Call,       // the running call that made it; destroyed when the call ends
    Cell,       // the cell array it was placed in
    Destroyed,  // a slab's record that no longer holds an array
};

struct TextSlab;

}  // namespace veskar::detail

// The head of an array, kept small: a cell of texts holds hundreds of thousands of them. A short
// text in a slab is this head, its characters elsewhere in the slab; what other arrays need
// besides lies around the head (the call's links in front, the dimensions and the elements
// behind, the imaginary part behind the real one).
struct kvArray_tag {
    unsigned char classId = kvUNKNOWN_CLASS;
    veskar::detail::Holder holder = veskar::detail::Holder::Program;
    unsigned char textColumns = 0;  // a slab's text: its characters
    bool inSlab : 1 = false;        // else the array has an allocation of its own
    bool hasImaginary : 1 = false;
    bool textRow : 1 = false;           // a slab's text: one row, or none
    std::uint16_t slabOffsetSteps = 0;  // a slab's text: the head's place in the slab, in steps
    std::uint16_t charactersAhead = 0;  // a slab's text: where its characters are, in characters
    kvArray* parent = nullptr;          // the cell array, for Holder::Cell
};

namespace veskar::detail {

// The header in front of every kvCalloc block; aligned so that the memory after it is too.
struct alignas(std::max_align_t) Block {
    Block* previous = nullptr;
    Block* next = nullptr;
    CallContext* call = nullptr;  // null when allocated outside any call
    std::size_t pageBytes = 0;    // 0: from the system allocator; else the whole pages it is in
};

// One running call (callExtension or runAsCall); calls may nest, the innermost is current.
struct CallContext {
    CallContext* outer = nullptr;
    Block* blocks = nullptr;
    kvArray* arrays = nullptr;  // those with an allocation of their own
    TextSlab* slabs = nullptr;  // where its short texts are, the newest first
    std::size_t blockCount = 0;
    std::size_t bytesAllocated = 0;
    std::vector<Message> warnings;
};

// What qelErrMsgIdAndTxt throws and the call machinery catches.
class HostError : public std::runtime_error {
public:
    HostError(std::string id, std::string text)
        : std::runtime_error(id + ": " + text), id_(std::move(id)), text_(std::move(text)) {}
    const std::string& id() const { return id_; }
    const std::string& text() const { return text_; }

private:
    std::string id_;
    std::string text_;
};

[[noreturn]] void raise(const HostText& error);

CallContext* currentCall();
void enterCall(CallContext& context);
void leaveCall(CallContext& context);  // releases everything the call still holds

// The product of two sizes; raises "Out of memory." when it does not fit in a size.
std::size_t multiplyOrRaise(std::size_t a, std::size_t b);

// Charges an allocation of the given bytes to the current call; raises "Out of memory." when
// it passes the allocation limit or the largest single allocation.
void chargeAllocation(std::size_t bytes);
void chargeAllocation(CallContext* context, std::size_t bytes);  // context: the current call
void releaseBlocks(CallContext& context);

// Array ownership.
void destroyArray(kvArray* array) noexcept;
void releaseArrays(CallContext& context) noexcept;
// Makes an array a host program's: no call destroys it any more.
void handToProgram(kvArray* array);
// The array a host program receives from a slot: the array itself when the current call made
// it, else a copy (an input, a cell element or an array already handed over).
kvArray* takeForProgram(kvArray* array);

}  // namespace veskar::detail
