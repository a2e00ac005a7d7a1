#include "tests/support/pipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace support {

#if defined(_WIN32)

// The reader opens the pipe by name; the writer waits for it, writes the bytes and closes its
// end, which the reader sees as the end of the input.
PipeHolding::PipeHolding(std::string bytes) {
    // Test programs run side by side, and a random device may give every one of them the same
    // numbers: the process number and a count make the name unique, and the first-instance flag
    // makes a name still in use fail instead of joining its pipe.
    static std::atomic<unsigned> pipesMade{0};
    path_ = "\\\\.\\pipe\\pelmora-test-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(pipesMade++);
    HANDLE pipe =
        CreateNamedPipeA(path_.c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
                         PIPE_TYPE_BYTE | PIPE_WAIT, 1, 1 << 16, 1 << 16, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot make a named pipe";
        return;
    }
    namedPipe_ = pipe;
    writer_ = std::thread([pipe, bytes = std::move(bytes)] {
        if (ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
            std::size_t written = 0;
            while (written < bytes.size()) {
                DWORD n = 0;
                const DWORD chunk =
                    static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1 << 16));
                if (!WriteFile(pipe, bytes.data() + written, chunk, &n, nullptr) || n == 0) {
                    break;
                }
                written += n;
            }
            // Waits until the reader has taken everything; closing (not disconnecting) the
            // pipe then shows the reader the end of the input.
            FlushFileBuffers(pipe);
        }
        CloseHandle(pipe);
    });
}

PipeHolding::~PipeHolding() {
    // A writer still waiting for a reader that never came is let go: it connects to this open
    // and fails on its first write once the open is closed.
    if (namedPipe_ != nullptr && writer_.joinable()) {
        HANDLE client =
            CreateFileA(path_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (client != INVALID_HANDLE_VALUE) {
            CloseHandle(client);
        }
    }
    if (writer_.joinable()) {
        writer_.join();
    }
}

#else

PipeHolding::PipeHolding(std::string bytes) {
    // A reader that stops early must end the writer with an error, not with the signal.
    std::signal(SIGPIPE, SIG_IGN);
    int ends[2];
    if (::pipe(ends) != 0) {
        ADD_FAILURE() << "cannot make a pipe";
        return;
    }
    readEnd_ = ends[0];
    path_ = "/dev/fd/" + std::to_string(readEnd_);
    writer_ = std::thread([writeEnd = ends[1], bytes = std::move(bytes)] {
        std::size_t written = 0;
        while (written < bytes.size()) {
            const ssize_t n = ::write(writeEnd, bytes.data() + written, bytes.size() - written);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            written += static_cast<std::size_t>(n);
        }
        ::close(writeEnd);
    });
}

PipeHolding::~PipeHolding() {
    if (readEnd_ >= 0) {
        ::close(readEnd_);
    }
    if (writer_.joinable()) {
        writer_.join();
    }
}

#endif

}  // namespace support
