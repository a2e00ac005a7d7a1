// Without a format, the records are read in one pass as long as each line holds the first
// line's columns; at a record that does not, the scan over the data lines runs after all (from
// there on), and the record loop goes on behind the records read (or starts again for another
// format). Each call must give what the scan followed by the record loop gives, to the last bit,
// on generated inputs (ragged lines, blank and comment lines, trailing delimiters, runs such as
// 1.5-2, empty fields, header lines, three line terminators), from a text, from files read in
// blocks of many sizes (so that records cross block edges everywhere) and from pipes; also where
// the line that the one pass cannot vouch for comes late, behind many lines and some blank ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pelmora/pelmora.h"
#include "tests/support/call_support.h"
#include "tests/support/fast_paths.h"
#include "tests/support/outputs_text.h"
#include "tests/support/pipe.h"
#include "tests/support/random.h"

namespace {

using support::Arg;
using support::Random;

const std::vector<std::string> plainNumbers = {
    "0",
    "7",
    "-12",
    "+5",
    "3.25",
    "-0.5",
    ".5",
    "5.",
    "12345678",
    "0.000001",
    "-98765",
    "99999.99",
    "3.14159265",
    "1234567.5",
    "00000000000000000000042",
    "-.25",
    "1234567890123456789.5",
    "1e5",
    "2.5E-3",
    "-1d2",
    "3.25e-05",
    "1.500000E+10",
    "-319.28210479261134",
    "6.460616040776e27",
};
// Fields that a line of the automatic format may hold besides plain numbers.
const std::vector<std::string> oddFields = {"",   "NaN", "-Inf",  "1.5-2", "x",
                                            "4-", "1e",  "1.2.3", "2.5E-"};

enum class LineKind {
    Plain,
    Blank,
    BlanksOnly,
    MoreColumns,
    FewerColumns,
    TrailingGap,
    LeadingBlanks,
    OddField,
    CommentLine,
    CommentAfter,
};
const std::vector<LineKind> oddLines = {
    LineKind::Blank,        LineKind::BlanksOnly,   LineKind::MoreColumns,
    LineKind::FewerColumns, LineKind::TrailingGap,  LineKind::OddField,
    LineKind::CommentLine,  LineKind::CommentAfter, LineKind::LeadingBlanks,
};

struct Shape {
    int columns;
    const char* gap;                // between fields
    const char* comment = nullptr;  // a comment of the case's style
    const char* header = nullptr;   // the first line, for header lines
};

std::string fields(const Shape& shape, int count, Random& random, bool odd) {
    std::string text;
    const int oddAt = odd ? static_cast<int>(random.below(static_cast<std::uint32_t>(count))) : -1;
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            text += random.below(8) == 0 ? std::string(" ") + shape.gap : shape.gap;
            if (random.below(6) == 0) {
                text += ' ';
            }
        }
        text += i == oddAt ? random.pick(oddFields) : random.pick(plainNumbers);
    }
    return text;
}

std::string line(const Shape& shape, LineKind kind, Random& random) {
    const int columns = shape.columns;
    switch (kind) {
        case LineKind::Plain:
            return fields(shape, columns, random, false);
        case LineKind::Blank:
            return "";
        case LineKind::BlanksOnly:
            return " \t ";
        case LineKind::MoreColumns:
            return fields(shape, columns + 1, random, false);
        case LineKind::FewerColumns:
            return fields(shape, columns > 1 ? columns - 1 : 1, random, columns == 1);
        case LineKind::TrailingGap:
            return fields(shape, columns, random, false) + shape.gap;
        case LineKind::LeadingBlanks:
            return "  " + fields(shape, columns, random, false);
        case LineKind::OddField:
            return fields(shape, columns, random, true);
        case LineKind::CommentLine:
            return shape.comment != nullptr ? shape.comment : "";
        case LineKind::CommentAfter:
            return fields(shape, columns, random, false) + (shape.comment ? shape.comment : "");
    }
    return "";
}

// Forty lines of the shape; with odd, about one line in six is of another kind.
std::string lines(const Shape& shape, const char* lineEnd, bool odd, std::uint64_t seed) {
    Random random(seed);
    std::string text = shape.header != nullptr ? std::string(shape.header) + lineEnd : "";
    for (int i = 0; i < 40; ++i) {
        const bool other = odd && random.below(6) == 0;
        text += line(shape, other ? random.pick(oddLines) : LineKind::Plain, random) + lineEnd;
    }
    return text;
}

