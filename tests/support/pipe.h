// A pipe that a test names as a file: its read end has a path (/dev/fd/N), and a thread writes
// the bytes into it and then closes it, as a program piping its output would.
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
    int readEnd_ = -1;
    std::string path_;
    std::thread writer_;
};

}  // namespace support
