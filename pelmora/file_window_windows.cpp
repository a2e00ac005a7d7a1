// Windows of a file on Windows: a handle of its own to the stream's file (a read at an offset
// moves the position of the handle it is made on), read with ReadFile at offsets.
// ReOpenFile is there from Windows Vista on.
#if !defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0600
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0600
#endif
#include <windows.h>
// windows.h first: io.h and the rest need its definitions.
#include <io.h>

#include "pelmora/file_window.h"

namespace pelmora::platform {

namespace {

HANDLE handleOf(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

FileWindows::FileWindows(std::FILE* file) {
    const auto streamHandle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    if (streamHandle == INVALID_HANDLE_VALUE) {
        return;
    }
    const HANDLE own = ReOpenFile(streamHandle, GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (own == INVALID_HANDLE_VALUE) {
        return;
    }
    handle_ = reinterpret_cast<std::intptr_t>(own);
    usable_ = true;
}

FileWindows::~FileWindows() {
    if (usable_) {
        CloseHandle(handleOf(handle_));
    }
}

std::int64_t FileWindows::size() const {
    LARGE_INTEGER size{};
    if (!usable_ || GetFileSizeEx(handleOf(handle_), &size) == 0) {
        return -1;
    }
    return static_cast<std::int64_t>(size.QuadPart);
}

std::int64_t FileWindows::readAt(std::int64_t offset, unsigned char* buffer, std::size_t n) const {
    std::size_t got = 0;
    while (got < n) {
        const std::int64_t at = offset + static_cast<std::int64_t>(got);
        OVERLAPPED place{};
        place.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(at) & 0xFFFFFFFFu);
        place.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(at) >> 32);
        const std::size_t rest = n - got;
        const auto asked = static_cast<DWORD>(rest < (1u << 30) ? rest : (1u << 30));
        DWORD read = 0;
        if (ReadFile(handleOf(handle_), buffer + got, asked, &read, &place) == 0) {
            if (GetLastError() == ERROR_HANDLE_EOF) {
                break;
            }
            return -1;
        }
        if (read == 0) {
            break;
        }
        got += read;
    }
    return static_cast<std::int64_t>(got);
}

bool streamOffset(std::FILE* file, std::int64_t& offset) {
    const __int64 position = _ftelli64(file);
    offset = static_cast<std::int64_t>(position);
    return position >= 0;
}

bool seekStream(std::FILE* file, std::int64_t offset) {
    return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
}

}  // namespace pelmora::platform