// Forty lines of the shape with a blank line here and there, then a line of kind (with tail
// lines of the shape behind it): what the one pass cannot vouch for comes late.
std::string lateChange(const Shape& shape, const char* lineEnd, LineKind kind, int tail,
                       std::uint64_t seed) {
    Random random(seed);
    std::string text = shape.header != nullptr ? std::string(shape.header) + lineEnd : "";
    for (int i = 0; i < 40; ++i) {
        const LineKind blank = random.below(2) == 0 ? LineKind::Blank : LineKind::BlanksOnly;
        text += line(shape, random.below(8) == 0 ? blank : LineKind::Plain, random) + lineEnd;
    }
    text += line(shape, kind, random) + lineEnd;
    for (int i = 0; i < tail; ++i) {
        text += line(shape, LineKind::Plain, random) + lineEnd;
    }
    return text;
}

using Value = support::ArgValue;

struct Case {
    const char* name;
    Shape shape;
    int nargout;
    std::vector<Value> options;
    bool onePass;           // lines of the shape are read once
    int recycleCount = -1;  // -1: none given
};

std::vector<Case> cases() {
    return {
        {"spaces", {3, " "}, 1, {}, true},
        {"one column, tabs", {1, "\t"}, 1, {}, true},
        {"comma", {3, ","}, 1, {"delimiter", ","}, true},
        {"comma, separate outputs", {3, ","}, 3, {"delimiter", ","}, true},
        {"semicolon, space whitespace", {2, ";"}, 1, {"delimiter", ";", "whitespace", " "}, true},
        {"tab delimiter", {4, "\t"}, 1, {"delimiter", "\t"}, true},
        {"two delimiters", {3, ";"}, 1, {"delimiter", ",;"}, true},
        {"header line",
         {3, ",", nullptr, "a,b,c"},
         1,
         {"delimiter", ",", "headerlines", 1.0},
         true},
        {"shell comments", {2, " ", " # note"}, 1, {"commentstyle", "shell"}, true},
        {"c comments", {2, ",", "/* c */"}, 1, {"delimiter", ",", "commentstyle", "c"}, true},
        {"return on error", {3, ","}, 1, {"delimiter", ",", "returnonerror", 1.0}, true},
        {"empty value", {3, ","}, 1, {"delimiter", ",", "emptyvalue", -7.0}, true},
        {"small buffer", {2, " "}, 1, {"bufsize", 6.0}, false},
        {"space delimiter", {2, " "}, 1, {"delimiter", " "}, false},
        {"empty delimiter text", {2, " "}, 1, {"delimiter", ""}, false},
        {"sign delimiter", {2, "-"}, 1, {"delimiter", "-"}, false},
        {"point delimiter", {2, "."}, 1, {"delimiter", "."}, false},
        {"digit delimiter", {2, "5"}, 1, {"delimiter", "5"}, false},
        {"exponent letter delimiter", {2, "d"}, 1, {"delimiter", "d"}, false},
        {"header column", {3, ","}, 1, {"delimiter", ",", "headercolumns", 1.0}, false},
        {"recycle count", {2, ","}, 1, {"delimiter", ","}, false, 7},
        {"no whitespace", {2, ","}, 1, {"delimiter", ",", "whitespace", ""}, true},
    };
}

// The call's inputs, made afresh for each call; source is the text or the file name.
std::vector<Arg> inputs(bool file, const std::string& source, const Case& c) {
    std::vector<Arg> args;
    args.emplace_back(file ? "file" : "string");
    args.emplace_back(source);
    args.emplace_back("");
    if (c.recycleCount != -1) {
        args.emplace_back(c.recycleCount);
    }
    support::appendArgs(args, c.options);
    return args;
}

std::string callText(std::vector<Arg> args, int nargout, bool onePass, std::size_t blockSize) {
    const support::FastPathsSet fastPaths(
        {.automaticOnePass = onePass, .fileBlockSize = blockSize});
    return support::resultText(support::call(nargout, std::move(args)));
}

struct Input {
    std::string name;
    std::string bytes;
    bool plain;              // lines of the shape, each with its terminator, and blank lines
    bool lateFault = false;  // such lines up to one near the end
};

