// The switches of the fast paths (the readers that take whole values from the bytes in memory,
// the automatic format's one pass) and the size of the blocks a file is read in, set for a
// scope and put back at its end, so that a comparison with the plain reading cannot leave
// them off for the next test.
#pragma once

#include <cstddef>

#include "pelmora/pelmora.h"

namespace support {

struct FastPathSettings {
    bool spanReaders = true;
    bool automaticOnePass = true;
    std::size_t fileBlockSize = 0;  // 0: the block's capacity
};

class FastPathsSet {
public:
    explicit FastPathsSet(const FastPathSettings& settings)
        : spanReaders_(pelmora::spanReadersOn), automaticOnePass_(pelmora::automaticOnePassOn) {
        pelmora::spanReadersOn = settings.spanReaders;
        pelmora::automaticOnePassOn = settings.automaticOnePass;
        pelmora::setFileBlockSize(settings.fileBlockSize);
    }
    ~FastPathsSet() {
        pelmora::spanReadersOn = spanReaders_;
        pelmora::automaticOnePassOn = automaticOnePass_;
        pelmora::setFileBlockSize(0);
    }
    FastPathsSet(const FastPathsSet&) = delete;
    FastPathsSet& operator=(const FastPathsSet&) = delete;

private:
    bool spanReaders_;
    bool automaticOnePass_;
};

}  // namespace support
