// Sweeps over the places where a buffered stream could drop, repeat or split a byte: field
// buffer sizes around their limits, the piece edge of the line terminator choice, special
// characters at every position around buffer boundaries, and the run loops with characters
// pushed back. Every sweep runs on a text and on a file source.
#include <cstdio>
#include <string>
#include <vector>

#include "pelmora/pelmora.h"
#include "tests/support/call_support.h"
#include "tests/support/read_cases.h"
#include "tests/support/source.h"

namespace {

using support::Input;
using support::Source;

std::string readFrom(Source source, int nargout, const std::string& bytes,
                     const std::vector<Input>& rest) {
    return source == Source::Text ? support::readText(nargout, bytes, rest)
                                  : support::readFile(nargout, bytes, rest);
}

// The report of a field that filled the buffer in the first record's first field, with what
// the input shows after it.
std::string overflowReport(int bufsize, const char* word, const std::string& tail) {
    char head[200];
    std::snprintf(head, sizeof head,
                  "Buffer overflow (bufsize = %d) while reading %s from\nfile (row 1, field 1). "
                  "Use 'bufsize' option. See HELP SPINDREL.",
                  bufsize, word);
    return "error VESKAR:pelmora:BufferOverload '" + std::string(head) + tail + "'";
}

// A text field of `length` characters read with a field buffer of `bufsize`: a text of
// bufsize - 1 characters or more fills the buffer, anything shorter is read whole.
TEST(Boundaries, TextFieldsAroundTheBufferSize) {
    struct Kind {
        const char* format;
        const char* word;
        char fill;
    };
    const Kind kinds[] = {
        {"%s", "string", 'x'},
        {"%q", "string", 'x'},
        {"%[x]", "string", 'x'},
        {"%[^\\n]", "string", 'x'},
    };
    const int bufsizes[] = {100, 101, 102, 4094, 4095, 4096, 4097};
    for (const Kind& kind : kinds) {
        for (int bufsize : bufsizes) {
            for (int length = bufsize - 3; length <= bufsize; ++length) {
                const std::string field(static_cast<std::size_t>(length), kind.fill);
                const std::vector<Input> rest = {kind.format, "bufsize",
                                                 static_cast<double>(bufsize)};
                const bool fills = length >= bufsize - 1;
                // The report shows the rest of the line, here only its terminator when the
                // field filled the buffer exactly.
                const std::string expected =
                    fills ? overflowReport(bufsize, kind.word, length == bufsize - 1 ? "\\n" : "")
                          : "s 1x1['" + field + "']";
                for (Source source : support::BothSources) {
                    EXPECT_EQ(readFrom(source, 1, field + "\n", rest), expected)
                        << kind.format << ", bufsize " << bufsize << ", length " << length << ", "
                        << support::sourceName(source);
                }
            }
        }
    }
}

// A bufsize below the smallest one warns and reads with the smallest.
TEST(Boundaries, SmallBufferSizesReadAsTheSmallest) {
    const std::string field(98, 'y');
    const veskar::Message warning{"VESKAR:pelmora:BufferTooSmall",
                                  "Buffer too small, using bufsize = 100 instead."};
    for (double bufsize : {-1.0, 0.0, 1.0, 2.0, 99.0}) {
        for (Source source : support::BothSources) {
            SCOPED_TRACE("bufsize " + std::to_string(bufsize) + ", " + support::sourceName(source));
            const std::string text =
                source == Source::Text ? field + "\n" : support::tempFile(field + "\n");
            const veskar::CallResult result = support::run(
                1, source == Source::Text ? "string" : "file", text, {"%s", "bufsize", bufsize});
            support::expectSuccess(result, {warning});
            EXPECT_EQ(support::texts(result, 0), std::vector<std::string>{field});
        }
    }
}

// A %f number around the field buffer size: one that does not fit is an overflow.
TEST(Boundaries, NumbersAroundTheBufferSize) {
    for (int bufsize : {100, 4095, 4096}) {
        for (int length = bufsize - 3; length <= bufsize + 1; ++length) {
            const std::string digits = std::string(static_cast<std::size_t>(length - 1), '0') + "1";
            // A text of bufsize - 1 characters fits; a number that goes on beyond it overflows
            // the buffer as a text does, rather than becoming two values.
            const std::string expected = length < bufsize
                                             ? "d 1x1[1]"
                                             : overflowReport(bufsize, "floating point number", "");
            for (Source source : support::BothSources) {
                EXPECT_EQ(readFrom(source, 1, digits + "\n",
                                   {"%f", "bufsize", static_cast<double>(bufsize)}),
                          expected)
                    << "bufsize " << bufsize << ", length " << length << ", "
                    << support::sourceName(source);
            }
        }
    }
}

// A file's line terminator is chosen from its first piece holding a CR or LF; a piece is at
// most 4095 bytes, so a CR LF pair whose CR ends the first piece is taken for a lone CR. A
// text is searched whole.
// A file's terminator search reads pieces of 4095 bytes; a CR LF pair split by a piece's end
// (a first line of 4094 or 8189 bytes) is still the pair.
TEST(Boundaries, LineTerminatorChoiceAtThePieceEdge) {
    std::vector<int> lengths;
    for (int edge : {4094, 8189}) {
        for (int before = edge - 6; before <= edge + 6; ++before) {
            lengths.push_back(before);
        }
    }
    for (const char* terminator : {"\r\n", "\r", "\n"}) {
        for (int before : lengths) {
            const std::string bytes =
                std::string(static_cast<std::size_t>(before), 'x') + terminator + "y" + terminator;
            support::onBothSources([&](Source source) {
                support::openSource(source, bytes);
                EXPECT_EQ(std::string(pelmora::state.lineEnd), terminator)
                    << before << " bytes before the terminator";
                EXPECT_EQ(support::restOfInput(), bytes) << "the choice moved the source";
            });
        }
    }
}

// The positions swept: the first few, and those around the 4 KiB and 64 KiB boundaries.
std::vector<int> sweptPositions() {
    std::vector<int> positions;
    for (int p = 0; p < 12; ++p) {
        positions.push_back(p);
    }
    for (int boundary : {4095, 4096, 65536}) {
        for (int p = boundary - 5; p <= boundary + 5; ++p) {
            positions.push_back(p);
        }
    }
    return positions;
}

// A construct whose special characters start at `offset`, placed after leading blanks so that
// its first special character lands on each swept position; the result never depends on the
// blanks, which the record loop skips.
struct SpecialCase {
    const char* name;
    std::string construct;
    int offset;
    std::vector<Input> rest;
    int nargout;
    std::string expected;
};

TEST(Boundaries, SpecialCharactersAtEveryPositionNearABoundary) {
    const std::vector<SpecialCase> cases = {
        {"LF", "a\nb\n", 1, {"%s"}, 1, "s 2x1['a' 'b']"},
        {"CR LF", "a\r\nb\r\n", 1, {"%s", "endofline", "\\r\\n"}, 1, "s 2x1['a' 'b']"},
        {"CR", "a\rb\r", 1, {"%s"}, 1, "s 2x1['a' 'b']"},
        {"LF as the delimiter",
         "1,2\n3,4\n",
         1,
         {"%f%f", "delimiter", ","},
         2,
         "d 2x1[1 3] | d 2x1[2 4]"},
        {"opening quote", "\"a b\" c\n", 0, {"%q%s"}, 2, "s 1x1['a b'] | s 1x1['c']"},
        {"quote inside a field", "q\"a b\" c\n", 1, {"%q%s"}, 2, "s 1x1['q\"a b'] | s 1x1['c']"},
        {"shell comment", "#c\na\n", 0, {"%s", "commentstyle", "shell"}, 1, "s 1x1['a']"},
        {"block comment", "/*c*/a\n", 0, {"%s", "commentstyle", "c"}, 1, "s 1x1['a']"},
        {"line comment after a field",
         "a//c\nb\n",
         1,
         {"%s", "commentstyle", "c++"},
         1,
         "s 2x1['a//c' 'b']"},
    };
    for (const SpecialCase& row : cases) {
        for (int position : sweptPositions()) {
            const int blanks = position - row.offset;
            if (blanks < 0) {
                continue;
            }
            const std::string bytes =
                std::string(static_cast<std::size_t>(blanks), ' ') + row.construct;
            for (Source source : support::BothSources) {
                EXPECT_EQ(readFrom(source, row.nargout, bytes, row.rest), row.expected)
                    << row.name << " at " << position << ", " << support::sourceName(source);
            }
        }
    }
}

// ---------------------------------------------------------------- run loops with pushback

// What readRun gives, compared with a loop of nextChar calls, its documented equivalent.
struct RunOutcome {
    std::string stored;
    int ended = 0;
    std::int64_t taken = 0;
    std::string rest;

