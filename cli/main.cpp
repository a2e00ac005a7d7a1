// The pelmora command: loads the extension module through the host layer, makes one call and
// shows what comes back.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "cli/arguments.h"
#include "cli/display.h"
#include "cli/escape.h"
#include "cli/help.h"
#include "cli/hints.h"
#include "cli/json_io.h"
#include "cli/messages.h"
#include "cli/output_buffer.h"
#include "cli/request.h"
#include "cli/standard_input.h"
#include "cli/table.h"
#include "cli/terminal.h"
#include "host/host.h"
#include "host/platform.h"
#include "pelmora/messages.h"

namespace {

using namespace cli;

void printUsageError(const std::string& message) {
    std::fprintf(stderr, "%s%s\n%s\n", UsagePrefix, message.c_str(), UsageHint);
}

void printFailure(const std::string& message) {
    std::fprintf(stderr, "%s%s\n", FailurePrefix, message.c_str());
}

// Why a file the extension could not open cannot be read, as the system says it.
std::string fileNote(const std::string& name) {
    std::error_code error;
    if (std::filesystem::is_directory(name, error)) {
        return composed(NoteFileReason, name, std::strerror(EISDIR));
    }
    errno = 0;
    std::FILE* file = std::fopen(name.c_str(), "rb");
    if (file == nullptr && errno != 0) {
        return composed(NoteFileReason, name, std::strerror(errno));
    }
    if (file != nullptr) {
        std::fclose(file);
    }
    return composed(NoteFileName, name);
}

// After some errors of the call, what the user needs next: which file it was, or the words the
// extension accepts.
std::optional<std::string> noteFor(const std::vector<Input>& inputs, const veskar::Message& error) {
    auto is = [&](const pelmora::ErrorText& known) { return error.id == known.id; };
    if (is(pelmora::NoSuchFile) && inputs.size() > 1 && inputs[1].kind == Input::Kind::Char) {
        return fileNote(inputs[1].bytes);
    }
    if (is(pelmora::UnknownOption)) {
        return composed(NoteOptionWords, optionWords());
    }
    if (is(pelmora::InvalidCommentStyle)) {
        return composed(NoteCommentStyleWords, commentStyleWords());
    }
    return std::nullopt;
}

// The note and the hints of every message of the call.
ResultNotes notesOf(const std::vector<Input>& inputs, const veskar::CallResult& result,
                    const ExtensionCall& call) {
    ResultNotes notes;
    for (const veskar::Message& warning : result.warnings) {
        notes.warnings.push_back({std::nullopt, hintsFor(inputs, warning, call)});
    }
    if (result.error) {
        notes.error = {noteFor(inputs, *result.error), hintsFor(inputs, *result.error, call)};
    }
    return notes;
}

// After the diagnostics, on lines of their own: the error's note, then each hint once. The
// extension's own messages stay as they are, on the lines before.
void printNotes(const ResultNotes& notes) {
    if (notes.error.note) {
        printFailure(escapedMessage(*notes.error.note));
    }
    std::vector<std::string> printed;
    auto printHints = [&](const MessageNotes& message) {
        for (const std::string& hint : message.hints) {
            if (std::find(printed.begin(), printed.end(), hint) == printed.end()) {
                printFailure(HintPrefix + escapedMessage(hint));
                printed.push_back(hint);
            }
        }
    };
    for (const MessageNotes& warning : notes.warnings) {
        printHints(warning);
    }
    printHints(notes.error);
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

const char* moduleVariable() {
    const char* environment = std::getenv("PELMORA_MODULE");
    return environment != nullptr && *environment != '\0' ? environment : nullptr;
}

// The places of the module when neither --module nor $PELMORA_MODULE names one, in order: next
// to the command, where the install puts it, and the module of the build tree.
std::vector<std::filesystem::path> moduleCandidates() {
    std::vector<std::filesystem::path> candidates;
    std::filesystem::path directory = veskar::platform::programDirectory();
    if (!directory.empty()) {
        candidates.push_back(directory / ".." / PELMORA_MODULE_FILE);
        candidates.push_back(directory / PELMORA_MODULE_FILE);
        candidates.push_back(directory / ".." / "lib" / "pelmora" / PELMORA_MODULE_FILE);
#ifdef PELMORA_INSTALLED_MODULE
        candidates.push_back(directory / PELMORA_INSTALLED_MODULE);
#endif
    }
#ifdef PELMORA_BUILT_MODULE
    candidates.push_back(PELMORA_BUILT_MODULE);
#endif
    return candidates;
}

// The module to load: --module, then $PELMORA_MODULE, then the first candidate that exists;
// nothing when there is none.
std::optional<std::string> modulePath(const std::optional<std::string>& flagPath) {
    if (flagPath) {
        return flagPath;
    }
    if (const char* variable = moduleVariable()) {
        return variable;
    }
    for (const std::filesystem::path& candidate : moduleCandidates()) {
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error)) {
            return candidate.lexically_normal().string();
        }
    }
    return std::nullopt;
}

