#include "tests/support/pipe.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

#include <unistd.h>

namespace support {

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

}  // namespace support
