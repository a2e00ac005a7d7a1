/*
 * Turns the command's arguments into a CommandLine and its inputs into veskar arrays.
 * parseCommandLine separates flags from operands, and callInputs arranges the operands and flag
 * pairs by position: source word at 0, file name or text at 1, format at 2, then an optional
 * recycle count and the name/value pairs. The later steps (limitRecordsTo, optionPair,
 * defaultNargout) rely on those positions, so an insertion in one place affects them all.
 * makeArrays converts the finished inputs afterwards. A command line that breaks a rule ends in a
 * thrown UsageError, so no half-filled CommandLine is returned.
 */
#include "cli/arguments.h"

#include <locale.h>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "cli/format_scan.h"
#include "cli/messages.h"
#include "cli/standard_input.h"

namespace cli {

namespace {

// Compares against the ASCII digits directly, so the result depends on no locale and a negative
// char is harmless, which std::isdigit would not guarantee.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// [+-]? (digits [. digits?] | . digits) ([eE] [+-]? digits)?: what strtod reads as a decimal
// number, without its leading whitespace, hexadecimal forms and infinity spellings.
bool isDecimalNumber(std::string_view text) {
    std::size_t i = 0;
    // Advances i past a run of digits and returns its length. The length is what matters to the
    // callers, because an empty run is allowed on one side of the point but not in an exponent.
    auto digits = [&] {
        std::size_t start = i;
        while (i < text.size() && isDigit(text[i])) {
            ++i;
        }
        return i - start;
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    std::size_t mantissaDigits = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        mantissaDigits += digits();
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, while ".", "+" and the
    // empty text stop here.
    if (mantissaDigits == 0) {
        return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        if (digits() == 0) {
            return false;
        }
    }
    // The whole text has to be consumed. For "12px" the scan stops at i = 2 of 4, so the argument
    // stays text instead of being cut to 12.
    return i == text.size();
}

// strtod in the "C" locale, so that the decimal point is always '.'.
double decimalValue(const std::string& text) {
#if defined(_WIN32)
    // No per-call locale there; the command never sets one, so strtod reads in the "C" locale.
    return std::strtod(text.c_str(), nullptr);
#else
    // Created once, on the first call, and kept for the life of the process; later calls reuse it.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (cLocale == static_cast<locale_t>(nullptr)) {
        // The command never sets a locale, so plain strtod reads in the "C" locale too.
        return std::strtod(text.c_str(), nullptr);
    }
    return strtod_l(text.c_str(), nullptr, cLocale);
#endif
}

// The value is copied into a std::string because a string_view need not end in a null byte, which
// %s requires. A format without %s simply ignores it. Messages longer than 511 bytes are cut.
// Formats that also take a number can't go through here, so their callers build the text
// themselves.
[[noreturn]] void usage(const char* format, std::string_view value = {}) {
    char text[512];
    std::snprintf(text, sizeof text, format, std::string(value).c_str());
    throw UsageError(text);
}

}  // namespace

// The number of doubles picks the shape: none gives the empty array, one a scalar, and more a row,
// so three values become 1 by 3. A complex input needs its real and imaginary parts at 0 and 1;
// at() throws std::out_of_range if either is absent. A cell recurses through makeArrays, one level
// per nesting. The final null is reached only by a kind outside the enumeration.
veskar::Array makeArray(const Input& input) {
    switch (input.kind) {
        case Input::Kind::Double:
            if (input.values.empty()) {
                return veskar::makeEmptyDouble();
            }
            if (input.values.size() == 1) {
                return veskar::makeDouble(input.values[0]);
            }
            return veskar::makeDoubleMatrix(1, input.values.size(), input.values);
        case Input::Kind::Char:
            return veskar::makeChar(input.bytes);
        case Input::Kind::Int32:
            return veskar::makeInt32(input.int32);
        case Input::Kind::Logical:
            return veskar::makeLogical(input.logical);
        case Input::Kind::Complex:
            return veskar::makeComplex(input.values.at(0), input.values.at(1));
        case Input::Kind::Cell:
            return veskar::makeCell(makeArrays(input.elements));
    }
    return nullptr;
}

std::vector<veskar::Array> makeArrays(const std::vector<Input>& inputs) {
    std::vector<veskar::Array> arrays;
    arrays.reserve(inputs.size());
    for (const Input& input : inputs) {
        arrays.push_back(makeArray(input));
    }
    return arrays;
}

Input doubleInput(std::vector<double> values) {
    Input input;
    input.kind = Input::Kind::Double;
    input.values = std::move(values);
    return input;
}

Input textInput(std::string_view bytes) {
    Input input;
    input.kind = Input::Kind::Char;
    input.bytes = bytes;
    return input;
}

// Decides whether an argument is a number or text. The special spellings are matched exactly, so
// "inf" and "nan" stay text, as does "0x10", which strtod alone would accept as hexadecimal.
// "-2.5e3" passes isDecimalNumber and becomes the double -2500. The spellings come first because
// isDecimalNumber rejects them.
Input classifyArgument(std::string_view argument) {
    if (argument == "[]") {
        return doubleInput({});
    }
    if (argument == "Inf" || argument == "+Inf") {
        return doubleInput({HUGE_VAL});
    }
    if (argument == "-Inf") {
        return doubleInput({-HUGE_VAL});
    }
    if (argument == "NaN") {
        return doubleInput({std::nan("")});
    }
    if (isDecimalNumber(argument)) {
        return doubleInput({decimalValue(std::string(argument))});
    }
    return textInput(argument);
}

std::optional<int> countUnskippedFields(std::string_view format) {
    FormatScan scan = scanFormat(format);
    if (scan.fault) {
        return std::nullopt;
    }
    return scan.unskipped;
}

// Takes the output count from the format at position 2: one output per field that isn't skipped.
// It falls back to 1 when the format is absent, not text, empty, faulty or asks for more than
// MaxNargout. A format whose fields are all skipped yields 0, not 1.
int defaultNargout(const std::vector<Input>& inputs) {
    if (inputs.size() < 3 || inputs[2].kind != Input::Kind::Char) {
        return 1;
    }
    std::optional<int> count = countUnskippedFields(inputs[2].bytes);
    if (inputs[2].bytes.empty() || !count || *count > MaxNargout) {
        return 1;
    }
    return *count;
}

std::optional<int> parseNargout(std::string_view text) {
    // Five digits at most keep value at or below 99999, so the int arithmetic below cannot
    // overflow. Leading zeros count toward the limit: "00003" gives 3, "000003" is refused.
    if (text.empty() || text.size() > 5) {
        return std::nullopt;
    }
    int value = 0;
    for (char c : text) {
        if (!isDigit(c)) {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    if (value > MaxNargout) {
        return std::nullopt;
    }
    return value;
}

namespace {

bool isSourceText(std::string_view text) {
    return text == "file" || text == "string";
}

bool isSourceWord(const Input& input) {
    return input.kind == Input::Kind::Char && isSourceText(input.bytes);
}

bool namesFile(const std::vector<Input>& inputs, std::string_view name) {
    return inputs.size() > 1 && inputs[0].bytes == "file" && inputs[1].kind == Input::Kind::Char &&
           inputs[1].bytes == name;
}

// Digits of a value from 0 to MaxRowCount (leading zeros too); none for anything else.
std::optional<std::uint64_t> parseRowCount(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        if (!isDigit(c)) {
            return std::nullopt;
        }
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so value never passes MaxRowCount or wraps around. If the
        // limit were 25, "26" would arrive here with value 2 and digit 6: (25 - 6) / 10 is 1, and
        // 2 > 1 refuses it. For "25" the bound is (25 - 5) / 10 = 2, which lets it through.
        if (value > (MaxRowCount - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

// Matches only the bare spelling, "-" plus the letter or "--" plus the long name; the value is
// then the next argument. Spellings that carry their value are left to optionFlagWithValue and
// optionFlagAttached.
const OptionFlag* optionFlagNamed(std::string_view arg) {
    for (const OptionFlag& flag : optionFlags()) {
        if ((arg.size() == 2 && arg[0] == '-' && arg[1] == flag.letter) ||
            (arg.starts_with("--") && arg.substr(2) == flag.longName)) {
            return &flag;
        }
    }
    return nullptr;
}

// "--delimiter=," and the like: the flag and its value.
const OptionFlag* optionFlagWithValue(std::string_view arg, std::string_view& value) {
    for (const OptionFlag& flag : optionFlags()) {
        std::string spelling = std::string("--") + flag.longName + "=";
        if (arg.starts_with(spelling)) {
            value = arg.substr(spelling.size());
            return &flag;
        }
    }
    return nullptr;
}

}  // namespace

// Builds one call's argument list. With operands "a.txt" and "%d" the result is "file", "a.txt",
// "%d", followed by the flag pairs. parseCommandLine makes sure there is at least one operand
// before calling this.
std::vector<Input> callInputs(const std::vector<std::string_view>& operands,
                              const std::vector<Input>& flagPairs) {
    std::vector<Input> inputs;
    for (std::string_view operand : operands) {
        // The first operand is text even when it looks like a number, so a file called "123" is
        // still a file name.
        inputs.push_back(inputs.empty() ? textInput(operand) : classifyArgument(operand));
    }
    if (!inputs.empty() && !isSourceWord(inputs[0])) {
        inputs.insert(inputs.begin(), textInput("file"));
        inputs[1] = textInput(operands[0]);
    }
    // Runs after the source word is in place, so both "-" and "file" "-" select standard input,
    // while "string" "-" keeps the dash as literal text.
    if (namesFile(inputs, "-")) {
        inputs[1] = textInput(standardInputName());
    }
    inputs.insert(inputs.end(), flagPairs.begin(), flagPairs.end());
    // An option name at position 2 means that no format was given. An empty one is inserted to
    // keep the pairs starting at 3: "file", "a.txt", NAME, VALUE becomes "file", "a.txt", "",
    // NAME, VALUE.
    if (inputs.size() > 2 && inputs[2].kind == Input::Kind::Char && namesOption(inputs[2].bytes)) {
        inputs.insert(inputs.begin() + 2, textInput(""));
    }
    return inputs;
}

// Returns the index of the option's name; its value is at the next index. Names are looked for at
// every second position only, so a value that happens to spell an option name is not mistaken for
// one. The first match wins, and a trailing name without a value is not found.
std::optional<std::size_t> optionPair(const std::vector<Input>& inputs, std::string_view option) {
    // The pairs follow the format and a recycle count, a real double scalar.
    bool recycleCount =
        inputs.size() > 3 && inputs[3].kind == Input::Kind::Double && inputs[3].values.size() == 1;
    for (std::size_t i = recycleCount ? 4 : 3; i + 1 < inputs.size(); i += 2) {
        const Option* named =
            inputs[i].kind == Input::Kind::Char ? optionNamed(inputs[i].bytes) : nullptr;
        if (named != nullptr && named->name == option) {
            return i;
        }
    }
    return std::nullopt;
}

bool namesStandardInput(const std::vector<Input>& inputs) {
    return namesFile(inputs, standardInputName());
}

namespace {

// Where the parameter pairs of the operands begin: at the first option name after the file name
// or text, as callInputs reads them.
std::size_t pairsStart(const std::vector<std::string_view>& operands) {
    std::size_t first = !operands.empty() && isSourceText(operands[0]) ? 2 : 1;
    for (std::size_t i = first; i < operands.size(); ++i) {
        if (namesOption(operands[i])) {
            return i;
        }
    }
    return operands.size();
}

// Whether an argument that begins with '-' is an operand where it stands: a number, the file
// name or text after a source word, or the value of a parameter pair. Anything else is a flag.
bool takenAsOperand(std::string_view arg, const std::vector<std::string_view>& operands) {
    if (classifyArgument(arg).kind == Input::Kind::Double) {
        return true;
    }
    if (operands.size() == 1 && isSourceText(operands[0])) {
        return true;
    }
    std::size_t start = pairsStart(operands);
    // An odd count from the first option name on means that the last name still waits for its
    // value. With operands "a.txt", NAME the count is 2 - 1 = 1, so "-x" becomes the value; once
    // that is stored the count is 2 and the next "-x" is a flag again.
    return start < operands.size() && (operands.size() - start) % 2 == 1;
}

// The NAME of "--NAME" or "--NAME=VALUE".
std::string_view longFlagName(std::string_view arg) {
    std::string_view name = arg.substr(2);
    return name.substr(0, name.find('='));
}

// "-d," and "-H1": a short option flag with its value in the same argument.
const OptionFlag* optionFlagAttached(std::string_view arg, std::string_view& value) {
    if (arg.size() <= 2 || arg[0] != '-' || arg[1] == '-') {
        return nullptr;
    }
    for (const OptionFlag& flag : optionFlags()) {
        if (arg[1] == flag.letter) {
            value = arg.substr(2);
            return &flag;
        }
    }
    return nullptr;
}

// The call without a recycle count reads only the rows that --head shows: the count is added
// after the format (the automatic one when there is none).
void limitRecordsTo(std::vector<Input>& inputs, std::uint64_t count, bool& limited) {
    if (inputs.size() < 2 || !isSourceWord(inputs[0]) ||
        (inputs.size() > 2 && inputs[2].kind != Input::Kind::Char)) {
        return;
    }
    bool hasRecycleCount =
        inputs.size() > 3 && inputs[3].kind == Input::Kind::Double && inputs[3].values.size() == 1;
    if (hasRecycleCount) {
        return;
    }
    if (inputs.size() == 2) {
        inputs.push_back(textInput(""));
    }
    inputs.insert(inputs.begin() + 3, doubleInput({static_cast<double>(count)}));
    limited = true;
}

}  // namespace

CommandLine parseCommandLine(int argc, const char* const argv[]) {
    CommandLine line;
    std::optional<int> nargout;
    bool help = false;
    bool version = false;
    bool call = false;
    bool each = false;
    std::optional<Mode> outputMode;
    std::vector<Input> flagPairs;
    std::vector<std::string_view> operands;
    // Repeating the same output mode is accepted; two different ones are an error.
    auto setOutputMode = [&](Mode mode) {
        if (outputMode && *outputMode != mode) {
            usage(ConflictingModes);
        }
        outputMode = mode;
    };
    auto setNargout = [&](std::string_view value) {
        nargout = parseNargout(value);
        if (!nargout) {
            char text[512];
            std::snprintf(text, sizeof text, BadNargout, MaxNargout, std::string(value).c_str());
            throw UsageError(text);
        }
    };
    auto setRows = [&](std::optional<std::uint64_t>& rows, std::string_view value) {
        rows = parseRowCount(value);
        if (!rows) {
            char text[512];
            std::snprintf(text, sizeof text, BadRowCount,
                          static_cast<unsigned long long>(MaxRowCount), std::string(value).c_str());
            throw UsageError(text);
        }
    };
    auto setThreads = [&](std::string_view value) {
        // Shares the digit and overflow checks of parseRowCount, then narrows the range to 1
        // through MostThreads, so the cast to int below loses nothing.
        const std::optional<std::size_t> count = parseRowCount(value);
        if (!count || *count < 1 || *count > static_cast<std::size_t>(veskar::MostThreads)) {
            char text[512];
            std::snprintf(text, sizeof text, BadThreadCount, veskar::MostThreads,
                          std::string(value).c_str());
            throw UsageError(text);
        }
        line.threads = static_cast<int>(*count);
    };
    auto addPair = [&](const OptionFlag& flag, std::string_view value) {
        flagPairs.push_back(textInput(flag.option));
        // A flag marked textValue keeps its value as typed, so "1" stays a character; for the
        // others it is classified and becomes the number 1.
        flagPairs.push_back(flag.textValue ? textInput(value) : classifyArgument(value));
    };

    // Flags may stand anywhere before "--"; everything else is an operand, in order.
    int i = 1;
    for (; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        // A lone "-" is too short to be a flag and becomes an operand, which callInputs reads as
        // standard input. takenAsOperand has to be asked before the flag tests below, or "-1" and
        // the values of pairs would be rejected as unknown flags.
        if (arg.size() < 2 || arg[0] != '-' || takenAsOperand(arg, operands)) {
            operands.push_back(arg);
            continue;
        }
        // Consumes the next argument whatever it looks like: "-n --json" tries to read "--json" as
        // the count and fails. Advancing i here keeps the loop from seeing the value again.
        auto value = [&]() -> std::string_view {
            if (i + 1 >= argc) {
                usage(MissingFlagValue, arg);
            }
            return argv[++i];
        };
        std::string_view inlineValue;
        if (arg == "-h" || arg == "--help") {
            help = true;
            // The following argument is consumed only if it names a topic; otherwise the loop
            // handles it as usual. Parsing goes on after help is seen, so a wrong flag further
            // along is still reported.
            std::optional<Topic> topic = i + 1 < argc ? topicNamed(argv[i + 1]) : std::nullopt;
            if (topic) {
                line.helpTopic = *topic;
                ++i;
            }
        } else if (arg.starts_with("--help=")) {
            std::optional<Topic> topic = topicNamed(arg.substr(7));
            if (!topic) {
                usage(UnknownHelpTopic, arg.substr(7));
            }
            help = true;
            line.helpTopic = *topic;
        } else if (arg == "-V" || arg == "--version") {
            version = true;
        } else if (arg == "-n" || arg == "--nargout") {
            setNargout(value());
        } else if (arg.starts_with("--nargout=")) {
            setNargout(arg.substr(10));
        } else if (arg.size() > 2 && arg.starts_with("-n")) {
            setNargout(arg.substr(2));
        } else if (arg == "--module") {
            line.modulePath = std::string(value());
        } else if (arg.starts_with("--module=")) {
            line.modulePath = std::string(arg.substr(9));
        } else if (const OptionFlag* flag = optionFlagNamed(arg)) {
            addPair(*flag, value());
        } else if (const OptionFlag* flagWithValue = optionFlagWithValue(arg, inlineValue)) {
            addPair(*flagWithValue, inlineValue);
        } else if (const OptionFlag* attached = optionFlagAttached(arg, inlineValue)) {
            addPair(*attached, inlineValue);
        } else if (arg == "--json") {
            setOutputMode(Mode::Json);
        } else if (arg == "--summary") {
            setOutputMode(Mode::Summary);
        } else if (arg == "--csv") {
            setOutputMode(Mode::Csv);
        } else if (arg == "--table") {
            setOutputMode(Mode::Table);
        } else if (arg == "--head") {
            setRows(line.head, value());
        } else if (arg.starts_with("--head=")) {
            setRows(line.head, arg.substr(7));
        } else if (arg == "--tail") {
            setRows(line.tail, value());
        } else if (arg.starts_with("--tail=")) {
            setRows(line.tail, arg.substr(7));
        } else if (arg == "--strict") {
            line.strict = true;
        } else if (arg == "--each") {
            each = true;
        } else if (arg == "--header") {
            line.header = true;
        } else if (arg == "--threads") {
            setThreads(value());
        } else if (arg.starts_with("--threads=")) {
            setThreads(arg.substr(10));
        } else if (arg == "--request") {
            setOutputMode(Mode::Request);
        } else if (arg == "--call") {
            call = true;
        } else if (arg.starts_with("--") && namesOption(longFlagName(arg))) {
            // "--bufsize 200": an option of the extension written as if it were a flag.
            throw UsageError(
                composed(OptionIsNoFlag, std::string(arg), std::string(longFlagName(arg))));
        } else {
            usage(UnknownFlag, arg);
        }
    }
    if (help) {
        line.mode = Mode::Help;
        return line;
    }
    if (version) {
        line.mode = Mode::Version;
        return line;
    }
    // Tests whether the flags were given, not their values, so "--head 0" counts as a limit too.
    bool rowsLimited = line.head || line.tail;
    // Adds everything after "--" without looking for flags. When there was no "--", i equals argc
    // and nothing is added.
    operands.insert(operands.end(), argv + i, argv + argc);
    if (call) {
        if (!operands.empty()) {
            usage(CallTakesNoInputs);
        }
        // The module path, the thread count and --strict are not tested here, so they may
        // accompany --call.
        if (outputMode || nargout || rowsLimited || !flagPairs.empty() || each || line.header) {
            usage(CallTakesNoMode);
        }
        line.mode = Mode::Call;
        return line;
    }
    if (rowsLimited && outputMode && *outputMode != Mode::Table && *outputMode != Mode::Request) {
        usage(RowsNeedTable);
    }
    if (operands.empty()) {
        usage(MissingSource);
    }
    if (each) {
        // FORMAT, then the files: one call per file with the format and the flags' pairs.
        if (operands.size() < 2) {
            usage(EachNeedsFiles);
        }
        for (std::size_t k = 1; k < operands.size(); ++k) {
            // The explicit "file" keeps a file that is itself named "string" from being read as a
            // source word.
            line.each.push_back(callInputs({"file", operands[k], operands[0]}, flagPairs));
        }
    } else {
        line.each.clear();
        line.inputs = callInputs(operands, flagPairs);
    }
    // Treats the single call and the calls of --each alike: the span covers either line.inputs
    // alone or the whole list, and the references edit the inputs in place. line.each is empty
    // exactly when --each was not given, since at least one file is required above.
    for (std::vector<Input>& inputs :
         line.each.empty() ? std::span(&line.inputs, 1) : std::span(line.each)) {
        // With --tail the reading can't stop early, because the last rows are known only once all
        // have been read.
        if (line.head && !line.tail) {
            limitRecordsTo(inputs, *line.head, line.headLimitsRead);
        }
    }
    // An explicit mode wins; without one, a row limit implies the table.
    line.mode = outputMode.value_or(rowsLimited ? Mode::Table : Mode::Display);
    if (line.header) {
        if (line.mode != Mode::Table && line.mode != Mode::Csv && line.mode != Mode::Request) {
            usage(HeaderNeedsTable);
        }
        // The names are on the first header line: one is skipped when the call skips none.
        for (std::vector<Input>& inputs :
             line.each.empty() ? std::span(&line.inputs, 1) : std::span(line.each)) {
            // A call that already has a headerlines pair keeps its own count.
            if (!optionPair(inputs, "headerlines")) {
                inputs.push_back(textInput("headerlines"));
                inputs.push_back(doubleInput({1}));
            }
        }
    }
    if (each) {
        // Copied only now, so that line.inputs includes the recycle count and header pair added
        // above. The calls share one format, so the output count taken from the first fits them
        // all.
        line.inputs = line.each.front();
    }
    line.nargout = nargout.value_or(defaultNargout(line.inputs));
    return line;
}

}  // namespace cli
