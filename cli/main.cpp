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
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "cli/arguments.h"
#include "cli/display.h"
#include "cli/escape.h"
#include "cli/header_names.h"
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

// The heading of one file's part of an --each run.
void writeFileHeading(std::FILE* stream, const std::string& name) {
    std::string heading = escapedMessage(composed(EachFileHeading, name));
    std::fprintf(stream, "%s\n", heading.c_str());
}

// Where a call's result goes: the output, and with --each the file it was read from.
struct Showing {
    OutputBuffer& out;
    const std::string* fileName = nullptr;  // --each: the file of this call
    bool* shownBefore = nullptr;            // --each: a file's result was shown already
    std::vector<std::string> names = {};    // --header: the column titles
};

// Shows a finished call in the chosen form; returns the exit status.
int showResult(const CommandLine& line, const veskar::CallResult& result, const ResultNotes& notes,
               Showing showing) {
    OutputBuffer& out = showing.out;
    Mode mode = line.mode;
    bool json = mode == Mode::Json || mode == Mode::Call;
    auto diagnostics = [&] {
        bool any = !result.warnings.empty() || result.error || notes.error.note;
        if (showing.fileName != nullptr && any) {
            // What the files before it showed goes first, then whose messages these are.
            out.flush();
            writeFileHeading(stderr, *showing.fileName);
        }
        writeDiagnostics(stderr, result);
        printNotes(notes);
    };
    if (!result.error) {
        // Checked before anything is printed, so that nothing is shown half.
        if (std::optional<std::string> problem = unsupportedOutput(result)) {
            if (!json) {
                diagnostics();
            }
            printFailure(*problem);
            return ExitFailure;
        }
    }
    if (!json) {
        diagnostics();
        if (result.error) {
            return ExitCallError;
        }
        if (mode == Mode::Csv || mode == Mode::Table) {
            if (std::optional<std::string> mismatch = rowCountMismatch(result)) {
                printFailure(*mismatch);
            }
        }
    }
    if (showing.fileName != nullptr && !json && mode != Mode::Csv) {
        if (*showing.shownBefore) {
            out.put('\n');
        }
        out.write(escapedMessage(composed(EachFileHeading, *showing.fileName)));
        out.put('\n');
    }
    bool firstShown = showing.shownBefore == nullptr || !*showing.shownBefore;
    if (showing.shownBefore != nullptr) {
        *showing.shownBefore = true;
    }
    switch (mode) {
        case Mode::Json:
        case Mode::Call:
            writeJsonResult(out, result, notes, showing.fileName);
            break;
        case Mode::Summary:
            writeSummary(out, result);
            break;
        case Mode::Csv:
            if (line.header && firstShown) {
                writeCsvTitles(out, showing.names, showing.fileName != nullptr);
            }
            writeCsv(out, result, showing.fileName);
            break;
        case Mode::Table:
            writeTable(out, result,
                       {line.head, line.tail,
                        line.headLimitsRead ? line.head : std::optional<std::uint64_t>()},
                       {outputWidth(), showing.names});
            break;
        default:
            writeDisplay(out, result);
            break;
    }
    return result.error ? ExitCallError : ExitSuccess;
}

// One call of the extension with these inputs.
veskar::CallResult callWith(const veskar::Module& module, int nargout,
                            const std::vector<Input>& inputs) {
    std::vector<veskar::Array> arrays = makeArrays(inputs);
    std::vector<const kvArray*> pointers;
    pointers.reserve(arrays.size());
    for (const veskar::Array& array : arrays) {
        pointers.push_back(array.get());
    }
    return veskar::callExtension(module.entry(), nargout, pointers);
}

// Makes the call of the inputs and shows what it gives; returns the exit status.
int callAndShow(const CommandLine& line, std::vector<Input> inputs, const veskar::Module& module,
                Showing showing) {
    // Made when the call is made, so that a module that cannot be found reads nothing.
    std::optional<StandardInputFile> standardInput;
    if (line.mode != Mode::Call && namesStandardInput(inputs)) {
        try {
            standardInput.emplace();
        } catch (const std::runtime_error& error) {
            printFailure(error.what());
            return ExitFailure;
        }
        if (line.header && !standardInput->rereadable()) {
            printUsageError(HeaderNeedsSecondReading);
            return ExitUsage;
        }
        inputs[1].bytes = standardInput->name();
    }
    veskar::CallResult result = callWith(module, line.nargout, inputs);
    if (standardInput && !standardInput->finish()) {
        printFailure(StandardInputUnreadable);
        return ExitFailure;
    }
    if (line.strict) {
        makeWarningsErrors(result);
    }
    ExtensionCall call = [&module](int nargout, const std::vector<Input>& callInputs) {
        return callWith(module, nargout, callInputs);
    };
    if (line.header && !result.error) {
        showing.names = headerNames(inputs, call);
    }
    return showResult(line, result, notesOf(inputs, result, call), showing);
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
        using Calls = std::span<const std::vector<Input>>;
        for (const std::vector<Input>& inputs :
             line.each.empty() ? Calls(&line.inputs, 1) : Calls(line.each)) {
            writeRequest(out, line.nargout, inputs);
        }
        return finish(out, ExitSuccess);
    }

    std::unique_ptr<veskar::Module> module;
    try {
        module = loadModule(line.modulePath);
    } catch (const std::exception& error) {
        printFailure(error.what());
        return ExitFailure;
    }
    if (line.threads) {
        veskar::setComputationThreads(*line.threads);
    }
    OutputBuffer out(stdout);
    if (line.each.empty()) {
        return finish(out, callAndShow(line, line.inputs, *module, {out}));
    }
    // Each file in turn, whatever the ones before it gave; the status is the worst of them.
    int status = ExitSuccess;
    bool shownBefore = false;
    for (std::vector<Input>& inputs : line.each) {
        const std::string name = inputs[1].bytes;
        status = std::max(
            status, callAndShow(line, std::move(inputs), *module, {out, &name, &shownBefore}));
    }
    return finish(out, status);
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
