// Standard input on systems that name it as a file: the extension reads the stream itself.
// Through that name a regular file is opened anew, at its start; one that the shell or a
// program before the command has read into (`{ read -r header; pelmora - ...; } < file`) is
// handed over through a pipe instead, from where its reading stands.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "cli/standard_input.h"

namespace cli {

namespace {

// Writes all of the bytes; false when the pipe's reader has gone (or another write failed).
bool writeAll(int to, const char* bytes, std::size_t count) {
    while (count > 0) {
        ssize_t written = ::write(to, bytes, count);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

const char* standardInputName() {
    return "/dev/stdin";
}

StandardInputFile::StandardInputFile() : name_(standardInputName()) {
    struct stat status;
    if (::fstat(STDIN_FILENO, &status) != 0 || !S_ISREG(status.st_mode)) {
        return;
    }
    if (::lseek(STDIN_FILENO, 0, SEEK_CUR) <= 0) {
        rereadable_ = true;  // the name opens it anew at its start each time
        return;
    }
    int ends[2];
    if (::pipe(ends) != 0) {
        return;  // read anew from the start, as the name gives it
    }
    ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(ends[1], F_SETFD, FD_CLOEXEC);
    reader_ = ends[0];
    name_ = "/dev/fd/" + std::to_string(reader_);
    const int writer = ends[1];
    copier_ = std::thread([this, writer] {
        // A reader that stops early ends the copy with EPIPE, not with a signal that would end
        // the command.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        char chunk[1 << 16];
        for (;;) {
            ssize_t count = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count < 0) {
                readFailed_ = true;
            }
            if (count <= 0 || !writeAll(writer, chunk, static_cast<std::size_t>(count))) {
                break;
            }
        }
        ::close(writer);
    });
}

bool StandardInputFile::finish() {
    if (reader_ >= 0) {
        ::close(reader_);  // a copy still writing stops
        reader_ = -1;
    }
    if (copier_.joinable()) {
        copier_.join();
    }
    return !readFailed_;
}

StandardInputFile::~StandardInputFile() {
    finish();
}

}  // namespace cli
