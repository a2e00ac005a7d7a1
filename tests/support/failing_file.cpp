#include "tests/support/failing_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#if defined(__GLIBC__)
#include <dlfcn.h>
#endif

namespace support {

namespace {

struct FailingFile {
    std::string path;
    std::string bytes;
    std::size_t failFrom = 0;
    std::size_t position = 0;
    int closes = 0;
    bool interrupted = false;  // every other read fails with EINTR
    bool seekable = true;
    std::size_t reads = 0;
};

// The bytes an interrupted file's read gives at most, so that a read takes several.
constexpr std::size_t InterruptedReadSize = 3;

FailingFile failing;

}  // namespace

void setFailingFile(std::string path, std::string bytes, std::size_t failFrom) {
    failing = FailingFile{std::move(path), std::move(bytes), failFrom};
}

void setInterruptedFile(std::string path, std::string bytes, bool seekable) {
    const std::size_t size = bytes.size();
    failing = FailingFile{std::move(path), std::move(bytes), size};
    failing.failFrom = size + 1;  // never fails for good
    failing.interrupted = true;
    failing.seekable = seekable;
}

int clearFailingFile() {
    const int closes = failing.closes;
    failing = FailingFile{};
    return closes;
}

#if defined(__GLIBC__)

bool failingFileSupported() {
    return true;
}

namespace {

ssize_t readFailing(void* cookie, char* buffer, std::size_t size) {
    auto* file = static_cast<FailingFile*>(cookie);
    if (file->interrupted && file->reads++ % 2 == 0) {
        errno = EINTR;
        return -1;
    }
    if (file->position >= file->failFrom) {
        errno = EIO;
        return -1;
    }
    const std::size_t end = std::min(file->failFrom, file->bytes.size());
    std::size_t n = std::min(size, end - std::min(file->position, end));
    if (file->interrupted) {
        n = std::min(n, InterruptedReadSize);
    }
    std::memcpy(buffer, file->bytes.data() + file->position, n);
    file->position += n;
    return static_cast<ssize_t>(n);
}

int seekFailing(void* cookie, off64_t* offset, int whence) {
    auto* file = static_cast<FailingFile*>(cookie);
    if (!file->seekable) {
        errno = ESPIPE;
        return -1;
    }
    const off64_t base = whence == SEEK_SET   ? 0
                         : whence == SEEK_CUR ? static_cast<off64_t>(file->position)
                                              : static_cast<off64_t>(file->bytes.size());
    if (base + *offset < 0) {
        errno = EINVAL;
        return -1;
    }
    file->position = static_cast<std::size_t>(base + *offset);
    *offset = static_cast<off64_t>(file->position);
    return 0;
}

int closeFailing(void* cookie) {
    ++static_cast<FailingFile*>(cookie)->closes;
    return 0;
}

// With 64-bit file offsets the header maps fopen to fopen64, and the definition below then
// carries that name.
#if defined(__USE_FILE_OFFSET64)
constexpr const char* OpenName = "fopen64";
#else
constexpr const char* OpenName = "fopen";
#endif

}  // namespace

}  // namespace support

extern "C" FILE* fopen(const char* path, const char* mode) {
    using support::failing;
    if (!failing.path.empty() && failing.path == path) {
        failing.position = 0;
        failing.reads = 0;
        return fopencookie(
            &failing, mode,
            {support::readFailing, nullptr, support::seekFailing, support::closeFailing});
    }
    static auto* const library =
        reinterpret_cast<FILE* (*)(const char*, const char*)>(dlsym(RTLD_NEXT, support::OpenName));
    return library(path, mode);
}

#else

bool failingFileSupported() {
    return false;
}

}  // namespace support

#endif
