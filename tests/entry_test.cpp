// The entry point: the input checks and their errors in call order, the exit handler rule, the
// recycle count, the automatic format selection, the release of the source on every road out,
// and the readers of single inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/types.h>
#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "pelmora/pelmora.h"
#include "tests/support/call_support.h"
#include "tests/support/failing_file.h"
#include "tests/support/files.h"
#include "tests/support/outputs_text.h"
#include "tests/support/pipe.h"

namespace {

using pelmora::state;
using support::Arg;

// Builds the input list of a call in the order written, each value turned into an Arg by its
// constructor. args("string", "1", 5) gives three entries and args() an empty list, which is how a
// call without inputs is made. Forwarding lets a temporary veskar::Array be moved into its entry.
template <typename... Values>
std::vector<Arg> args(Values&&... values) {
    std::vector<Arg> list;
    (list.emplace_back(std::forward<Values>(values)), ...);
    return list;
}

// NaN compares unequal to itself, so a result that may hold it is checked through
// support::expectDoubles and not with EXPECT_EQ.
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();
// The directory in this path is absent too, so the open fails whatever file name is asked for.
const std::string missingFile = "/nonexistent-pelmora-dir/data.txt";

// ---------------------------------------------------------------- argument readers

TEST(ArgScalarInteger, AcceptsIntegersOnly) {
    // One input and its expected outcome. The input is a function and not an array, so each array
    // is made only when its case runs. value has no meaning when accepted is false.
    struct Case {
        const char* name;
        std::function<veskar::Array()> input;
        bool accepted;
        int value;
    };
    // The boundary cases sit one step either side of the int range, and a double holds them all
    // exactly. 2147483648.0 is INT_MAX + 1. -2147483648.5 would become INT_MIN if it were
    // truncated before the range check, so the fraction must be refused on the original value.
    // 2^32 would wrap to 0 in a 32-bit conversion. An int32 or logical scalar is refused although
    // its value is whole, because only a real double counts.
    const std::vector<Case> cases = {
        {"3", [] { return veskar::makeDouble(3); }, true, 3},
        {"-3", [] { return veskar::makeDouble(-3); }, true, -3},
        {"largest int", [] { return veskar::makeDouble(INT_MAX); }, true, INT_MAX},
        {"smallest int", [] { return veskar::makeDouble(INT_MIN); }, true, INT_MIN},
        {"negative zero", [] { return veskar::makeDouble(-0.0); }, true, 0},
        {"2.5", [] { return veskar::makeDouble(2.5); }, false, 0},
        {"NaN", [] { return veskar::makeDouble(nan); }, false, 0},
        {"infinity", [] { return veskar::makeDouble(inf); }, false, 0},
        {"minus infinity", [] { return veskar::makeDouble(-inf); }, false, 0},
        {"2^32", [] { return veskar::makeDouble(4294967296.0); }, false, 0},
        {"just above int", [] { return veskar::makeDouble(2147483648.0); }, false, 0},
        {"just below int", [] { return veskar::makeDouble(-2147483649.0); }, false, 0},
        {"fraction below int", [] { return veskar::makeDouble(-2147483648.5); }, false, 0},
        {"1-by-2",
         [] {
             return veskar::makeDoubleMatrix(1, 2, {1, 2});
         },
         false, 0},
        {"empty", [] { return veskar::makeEmptyDouble(); }, false, 0},
        {"int32", [] { return veskar::makeInt32(3); }, false, 0},
        {"complex", [] { return veskar::makeComplex(3, 1); }, false, 0},
        {"logical", [] { return veskar::makeLogical(true); }, false, 0},
        {"text", [] { return veskar::makeChar("3"); }, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reader gets only a borrowed pointer, so this variable has to stay alive until the
        // call has ended.
        veskar::Array input = c.input();
        // A value that no case expects, so a reader that returned without a proper result could
        // not match by chance.
        int value = -12345;
        // An error raised in the lambda ends it before the assignment and comes back in result,
        // which lets refused and accepted inputs share one path.
        const veskar::CallResult result = veskar::runAsCall(
            [&] { value = pelmora::argScalarInteger(input.get(), pelmora::LabelHeaderLines); });
        if (c.accepted) {
            support::expectSuccess(result);
            EXPECT_EQ(value, c.value);
        } else {
            // The message starts with the label handed to the reader, here the one for header
            // lines, followed by the fixed text of the error.
            support::expectError(result, pelmora::NotScalarInteger.id,
                                 "Header lines must be a scalar integer.");
        }
    }
}

TEST(ArgScalarDouble, AcceptsAnyRealDoubleScalar) {
    // Has the shape of the integer table, but with a double as the expected value, since fractions
    // and non-finite numbers are accepted here.
    struct Case {
        const char* name;
        std::function<veskar::Array()> input;
        bool accepted;
        double value;
    };
    // NaN and both infinities pass because the reader looks at type and shape, not at the value.
    // An empty array, a 1-by-2 matrix and a complex number fail on shape or type, and int32 fails
    // although it is a real scalar.
    const std::vector<Case> cases = {
        {"fraction", [] { return veskar::makeDouble(-2.5); }, true, -2.5},
        {"NaN", [] { return veskar::makeDouble(nan); }, true, nan},
        {"infinity", [] { return veskar::makeDouble(inf); }, true, inf},
        {"minus infinity", [] { return veskar::makeDouble(-inf); }, true, -inf},
        {"1-by-2",
         [] {
             return veskar::makeDoubleMatrix(1, 2, {1, 2});
         },
         false, 0},
        {"empty", [] { return veskar::makeEmptyDouble(); }, false, 0},
        {"complex", [] { return veskar::makeComplex(1, 0.5); }, false, 0},
        {"int32", [] { return veskar::makeInt32(1); }, false, 0},
        {"text", [] { return veskar::makeChar("1"); }, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        veskar::Array input = c.input();
        double value = 0;
        const veskar::CallResult result = veskar::runAsCall(
            [&] { value = pelmora::argScalarDouble(input.get(), pelmora::LabelEmptyValue); });
        if (c.accepted) {
            support::expectSuccess(result);
            // The comparison goes through one-element lists so that the NaN case can match, which
            // a plain equality test would never do.
            support::expectDoubles({value}, {c.value});
        } else {
            support::expectError(result, pelmora::NotScalarDouble.id,
                                 "Empty Value must be a scalar double.");
        }
    }
}

TEST(ArgString, CopiesTheCharacters) {
    struct Case {
        const char* name;
        std::function<veskar::Array()> input;
        // Chooses the reader: true runs argEscapedString, which turns backslash pairs into single
        // characters, and false runs argString, which leaves them as they are.
        bool escaped;
        bool accepted;
        std::string value;  // the text, or the message
    };
    // Serves both as the expected message and as the mark by which the check below picks the error
    // identifier.
    const std::string badEscape = "Delimiter has bad \\ constant.";
    // The C++ literals are escaped once more than the text the reader sees. "a\\tb" is the four
    // characters a, backslash, t, b: argString returns all four, while argEscapedString returns
    // three with a tab in the middle. "a\\\\t" holds two backslashes and a t. The pair is taken
    // first and gives one backslash, so the t stays a letter and no tab appears. A lone backslash
    // at the end has no partner and is an error.
    const std::vector<Case> cases = {
        {"empty", [] { return veskar::makeChar(""); }, false, true, ""},
        {"plain", [] { return veskar::makeChar("a\\tb"); }, false, true, "a\\tb"},
        {"high bytes", [] { return veskar::makeChar("\xff\x80"); }, false, true, "\xff\x80"},
        {"ends at a NUL", [] { return veskar::makeChar(std::string("ab\0c", 4)); }, false, true,
         "ab"},
        {"not text", [] { return veskar::makeDouble(1); }, false, false,
         "Delimiter must be a string."},
        {"escaped tab", [] { return veskar::makeChar("a\\tb"); }, true, true, "a\tb"},
        {"escaped backslash", [] { return veskar::makeChar("a\\\\"); }, true, true, "a\\"},
        {"backslash then t", [] { return veskar::makeChar("a\\\\t"); }, true, true, "a\\t"},
        {"every escape", [] { return veskar::makeChar("\\b\\n\\r\\t\\\\"); }, true, true,
         "\b\n\r\t\\"},
        {"escaped empty", [] { return veskar::makeChar(""); }, true, true, ""},
        {"backslash at the end", [] { return veskar::makeChar("abc\\"); }, true, false, badEscape},
        {"unknown escape", [] { return veskar::makeChar("\\x"); }, true, false, badEscape},
        {"upper case escape", [] { return veskar::makeChar("\\N"); }, true, false, badEscape},
        {"high byte escape", [] { return veskar::makeChar("\\\xe9"); }, true, false, badEscape},
        {"escaped not text", [] { return veskar::makeInt32(1); }, true, false,
         "Delimiter must be a string."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        veskar::Array input = c.input();
        std::string value;
        const veskar::CallResult result = veskar::runAsCall([&] {
            // The returned text belongs to the caller. If the reader raises an error, the lambda
            // ends here and there is nothing to free.
            char* text = c.escaped ? pelmora::argEscapedString(input.get(), pelmora::LabelDelimiter)
                                   : pelmora::argString(input.get(), pelmora::LabelDelimiter);
            // The characters are copied out before kvFree, since text must not be read after that.
            // Assignment from a char pointer stops at the first NUL.
            value = text;
            kvFree(text);
        });
        if (c.accepted) {
            support::expectSuccess(result);
            EXPECT_EQ(value, c.value);
        } else {
            // A refused case stores only its message. Comparing it with badEscape tells a bad
            // escape from an input that is not text, so the table needs no column for the
            // identifier.
            const char* id = c.value == badEscape ? pelmora::BadEscape.id : pelmora::NotAString.id;
            support::expectError(result, id, c.value);
        }
    }
}

// The label gives way and the fixed text is kept whole: the complete message is 254 characters
// long. With a fixed text of 25 characters, 229 of the 400 letters would remain.
TEST(ArgumentMessages, LongLabelIsCutToTheMessageBuffer) {
    const std::string label(400, 'L');
    veskar::Array input = veskar::makeChar("x");
    const veskar::CallResult result =
        veskar::runAsCall([&] { pelmora::argScalarDouble(input.get(), label.c_str()); });
    const std::string suffix = pelmora::NotScalarDouble.text;
    support::expectError(result, pelmora::NotScalarDouble.id,
                         std::string(254 - suffix.size(), 'L') + suffix);
}

TEST(RaiseError, ClosesTheFileAndShowsTheTextUnchanged) {
    const std::string path = support::tempFile("data");
    // Counted after the temporary file has been made, so that the difference at the end shows only
    // what the reader opened and did not close.
    const std::size_t before = support::openFileCount();
    const veskar::CallResult result = veskar::runAsCall([&] {
        // This test does not go through the entry point, so it takes the steps itself: reset the
        // state, open the source, then raise the error while the file is open.
        pelmora::resetReaderState();
        pelmora::openFileSource(path.c_str());
        // The text contains conversion marks but no arguments are passed. Used as a printf format
        // it would read arguments that do not exist, so it has to be passed on as plain data.
        pelmora::raiseError("VESKAR:pelmora:Some", "100% of %s and %d");
    });
    support::expectError(result, "VESKAR:pelmora:Some", "100% of %s and %d");
    EXPECT_FALSE(pelmora::fileSourceOpen());
    EXPECT_EQ(support::openFileCount(), before);
}

// ---------------------------------------------------------------- whole calls

struct ErrorCase {
    const char* name;
    int nargout;
    std::function<std::vector<Arg>()> inputs;
    const char* id;
    std::string text;
};

// Runs each case through the entry point and compares both identifier and message, so two errors
// that share an identifier are still told apart.
void expectErrors(const std::vector<ErrorCase>& cases) {
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        support::expectError(support::call(c.nargout, c.inputs()), c.id, c.text);
    }
}

// Several cases carry two faults, and the one reported shows which check runs first. The order
// they fix is: number of inputs, kind, type of the second input, opening of the file, format, then
// options from left to right. For example, args(1, 2) has a bad kind and a bad text and reports
// the kind, and a missing file with the format "%x" reports the file.
TEST(EntryErrors, InputsAreCheckedInCallOrder) {
    using namespace pelmora;
    // A file that really opens, so the cases that use it get past the file check and reach the
    // format. It also shows that a name with a NUL in it is refused even when the part before the
    // NUL names an existing file.
    const std::string existing = support::tempFile("1\n");
    const auto text = [](const ErrorText& e) { return std::string(e.text); };
    // After the format, a real scalar double is taken as the recycle count and the rest as name
    // and value pairs. With 3, "bufsize" the count is removed and one lone name is left. With 7,
    // 1, 2 the pair is 1, 2 and its name is not text. A complex number is no recycle count, so it
    // becomes an option name and fails as one. Kinds match exactly: "File", "file " and "strings"
    // are all refused.
    expectErrors({
        {"no inputs", 1, [] { return args(); }, NotEnoughInputs.id, text(NotEnoughInputs)},
        {"one input", 1, [] { return args("string"); }, NotEnoughInputs.id, text(NotEnoughInputs)},
        {"capitalised kind", 1, [] { return args("File", "x"); }, InvalidFirstInput.id,
         text(InvalidFirstInput)},
        {"kind with a space", 1, [] { return args("file ", "x"); }, InvalidFirstInput.id,
         text(InvalidFirstInput)},
        {"kind too long", 1, [] { return args("strings", "x"); }, InvalidFirstInput.id,
         text(InvalidFirstInput)},
        {"numeric kind", 1, [] { return args(1, "x"); }, InvalidFirstInput.id,
         text(InvalidFirstInput)},
        {"numeric kind before a numeric text", 1, [] { return args(1, 2); }, InvalidFirstInput.id,
         text(InvalidFirstInput)},
        {"numeric text", 1, [] { return args("string", 5); }, SecondInputNotText.id,
         text(SecondInputNotText)},
        {"numeric file name", 1, [] { return args("file", 5); }, SecondInputNotText.id,
         text(SecondInputNotText)},
        {"missing file", 1, [] { return args("file", missingFile); }, NoSuchFile.id,
         text(NoSuchFile)},
        {"missing file before the format", 1, [] { return args("file", missingFile, "%x"); },
         NoSuchFile.id, text(NoSuchFile)},
        {"file name cut by a NUL", 1,
         [&] { return args("file", existing + std::string(1, '\0') + "x", "%d"); }, NoSuchFile.id,
         text(NoSuchFile)},
        {"directory", 1,
         [] { return args("file", std::filesystem::temp_directory_path().string(), "%q"); },
         NoSuchFile.id, text(NoSuchFile)},
        {"numeric format", 1, [] { return args("string", "1", 5); }, ThirdInputNotFormat.id,
         text(ThirdInputNotFormat)},
        {"bad format", 1, [] { return args("string", "1", "%x"); }, InvalidFormatString.id,
         text(InvalidFormatString)},
        {"format of spaces", 1, [] { return args("string", "1", "  "); }, InvalidFormatString.id,
         text(InvalidFormatString)},
        {"bad escape in the format", 1, [] { return args("string", "1", "%d\\q"); }, BadEscape.id,
         "Format has bad \\ constant."},
        {"format before options", 1, [] { return args("string", "1", "%x", "headerlines", -1); },
         InvalidFormatString.id, text(InvalidFormatString)},
        {"format of a file before options", 1,
         [&] { return args("file", existing, "%d\\q", "endofline", ""); }, BadEscape.id,
         "Format has bad \\ constant."},
        {"parameter without value", 1, [] { return args("string", "1", "%f", "bufsize"); },
         ParameterWithoutValue.id, text(ParameterWithoutValue)},
        {"recycle count and a lone parameter", 1,
         [] { return args("string", "1", "%f", 3, "bufsize"); }, ParameterWithoutValue.id,
         text(ParameterWithoutValue)},
        {"1-by-2 in place of a recycle count", 1,
         [] {
             // A 1-by-2 matrix is not a scalar, so it is left as the single item of an incomplete
             // pair. The missing value is reported and not the wrong type of the name, because the
             // pairing is checked first.
             return args("string", "1", "%f", veskar::makeDoubleMatrix(1, 2, {1, 2}));
         },
         ParameterWithoutValue.id, text(ParameterWithoutValue)},
        {"complex recycle count is a parameter", 1,
         [] { return args("string", "1", "%f", veskar::makeComplex(2, 1), 1); }, NotAString.id,
         "Option must be a string."},
        {"option error before unknown option", 1,
         [] { return args("string", "1", "%f", "headerlines", -1, "foo", 1); },
         InvalidHeaderLines.id, text(InvalidHeaderLines)},
        {"unknown option", 1, [] { return args("string", "1", "%f", "Bufsize", 200); },
         UnknownOption.id, "Unknown option 'Bufsize'."},
        {"unknown option after a recycle count", 1,
         [] { return args("string", "1", "%f", 2, "delimiters", ","); }, UnknownOption.id,
         "Unknown option 'delimiters'."},
        {"numeric parameter", 1, [] { return args("string", "1", "%f", 7, 1, 2); }, NotAString.id,
         "Option must be a string."},
        {"one output for two fields", 1, [] { return args("string", "1", "%d%*d%s"); },
         IncorrectNumberOfOutputs.id, text(IncorrectNumberOfOutputs)},
        {"no output for two fields", 0, [] { return args("string", "1", "%d%*d%s"); },
         IncorrectNumberOfOutputs.id, text(IncorrectNumberOfOutputs)},
        {"three outputs for two fields", 3, [] { return args("string", "1", "%d%*d%s"); },
         IncorrectNumberOfOutputs.id, text(IncorrectNumberOfOutputs)},
        {"no unskipped field", 1, [] { return args("string", "1", "%*d"); },
         IncorrectNumberOfOutputs.id, text(IncorrectNumberOfOutputs)},
        {"no unskipped field and no output", 0, [] { return args("string", "1", "%*d"); },
         IncorrectNumberOfOutputs.id, text(IncorrectNumberOfOutputs)},
    });
}

// Follows state.exitHandlerPending through a series of calls. The steps depend on each other: each
// call starts from the flag as the one before it left it.
TEST(EntryCalls, ExitHandlerIsRegisteredOncePerReset) {
    // A call that fails before the reset leaves the registration done; a failed registration
    // is tried again by the next call.
    support::expectError(support::call(1, args("x")), pelmora::NotEnoughInputs.id,
                         pelmora::NotEnoughInputs.text);
    // The call failed for lack of inputs and the flag is clear all the same, so registration comes
    // before the inputs are counted.
    EXPECT_FALSE(state.exitHandlerPending);

    // From here on the host refuses to register an exit handler, which makes any attempt visible
    // as an error.
    veskar::setAtExitFailure(true);
    // The refusal does not show, because the flag is clear and no registration is attempted. The
    // call reports only its own fault.
    support::expectError(support::call(1, args("x")), pelmora::NotEnoughInputs.id,
                         pelmora::NotEnoughInputs.text);
    // This call has valid inputs up to the count of outputs, so it gets as far as the reset, which
    // sets the flag again before the error is raised.
    support::expectError(support::call(1, args("string", "1", "%*d")),
                         pelmora::IncorrectNumberOfOutputs.id,
                         pelmora::IncorrectNumberOfOutputs.text);
    EXPECT_TRUE(state.exitHandlerPending);
    // Now a registration is due and fails. Its error hides the missing input, which again shows
    // that it comes first.
    support::expectError(support::call(1, args("x")), pelmora::AtExitInstallFailed.id,
                         pelmora::AtExitInstallFailed.text);
    // The flag must survive the failure, or the next call would go on without an exit handler.
    EXPECT_TRUE(state.exitHandlerPending);
    veskar::setAtExitFailure(false);

    // With the host willing again, the retry succeeds without a message and the call gets on to
    // its usual error.
    support::expectError(support::call(1, args("x")), pelmora::NotEnoughInputs.id,
                         pelmora::NotEnoughInputs.text);
    EXPECT_FALSE(state.exitHandlerPending);
}

TEST(EntryCalls, FileIsClosedAfterAnErrorAndTheNextCallWorks) {
    const std::string path = support::tempFile("1,2\n3,4\n");
    const std::size_t before = support::openFileCount();
    // The file is opened before the options are read, so the unknown option is found while the
    // file is open and the error has to close it.
    support::expectError(support::call(2, args("file", path, "%f%f", "delimiter", ",", "foo", 1)),
                         pelmora::UnknownOption.id, "Unknown option 'foo'.");
    EXPECT_FALSE(pelmora::fileSourceOpen());
    EXPECT_EQ(support::openFileCount(), before);

    // The same file is read again without the bad option. Full columns from the first record on
    // show that nothing of the failed call's position or options is left.
    const veskar::CallResult result =
        support::call(2, args("file", path, "%f%f", "delimiter", ","));
    support::expectSuccess(result);
    support::expectDoubles(support::doubles(result, 0), {1, 3});
    support::expectDoubles(support::doubles(result, 1), {2, 4});
    EXPECT_FALSE(pelmora::fileSourceOpen());
    EXPECT_EQ(support::openFileCount(), before);
}

// The terminator look-ahead and the automatic format go back to the start of the file; a pipe
// cannot, so nothing read ahead may be lost from it.
TEST(EntryCalls, PipeIsReadWhole) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs a FIFO (mkfifo), which Windows does not have";
#else
    // The process number in the name keeps test runs at the same time from using each other's
    // FIFO.
    const std::filesystem::path fifo =
        std::filesystem::temp_directory_path() / ("pelmora-fifo-" + std::to_string(::getpid()));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for writing blocks until a reader opens the other end. The reader is the call
    // below, so the writer needs a thread of its own or the test would wait for itself.
    std::thread writer([&fifo] {
        std::FILE* end = std::fopen(fifo.c_str(), "wb");
        if (end != nullptr) {
            std::fputs("1 2 x\r\n3 4 x\r\n", end);
            // Closing the writing end is what gives the reader its end of input.
            std::fclose(end);
        }
    });
    const std::size_t before = support::openFileCount();
    const veskar::CallResult result = support::call(2, args("file", fifo.string(), "%d%d x"));
    // Joined before the open files are counted and the FIFO is removed, so the writer's end is
    // certainly closed by then.
    writer.join();
    std::filesystem::remove(fifo);
    support::expectSuccess(result);
    support::expectDoubles(support::doubles(result, 0), {1, 3});
    support::expectDoubles(support::doubles(result, 1), {2, 4});
    EXPECT_EQ(support::openFileCount(), before);
#endif
}

// A pipe's spool moves on once the start is no longer needed; records that cross from one spool
// to the next, and the automatic format that reads it all twice, lose nothing.
TEST(EntryCalls, LongPipesAreReadWhole) {
    // inputs takes the path as a parameter because the pipe, and with it its name, exists only
    // once the case runs.
    struct Case {
        std::string name;
        std::string bytes;
        std::function<std::vector<Arg>(const std::string& path)> inputs;
    };
    // At ten bytes a line the literals come to 1,500,000 bytes. The highest index, 149999, still
    // fits the six digits of the line format, which keeps every line the same length.
    constexpr int Lines = 150000;
    char line[16];
    std::string literals;
    std::string numbers;
    for (int i = 0; i < Lines; ++i) {
        std::snprintf(line, sizeof line, "%06d;;7\n", i);  // ten bytes a line
        literals += line;
        numbers += std::to_string(i) + " 7\n";
    }
    std::vector<Case> cases;
    // Header lines of 1 to 10 bytes put every offset of a line on the spool edges, whatever the
    // size of a spool.
    for (int header = 0; header < 10; ++header) {
        // A header of 3 letters and its line end takes 4 bytes, so data line i starts at byte 4 +
        // 10 * i. The ten cases together cover each remainder modulo 10. The headerlines option
        // then skips the header, so the expected columns are the same for all.
        cases.push_back(
            {"literals after a header of " + std::to_string(header + 1),
             std::string(static_cast<std::size_t>(header), 'h') + "\n" + literals,
             [](auto& path) { return args("file", path, "%d;;%d", "headerlines", 1); }});
    }
    cases.push_back({"given terminator", numbers,
                     [](auto& path) { return args("file", path, "%d%d", "endofline", "\\n"); }});
    cases.push_back({"automatic format", numbers, [](auto& path) { return args("file", path); }});
    // The expected first column is the line index itself, so a lost, doubled or split record shows
    // up at the exact row where it happened.
    std::vector<double> first(Lines);
    for (int i = 0; i < Lines; ++i) {
        first[static_cast<std::size_t>(i)] = i;
    }
    const std::vector<double> second(Lines, 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a new pipe, since the bytes of a pipe are gone once read. It is declared
        // before the call so that it outlives the reading.
        support::PipeHolding pipe(c.bytes);
        const veskar::CallResult result = support::call(2, c.inputs(pipe.path()));
        support::expectSuccess(result);
        support::expectDoubles(support::doubles(result, 0), first);
        support::expectDoubles(support::doubles(result, 1), second);
    }
}

// A source that never ends: the terminator search looks at a bounded prefix, and the records
// are read as far as the recycle count asks.
TEST(EntryCalls, NeverEndingDeviceIsReadAsFarAsAsked) {
    if (!std::filesystem::exists("/dev/zero")) {
        GTEST_SKIP() << "no /dev/zero here";
    }
    // Each record takes 3 characters and the count asks for 2, so six NUL bytes are enough and the
    // call ends although the device never does.
    const veskar::CallResult result = support::call(1, args("file", "/dev/zero", "%3c", 2));
    support::expectSuccess(result);
    EXPECT_EQ(support::charRows(result, 0), (std::vector<std::string>(2, std::string(3, '\0'))));
    // The automatic format's scan ends a line that never ends as the terminator search does,
    // with or without a recycle count; the record loop then fails on the NUL bytes.
    const std::string noNumber = "Trouble reading number from file (row 1, field 1) ==> ";
    // An empty format selects the automatic one, which leaves room for a recycle count in the
    // fourth place.
    support::expectError(support::call(1, args("file", "/dev/zero", "", 5)),
                         pelmora::TroubleReading.id, noNumber);
    support::expectError(support::call(1, args("file", "/dev/zero")), pelmora::TroubleReading.id,
                         noNumber);
}

// That bound cuts no line of many columns: a pipe's line longer than it is counted whole.
TEST(EntryCalls, LongLineFromAPipeIsCountedWhole) {
    std::string line;
    constexpr int Columns = 300000;
    for (int i = 0; i < Columns; ++i) {
        // Every column takes 4 bytes, one digit and three spaces, so the line has 300000 * 4 =
        // 1,200,000 bytes and no line end at all.
        line += std::to_string(i % 10) + "   ";
    }
    // Guards the premise of the test: 1 << 20 is 1,048,576, and with fewer columns the line would
    // no longer exceed it and the test would pass without proving anything.
    ASSERT_GT(line.size(), std::size_t{1} << 20);
    // The whole input is a single line, so a recycle count of 1 must return as many values as no
    // count at all.
    for (const bool recycled : {true, false}) {
        SCOPED_TRACE(recycled ? "recycle count 1" : "no recycle count");
        support::PipeHolding pipe(line);
        const veskar::CallResult result = recycled
                                              ? support::call(1, args("file", pipe.path(), "", 1))
                                              : support::call(1, args("file", pipe.path()));
        support::expectSuccess(result);
        const std::vector<double> values = support::doubles(result, 0);
        ASSERT_EQ(values.size(), static_cast<std::size_t>(Columns));
        // The last value is 299999 % 10 = 9. Together with the size it shows that the end of the
        // line arrived and not only enough values.
        EXPECT_EQ(values.back(), (Columns - 1) % 10);
    }
}

// A read error is never taken as the end of the input: whatever reads the file when the error
// comes (the terminator search, the automatic format, a record), the call ends with the error,
// the file closed first.
TEST(EntryCalls, ReadErrorEndsTheCallWithTheFileClosed) {
    if (!support::failingFileSupported()) {
        GTEST_SKIP() << "no failing file can be made on this platform";
    }
    std::string lines;
    for (int i = 1; i <= 20000; ++i) {
        lines += std::to_string(i) + " xyz\n";
    }
    const std::size_t line = lines.find("\n15000 ") + 1;  // beyond the first buffer's worth
    // Two bytes on, "15" has been read and the rest of 15000 has not. A reader that took the
    // failure for the end of input would return 15 as a number.
    const std::size_t inNumber = line + 2;
    // "15000 " takes six bytes, so offset 7 is the y of "xyz": the failure comes when the text has
    // already begun.
    const std::size_t inText = line + 7;
    using Inputs = std::function<std::vector<Arg>(const std::string& path)>;
    // failFrom is the byte offset at which reading starts to fail. The bytes are kept per case
    // because the quoted one puts a quote in front.
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t failFrom;
        Inputs inputs;
        int nargout;
    };
    // The quoted case opens a quote that is never closed, so the field is still being read when
    // the failure comes. returnonerror does not soften a read error: that case must end with the
    // same error as the others. The last case gives its own line end, and the one without a format
    // fails while the columns are being counted.
    const std::vector<Case> cases = {
        {"at the first byte", lines, 0, [](auto& f) { return args("file", f, "%d%s"); }, 2},
        {"before the first line ends", lines, 3, [](auto& f) { return args("file", f, "%d%s"); },
         2},
        {"inside a number", lines, inNumber, [](auto& f) { return args("file", f, "%d%s"); }, 2},
        {"inside a text", lines, inText, [](auto& f) { return args("file", f, "%d%s"); }, 2},
        {"inside a quoted text", "\"" + lines, inText,
         [](auto& f) { return args("file", f, "%q"); }, 1},
        {"in a skipped field", lines, inNumber, [](auto& f) { return args("file", f, "%*d%s"); },
         1},
        {"with returnonerror", lines, inText,
         [](auto& f) { return args("file", f, "%d%s", "returnonerror", 1); }, 2},
        {"counting the lines", lines, inNumber, [](auto& f) { return args("file", f); }, 1},
        {"with a given terminator", lines, inText,
         [](auto& f) { return args("file", f, "%d%s", "endofline", "\\n"); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = "/pelmora-test/failing-disk";
        support::setFailingFile(path, c.bytes, c.failFrom);
        const veskar::CallResult result = support::call(c.nargout, c.inputs(path));
        // The count of closes is fetched before anything is checked, which also takes the failing
        // file away before the next case.
        const int closes = support::clearFailingFile();
        support::expectError(result, pelmora::FileReadError.id, pelmora::FileReadError.text);
        // Exactly one: 0 would mean a file left open, and 2 a second close of a handle already
        // given up.
        EXPECT_EQ(closes, 1);
        EXPECT_FALSE(pelmora::fileSourceOpen());
    }
}

// A read that a signal interrupts (a program with a timer reading a pipe) is tried again, never
// taken for a read error: every read of the terminator search, the blocks, the look-aheads and a
// pipe's spool reads the file whole, as the same bytes in a text read.
TEST(EntryCalls, InterruptedReadsAreTriedAgain) {
    if (!support::failingFileSupported()) {
        GTEST_SKIP() << "no interrupted file can be made on this platform";
    }
    std::string lines;
    for (int i = 1; i <= 30000; ++i) {
        // Lines end in a carriage return and a line feed, so the line end itself can be split by
        // an interruption.
        lines += std::to_string(i) + " " + std::to_string(i % 7) + "\r\n";
    }
    const std::string path = "/pelmora-test/interrupted";
    using Inputs = std::function<std::vector<Arg>(const char* kind, const std::string& source)>;
    // Each entry takes the kind and the source as parameters, so the very same call can run once
    // on the file and once on the text.
    const std::vector<Inputs> calls = {
        [](const char* k, const std::string& s) { return args(k, s, "%d%d"); },
        [](const char* k, const std::string& s) { return args(k, s); },
        [](const char* k, const std::string& s) {
            // No expected values are written down for this call. Whatever it gives for the text,
            // it must give for the interrupted file as well.
            return args(k, s, "%d%s%%", "returnonerror", 1);
        },
    };
    // The second round offers the same bytes as a source that cannot seek, so what was read ahead
    // has to be kept and cannot be read again.
    for (const bool seekable : {true, false}) {
        for (std::size_t c = 0; c < calls.size(); ++c) {
            SCOPED_TRACE((seekable ? "file, call " : "pipe, call ") + std::to_string(c));
            support::setInterruptedFile(path, lines, seekable);
            const veskar::CallResult interrupted = support::call(2, calls[c]("file", path));
            // One close in every round. Fetching the count also ends the interruptions before the
            // comparison call runs.
            EXPECT_EQ(support::clearFailingFile(), 1);
            // Outputs and errors alike have to match, so the complete result is turned into text
            // and not just its columns.
            const std::string read = support::resultText(interrupted);
            const std::string expected =
                support::resultText(support::call(2, calls[c]("string", lines)));
            // Compared as a plain condition, because EXPECT_EQ would print both texts in full on a
            // failure. The first 200 characters are enough to see where things went wrong.
            EXPECT_TRUE(read == expected) << read.substr(0, 200);
        }
    }
}

// A file beyond the 2 GiB that a 32-bit file offset can hold, made sparse so that it costs no
// disk; only its first record is read.
TEST(EntryCalls, FileLargerThanTwoGibibytesOpens) {
    const std::string path = support::tempFile("1 2\n");
    ASSERT_FALSE(path.empty());
    static_assert(sizeof(off_t) == 8, "file offsets are 64-bit on every target");
    std::error_code error;
    // The new size is 2,147,487,744 bytes, while a signed 32-bit offset ends at 2,147,483,647.
    // Growing the file fills it with zero bytes. The overload with an error code does not throw,
    // so a file system that refuses leads to a skip.
    std::filesystem::resize_file(path, (std::uintmax_t{1} << 31) + 4096, error);
    if (error) {
        GTEST_SKIP() << "no sparse file of that size here: " << error.message();
    }
    // The recycle count of 1 ends the reading after "1 2", before the zero bytes that follow could
    // be taken for a record.
    const veskar::CallResult result = support::call(2, args("file", path, "%f%f", 1));
    support::expectSuccess(result);
    support::expectDoubles(support::doubles(result, 0), {1});
    support::expectDoubles(support::doubles(result, 1), {2});
}

TEST(EntryCalls, FileLeftOpenByAHostErrorIsClosedByTheNextCall) {
    const std::string path = support::tempFile("1\n2\n");
    const std::size_t before = support::openFileCount();
    // The host may now hand out at most 1,048,576 bytes. The bufsize of 100,000,000 asked for
    // below goes far beyond that, so the allocation fails after the file has been opened.
    veskar::setAllocationLimit(1 << 20);
    const veskar::CallResult failed =
        support::call(1, args("file", path, "%f", "bufsize", 100000000));
    // Lifted before the checks, since 0 means no limit and the later call has to be able to
    // allocate.
    veskar::setAllocationLimit(0);
    support::expectError(failed, veskar::OutOfMemory.id, veskar::OutOfMemory.text);
    // An assertion and not an expectation: if the file were already closed, the rest of the test
    // would prove nothing.
    ASSERT_TRUE(pelmora::fileSourceOpen()) << "the host's own error cannot close the file";

    // This call reads a text and opens no file of its own, so closing the old one cannot depend on
    // the new source being a file.
    const veskar::CallResult result = support::call(1, args("string", "5\n", "%f"));
    support::expectSuccess(result);
    support::expectDoubles(support::doubles(result, 0), {5});
    EXPECT_FALSE(pelmora::fileSourceOpen());
    EXPECT_EQ(support::openFileCount(), before);
}

// Calls qelFunction directly instead of through support::call, because the allocations have to be
// counted right before and right after it, inside the same call.
TEST(EntryCalls, SuccessfulCallReleasesEverythingItAllocated) {
    const std::string path = support::tempFile("a 1\r\nb 2\r\n");
    struct Case {
        const char* name;
        std::function<std::vector<Arg>()> inputs;
        int nargout;
    };
    // The cases vary the source, the options and the way the format comes about. In the last one
    // the format is a single NUL, which counts as empty and is replaced by the automatic format.
    const std::vector<Case> cases = {
        {"file with options",
         [&] {
             return args("file", path, "%s", "delimiter", "\\n", "whitespace", " \\t", "expchars",
                         "e");
         },
         1},
        {"given line end", [] { return args("string", "1;2;", "%f", "endofline", ";"); }, 1},
        {"text with the automatic format", [] { return args("string", "1 2\n3 4\n"); }, 1},
        {"replaced empty format", [] { return args("string", "1 2\n", std::string("\0", 1)); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Arg> inputs = c.inputs();
        // Holds borrowed pointers only. The arrays belong to inputs, which therefore has to live
        // until the call is over.
        std::vector<const kvArray*> prhs;
        for (const Arg& arg : inputs) {
            prhs.push_back(arg.array.get());
        }
        std::size_t held = 0;
        std::size_t left = 0;
        const veskar::CallResult result = veskar::runAsCall([&] {
            std::vector<kvArray*> plhs(static_cast<std::size_t>(c.nargout), nullptr);
            // Taken after plhs has been made and just before the entry point, so that only what
            // happens inside it can change the count.
            held = veskar::liveAllocations();
            qelFunction(c.nargout, plhs.data(), static_cast<int>(prhs.size()), prhs.data());
            // Read before the lambda returns, so memory that the host might release at the end of
            // a call cannot hide a leak.
            left = veskar::liveAllocations();
        });
        support::expectSuccess(result);
        EXPECT_EQ(left, held);
    }
}

TEST(EntryCalls, RecycleCountLimitsTheRecords) {
    struct Case {
        const char* name;
        // A double and not an int, as that is what reaches the entry point: fractions, infinities
        // and NaN have to be dealt with there.
        double recycleCount;
        std::vector<double> values;
    };
    // A count of 2.7 gives two records. Among the negative cases only -1 means no limit, while
    // -2.5 and minus infinity read nothing. NaN also means no limit, and 1e12 does not fit an int
    // but must not wrap into a small or negative count. Reading nothing is a success with an empty
    // column.
    const std::vector<Case> cases = {
        {"2.7 truncates to 2", 2.7, {1, 2}},
        {"0 reads nothing", 0, {}},
        {"-2.5 reads nothing", -2.5, {}},
        {"-1 is no limit", -1, {1, 2, 3}},
        {"beyond int is no practical limit", 1e12, {1, 2, 3}},
        {"NaN is no limit", nan, {1, 2, 3}},
        {"minus infinity reads nothing", -inf, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const veskar::CallResult result =
            support::call(1, args("string", "1\n2\n3\n", "%f", c.recycleCount));
        support::expectSuccess(result);
        support::expectDoubles(support::doubles(result, 0), c.values);
    }
}

TEST(EntryCalls, EmptyFormatOfAnyKindIsTheAutomaticFormat) {
    struct Case {
        const char* name;
        std::function<std::vector<Arg>()> inputs;
    };
    // An empty double or an empty cell passes although neither is text, while a number such as 5
    // in that place is refused as no format. Emptiness is therefore decided before the type. The
    // last two cases show that what follows an empty format is still read as usual.
    const std::vector<Case> cases = {
        {"two inputs", [] { return args("string", "1 2\n3 4\n"); }},
        {"empty text", [] { return args("string", "1 2\n3 4\n", ""); }},
        {"text of a NUL", [] { return args("string", "1 2\n3 4\n", std::string("\0", 1)); }},
        {"empty double", [] { return args("string", "1 2\n3 4\n", veskar::makeEmptyDouble()); }},
        {"empty cell", [] { return args("string", "1 2\n3 4\n", veskar::makeCell({})); }},
        {"with a recycle count", [] { return args("string", "1 2\n3 4\n", "", 5); }},
        {"with options", [] { return args("string", "1 2\n3 4\n", "", "headerlines", 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two outputs are asked for, so each column of the text gets its own: 1 and 3 in the
        // first, 2 and 4 in the second.
        const veskar::CallResult result = support::call(2, c.inputs());
        support::expectSuccess(result);
        support::expectDoubles(support::doubles(result, 0), {1, 3});
        support::expectDoubles(support::doubles(result, 1), {2, 4});
    }
}

TEST(EntryCalls, TypicalCallsRead) {
    const veskar::CallResult text =
        support::call(2, args("string", "1,2\n3,4\n", "%f%f", "delimiter", ","));
    support::expectSuccess(text);
    support::expectDoubles(support::doubles(text, 0), {1, 3});
    support::expectDoubles(support::doubles(text, 1), {2, 4});

    // With one field, asking for no output is allowed and output 0 is still set, so nargout 0
    // counts as 1 here. That also explains why two fields with no output are an error. An empty
    // source gives an empty column, not a failure.
    const veskar::CallResult empty = support::call(0, args("string", "", "%f"));
    support::expectSuccess(empty);
    support::expectDoubles(support::doubles(empty, 0), {});

    // Two warnings in one successful call: a bufsize of 10 is too small, and the comma is both
    // whitespace and delimiter. They are expected in this order, and the value is read all the
    // same.
    const veskar::CallResult warned = support::call(
        1, args("string", "7\n", "%f", "bufsize", 10, "whitespace", " ,", "delimiter", ","));
    support::expectSuccess(warned, {{pelmora::BufferTooSmall.id, pelmora::BufferTooSmall.text},
                                    {pelmora::CharacterInWhitespaceAndDelimiter.id,
                                     pelmora::CharacterInWhitespaceAndDelimiter.text}});
    support::expectDoubles(support::doubles(warned, 0), {7});
}

}  // namespace