    bool operator==(const RunOutcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const RunOutcome& outcome) {
    return out << "{stored '" << outcome.stored << "', ended " << outcome.ended << ", taken "
               << outcome.taken << ", rest '" << outcome.rest << "'}";
}

// Reads `back` characters and steps back over them, so that a file source holds them pushed
// back and the run starts on the pushback stack.
void readAndStepBack(int back) {
    int read[pelmora::PushbackDepth] = {};
    for (int i = 0; i < back; ++i) {
        read[i] = pelmora::nextChar();
    }
    for (int i = back - 1; i >= 0; --i) {
        pelmora::unreadChar(read[i]);
    }
}

RunOutcome loopOfNextChar(unsigned char bits, bool inside, int limit) {
    RunOutcome outcome;
    int c = pelmora::nextChar();
    while (static_cast<int>(outcome.stored.size()) < limit &&
           (c >= 0 && pelmora::hasClass(c, bits) == inside)) {
        outcome.stored.push_back(static_cast<char>(c));
        c = pelmora::nextChar();
    }
    outcome.ended = c;
    outcome.taken = pelmora::charactersTaken();
    outcome.rest = support::restOfInput();
    return outcome;
}

RunOutcome readRunOutcome(unsigned char bits, bool inside, int limit) {
    RunOutcome outcome;
    std::string out(static_cast<std::size_t>(limit), '\0');
    int stored = 0;
    outcome.ended = pelmora::readRun(bits, inside, out.data(), limit, stored);
    outcome.stored = out.substr(0, static_cast<std::size_t>(stored));
    outcome.taken = pelmora::charactersTaken();
    outcome.rest = support::restOfInput();
    return outcome;
}

TEST(Boundaries, RunLoopsStartingOnPushedBackCharacters) {
    struct Run {
        const char* name;
        std::string bytes;
        unsigned char bits;
        bool inside;
    };
    const std::vector<Run> runs = {
        {"digits", "1234 x", pelmora::ClassDigit, true},
        {"digits to the end", "12", pelmora::ClassDigit, true},
        {"no digit first", "a12", pelmora::ClassDigit, true},
        {"up to a delimiter", "ab,cd", pelmora::ClassDelimiter, false},
        {"empty", "", pelmora::ClassDigit, true},
    };
    const support::SourceSettings comma{.delimiters = ","};
    for (const Run& run : runs) {
        for (int back = 0; back <= pelmora::PushbackDepth; ++back) {
            for (int limit : {0, 1, 2, 3, 8}) {
                support::onBothSources([&](Source source) {
                    SCOPED_TRACE(std::string(run.name) + ", " + std::to_string(back) +
                                 " pushed back, limit " + std::to_string(limit));
                    support::openSource(source, run.bytes, comma);
                    readAndStepBack(back);
                    const RunOutcome expected = loopOfNextChar(run.bits, run.inside, limit);
                    support::openSource(source, run.bytes, comma);
                    readAndStepBack(back);
                    EXPECT_EQ(readRunOutcome(run.bits, run.inside, limit), expected);
                });
            }
        }
    }
}

TEST(Boundaries, SkipRunStartingOnPushedBackCharacters) {
    bool digits[256] = {};
    for (int c = '0'; c <= '9'; ++c) {
        digits[c] = true;
    }
    for (const std::string bytes : {"123 x", "12", "x1", ""}) {
        for (int back = 0; back <= pelmora::PushbackDepth; ++back) {
            support::onBothSources([&](Source source) {
                SCOPED_TRACE("'" + bytes + "', " + std::to_string(back) + " pushed back");
                support::openSource(source, bytes);
                readAndStepBack(back);
                std::size_t skipped = 0;
                while (skipped < bytes.size() &&
                       digits[static_cast<unsigned char>(bytes[skipped])]) {
                    ++skipped;
                }
                const int expectedEnd =
                    skipped < bytes.size() ? static_cast<unsigned char>(bytes[skipped]) : -1;
                EXPECT_EQ(pelmora::skipRun(digits), expectedEnd);
                EXPECT_EQ(pelmora::charactersTaken(), static_cast<std::int64_t>(skipped) + 1);
                if (expectedEnd >= 0) {
                    EXPECT_EQ(support::restOfInput(), bytes.substr(skipped + 1));
                }
            });
        }
    }
}

}  // namespace
