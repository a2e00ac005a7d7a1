// Running another program from a test, the same way on every platform.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace support {

struct ProgramRun {
    std::string program;
    std::vector<std::string> args;
    std::string stdinPath;   // read as the program's stdin, unless stdinPipe is given
    std::string stdoutPath;  // the program's stdout and stderr are written over these files
    std::string stderrPath;
    // One variable of the program's environment: set to the value, or removed without one.
    std::string variable;
    std::optional<std::string> value;
    // A pipe carrying this text as the program's stdin instead, so that nothing can seek it.
    std::optional<std::string> stdinPipe = std::nullopt;
    // The most address space the program may use, where the platform can limit it.
    std::optional<std::uint64_t> addressSpaceLimit = std::nullopt;
};

// Runs the program to its end; its exit status, or -1 when it could not be started or did not
// exit normally.
int runProgram(const ProgramRun& run);

}  // namespace support
