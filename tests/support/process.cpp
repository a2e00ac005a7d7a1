/*
 * Runs a program with its standard streams redirected and one environment variable set or removed,
 * waits for it and returns its exit code, or -1 when no exit code was obtained. On Windows the
 * variable is changed in this process around the start; elsewhere the child changes its own copy
 * between fork and execv. Input given as text goes through a pipe in a fixed order: start the
 * program, write, close the write end, then wait. Writing first could block on a full pipe, and
 * waiting first could leave the program waiting for the end of its input.
 */
#include "tests/support/process.h"

#if defined(_WIN32)
#include <windows.h>

#include <algorithm>
#include <initializer_list>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#endif

namespace support {

#if defined(_WIN32)

namespace {

// One argument as the C runtime's command-line parser reads it back: quoted when it holds a
// blank or a quote (or is empty), with the backslashes before a quote doubled.
std::string quoteArgument(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
        return arg;
    }
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        // Backslashes are held back and counted, as their meaning depends on whether a quote
        // follows.
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Before a quote each backslash is doubled and one more escapes the quote, so one
        // backslash and a quote become three backslashes and a quote. Before another character the
        // count is unchanged.
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    // Doubled so that a final backslash does not escape the closing quote.
    quoted.append(2 * backslashes, '\\');
    quoted.push_back('"');
    return quoted;
}

HANDLE openInherited(const std::string& path, bool write) {
    // The TRUE makes the handle inheritable, without which the started program could not use it as
    // a standard stream.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileA(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void writeAll(HANDLE pipe, const std::string& text) {
    for (std::size_t written = 0; written < text.size();) {
        DWORD count = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - written, 65536));
        // The rest of the text is dropped without a report when the pipe takes no more, as when
        // the reader has closed its end.
        if (!WriteFile(pipe, text.data() + written, chunk, &count, nullptr) || count == 0) {
            return;
        }
        written += count;
    }
}

// The variable of the environment the program inherits, put back when the run ends.
class EnvironmentChange {
public:
    EnvironmentChange(const std::string& name, const std::optional<std::string>& value)
        : name_(name) {
        char buffer[32768];
        DWORD length = GetEnvironmentVariableA(name.c_str(), buffer, sizeof buffer);
        // With too small a buffer the call returns the size it needs, which is not below the
        // buffer's size, so only a complete value is kept.
        if (length > 0 && length < sizeof buffer) {
            previous_ = std::string(buffer, length);
        }
        // A null value removes the variable.
        SetEnvironmentVariableA(name.c_str(), value ? value->c_str() : nullptr);
    }
    ~EnvironmentChange() {
        SetEnvironmentVariableA(name_.c_str(), previous_ ? previous_->c_str() : nullptr);
    }
    EnvironmentChange(const EnvironmentChange&) = delete;
    EnvironmentChange& operator=(const EnvironmentChange&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

}  // namespace

int runProgram(const ProgramRun& run) {
    std::string commandLine = quoteArgument(run.program);
    for (const std::string& arg : run.args) {
        commandLine += ' ' + quoteArgument(arg);
    }
    HANDLE in = INVALID_HANDLE_VALUE;
    HANDLE feed = INVALID_HANDLE_VALUE;
    if (run.stdinPipe) {
        // Both ends start out inheritable. The write end must lose that below, because a copy held
        // by the program would keep its input from ever ending.
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        if (!CreatePipe(&in, &feed, &inherit, 0)) {
            in = feed = INVALID_HANDLE_VALUE;
        } else {
            // Only the program's end is inherited.
            SetHandleInformation(feed, HANDLE_FLAG_INHERIT, 0);
        }
    } else {
        in = openInherited(run.stdinPath, false);
    }
    HANDLE out = openInherited(run.stdoutPath, true);
    HANDLE err = openInherited(run.stderrPath, true);
    int status = -1;
    if (in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE) {
        // Must come before CreateProcessA, whose null environment argument hands down this
        // process's variables as they are then.
        EnvironmentChange environment(run.variable, run.value);
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = in;
        startup.hStdOutput = out;
        startup.hStdError = err;
        PROCESS_INFORMATION process{};
        if (CreateProcessA(run.program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                           nullptr, nullptr, &startup, &process)) {
            if (run.stdinPipe) {
                writeAll(feed, *run.stdinPipe);
                CloseHandle(feed);
                // Marked as closed, so that the loop at the end does not close it a second time.
                feed = INVALID_HANDLE_VALUE;
            }
            DWORD code = 0;
            if (WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0 &&
                GetExitCodeProcess(process.hProcess, &code)) {
                status = static_cast<int>(code);
            }
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
    }
    for (HANDLE handle : {in, feed, out, err}) {
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }
    return status;
}

#else

namespace {

void writeAll(int pipe, const std::string& text) {
    for (std::size_t written = 0; written < text.size();) {
        ssize_t count = write(pipe, text.data() + written, text.size() - written);
        if (count <= 0) {
            return;
        }
        written += static_cast<std::size_t>(count);
    }
}

}  // namespace

int runProgram(const ProgramRun& run) {
    int ends[2] = {-1, -1};
    // When no pipe was asked for, both ends stay -1 and are not used.
    if (run.stdinPipe && pipe(ends) != 0) {
        return -1;
    }
    pid_t child = fork();
    if (child == 0) {
        int in = run.stdinPipe ? ends[0] : open(run.stdinPath.c_str(), O_RDONLY);
        // Without O_CREAT the output files must already exist; opening truncates them.
        int out = open(run.stdoutPath.c_str(), O_WRONLY | O_TRUNC);
        int err = open(run.stderrPath.c_str(), O_WRONLY | O_TRUNC);
        if (in < 0 || out < 0 || err < 0) {
            // _exit skips exit handlers and static destructors, which in the forked copy would
            // repeat the parent's cleanup, such as deleting its temporary files.
            _exit(126);
        }
        if (run.stdinPipe) {
            // As long as the child itself held the write end, reading its input would never reach
            // the end.
            close(ends[1]);
        }
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (run.addressSpaceLimit) {
            const auto bytes = static_cast<rlim_t>(*run.addressSpaceLimit);
            // Soft and hard limit are the same, and both stay in force across execv.
            rlimit limit{bytes, bytes};
            setrlimit(RLIMIT_AS, &limit);
        }
        if (run.value) {
            setenv(run.variable.c_str(), run.value->c_str(), 1);
        } else {
            unsetenv(run.variable.c_str());
        }
        // The pointers borrow the strings of run, and execv needs the null at the end: one
        // argument "-a" gives the program, "-a" and null.
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(run.program.c_str()));
        for (const std::string& arg : run.args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        execv(run.program.c_str(), argv.data());
        // Reached only when execv fails. The caller sees 127 as an ordinary exit code, as it does
        // 126 for a stream that could not be opened.
        _exit(127);
    }
    if (run.stdinPipe) {
        // With its own read end open, the parent could block forever on a full pipe after the
        // program has ended.
        close(ends[0]);
        if (child > 0) {
            writeAll(ends[1], *run.stdinPipe);
        }
        // Gives the program the end of its input, so it must come before waitpid. It also runs
        // when fork failed.
        close(ends[1]);
    }
    int status = 0;
    // A program ended by a signal has no exit code and gives -1.
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return -1;
}

#endif

}  // namespace support
