// Windows of a file on systems with pread: the descriptor of the stream, read at offsets.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "pelmora/file_window.h"

namespace pelmora::platform {

FileWindows::FileWindows(std::FILE* file) {
    const int descriptor = fileno(file);
    usable_ = descriptor >= 0;
    handle_ = descriptor;
}

// The descriptor still belongs to the stream, so closing it here would break the stream, which
// must stay open while windows are read.
FileWindows::~FileWindows() = default;

std::int64_t FileWindows::size() const {
    struct stat status {};
    if (!usable_ || fstat(static_cast<int>(handle_), &status) != 0) {
        return -1;
    }
    return static_cast<std::int64_t>(status.st_size);
}

std::int64_t FileWindows::readAt(std::int64_t offset, unsigned char* buffer, std::size_t n) const {
    std::size_t got = 0;
    while (got < n) {
        // pread leaves the descriptor's own offset alone, so threads can share it. It may give
        // less than asked: with n = 100, a first read of 60 leaves 40 to read at offset + 60.
        const ssize_t read = pread(static_cast<int>(handle_), buffer + got, n - got,
                                   static_cast<off_t>(offset + static_cast<std::int64_t>(got)));
        if (read < 0 && errno == EINTR) {
            continue;
        }
        if (read < 0) {
            return -1;
        }
        // The file ends here; the result is 0 when offset is already at or past the end.
        if (read == 0) {
            break;
        }
        got += static_cast<std::size_t>(read);
    }
    return static_cast<std::int64_t>(got);
}

bool streamOffset(std::FILE* file, std::int64_t& offset) {
    const off_t position = ftello(file);
    // A failed ftello stores -1 here too, so the result must be tested before offset is used.
    offset = static_cast<std::int64_t>(position);
    return position >= 0;
}

bool seekStream(std::FILE* file, std::int64_t offset) {
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

}  // namespace pelmora::platform