std::vector<Input> inputsOf(const Case& c, std::uint64_t& seed) {
    std::vector<Input> named;
    for (const char* lineEnd : {"\n", "\r\n", "\r"}) {
        const std::string end = lineEnd[0] == '\n' ? "LF" : lineEnd[1] == '\n' ? "CR LF" : "CR";
        const std::string plain = lines(c.shape, lineEnd, false, seed++);
        named.push_back({"plain lines, " + end, plain, true});
        named.push_back({"blank lines after, " + end, plain + lineEnd + " " + lineEnd, true});
        named.push_back({"no last terminator, " + end, plain + "4", false});
        Random random(seed++);
        named.push_back({"last line without terminator, " + end,
                         plain + lineEnd + line(c.shape, LineKind::Plain, random), true});
        for (int round = 0; round < 3; ++round) {
            named.push_back({"odd lines, " + end, lines(c.shape, lineEnd, true, seed++), false});
        }
        const std::pair<const char*, LineKind> late[] = {
            {"wider", LineKind::MoreColumns},
            {"narrower", LineKind::FewerColumns},
            {"comment", LineKind::CommentLine},
            {"odd field", LineKind::OddField},
        };
        for (const auto& [kind, lineKind] : late) {
            for (int tail : {0, 3}) {
                named.push_back({std::string("late ") + kind + " line, " + std::to_string(tail) +
                                     " lines after, " + end,
                                 lateChange(c.shape, lineEnd, lineKind, tail, seed++), false,
                                 true});
            }
        }
    }
    // A decimal point or digit in the gap may be a delimiter that a number takes in.
    const std::string gap = c.shape.gap;
    for (const std::string& edge :
         {std::string(), std::string(" "), std::string("\n"), std::string("\n\n7,8  "),
          std::string(5000, ' ') + "7 8", std::string("5"), std::string("\n\n1 2\n"),
          std::string("1,2\n3,4,5\n"), std::string("1 2\r\n3 4\n"),
          "7 " + gap + "12\n7 " + gap + "3.25\n"}) {
        named.push_back({"the input '" + edge + "'", edge, false});
    }
    // A late line wider than a format of one element per column.
    std::string wide = "7" + gap + "8\n9" + gap + "6\n";
    for (int i = 0; i < 300; ++i) {
        wide += "5" + gap;
    }
    named.push_back({"a late line of 301 columns", wide + "4\n", false});
    return named;
}

TEST(AutomaticOnePass, GivesWhatTheScanAndRecordLoopGive) {
    const std::size_t blockSizes[] = {1, 2, 3, 5, 8, 13, 64, 0};
    std::uint64_t seed = 1;
    for (const Case& c : cases()) {
        for (const Input& input : inputsOf(c, seed)) {
            for (bool file : {false, true}) {
                const std::string source = file ? support::tempFile(input.bytes) : input.bytes;
                const std::string reference =
                    callText(inputs(file, source, c), c.nargout, false, 0);
                for (std::size_t blockSize : blockSizes) {
                    SCOPED_TRACE(
                        std::string(c.name) + ", " + input.name +
                        (file ? ", file in blocks of " + std::to_string(blockSize) : ", text"));
                    EXPECT_EQ(callText(inputs(file, source, c), c.nargout, true, blockSize),
                              reference);
                    if (!file) {
                        // Read once: the first line for its columns, then every record.
                        if (c.onePass && input.plain) {
                            EXPECT_LT(pelmora::charactersTaken(),
                                      static_cast<std::int64_t>(input.bytes.size() * 3 / 2));
                        }
                        // The scan after the one pass starts where the one pass stopped: at most
                        // the one pass and the record loop read the lines before a late fault.
                        if (c.onePass && input.lateFault) {
                            EXPECT_LT(pelmora::charactersTaken(),
                                      static_cast<std::int64_t>(input.bytes.size() * 5 / 2));
                        }
                        break;
                    }
                }
                // A pipe is read through its spool, which keeps what a return to the start needs.
                if (file) {
                    support::PipeHolding pipe(input.bytes);
                    SCOPED_TRACE(std::string(c.name) + ", " + input.name + ", pipe in blocks of 5");
                    EXPECT_EQ(callText(inputs(true, pipe.path(), c), c.nargout, true, 5),
                              reference);
                }
            }
        }
    }
}

}  // namespace
