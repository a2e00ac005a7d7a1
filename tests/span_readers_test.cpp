// The readers that take whole values straight from the bytes in memory must give exactly what the
// character-by-character reading gives: the same outputs, warnings and errors, on generated
// inputs of every field kind, from a text and from a file read in blocks of many sizes (so that
// values straddle every block edge).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pelmora/pelmora.h"
#include "tests/support/call_support.h"
#include "tests/support/fast_paths.h"
#include "tests/support/outputs_text.h"
#include "tests/support/random.h"

namespace {

using support::Arg;
using support::Random;

// Numbers of every shape the readers meet, well-formed ones first.
const std::vector<std::string> goodNumbers = {
    "0",
    "7",
    "-12",
    "+5",
    "007",
    "3.25",
    "-0.5",
    ".5",
    "5.",
    "-.25",
    "12345678",
    "-987654321",
    "0.000001",
    "99999.99999",
    "1e5",
    "2.5E-3",
    "-1d2",
    "4D+1",
    "Inf",
    "-Inf",
    "NaN",
    "nan",
    "inf",
    "-inf",
    "1234567890123456789",
    "12345678901234567890123",
    "9007199254740993",
    "0.1000000000000000055511151231257827021181583404541015625",
    "1e400",
    "-1e-400",
    "00000000000000000000042",
    "12345678.87654321",
    "3.14159265358979",
    "-0.1234567",
    "1234567.5",
    "1234567.1234567",
    "1.12345678",
    "1234567.123456789",
    "12.e5",
    ".5e3",
    "-7654321.7654321e-3",
    "-7654321.7654321",
    "+0.0000001",
    "-0.0",
    "3.25e-05",
    "1.500000E+10",
    "-319.28210479261134",
    "6.460616040776e27",
    "-4.9406564584124654e-324",
    "1.7976931348623159e308",
    "0e99999999999999999999",
    "1" + std::string(25, '0') + "e-25",
    "0." + std::string(30, '0') + "17e+30",
    // Near a buffer of 100 characters: the longest that the reading from memory decides, and
    // the lengths either side of it.
    "1." + std::string(91, '5') + "e-7",
    "1." + std::string(92, '5') + "e-7",
    "1." + std::string(93, '5') + "e-7",
    "1." + std::string(94, '5') + "e-7",
};
const std::vector<std::string> oddNumbers = {
    "-",     "+",     ".",       "-.",  "--5",   "+-3",   "1e",    "1e+",    "-in",
    "in",    "N",     "Na",      "x",   "12abc", "1.2.3", "-x",    "+.",     "e5",
    "7\xb9", "5\xba", "3.2\xff", "1e-", "2.5d",  "7E+x",  "3e5.5", "4e\xff", ".e3",
};
const std::vector<std::string> words = {"abc",
                                        "x_1",
                                        "sensor_42",
                                        "Q",
                                        "a-b",
                                        "12",
                                        "-3x",
                                        "",
                                        "\xe9t\xe9",
                                        std::string("n\0l", 3),
                                        std::string(97, 'w'),
                                        std::string(99, 'v')};
const std::vector<std::string> quoted = {"\"a, b\"", "\"q\"", "\"\"", "plain", "\"x\"\"y\""};

enum class Kind { Number, Word, Quoted };

struct Shape {
    std::vector<Kind> fields;
    const char* separator;          // between fields
    const char* comment = nullptr;  // put behind some records and on lines of its own
};

// Records of the shape; with odd, about one value in eight is malformed or empty.
std::string records(const Shape& shape, const char* lineEnd, bool odd, std::uint64_t seed) {
    Random random(seed);
    std::string text;
    for (int record = 0; record < 40; ++record) {
        for (std::size_t i = 0; i < shape.fields.size(); ++i) {
            if (i > 0) {
                text += shape.separator;
                if (random.below(6) == 0) {
                    text += ' ';
                }
            }
            const bool malformed = odd && random.below(8) == 0;
            switch (shape.fields[i]) {
                case Kind::Number:
                    text += malformed ? (random.below(3) == 0 ? "" : random.pick(oddNumbers))
                                      : random.pick(goodNumbers);
                    break;
                case Kind::Word:
                    text += random.pick(words);
                    break;
                case Kind::Quoted:
                    text += random.pick(quoted);
                    break;
            }
        }
        if (shape.comment != nullptr && random.below(4) == 0) {
            text += shape.comment;
        }
        text += lineEnd;
        if (shape.comment != nullptr && random.below(6) == 0) {
            text += std::string(shape.comment) + lineEnd;
        }
    }
    return text;
}

// An option name or value.
using Value = support::ArgValue;

struct Case {
    const char* name;
    Shape shape;
    const char* format;  // "" for the automatic one
    int nargout;
    std::vector<Value> options;
    int recycleCount = -1;  // -1: none given
};

std::vector<Case> cases() {
    const Kind N = Kind::Number;
    const Kind W = Kind::Word;
    const Kind Q = Kind::Quoted;
    return {
        {"floats, comma", {{N, N, N}, ","}, "%f%f%f", 3, {"delimiter", ","}},
        {"floats, spaces", {{N, N, N}, " "}, "%f%f%f", 3, {}},
        {"integers, comma", {{N, N}, ","}, "%d%d", 2, {"delimiter", ","}},
        {"integers, spaces", {{N}, " "}, "%d", 1, {}},
        {"recycle count", {{N, N}, ","}, "%f%d", 2, {"delimiter", ","}, 17},
        {"automatic, recycle count", {{N, N}, " "}, "", 1, {}, 9},
        {"numbers and unsigned", {{N, N}, ","}, "%n%u", 2, {"delimiter", ","}},
        {"word, integer, float", {{W, N, N}, ","}, "%s%d%f", 3, {"delimiter", ","}},
        {"words and numbers, spaces", {{W, N, W}, " "}, "%s%f%s", 3, {}},
        {"skipped word, tab delimiter", {{W, N}, "\t"}, "%*s%d", 1, {"delimiter", "\t"}},
        {"small buffer, words", {{W, W}, ","}, "%s%s", 2, {"delimiter", ",", "bufsize", 100.0}},
        {"quoted and float", {{Q, N}, ","}, "%q%f", 2, {"delimiter", ","}},
        {"automatic, comma", {{N, N, N}, ","}, "", 1, {"delimiter", ","}},
        {"automatic, spaces", {{N, N}, " "}, "", 1, {}},
        {"automatic, separate outputs", {{N, N, N}, "\t"}, "", 3, {}},
        {"automatic, header column",
         {{W, N}, ","},
         "",
         1,
         {"delimiter", ",", "headercolumns", 1.0}},
        {"automatic, space delimiter", {{N, N}, " "}, "", 1, {"delimiter", " "}},
        {"automatic, digit delimiter", {{N, N}, "5"}, "", 1, {"delimiter", "5"}},
        {"automatic, shell comments", {{N, N}, " ", "  # note"}, "", 1, {"commentstyle", "shell"}},
        {"automatic, c++ comments",
         {{N, N}, ",", " // x/y"},
         "",
         1,
         {"delimiter", ",", "commentstyle", "c++"}},
        {"widths", {{N, N}, " "}, "%3d%4f", 2, {}},
        {"precision", {{N, N}, ","}, "%.2f%f", 2, {"delimiter", ","}},
        {"skipped", {{N, N, N}, ","}, "%f%*d%f", 2, {"delimiter", ","}},
        {"literal", {{N, N}, ";"}, "%f;%f", 2, {}},
        {"comments and header",
         {{N, N}, " ", " # c"},
         "%f%f",
         2,
         {"commentstyle", "shell", "headerlines", 1.0}},
        {"empty value", {{N, N}, ","}, "%f%d", 2, {"delimiter", ",", "emptyvalue", -7.0}},
        {"digit delimiter", {{N, N}, "5"}, "%f%d", 2, {"delimiter", "5"}},
        {"sign delimiter", {{N, N}, "-"}, "%f%d", 2, {"delimiter", "-"}},
        {"point exponent", {{N, N}, " "}, "%f%f", 2, {"expchars", "."}},
        {"small buffer", {{N, N}, " "}, "%f%d", 2, {"bufsize", 100.0}},
        {"other exponent letters", {{N, N}, ","}, "%f%n", 2, {"delimiter", ",", "expchars", "eq"}},
        {"point delimiter", {{N, N}, "."}, "%f%d", 2, {"delimiter", "."}},
        {"percent comments, comma",
         {{N, N, N}, ",", " % note"},
         "%f%d%f",
         3,
         {"delimiter", ",", "commentstyle", "veskar"}},
        {"block comments", {{N, N}, " ", " /* a\n b */"}, "%f%d", 2, {"commentstyle", "c"}},
        {"skipped floats, tabs", {{N, N, N}, "\t"}, "%*f%f%*n", 1, {}},
        {"lines of text", {{W, N, W}, " "}, "%[^\n]", 1, {}},
        {"characters, set and float", {{W, N}, ","}, "%2c%[^,]%f", 3, {"delimiter", ","}},
        {"set of letters", {{W, N}, ","}, "%[abcvw]%*[^,]%f", 2, {"delimiter", ","}},
        // A slash that may open a comment is read and given back before the field is read.
        {"quoted and word, c++ comments",
         {{Q, W}, " ", " // x/y"},
         "%q%s",
         2,
         {"commentstyle", "c++"}},
        {"character and set, c++ comments",
         {{W, W}, ",", " // z"},
         "%c%[^,\n]",
         2,
         {"delimiter", ",", "commentstyle", "c++"}},
    };
}

// The call's inputs, made afresh for each call; source is the text or the file name.
std::vector<Arg> inputs(bool file, const std::string& source, const Case& c, bool returnOnError) {
    std::vector<Arg> args;
    args.emplace_back(file ? "file" : "string");
    args.emplace_back(source);
    args.emplace_back(c.format);
    if (c.recycleCount != -1) {
        args.emplace_back(c.recycleCount);
    }
    support::appendArgs(args, c.options);
    if (returnOnError) {
        args.emplace_back("returnonerror");
        args.emplace_back(1);
    }
    return args;
}

std::string callText(std::vector<Arg> args, int nargout, bool spanReaders, std::size_t blockSize) {
    const support::FastPathsSet fastPaths({.spanReaders = spanReaders, .fileBlockSize = blockSize});
    return support::resultText(support::call(nargout, std::move(args)));
}

std::string lineEndName(const char* lineEnd) {
    return lineEnd[0] == '\n' ? "" : lineEnd[1] == '\n' ? ", CR LF" : ", CR";
}

// The generated records of each case (three line terminators, with and without odd values),
// then short inputs that end where a reader is still looking.
std::vector<std::pair<std::string, std::string>> inputsOf(const Case& c, std::uint64_t& seed) {
    std::vector<std::pair<std::string, std::string>> named;
    for (const char* lineEnd : {"\n", "\r\n", "\r"}) {
        for (bool odd : {false, true}) {
            named.emplace_back(std::string(odd ? "odd values" : "values") + lineEndName(lineEnd),
                               records(c.shape, lineEnd, odd, seed++));
        }
    }
    for (const char* edge : {"", " ", "\n", "7", "-", "1,2,3", "1 2\n3 ", "\r\n4\r", "1 2 # end",
                             "1,# x\n2,3\n", "1 2 /* a\n b */\n3 4\n", "/", "a /", "/x /\n"}) {
        named.emplace_back("the input '" + std::string(edge) + "'", edge);
    }
    return named;
}

TEST(SpanReaders, GiveWhatTheCharacterReadingGives) {
    const std::size_t blockSizes[] = {1, 2, 3, 4, 5, 7, 8, 13, 64, 0};
    std::uint64_t seed = 1;
    for (const Case& c : cases()) {
        for (const auto& [inputName, bytes] : inputsOf(c, seed)) {
            for (bool returnOnError : {false, true}) {
                for (bool file : {false, true}) {
                    const std::string source = file ? support::tempFile(bytes) : bytes;
                    const std::string reference =
                        callText(inputs(file, source, c, returnOnError), c.nargout, false, 0);
                    for (std::size_t blockSize : blockSizes) {
                        SCOPED_TRACE(std::string(c.name) + ", " + inputName +
                                     (returnOnError ? ", returnonerror" : "") +
                                     (file ? ", file in blocks of " : ", text") +
                                     (file ? std::to_string(blockSize) : ""));
                        EXPECT_EQ(callText(inputs(file, source, c, returnOnError), c.nargout, true,
                                           blockSize),
                                  reference);
                    }
                }
            }
        }
    }
}

// Records of plain numbers beyond the length of a column's chunk, so that the batches of
// records run up to the chunk's edge; a malformed value near the end stops a batch after it.
TEST(SpanReaders, GiveWhatTheCharacterReadingGivesAcrossColumnChunks) {
    const std::vector<std::string> decimals = {"0",  "-12", "+5",       "3.25",       "-0.5",
                                               ".5", "5.",  "12345678", "-987654321", "99999.99"};
    const std::vector<std::string> integers = {"0", "-12", "+5", "007", "12345678", "-987654321"};
    Random random(99);
    std::string plain;
    for (int record = 0; record < 70000; ++record) {
        plain += random.pick(decimals) + "," + random.pick(integers) + "\n";
    }
    const std::vector<std::pair<std::string, std::string>> named = {
        {"values", plain}, {"a malformed value", plain + "1,x\n2,3\n"}};
    const Case c{
        "floats and integers", {{Kind::Number, Kind::Number}, ","}, "%f%d", 2, {"delimiter", ","}};
    for (const auto& [name, bytes] : named) {
        for (bool file : {false, true}) {
            SCOPED_TRACE(name + (file ? ", file" : ", text"));
            const std::string source = file ? support::tempFile(bytes) : bytes;
            EXPECT_EQ(callText(inputs(file, source, c, true), c.nargout, true, 0),
                      callText(inputs(file, source, c, true), c.nargout, false, 0));
        }
    }
}

}  // namespace
