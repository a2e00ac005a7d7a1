// What differs between the operating systems for the parallel reader: reading a window of a file
// at an offset without moving its stream, from several threads at once, and the stream's own
// 64-bit position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace pelmora::platform {

// The bytes of the file behind a stream, read at offsets of their own; the stream's position
// and buffer stay as they are. Made and closed on the calling thread; read from any.
class FileWindows {
public:
    explicit FileWindows(std::FILE* file);
    ~FileWindows();
    FileWindows(const FileWindows&) = delete;
    FileWindows& operator=(const FileWindows&) = delete;

    // Whether the file can be read so; false when it cannot (nothing else works then).
    bool usable() const { return usable_; }
    // The file's size now; -1 when it cannot be told.
    std::int64_t size() const;
    // Reads up to n bytes at offset into buffer: fewer only where the file ends. -1 when the
    // read fails.
    std::int64_t readAt(std::int64_t offset, unsigned char* buffer, std::size_t n) const;

private:
    bool usable_ = false;
    std::intptr_t handle_ = -1;
};

// The stream's position as an offset, and a move of it to an offset; false when they fail.
bool streamOffset(std::FILE* file, std::int64_t& offset);
bool seekStream(std::FILE* file, std::int64_t offset);

}  // namespace pelmora::platform
