// The pelmora command: loads the extension module through the host layer, makes one call and
// shows what comes back.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "cli/arguments.h"
#include "cli/display.h"
#include "cli/json_io.h"
#include "cli/messages.h"
#include "cli/output_buffer.h"
#include "host/host.h"

namespace {

using namespace cli;

constexpr const char* HelpText =
    R"(Usage: pelmora [FLAGS] SOURCE TEXT [FORMAT [RECYCLE]] [PARAM VALUE]...
       pelmora --call < request.json

Reads formatted text with the pelmora extension and shows the arrays it returns.
SOURCE is 'file' (TEXT names a file) or 'string' (TEXT is the text to read). FORMAT is a
scanf-like format ('%f%d%s%q%c%[...]', '%*...' skips a field); without one, or with '',
the columns are found automatically. RECYCLE is how many records to read.
Everything from SOURCE on is an input of the call, in order: an argument that is a
decimal number ('3', '-1', '2.5', '1e3') or Inf, -Inf, NaN is a double, '[]' is the
empty double, any other argument is a text of its bytes ('' is the empty text).

Flags (before SOURCE; '--' ends them):
  -n, --nargout N   outputs to request (default: one per unskipped field of FORMAT,
                    1 for the automatic format)
      --json        print the result as the JSON object of --call
      --summary     per output its class and size; for doubles the count of NaN, the
                    minimum, maximum and sum; for texts the longest length
      --csv         the outputs side by side as CSV columns (equal row counts needed)
      --request     print the --call request for these inputs instead of calling
      --call        read {"nargout": N, "args": [ARG, ...]} from stdin, print JSON
      --module PATH the extension module to load (else $PELMORA_MODULE, then the
                    module next to the command)
  -h, --help        this help
  -V, --version     the version

Examples:
  pelmora string $'1,2\n3,4\n' '%f%f' delimiter ,
  pelmora file readings.txt '%s%f%f' headerlines 2 commentstyle shell
  pelmora --csv file survey.csv '%s%d%f' delimiter , headerlines 1 emptyvalue NaN
  pelmora file matrix.txt
  pelmora --summary file big.txt '%f%f%f'
  echo '{"nargout": 1, "args": ["string", "1 2 3"]}' | pelmora --call

Exit status: 0 success, 1 the call raised an error (shown on stderr as
"Error (IDENTIFIER): TEXT"), 2 bad usage, 3 the module could not be loaded or the
result could not be written or shown.
)";

void printUsageError(const std::string& message) {
    std::fprintf(stderr, "%s%s\n%s\n", UsagePrefix, message.c_str(), UsageHint);
}

void printFailure(const std::string& message) {
    std::fprintf(stderr, "%s%s\n", FailurePrefix, message.c_str());
}

// Flushes stdout; a failed write turns the status into a failure.
int finish(OutputBuffer& out, int status) {
    if (!out.flush()) {
        printFailure(WriteFailed);
        return ExitFailure;
    }
    return status;
}

std::string readAll(std::FILE* stream) {
    std::string text;
    char chunk[1 << 16];
    std::size_t count;
    while ((count = std::fread(chunk, 1, sizeof chunk, stream)) > 0) {
        text.append(chunk, count);
    }
    if (std::ferror(stream) != 0) {
        throw std::runtime_error(ReadRequestFailed);
    }
    return text;
}

std::filesystem::path executableDirectory() {
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : self.parent_path();
}

