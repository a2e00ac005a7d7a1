// The command line of the pelmora command and the inputs of the call it makes.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cli/reference.h"
#include "host/host.h"

namespace cli {

// The most outputs a call may request; bounds the host's output slots.
inline constexpr int MaxNargout = 65535;
// The most rows --head and --tail take: the same on every build, and exact as the double of the
// recycle count that --head adds.
inline constexpr std::uint64_t MaxRowCount = 999'999'999'999'999;

// Bad usage of the command: reported on stderr with status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One input of the call, as given on the command line or in a request.
struct Input {
    enum class Kind { Double, Char, Int32, Logical, Complex, Cell };
    Kind kind = Kind::Double;
    std::vector<double> values;  // Double: 1 x N, none is the 0 x 0 double; Complex: re, im
    std::string bytes;           // Char: one byte per character, "" is the 0 x 0 char array
    std::int32_t int32 = 0;
    bool logical = false;
    std::vector<Input> elements;  // Cell: 1 x N
};

veskar::Array makeArray(const Input& input);
std::vector<veskar::Array> makeArrays(const std::vector<Input>& inputs);

// A 1 x N double of the values (the 0 x 0 double when there are none); a 1 x N char array of the
// bytes.
Input doubleInput(std::vector<double> values);
Input textInput(std::string_view bytes);

// A command-line argument: a whole decimal number, Inf, -Inf or NaN is a 1 x 1 double, "[]" the
// 0 x 0 double, anything else a char array of its bytes.
Input classifyArgument(std::string_view argument);

// The unskipped conversions of a format text, or nothing when it is badly formed.
std::optional<int> countUnskippedFields(std::string_view format);

// The outputs to request when none were asked for: one per unskipped field of the format, one
// for the automatic format or a format the extension will reject.
int defaultNargout(const std::vector<Input>& inputs);

// Parses "--nargout" values and the "nargout" of a request: a whole number 0..MaxNargout.
std::optional<int> parseNargout(std::string_view text);

enum class Mode { Display, Json, Summary, Csv, Table, Request, Call, Help, Version };

struct CommandLine {
    Mode mode = Mode::Display;
    Topic helpTopic = Topic::Brief;
    int nargout = 0;
    std::optional<std::string> modulePath;
    std::vector<Input> inputs;
    // --table: the first head and last tail rows, or all of them.
    std::optional<std::uint64_t> head;
    std::optional<std::uint64_t> tail;
    // --head without a recycle count of the call's own: the call reads only the rows shown.
    bool headLimitsRead = false;
    // --strict: the first warning of the call is its error.
    bool strict = false;
    // --header: the column titles of --table and --csv from the first header line.
    bool header = false;
    // --each: the inputs of one call per file, in order (inputs is the first of them).
    std::vector<std::vector<Input>> each;
    // --threads: the threads the call may read with, else the host's setting.
    std::optional<int> threads;
};

// The short forms, rewritten to the call they stand for: a first operand that is no source word
// is a file name, '-' as the file name is standard input (standardInputName), the flags' pairs
// follow the operands, and an option name right after the file name or text means the
// automatic format.
std::vector<Input> callInputs(const std::vector<std::string_view>& operands,
                              const std::vector<Input>& flagPairs);

// Where the parameter pair that names the option stands among the call's inputs (the index of
// its name; its value follows), as the extension matches names; nothing without one.
std::optional<std::size_t> optionPair(const std::vector<Input>& inputs, std::string_view option);

// True when the call's file is standardInputName().
bool namesStandardInput(const std::vector<Input>& inputs);

// Flags stand anywhere before "--". An argument that begins with '-' is an operand where a flag
// cannot be meant: a number, the file name or text after a source word, the value of a parameter
// pair. Throws UsageError.
CommandLine parseCommandLine(int argc, const char* const argv[]);

}  // namespace cli
