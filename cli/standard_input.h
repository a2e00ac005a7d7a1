// Standard input ('-' as the file name) under a name the extension can open, since the
// extension opens its source by name. Where the system names standard input as a file, the
// extension reads it through that name (a regular file read into already through a pipe that
// carries it on from there); where it has no such name (Windows), the command copies the bytes
// from where they stand to a temporary file of its own for the call.
#pragma once

#include <string>
#include <thread>

namespace cli {

// The file name of '-' in the call as the command line gives it and --request shows it: the
// system's own name for standard input, or '-' itself where there is none and the call is given
// the copy's name instead.
const char* standardInputName();

// Standard input under a name the extension can open, for as long as this lives: the system's
// own name, or a temporary copy of its bytes that is removed when this ends, whatever the call
// did. Throws std::runtime_error with the reason when the copy cannot be made.
class StandardInputFile {
public:
    StandardInputFile();
    ~StandardInputFile();
    StandardInputFile(const StandardInputFile&) = delete;
    StandardInputFile& operator=(const StandardInputFile&) = delete;

    const std::string& name() const { return name_; }

    // After the call: stops what still carries standard input to it; false when standard input
    // could not be read to its end, so that the call saw less than there was.
    bool finish();
    // Whether a second call can read it again from the same place.
    bool rereadable() const { return rereadable_; }

private:
    std::string name_;
    int reader_ = -1;  // the pipe's end the call reads, while it is open
    std::thread copier_;
    bool readFailed_ = false;
    bool rereadable_ = false;
};

}  // namespace cli
