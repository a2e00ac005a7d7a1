// A pipe that a test names as a file: its read end has a path (/dev/fd/N; on Windows a named
// pipe, \\.\pipe\NAME), and a thread writes the bytes into it and then closes it, as a program
// piping its output would.
#pragma once

#include <string>
#include <thread>

namespace support {

class PipeHolding {
public:
    explicit PipeHolding(std::string bytes);
    // Closes the read end, so that a writer the reader left waiting gives up, and waits for it.
    ~PipeHolding();
    PipeHolding(const PipeHolding&) = delete;
    PipeHolding& operator=(const PipeHolding&) = delete;
    const std::string& path() const { return path_; }

private:
#if defined(_WIN32)
    void* namedPipe_ = nullptr;  // the server end, which the writer writes into
#else
    int readEnd_ = -1;  // the read end, which the path names
#endif
    std::string path_;
    std::thread writer_;
};

}  // namespace support
