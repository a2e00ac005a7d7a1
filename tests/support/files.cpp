#include "tests/support/files.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace support {
namespace {

unsigned long currentProcessId() {
#if defined(_WIN32)
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(getpid());
#endif
}

// A name no other test program picks: the process number keeps programs running side by side
// apart (a random device may give each of them the same numbers), the random part keeps clear
// of files an earlier run left behind, and the count tells one program's files apart.
std::filesystem::path candidateName() {
    static std::mt19937_64 generator{std::random_device{}()};
    static std::uint64_t counter = 0;
    char name[96];
    std::snprintf(name, sizeof name, "pelmora-test-%lu-%016llx-%llu",
                  static_cast<unsigned long>(currentProcessId()),
                  static_cast<unsigned long long>(generator()),
                  static_cast<unsigned long long>(++counter));
    return std::filesystem::temp_directory_path() / name;
}

}  // namespace

std::string createTempFile(std::string_view bytes, std::string& error) {
    std::error_code ignored;
    std::filesystem::path path = candidateName();
    while (std::filesystem::exists(path, ignored)) {
        path = candidateName();
    }
    const std::string name = path.string();
    std::FILE* file = std::fopen(name.c_str(), "wb");
    if (file == nullptr) {
        error = "cannot create " + name + ": " + std::strerror(errno);
        return {};
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (std::fclose(file) != 0 || !written) {
        error = "cannot write " + name;
        std::remove(name.c_str());
        return {};
    }
    return name;
}

#if defined(_WIN32)

// The C library's descriptors are small numbers below its limit of open files.
std::size_t openFileCount() {
    std::size_t count = 0;
    for (int descriptor = 0; descriptor < _getmaxstdio(); ++descriptor) {
        if (_get_osfhandle(descriptor) != -1) {
            ++count;
        }
    }
    return count;
}

// An open that shares nothing fails while any other handle holds the file.
bool fileIsOpen(const std::string& path) {
    const int descriptor = _sopen(path.c_str(), _O_RDONLY | _O_BINARY, _SH_DENYRW);
    if (descriptor < 0) {
        return errno == EACCES;
    }
    _close(descriptor);
    return false;
}

// The system's text in the language the loader's own reports use, without its line break.
std::string missingLibraryReason() {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, ERROR_MOD_NOT_FOUND, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string reason = length == 0 ? std::string() : std::string(text, length);
    if (text != nullptr) {
        LocalFree(text);
    }
    reason.erase(reason.find_last_not_of("\r\n ") + 1);
    return reason;
}

#else

std::size_t openFileCount() {
    std::size_t count = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
         it.increment(error)) {
        ++count;
    }
    return count;
}

std::string missingLibraryReason() {
    return "cannot open shared object file: No such file or directory";
}

bool fileIsOpen(const std::string& path) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target == std::filesystem::path(path)) {
            return true;
        }
    }
    return false;
}

#endif

}  // namespace support
