// kvCalloc and kvFree: zero-filled blocks that the running call tracks in an intrusive list, so
// that freeing one is O(1) and the call's end releases whatever is left in one pass.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>

#include "host/internal.h"
#include "host/platform.h"

namespace veskar::detail {
namespace {

// No single allocation may ask for more; beyond it the system allocator (or a sanitizer's)
// would not merely fail but could abort. No object may be larger than the largest pointer
// difference, which bounds it on a 32-bit target.
constexpr std::size_t LargestAllocation = static_cast<std::size_t>(
    std::min<std::uint64_t>(std::uint64_t{1} << 40, PTRDIFF_MAX - sizeof(veskar::detail::Block)));

// A block this large is a column's chunk or a buffer about to be filled: its pages come from the
// system made present at once, cheaper than a fault per page. Up to a bound, so that a large
// buffer that stays mostly unused does not hold all its memory. Under AddressSanitizer every
// block comes from the allocator it watches.
constexpr std::size_t PrefaultedFrom = std::size_t{256} << 10;
constexpr std::size_t PrefaultedUpTo = std::size_t{4} << 20;

std::size_t allocationLimit = 0;
std::size_t liveBlocks = 0;

void unlinkBlock(Block* block) {
    CallContext* context = block->call;
    if (block->previous != nullptr) {
        block->previous->next = block->next;
    } else {
        context->blocks = block->next;
    }
    if (block->next != nullptr) {
        block->next->previous = block->previous;
    }
    --context->blockCount;
}

Block* allocateBlock(std::size_t bytes) {
    const std::size_t total = sizeof(Block) + bytes;
    const bool prefaulted = !PELMORA_ASAN && bytes >= PrefaultedFrom && bytes <= PrefaultedUpTo;
    void* memory = prefaulted ? platform::allocatePages(total, true) : std::calloc(1, total);
    if (memory == nullptr) {
        raise(OutOfMemory);
    }
    Block* block = new (memory) Block;
    block->pageBytes = prefaulted ? total : 0;
    return block;
}

void freeBlock(Block* block) {
    if (block->pageBytes != 0) {
        platform::releasePages(block, block->pageBytes);
    } else {
        std::free(block);
    }
}

}  // namespace

std::size_t multiplyOrRaise(std::size_t a, std::size_t b) {
    if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a) {
        raise(OutOfMemory);
    }
    return a * b;
}

void chargeAllocation(std::size_t bytes) {
    chargeAllocation(currentCall(), bytes);
}

void chargeAllocation(CallContext* context, std::size_t bytes) {
    if (bytes > LargestAllocation) {
        raise(OutOfMemory);
    }
    if (context == nullptr) {
        return;
    }
    if (allocationLimit != 0 &&
        bytes > allocationLimit - std::min(allocationLimit, context->bytesAllocated)) {
        raise(OutOfMemory);
    }
    context->bytesAllocated += bytes;
}

void releaseBlocks(CallContext& context) {
    Block* block = context.blocks;
    while (block != nullptr) {
        Block* next = block->next;
        freeBlock(block);
        --liveBlocks;
        block = next;
    }
    context.blocks = nullptr;
    context.blockCount = 0;
}

}  // namespace veskar::detail

using veskar::detail::Block;
using veskar::detail::CallContext;

void* kvCalloc(kvSize count, kvSize elementSize) {
    std::size_t bytes = veskar::detail::multiplyOrRaise(count, elementSize);
    veskar::detail::chargeAllocation(bytes);
    Block* block = veskar::detail::allocateBlock(bytes);
    CallContext* context = veskar::detail::currentCall();
    if (context != nullptr) {
        block->call = context;
        block->next = context->blocks;
        if (context->blocks != nullptr) {
            context->blocks->previous = block;
        }
        context->blocks = block;
        ++context->blockCount;
    }
    ++veskar::detail::liveBlocks;
    return block + 1;
}

void kvFree(void* memory) {
    if (memory == nullptr) {
        return;
    }
    Block* block = static_cast<Block*>(memory) - 1;
    if (block->call != nullptr) {
        veskar::detail::unlinkBlock(block);
    }
    --veskar::detail::liveBlocks;
    veskar::detail::freeBlock(block);
}

namespace veskar {

void setAllocationLimit(std::size_t bytes) {
    detail::allocationLimit = bytes;
}

std::size_t liveAllocations() {
    return detail::liveBlocks;
}

}  // namespace veskar
