// Standard input on Windows, which has no file name for it: a copy of its bytes in a new file
// of the system's temporary folder, made for the call and removed after it.
#include <windows.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <system_error>

#include "cli/messages.h"
#include "cli/standard_input.h"

namespace cli {
namespace {

// A new empty file that no other program has: the system picks the name and creates it.
std::string newTemporaryFile() {
    char folder[MAX_PATH + 1] = "";
    DWORD length = GetTempPathA(sizeof folder, folder);
    char name[MAX_PATH];
    if (length == 0 || length >= sizeof folder ||
        GetTempFileNameA(folder, ProgramName, 0, name) == 0) {
        std::string reason = std::system_category().message(static_cast<int>(GetLastError()));
        throw std::runtime_error(composed(StandardInputNoTemporaryFile, folder, reason));
    }
    return name;
}

// Copies the bytes of standard input (a binary stream, see main) into the file; the text of
// what failed, or null.
const char* copyStandardInput(const std::string& name) {
    std::FILE* copy = std::fopen(name.c_str(), "wb");
    if (copy == nullptr) {
        return StandardInputCopyFailed;
    }
    char chunk[1 << 16];
    std::size_t count;
    bool written = true;
    while (written && (count = std::fread(chunk, 1, sizeof chunk, stdin)) > 0) {
        written = std::fwrite(chunk, 1, count, copy) == count;
    }
    written = std::fclose(copy) == 0 && written;
    if (std::ferror(stdin) != 0) {
        return StandardInputUnreadable;
    }
    return written ? nullptr : StandardInputCopyFailed;
}

}  // namespace

const char* standardInputName() {
    return "-";
}

StandardInputFile::StandardInputFile() : name_(newTemporaryFile()), rereadable_(true) {
    if (const char* failure = copyStandardInput(name_)) {
        DeleteFileA(name_.c_str());
        throw std::runtime_error(composed(failure, name_));
    }
}

bool StandardInputFile::finish() {
    return true;  // the copy was made whole before the call
}

StandardInputFile::~StandardInputFile() {
    DeleteFileA(name_.c_str());
}

}  // namespace cli