// The module: --module, then $PELMORA_MODULE, then the first that exists of the places next
// to the command and the build tree's module. Throws std::runtime_error with the reason.
std::unique_ptr<veskar::Module> loadModule(const std::optional<std::string>& flagPath) {
    // The host's reason names the module; only where its name came from is added.
    auto load = [](const std::string& path, const char* origin) {
        try {
            return std::make_unique<veskar::Module>(path);
        } catch (const std::exception& error) {
            throw std::runtime_error(std::string(error.what()) + origin);
        }
    };
    if (flagPath) {
        return load(*flagPath, "");
    }
    const char* environment = std::getenv("PELMORA_MODULE");
    if (environment != nullptr && *environment != '\0') {
        return load(environment, ModuleFromEnvironment);
    }
    std::vector<std::filesystem::path> candidates;
    std::filesystem::path directory = executableDirectory();
    if (!directory.empty()) {
        candidates.push_back(directory / ".." / "pelmora.qelx64");
        candidates.push_back(directory / "pelmora.qelx64");
        candidates.push_back(directory / ".." / "lib" / "pelmora" / "pelmora.qelx64");
    }
#ifdef PELMORA_BUILT_MODULE
    candidates.push_back(PELMORA_BUILT_MODULE);
#endif
    std::string looked = ModuleNotFound;
    for (const std::filesystem::path& candidate : candidates) {
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error)) {
            return load(candidate.lexically_normal().string(), "");
        }
        looked += "\n  " + candidate.lexically_normal().string();
    }
    throw std::runtime_error(looked);
}

// Shows a finished call in the chosen form; returns the exit status.
int showResult(Mode mode, const veskar::CallResult& result) {
    bool json = mode == Mode::Json || mode == Mode::Call;
    if (!result.error) {
        // Checked before anything is printed, so that nothing is shown half.
        std::optional<std::string> problem = unsupportedOutput(result);
        if (!problem && mode == Mode::Csv) {
            problem = csvProblem(result);
        }
        if (problem) {
            if (!json) {
                writeDiagnostics(stderr, result);
            }
            printFailure(*problem);
            return ExitFailure;
        }
    }
    if (!json) {
        writeDiagnostics(stderr, result);
        if (result.error) {
            return ExitCallError;
        }
    }
    OutputBuffer out(stdout);
    switch (mode) {
        case Mode::Json:
        case Mode::Call:
            writeJsonResult(out, result);
            break;
        case Mode::Summary:
            writeSummary(out, result);
            break;
        case Mode::Csv:
            writeCsv(out, result);
            break;
        default:
            writeDisplay(out, result);
            break;
    }
    return finish(out, result.error ? ExitCallError : ExitSuccess);
}

int run(int argc, char** argv) {
    CommandLine line;
    try {
        line = parseCommandLine(argc, argv);
        if (line.mode == Mode::Call) {
            Request request = parseRequest(readAll(stdin));
            line.nargout = request.nargout;
            line.inputs = std::move(request.inputs);
        }
    } catch (const UsageError& error) {
        printUsageError(error.what());
        return ExitUsage;
    } catch (const std::runtime_error& error) {
        printFailure(error.what());
        return ExitFailure;
    }

    if (line.mode == Mode::Help || line.mode == Mode::Version) {
        OutputBuffer out(stdout);
        if (line.mode == Mode::Help) {
            out.write(HelpText);
        } else {
            out.write(ProgramName);
            out.put(' ');
            out.write(PELMORA_VERSION);
            out.put('\n');
        }
        return finish(out, ExitSuccess);
    }
    if (line.mode == Mode::Request) {
        OutputBuffer out(stdout);
        writeRequest(out, line.nargout, line.inputs);
        return finish(out, ExitSuccess);
    }

    std::unique_ptr<veskar::Module> module;
    try {
        module = loadModule(line.modulePath);
    } catch (const std::exception& error) {
        printFailure(error.what());
        return ExitFailure;
    }
    std::vector<veskar::Array> arrays = makeArrays(line.inputs);
    std::vector<const kvArray*> inputs;
    inputs.reserve(arrays.size());
    for (const veskar::Array& array : arrays) {
        inputs.push_back(array.get());
    }
    veskar::CallResult result = veskar::callExtension(module->entry(), line.nargout, inputs);
    return showResult(line.mode, result);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        printFailure(error.what());
        return ExitFailure;
    }
}