// Throws std::runtime_error with the reason when the module cannot be found or loaded.
std::unique_ptr<veskar::Module> loadModule(const std::optional<std::string>& flagPath) {
    std::optional<std::string> path = modulePath(flagPath);
    if (!path) {
        std::string looked = ModuleNotFound;
        for (const std::filesystem::path& candidate : moduleCandidates()) {
            looked += "\n  " + candidate.lexically_normal().string();
        }
        throw std::runtime_error(looked);
    }
    try {
        return std::make_unique<veskar::Module>(*path);
    } catch (const std::exception& error) {
        // The host's reason names the module; only where its name came from is added.
        bool named = !flagPath && moduleVariable() != nullptr;
        throw std::runtime_error(std::string(error.what()) + (named ? ModuleFromEnvironment : ""));
    }
}

// --strict: the call ends at its first warning, which becomes its error.
void makeWarningsErrors(veskar::CallResult& result) {
    if (result.warnings.empty()) {
        return;
    }
    result.error = result.warnings.front();
    result.warnings.clear();
    result.outputs.clear();
}

// Shows a finished call in the chosen form; returns the exit status.
int showResult(const CommandLine& line, const veskar::CallResult& result,
               const ResultNotes& notes) {
    Mode mode = line.mode;
    bool json = mode == Mode::Json || mode == Mode::Call;
    if (!result.error) {
        // Checked before anything is printed, so that nothing is shown half.
        if (std::optional<std::string> problem = unsupportedOutput(result)) {
            if (!json) {
                writeDiagnostics(stderr, result);
                printNotes(notes);
            }
            printFailure(*problem);
            return ExitFailure;
        }
    }
    if (!json) {
        writeDiagnostics(stderr, result);
        printNotes(notes);
        if (result.error) {
            return ExitCallError;
        }
        if (mode == Mode::Csv || mode == Mode::Table) {
            if (std::optional<std::string> mismatch = rowCountMismatch(result)) {
                printFailure(*mismatch);
            }
        }
    }
    OutputBuffer out(stdout);
    switch (mode) {
        case Mode::Json:
        case Mode::Call:
            writeJsonResult(out, result, notes);
            break;
        case Mode::Summary:
            writeSummary(out, result);
            break;
        case Mode::Csv:
            writeCsv(out, result);
            break;
        case Mode::Table:
            writeTable(out, result,
                       {line.head, line.tail,
                        line.headLimitsRead ? line.head : std::optional<std::size_t>()},
                       {outputWidth(), {}});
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

    if (line.mode == Mode::Help) {
        OutputBuffer out(stdout);
        out.write(helpText(line.helpTopic));
        return finish(out, ExitSuccess);
    }
    if (line.mode == Mode::Version) {
        OutputBuffer out(stdout);
        out.write(ProgramName);
        out.put(' ');
        out.write(PELMORA_VERSION);
        out.put('\n');
        std::optional<std::string> module = modulePath(line.modulePath);
        out.write(module ? composed(VersionModule, *module) : std::string(VersionNoModule));
        out.put('\n');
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
    // Made after the module is loaded, so that a module that cannot be found reads nothing.
    std::optional<StandardInputFile> standardInput;
    if (readsStandardInput(line)) {
        try {
            standardInput.emplace();
        } catch (const std::runtime_error& error) {
            printFailure(error.what());
            return ExitFailure;
        }
        line.inputs[1].bytes = standardInput->name();
    }
    std::vector<veskar::Array> arrays = makeArrays(line.inputs);
    std::vector<const kvArray*> inputs;
    inputs.reserve(arrays.size());
    for (const veskar::Array& array : arrays) {
        inputs.push_back(array.get());
    }
    veskar::CallResult result = veskar::callExtension(module->entry(), line.nargout, inputs);
    if (standardInput && !standardInput->finish()) {
        printFailure(StandardInputUnreadable);
        return ExitFailure;
    }
    if (line.strict) {
        makeWarningsErrors(result);
    }
    ExtensionCall call = [&module](int nargout, const std::vector<Input>& callInputs) {
        std::vector<veskar::Array> callArrays = makeArrays(callInputs);
        std::vector<const kvArray*> pointers;
        for (const veskar::Array& array : callArrays) {
            pointers.push_back(array.get());
        }
        return veskar::callExtension(module->entry(), nargout, pointers);
    };
    return showResult(line, result, notesOf(line.inputs, result, call));
}

}  // namespace

int main(int argc, char** argv) {
    veskar::platform::useBinaryStandardStreams();
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        printFailure(OutOfMemory);
        return ExitFailure;
    } catch (const std::exception& error) {
        printFailure(error.what());
        return ExitFailure;
    }
}
