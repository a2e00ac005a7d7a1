// Every error and warning that the extension raises, with its whole identifier and text, each
// reached through a whole call of the entry point. The texts are typed out here, not taken from
// the extension's own constants, so that changing any identifier or text in the code fails here.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <dlfcn.h>
#endif

#include "host/host.h"
#include "tests/support/call_support.h"
#include "tests/support/outputs_text.h"

namespace {

// Failures of the host or of the C library that a row makes happen during its call.
enum class Fault {
    // The default of a row, with which the replaced library functions below hand over as usual.
    None,
    // Raised by the host and not by the C library: FaultDuring sets it through
    // veskar::setAtExitFailure, so it works even where the library's functions cannot be replaced.
    ExitHandlerRefused,
    SavingPosition,    // fgetpos fails
    ReadingFile,       // fread stops short before the end of the file
    RestoringPosition  // fsetpos fails
};

// Read by the replaced library functions at every call they get, whichever stream it concerns.
// FaultDuring sets it for one row and puts it back to None, so that no fault leaks into the next
// row or test.
Fault injectedFault = Fault::None;

}  // namespace

#if defined(__GLIBC__)
// The test program's own definitions of the C library's position and block-read functions take
// the place of the library's for the extension linked into it; they fail while their fault is
// injected and otherwise hand over to the library. With 64-bit file offsets the header maps
// these names to the *64 functions, and the definitions below then carry those names too.
namespace {

#if defined(__USE_FILE_OFFSET64)
// The lookup goes by a string, which the header's renaming does not reach, so the name has to
// follow the file offset size by hand. The plain name would find a function whose fpos_t may be
// laid out differently.
constexpr const char* GetPositionName = "fgetpos64";
constexpr const char* SetPositionName = "fsetpos64";
#else
constexpr const char* GetPositionName = "fgetpos";
constexpr const char* SetPositionName = "fsetpos";
#endif

// RTLD_NEXT searches the libraries loaded after this program and so skips the definitions below.
// An ordinary call by name from inside one of them would come back to itself and recurse without
// end.
template <typename Function>
Function* libraryFunction(const char* name) {
    return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// The C linkage gives the definition the very symbol name that the extension's calls are linked
// to; with a C++ name it would replace nothing.
extern "C" int fgetpos(FILE* stream, fpos_t* position) {
    if (injectedFault == Fault::SavingPosition) {
        return -1;
    }
    // Looked up once, on the first call that is not made to fail, and kept for all later ones.
    static auto* const library = libraryFunction<int(FILE*, fpos_t*)>(GetPositionName);
    return library(stream, position);
}

extern "C" int fsetpos(FILE* stream, const fpos_t* position) {
    // Fails before the stream is touched, so its position stays where the reads before it left it.
    if (injectedFault == Fault::RestoringPosition) {
        return -1;
    }
    static auto* const library = libraryFunction<int(FILE*, const fpos_t*)>(SetPositionName);
    return library(stream, position);
}

// Unlike the position functions, fread keeps its name with 64-bit file offsets, so the lookup
// below can spell it out.
extern "C" std::size_t fread(void* buffer, std::size_t size, std::size_t count, FILE* stream) {
    // Neither the end-of-file nor the error indicator of the stream gets set, because the library
    // is not entered at all. A caller sees a short count and nothing that explains it.
    if (injectedFault == Fault::ReadingFile) {
        return 0;  // short, and the end of the file is not reached
    }
    static auto* const library =
        libraryFunction<std::size_t(void*, std::size_t, std::size_t, FILE*)>("fread");
    return library(buffer, size, count, stream);
}

// Tested at run time by FilePositionAndReadFaults, so the rows for the library faults compile on
// every platform and are skipped where this is false.
constexpr bool LibraryFaultsInjectable = true;
#else
constexpr bool LibraryFaultsInjectable = false;
#endif

namespace {

using support::Arg;

// One input of a row, made afresh for each call: a text becomes a char array, a number a double
// scalar, and a maker function any other array.
struct Input {
    // Lets a plain literal stand in a braced row. Going from a literal to std::string and on to
    // Input would take two user-defined conversions, and the language applies only one implicitly.
    Input(const char* text) : Input(std::string(text)) {}
    // The maker keeps its own copy of the text and builds the Arg from it, so it can run more than
    // once.
    Input(std::string text) : make([value = std::move(text)] { return Arg(value); }) {}
    Input(double value) : make([value] { return Arg(value); }) {}
    // An int literal matches this constructor exactly and still reaches the extension as a double.
    // Without it, a literal 0 would be ambiguous between the number and the pointer constructors.
    Input(int value) : Input(static_cast<double>(value)) {}
    // The row holds the function and not its array, so the array comes into being when the row is
    // run and not when the table is built.
    Input(veskar::Array (*maker)()) : make([maker] { return Arg(maker()); }) {}
    // Run by made() for each call that uses the input. fileHolding puts its own maker here.
    std::function<Arg()> make;
};

// The returnonerror row shows that a logical is refused as "not a scalar integer", although its
// value would do as a flag.
veskar::Array logicalTrue() {
    return veskar::makeLogical(true);
}
// Three would be a valid number of header lines; the row that uses it fails for the integer class
// alone.
veskar::Array int32Three() {
    return veskar::makeInt32(3);
}
// Refused both where a scalar double is wanted (emptyvalue) and where a scalar integer is
// (headercolumns).
veskar::Array complexOne() {
    return veskar::makeComplex(1, 1);
}

// The name of a file that holds the bytes, as the second input of a "file" call.
Input fileHolding(const char* bytes) {
    // No constructor takes a maker that captures something, so the input starts out as a text and
    // gets its real maker on the next line.
    Input input{""};
    // The file is written when the maker runs, not when the table is built. Rows that share one
    // such input therefore ask for a file of their own.
    input.make = [text = std::string(bytes)] { return Arg(support::tempFile(text)); };
    return input;
}

// Keeps the order of the row, since the extension tells its inputs apart by position. The Args own
// the arrays and must outlive the call that reads them.
std::vector<Arg> made(const std::vector<Input>& inputs) {
    std::vector<Arg> args;
    for (const Input& input : inputs) {
        args.push_back(input.make());
    }
    return args;
}

// Makes the fault happen during one call and nothing else.
class FaultDuring {
public:
    // Construct it directly before the call under test. For an exit handler fault it makes a whole
    // call of its own first, which a row's expectations do not cover.
    explicit FaultDuring(Fault fault) {
        if (fault == Fault::ExitHandlerRefused) {
            // A call that passes the checks of its first inputs leaves the exit handler to be
            // registered by the next call, which is then refused.
            support::call(1, made({"string", "1", "%d"}));
            // Switched on after the preparing call, not before it; otherwise that call could meet
            // the refusal in place of the row's own.
            veskar::setAtExitFailure(true);
        }
        injectedFault = fault;
    }
    // Undoes both kinds of fault whichever was set, so a row without a fault also leaves a clean
    // state behind.
    ~FaultDuring() {
        injectedFault = Fault::None;
        veskar::setAtExitFailure(false);
    }
    // A copy would clear the fault when it is destroyed, while the first object still means it to
    // be in force.
    FaultDuring(const FaultDuring&) = delete;
    FaultDuring& operator=(const FaultDuring&) = delete;
};

// An aggregate filled by position, so the order of the fields is the order in the rows below. The
// fault stands last and has a default, which lets most rows leave it out.
struct ErrorCase {
    const char* name;
    std::vector<Input> inputs;
    // Has to match the number of unskipped fields in the format, or the call fails with
    // IncorrectNumberOfOutputs before the error a row is after: "%d %d" goes with 2.
    int nargout;
    const char* id;
    std::string text;
    Fault fault = Fault::None;
};

// Runs each row as a call of its own and compares both identifier and text. The trace names the
// row in a failure message, since all rows fail at the same source line.
void expectErrors(const std::vector<ErrorCase>& cases) {
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one pass of the loop. It is in force before made() runs, so the input makers
        // must not depend on a function that the row makes fail.
        const FaultDuring fault(c.fault);
        support::expectError(support::call(c.nargout, made(c.inputs)), c.id, c.text);
    }
}

// 120 letters, more than a message shows of the rest of a line.
const std::string longTail(120, 'x');

// These rows fail on the inputs before any field is read. Each keeps the inputs ahead of the wrong
// one valid, so that an earlier check cannot raise its own error first.
TEST(Messages, EntryAndInputs) {
    // "File" fails because the source kind is compared with its case. The numeric parameter row
    // has three inputs after the format, so its last one is unpaired as well, yet the error is
    // about the first name: names are checked as they are met, before the missing value at the
    // end. The option "50%s" has to come back letter for letter, which it would not if the name
    // were used as a printf format.
    expectErrors({
        {"exit handler refused",
         {"string", "1", "%d"},
         1,
         "VESKAR:pelmora:AtExitInstallFailed",
         "Couldn't install the AtExit function.",
         Fault::ExitHandlerRefused},
        {"no inputs", {}, 1, "VESKAR:pelmora:tooManyInputs", "Not enough input arguments."},
        {"one input", {"string"}, 1, "VESKAR:pelmora:tooManyInputs", "Not enough input arguments."},
        {"unknown source kind",
         {"File", "1"},
         1,
         "VESKAR:pelmora:InvalidFirstInput",
         "First input must be 'file' or 'string'."},
        {"number as source kind",
         {1, "1"},
         1,
         "VESKAR:pelmora:InvalidFirstInput",
         "First input must be 'file' or 'string'."},
        {"number as text",
         {"string", 1},
         1,
         "VESKAR:pelmora:SecondInputFilenameOrString",
         "Second input must be a filename or string to parse."},
        {"missing file",
         {"file", "/nonexistent-pelmora-dir/input.txt", "%d"},
         1,
         "VESKAR:pelmora:noSuchFile",
         "File not found or permission denied."},
        {"number as format",
         {"string", "1", 1},
         1,
         "VESKAR:pelmora:ThirdInputEmptyOrNonString",
         "Third input must be empty or a format string."},
        {"unknown conversion",
         {"string", "1", "%y"},
         1,
         "VESKAR:pelmora:InvalidFormatString",
         "Badly formed format string."},
        {"bad escape in the format",
         {"string", "1", "%d\\q"},
         1,
         "VESKAR:pelmora:InvalidTerminatingCharacter",
         "Format has bad \\ constant."},
        {"parameter without value",
         {"string", "1", "%d", "bufsize"},
         1,
         "VESKAR:pelmora:ParameterWithoutValue",
         "Param/value pairs must come in pairs."},
        {"numeric parameter",
         {"string", "1", "%d", 2, 7, 1},
         1,
         "VESKAR:pelmora:NotAString",
         "Option must be a string."},
        {"unknown option",
         {"string", "1", "%d", "delimiters", ","},
         1,
         "VESKAR:pelmora:UnknownOption",
         "Unknown option 'delimiters'."},
        {"unknown option holding a percent sign",
         {"string", "1", "%d", "50%s", 1},
         1,
         "VESKAR:pelmora:UnknownOption",
         "Unknown option '50%s'."},
        {"outputs and fields differ",
         {"string", "1 2", "%d%d"},
         1,
         "VESKAR:pelmora:IncorrectNumberOfOutputs",
         "Number of outputs must match the number of unskipped input fields."},
    });
}

TEST(Messages, Options) {
    // Puts one option behind a source, text and format that are valid together, so that the
    // option's value is the one thing left to fail.
    auto withOption = [](const char* name, Input value) {
        return std::vector<Input>{"string", "1", "%d", name, std::move(value)};
    };
    // A doubled backslash is one backslash for the extension, which decodes escapes itself:
    // "\\n\\r" arrives as four characters and stands for LF CR, the reverse of the one pair
    // allowed. The delimiter ",\\" ends in a backslash with nothing after it. Several options have
    // two stages of checks with different identifiers: returnonerror refuses a logical for its
    // class, but 2 passes as an integer and fails on its range. The bufsize 200.5 is above the
    // minimum of 100, so the fraction alone is wrong.
    expectErrors({
        {"end of line not a text", withOption("endofline", 1), 1, "VESKAR:pelmora:NotAString",
         "End of line character must be a string."},
        {"end of line bad escape", withOption("endofline", "\\x"), 1,
         "VESKAR:pelmora:InvalidTerminatingCharacter",
         "End of line character has bad \\ constant."},
        {"end of line empty", withOption("endofline", ""), 1,
         "VESKAR:pelmora:InvalidEndOfLineCharacters",
         "End of line character must be single character or \\r\\n"},
        {"end of line LF CR", withOption("endofline", "\\n\\r"), 1,
         "VESKAR:pelmora:InvalidEndOfLineCharacters",
         "End of line character must be single character or \\r\\n"},
        {"delimiter not a text", withOption("delimiter", 1), 1, "VESKAR:pelmora:NotAString",
         "Delimiter must be a string."},
        {"delimiter bad escape", withOption("delimiter", ",\\"), 1,
         "VESKAR:pelmora:InvalidTerminatingCharacter", "Delimiter has bad \\ constant."},
        {"exponent letters not a text", withOption("expchars", 1), 1, "VESKAR:pelmora:NotAString",
         "Exponential characters must be a string."},
        {"exponent letters bad escape", withOption("expchars", "\\E"), 1,
         "VESKAR:pelmora:InvalidTerminatingCharacter",
         "Exponential characters has bad \\ constant."},
        {"whitespace not a text", withOption("whitespace", 1), 1, "VESKAR:pelmora:NotAString",
         "Whitespace characters must be a string."},
        {"whitespace bad escape", withOption("whitespace", "\\s"), 1,
         "VESKAR:pelmora:InvalidTerminatingCharacter",
         "Whitespace characters has bad \\ constant."},
        {"comment style not a text", withOption("commentstyle", 1), 1, "VESKAR:pelmora:NotAString",
         "Comment style must be a string."},
        {"comment style unknown", withOption("commentstyle", "NONE"), 1,
         "VESKAR:pelmora:InvalidCommentstyleValue", "Invalid comment style."},
        {"return on error logical", withOption("returnonerror", logicalTrue), 1,
         "VESKAR:pelmora:NotScalarInteger", "Return On Error must be a scalar integer."},
        {"return on error 2", withOption("returnonerror", 2), 1,
         "VESKAR:pelmora:NeedLogicalReturnOnErrorFlag", "Return On Error flag must be 0 or 1."},
        {"buffer size with a fraction", withOption("bufsize", 200.5), 1,
         "VESKAR:pelmora:NotScalarInteger", "Buffer size must be a scalar integer."},
        {"empty value a text", withOption("emptyvalue", "x"), 1, "VESKAR:pelmora:NotScalarDouble",
         "Empty Value must be a scalar double."},
        {"empty value complex", withOption("emptyvalue", complexOne), 1,
         "VESKAR:pelmora:NotScalarDouble", "Empty Value must be a scalar double."},
        {"header lines integer class", withOption("headerlines", int32Three), 1,
         "VESKAR:pelmora:NotScalarInteger", "Header lines must be a scalar integer."},
        {"header lines negative", withOption("headerlines", -1), 1,
         "VESKAR:pelmora:InvalidHeaderlineValue", "Headerlines must be a positive integer."},
        {"header columns complex", withOption("headercolumns", complexOne), 1,
         "VESKAR:pelmora:NotScalarInteger", "Header columns must be a scalar integer."},
        {"header columns negative", withOption("headercolumns", -1), 1,
         "VESKAR:pelmora:InvalidHeadercolumnsValue", "Headercolumns must be a positive integer."},
    });
}

// With an automatic format the number of columns comes from the text. The line "1 2" has at most
// two, so asking for three header columns must fail.
TEST(Messages, AutomaticFormat) {
    expectErrors({
        {"more header columns than columns",
         {"string", "1 2\n", "", "headercolumns", 3},
         1,
         "VESKAR:pelmora:TooManyHeaderColumns",
         "Num HeaderColumns is greater than num columns in file."},
    });
}

// One row for each type word, and for the marker and the limit of the rest of the line.
TEST(Messages, ReadFailures) {
    // Raised when the input does not fit the field. The text names the kind of field, then row and
    // field counted from 1, then what is left of the line, with its line feed written as a
    // backslash and an n.
    const char* trouble = "VESKAR:pelmora:TroubleReading";
    // Raised when a field outgrows bufsize. The rows set 100, the smallest size taken without a
    // warning, so that 120 letters are enough.
    const char* overload = "VESKAR:pelmora:BufferOverload";
    // A row is one pass through the format, not a line: for "1 50%x" the first pass takes 1 and
    // 50, and "%x" fails as row 2, field 1 on the same line. A literal counts with the field after
    // it, so the ';' in "3;4" fails as field 2. In the row with the long rest, the words before it
    // take 55 characters and 45 letters follow, 100 in all. A string of 99 letters already
    // overflows a bufsize of 100, which leaves just the line feed to show.
    expectErrors({
        {"literal",
         {"string", "1,2\n3;4\n", "%d,%d"},
         2,
         trouble,
         "Trouble reading literal string from file (row 2, field 2) ==> ;4\\n"},
        {"integer",
         {"string", "1 2\n3 x\n", "%d %d"},
         2,
         trouble,
         "Trouble reading integer from file (row 2, field 2) ==> x\\n"},
        {"unsigned integer",
         {"string", "7\nx8\n", "%u"},
         1,
         trouble,
         "Trouble reading unsigned integer from file (row 2, field 1) ==> x8\\n"},
        {"floating point number",
         {"string", "abc", "%f"},
         1,
         trouble,
         "Trouble reading floating point number from file (row 1, field 1) ==> abc"},
        {"number",
         {"string", "x y\n", "%n"},
         1,
         trouble,
         "Trouble reading number from file (row 1, field 1) ==> x y\\n"},
        {"characters",
         {"string", "ab", "%3c"},
         1,
         trouble,
         "Trouble reading characters from file (row 1, field 1) ==> "},
        {"character set",
         {"string", "xa", "%[abc]"},
         1,
         trouble,
         "Trouble reading string from file (row 1, field 1) ==> xa"},
        {"excluded character set",
         {"string", "xa", "%[^x]"},
         1,
         trouble,
         "Trouble reading string from file (row 1, field 1) ==> xa"},
        {"from a file, CR LF lines",
         {"file", fileHolding("1 x\r\ny"), "%d %d"},
         2,
         trouble,
         "Trouble reading integer from file (row 1, field 2) ==> x\\n"},
        {"percent sign shown unchanged",
         {"string", "1 50%x\n", "%d %d"},
         2,
         trouble,
         "Trouble reading integer from file (row 2, field 1) ==> %x\\n"},
        {"rest of the line cut at 100 characters",
         {"string", "1 " + longTail + "\n", "%d %d"},
         2,
         trouble,
         "Trouble reading integer from file (row 1, field 2) ==> " + std::string(45, 'x')},
        {"string",
         {"string", longTail + "\n", "%s", "bufsize", 100},
         1,
         overload,
         "Buffer overflow (bufsize = 100) while reading string from\n"
         "file (row 1, field 1). Use 'bufsize' option. See HELP SPINDREL."},
        {"string ending before a line feed",
         {"string", std::string(99, 'x') + "\n", "%s", "bufsize", 100},
         1,
         overload,
         "Buffer overflow (bufsize = 100) while reading string from\n"
         "file (row 1, field 1). Use 'bufsize' option. See HELP SPINDREL.\\n"},
        {"quoted string",
         {"string", "\"" + longTail + "\"", "%q", "bufsize", 100},
         1,
         overload,
         "Buffer overflow (bufsize = 100) while reading string from\n"
         "file (row 1, field 1). Use 'bufsize' option. See HELP SPINDREL."},
        {"characters wider than the buffer",
         {"string", longTail, "%120c", "bufsize", 100},
         1,
         overload,
         "Buffer overflow (bufsize = 100) while reading characters from\n"
         "file (row 1, field 1). Use 'bufsize' option. See HELP SPINDREL."},
    });
}

TEST(Messages, FilePositionAndReadFaults) {
    // The rows need the replaced functions; without them the calls would succeed and every
    // expectation would fail.
    if (!LibraryFaultsInjectable) {
        GTEST_SKIP() << "the C library's functions cannot be replaced on this platform";
    }
    // The two-character literal is looked ahead in the file, behind the pushed-back ';'.
    const std::vector<Input> literalFromFile = {"file", fileHolding("1;;2\n"), "%d;;%d"};
    // The same input meets a failure at each step of the look-ahead: keeping the position, reading
    // on, going back. Every step has an identifier of its own, so a mix-up between them shows.
    expectErrors({
        {"saving the position", literalFromFile, 2, "VESKAR:pelmora:FilePositionSettingError",
         "Internal error setting file position.", Fault::SavingPosition},
        {"reading ahead", literalFromFile, 2, "VESKAR:pelmora:FileReadError",
         "Internal error reading from file.", Fault::ReadingFile},
        {"restoring the position", literalFromFile, 2, "VESKAR:pelmora:FilePositionResetError",
         "Internal error resetting file position.", Fault::RestoringPosition},
    });
}

// Warnings: the identifier and text, and the call goes on to its outputs.
TEST(Messages, Warnings) {
    // The outputs are compared as one text, with " | " between them, so a row also pins their
    // class and size: "d 1x1[1] | d 1x1[2]" is two double scalars.
    struct WarningCase {
        const char* name;
        std::vector<Input> inputs;
        int nargout;
        veskar::Message warning;
        std::string outputs;
    };
    // In the second row the comma is in both lists and still separates 1 from 2, so it stays a
    // delimiter. In the last row no comma splits the lines, so the format has one column: the
    // first pass takes 1, the second takes 2 from the same line, and "3" is left after row 2.
    const std::vector<WarningCase> cases = {
        {"buffer below 100",
         {"string", "1 2", "%d%d", "bufsize", 50},
         2,
         {"VESKAR:pelmora:BufferTooSmall", "Buffer too small, using bufsize = 100 instead."},
         "d 1x1[1] | d 1x1[2]"},
        {"delimiter also whitespace",
         {"string", "1,2", "%d%d", "delimiter", ",", "whitespace", " ,"},
         2,
         {"VESKAR:pelmora:CharacterInWhitespaceAndDelimiter",
          "Characters can not be used in both whitespace and delimiter lists.\n"
          "Removing delimiter chars from whitespace list."},
         "d 1x1[1] | d 1x1[2]"},
        {"automatic format leaves input unread",
         {"string", "1 2 3\n4 5 6\n", "", "delimiter", ","},
         1,
         {"VESKAR:pelmora:inputLeftUnread", "Input left unread after row 2 ==> 3\\n"},
         "d 2x1[1 2]"},
    };
    for (const WarningCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Kept in a variable because its outputs are read after the warning has been checked.
        const veskar::CallResult result = support::call(c.nargout, made(c.inputs));
        support::expectSuccess(result, {c.warning});
        std::string outputs;
        for (const veskar::Array& output : result.outputs) {
            // The separator is left out while the text is still empty, which is before the first
            // output.
            outputs += (outputs.empty() ? "" : " | ") + support::arrayText(output.get());
        }
        EXPECT_EQ(outputs, c.outputs);
    }
}

}  // namespace
