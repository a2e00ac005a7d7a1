// The option readers and the delimiter adjustments, run over prepared inputs inside a call so
// that the resulting ReaderState can be looked at before the call releases its texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "pelmora/pelmora.h"
#include "tests/support/call_support.h"
#include "tests/support/source.h"

namespace {

using pelmora::state;
using support::Arg;
using veskar::Message;

// The option fields of the ReaderState, with the texts copied out.
struct OptionFields {
    std::string lineEnd;
    int lineEndLength = 0;
    std::string whitespace;
    bool whitespaceIsDefault = false;
    std::string delimiters;
    bool delimitersIsEmptyText = false;
    bool delimiterIsLineEnd = false;
    std::string expChars;
    bool expCharsIsDefault = false;
    double emptyValue = 0.0;
    int headerLines = 0;
    int headerColumns = 0;
    int commentStyle = 0;
    bool returnOnError = false;
    int bufsize = 0;

    bool operator==(const OptionFields& other) const {
        const bool sameEmptyValue =
            std::isnan(emptyValue) ? std::isnan(other.emptyValue) : emptyValue == other.emptyValue;
        return lineEnd == other.lineEnd && lineEndLength == other.lineEndLength &&
               whitespace == other.whitespace && whitespaceIsDefault == other.whitespaceIsDefault &&
               delimiters == other.delimiters &&
               delimitersIsEmptyText == other.delimitersIsEmptyText &&
               delimiterIsLineEnd == other.delimiterIsLineEnd && expChars == other.expChars &&
               expCharsIsDefault == other.expCharsIsDefault && sameEmptyValue &&
               headerLines == other.headerLines && headerColumns == other.headerColumns &&
               commentStyle == other.commentStyle && returnOnError == other.returnOnError &&
               bufsize == other.bufsize;
    }
};

std::string shown(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c >= 32 && c < 127) {
            out.push_back(static_cast<char>(c));
        } else {
            out += "\\x" + std::to_string(c);
        }
    }
    return "'" + out + "'";
}

void PrintTo(const OptionFields& f, std::ostream* out) {
    *out << "{lineEnd " << shown(f.lineEnd) << "/" << f.lineEndLength << ", whitespace "
         << shown(f.whitespace) << (f.whitespaceIsDefault ? " (default)" : "") << ", delimiters "
         << shown(f.delimiters) << (f.delimitersIsEmptyText ? " (emptyText)" : "")
         << (f.delimiterIsLineEnd ? " (line end)" : "") << ", expChars " << shown(f.expChars)
         << (f.expCharsIsDefault ? " (default)" : "") << ", emptyValue " << f.emptyValue
         << ", headerLines " << f.headerLines << ", headerColumns " << f.headerColumns
         << ", commentStyle " << f.commentStyle << ", returnOnError " << f.returnOnError
         << ", bufsize " << f.bufsize << "}";
}

std::string textOrEmpty(const char* text) {
    return text == nullptr ? std::string() : text;
}

OptionFields currentFields() {
    OptionFields f;
    f.lineEnd = textOrEmpty(state.lineEnd);
    f.lineEndLength = state.lineEndLength;
    f.whitespace = textOrEmpty(state.whitespace);
    f.whitespaceIsDefault = state.whitespaceIsDefault;
    f.delimiters = textOrEmpty(state.delimiters);
    f.delimitersIsEmptyText = state.delimiters == state.emptyText;
    f.delimiterIsLineEnd = state.delimiterIsLineEnd;
    f.expChars = textOrEmpty(state.expChars);
    f.expCharsIsDefault = state.expChars == state.defaultExpChars;
    f.emptyValue = state.emptyValue;
    f.headerLines = state.headerLines;
    f.headerColumns = state.headerColumns;
    f.commentStyle = state.commentStyle;
    f.returnOnError = state.returnOnError;
    f.bufsize = state.bufsize;
    return f;
}

// What a call without options leaves for a source whose lines end in LF.
OptionFields defaults() {
    OptionFields f;
    f.lineEnd = "\n";
    f.lineEndLength = 1;
    f.whitespace = " \t\b";
    f.whitespaceIsDefault = true;
    f.delimitersIsEmptyText = true;
    f.expChars = "eEdD";
    f.expCharsIsDefault = true;
    f.bufsize = 4095;
    return f;
}

void useText(const std::string& text) {
    support::openBareSource(support::Source::Text, text);
}

struct OptionsRun {
    veskar::CallResult result;
    OptionFields fields;  // as the readers left them; only complete when no error was raised
};

// Runs the option reading of a call over the pairs, with the text as the source.
OptionsRun readPairs(std::vector<Arg> pairs, const std::string& text) {
    OptionsRun run;
    run.result = veskar::runAsCall([&] {
        useText(text);
        std::vector<const kvArray*> inputs;
        for (const Arg& arg : pairs) {
            inputs.push_back(arg.array.get());
        }
        pelmora::readOptions(0, static_cast<int>(inputs.size()), inputs.data());
        run.fields = currentFields();
    });
    return run;
}

template <typename... Values>
std::vector<Arg> args(Values&&... values) {
    std::vector<Arg> list;
    (list.emplace_back(std::forward<Values>(values)), ...);
    return list;
}

const Message bufferTooSmall{pelmora::BufferTooSmall.id, pelmora::BufferTooSmall.text};
const Message sharedCharacters{pelmora::CharacterInWhitespaceAndDelimiter.id,
                               pelmora::CharacterInWhitespaceAndDelimiter.text};

struct AcceptedCase {
    const char* name;
    std::function<std::vector<Arg>()> pairs;
    std::string text;
    std::function<void(OptionFields&)> change;  // from defaults()
    std::vector<Message> warnings;
};

TEST(OptionReaders, AcceptedValuesSetTheirFields) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<AcceptedCase> cases = {
        {"no option named",
         [] { return args("emptyvalue", 1); },
         "1\n",
         [](OptionFields& f) { f.emptyValue = 1; },
         {}},
        {"headerc prefix",
         [] { return args("headerc", 2); },
         "1\n",
         [](OptionFields& f) { f.headerColumns = 2; },
         {}},
        {"headercolumns with a tail",
         [] { return args("headercolumnsXYZ", 2); },
         "1\n",
         [](OptionFields& f) { f.headerColumns = 2; },
         {}},
        {"headerlines with a tail",
         [] { return args("headerlinesX", 1); },
         "1\n",
         [](OptionFields& f) { f.headerLines = 1; },
         {}},
        {"headerlines 0", [] { return args("headerlines", 0); }, "1\n", [](OptionFields&) {}, {}},
        {"bufsize 50 grows to 100",
         [] { return args("bufsize", 50); },
         "1\n",
         [](OptionFields& f) { f.bufsize = 100; },
         {bufferTooSmall}},
        {"bufsize -5 grows to 100",
         [] { return args("bufsize", -5); },
         "1\n",
         [](OptionFields& f) { f.bufsize = 100; },
         {bufferTooSmall}},
        {"bufsize 100",
         [] { return args("bufsize", 100); },
         "1\n",
         [](OptionFields& f) { f.bufsize = 100; },
         {}},
        {"second bufsize ignored",
         [] { return args("bufsize", 200, "bufsize", 300); },
         "1\n",
         [](OptionFields& f) { f.bufsize = 200; },
         {}},
        {"second bufsize never read",
         [] { return args("bufsize", 200, "bufsizes", "x"); },
         "1\n",
         [](OptionFields& f) { f.bufsize = 200; },
         {}},
        {"small bufsize warns once",
         [] { return args("bufsize", 50, "bufsize", 20); },
         "1\n",
         [](OptionFields& f) { f.bufsize = 100; },
         {bufferTooSmall}},
        {"commentstyle c++",
         [] { return args("commentstyle", "c++"); },
         "1\n",
         [](OptionFields& f) { f.commentStyle = 3; },
         {}},
        {"commentstyle with a tail",
         [] { return args("commentstyleX", "shell"); },
         "1\n",
         [](OptionFields& f) { f.commentStyle = 4; },
         {}},
        {"commentstyle none",
         [] { return args("commentstyle", "none"); },
         "1\n",
         [](OptionFields&) {},
         {}},
        {"returnonerror 1",
         [] { return args("returnonerror", 1); },
         "1\n",
         [](OptionFields& f) { f.returnOnError = true; },
         {}},
        {"endofline CR LF",
         [] { return args("endofline", "\\r\\n"); },
         "1\n",
         [](OptionFields& f) {
             f.lineEnd = "\r\n";
             f.lineEndLength = 2;
         },
         {}},
        {"endofline any character",
         [] { return args("endofline", ";"); },
         "1\r\n",
         [](OptionFields& f) { f.lineEnd = ";"; },
         {}},
        {"line end found in the text",
         [] { return args("emptyvalue", 0); },
         "1\n2\r\n",
         [](OptionFields& f) {
             f.lineEnd = "\r\n";
             f.lineEndLength = 2;
         },
         {}},
        {"emptyvalue NaN",
         [nan] { return args("emptyvalue", nan); },
         "1\n",
         [nan](OptionFields& f) { f.emptyValue = nan; },
         {}},
        {"emptyvalue -Inf",
         [inf] { return args("emptyvalue", -inf); },
         "1\n",
         [inf](OptionFields& f) { f.emptyValue = -inf; },
         {}},
        {"empty whitespace",
         [] { return args("whitespace", ""); },
         "1\n",
         [](OptionFields& f) {
             f.whitespace = "";
             f.whitespaceIsDefault = false;
         },
         {}},
        {"empty expchars",
         [] { return args("expchars", ""); },
         "1\n",
         [](OptionFields& f) {
             f.expChars = "";
             f.expCharsIsDefault = false;
         },
         {}},
        {"expchars escaped",
         [] { return args("expchars", "x\\\\"); },
         "1\n",
         [](OptionFields& f) {
             f.expChars = "x\\";
             f.expCharsIsDefault = false;
         },
         {}},
        {"empty delimiter is owned",
         [] { return args("delimiter", ""); },
         "1\n",
         [](OptionFields& f) { f.delimitersIsEmptyText = false; },
         {}},
        {"shared characters leave the whitespace",
         [] { return args("whitespace", " ,;", "delimiter", ",;"); },
         "1\n",
         [](OptionFields& f) {
             f.whitespace = " ";
             f.whitespaceIsDefault = false;
             f.delimiters = ",;";
             f.delimitersIsEmptyText = false;
         },
         {sharedCharacters}},
        {"no shared characters",
         [] { return args("delimiter", ",", "whitespace", "\\t"); },
         "1\n",
         [](OptionFields& f) {
             f.whitespace = "\t";
             f.whitespaceIsDefault = false;
             f.delimiters = ",";
             f.delimitersIsEmptyText = false;
         },
         {}},
        {"default whitespace keeps a TAB delimiter",
         [] { return args("delimiter", "\\t"); },
         "1\n",
         [](OptionFields& f) {
             f.delimiters = "\t";
             f.delimitersIsEmptyText = false;
         },
         {}},
        {"line feed delimiter follows CR LF",
         [] { return args("delimiter", "\\n"); },
         "1\r\n2\r\n",
         [](OptionFields& f) {
             f.lineEnd = "\r\n";
             f.lineEndLength = 2;
             f.delimiters = "\r\n";
             f.delimitersIsEmptyText = false;
             f.delimiterIsLineEnd = true;
         },
         {}},
        {"line feed delimiter follows CR",
         [] { return args("delimiter", "\\n"); },
         "1\r2\r",
         [](OptionFields& f) {
             f.lineEnd = "\r";
             f.delimiters = "\r";
             f.delimitersIsEmptyText = false;
             f.delimiterIsLineEnd = true;
         },
         {}},
        {"line feed delimiter with LF",
         [] { return args("delimiter", "\\n"); },
         "1\n2\n",
         [](OptionFields& f) {
             f.delimiters = "\n";
             f.delimitersIsEmptyText = false;
             f.delimiterIsLineEnd = true;
         },
         {}},
        {"line feed delimiter with another line end",
         [] { return args("delimiter", "\\n", "endofline", ";"); },
         "1\r\n",
         [](OptionFields& f) {
             f.lineEnd = ";";
             f.delimiters = "\n";
             f.delimitersIsEmptyText = false;
             f.delimiterIsLineEnd = true;
         },
         {}},
        {"line feed delimiter against given whitespace",
         [] { return args("delimiter", "\\n", "whitespace", " \\n"); },
         "1\r\n",
         [](OptionFields& f) {
             f.lineEnd = "\r\n";
             f.lineEndLength = 2;
             f.whitespace = " ";
             f.whitespaceIsDefault = false;
             f.delimiters = "\r\n";
             f.delimitersIsEmptyText = false;
             f.delimiterIsLineEnd = true;
         },
         {sharedCharacters}},
        {"CR LF delimiter empties the line end",
         [] { return args("delimiter", "\\r\\n"); },
         "1\r\n",
         [](OptionFields& f) {
             f.lineEnd = "";
             f.lineEndLength = 2;
             f.delimiters = "\r\n";
             f.delimitersIsEmptyText = false;
         },
         {}},
        {"delimiter removed from a given line end",
         [] { return args("endofline", ",", "delimiter", ","); },
         "1\n",
         [](OptionFields& f) {
             f.lineEnd = "";
             f.delimiters = ",";
             f.delimitersIsEmptyText = false;
         },
         {}},
    };
    for (const AcceptedCase& c : cases) {
        SCOPED_TRACE(c.name);
        OptionsRun run = readPairs(c.pairs(), c.text);
        support::expectSuccess(run.result, c.warnings);
        OptionFields expected = defaults();
        c.change(expected);
        EXPECT_EQ(run.fields, expected);
    }
}

TEST(OptionReaders, DefaultsMatchReadersWithoutPairs) {
    OptionFields applied;
    const veskar::CallResult result = veskar::runAsCall([&] {
        useText("1\n");
        pelmora::applyDefaultOptions();
        applied = currentFields();
    });
    support::expectSuccess(result);
    EXPECT_EQ(applied, defaults());
}

struct RejectedCase {
    const char* name;
    std::function<std::vector<Arg>()> pairs;
    const char* id;
    std::string text;
};

TEST(OptionReaders, RejectedValuesRaiseTheirErrors) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const char* notInteger = pelmora::NotScalarInteger.id;
    const char* notString = pelmora::NotAString.id;
    const char* badEscape = pelmora::BadEscape.id;
    const std::string longName(300, 'q');
    const std::vector<RejectedCase> cases = {
        {"delimiters is no option", [] { return args("delimiters", ","); },
         pelmora::UnknownOption.id, "Unknown option 'delimiters'."},
        {"expchar is no option", [] { return args("expchar", "e"); }, pelmora::UnknownOption.id,
         "Unknown option 'expchar'."},
        {"names are case sensitive", [] { return args("BUFSIZE", 200); }, pelmora::UnknownOption.id,
         "Unknown option 'BUFSIZE'."},
        {"second headerlines", [] { return args("headerlines", 1, "headerlines", 2); },
         pelmora::UnknownOption.id, "Unknown option 'headerlines'."},
        {"percent shown unchanged", [] { return args("a%sb%d", 1); }, pelmora::UnknownOption.id,
         "Unknown option 'a%sb%d'."},
        {"long unknown name", [&] { return args(longName, 1); }, pelmora::UnknownOption.id,
         "Unknown option '" + longName + "'."},
        {"numeric parameter", [] { return args(5, 1); }, notString, "Option must be a string."},
        {"pairs incomplete", [] { return args("bufsize", 200, "headerlines"); },
         pelmora::ParameterWithoutValue.id, pelmora::ParameterWithoutValue.text},
        {"headerlines fraction", [] { return args("headerlines", 1.5); }, notInteger,
         "Header lines must be a scalar integer."},
        {"headerlines negative", [] { return args("headerlines", -1); },
         pelmora::InvalidHeaderLines.id, pelmora::InvalidHeaderLines.text},
        {"headercolumns text", [] { return args("headercolumns", "2"); }, notInteger,
         "Header columns must be a scalar integer."},
        {"headercolumns negative", [] { return args("headerc", -3); },
         pelmora::InvalidHeaderColumns.id, pelmora::InvalidHeaderColumns.text},
        {"returnonerror 2", [] { return args("returnonerror", 2); },
         pelmora::ReturnOnErrorNotLogical.id, pelmora::ReturnOnErrorNotLogical.text},
        {"returnonerror -1", [] { return args("returnonerror", -1); },
         pelmora::ReturnOnErrorNotLogical.id, pelmora::ReturnOnErrorNotLogical.text},
        {"returnonerror logical", [] { return args("returnonerror", veskar::makeLogical(true)); },
         notInteger, "Return On Error must be a scalar integer."},
        {"commentstyle upper case", [] { return args("commentstyle", "NONE"); },
         pelmora::InvalidCommentStyle.id, pelmora::InvalidCommentStyle.text},
        {"commentstyle trailing space", [] { return args("commentstyle", "shell "); },
         pelmora::InvalidCommentStyle.id, pelmora::InvalidCommentStyle.text},
        {"commentstyle number", [] { return args("commentstyle", 1); }, notString,
         "Comment style must be a string."},
        {"endofline empty", [] { return args("endofline", ""); }, pelmora::InvalidEndOfLine.id,
         pelmora::InvalidEndOfLine.text},
        {"endofline LF CR", [] { return args("endofline", "\\n\\r"); },
         pelmora::InvalidEndOfLine.id, pelmora::InvalidEndOfLine.text},
        {"endofline three characters", [] { return args("endofline", "\\r\\n;"); },
         pelmora::InvalidEndOfLine.id, pelmora::InvalidEndOfLine.text},
        {"endofline number", [] { return args("endofline", 10); }, notString,
         "End of line character must be a string."},
        {"endofline bad escape", [] { return args("endofline", "\\N"); }, badEscape,
         "End of line character has bad \\ constant."},
        {"delimiter number", [] { return args("delimiter", 44); }, notString,
         "Delimiter must be a string."},
        {"delimiter bad escape", [] { return args("delimiter", ",\\"); }, badEscape,
         "Delimiter has bad \\ constant."},
        {"expchars number", [] { return args("expchars", 1); }, notString,
         "Exponential characters must be a string."},
        {"whitespace bad escape", [] { return args("whitespace", "\\x"); }, badEscape,
         "Whitespace characters has bad \\ constant."},
        {"emptyvalue text", [] { return args("emptyvalue", "x"); }, pelmora::NotScalarDouble.id,
         "Empty Value must be a scalar double."},
        {"emptyvalue complex", [] { return args("emptyvalue", veskar::makeComplex(1, 2)); },
         pelmora::NotScalarDouble.id, "Empty Value must be a scalar double."},
        {"bufsize NaN", [nan] { return args("bufsize", nan); }, notInteger,
         "Buffer size must be a scalar integer."},
        {"bufsize beyond int", [] { return args("bufsize", 1e10); }, notInteger,
         "Buffer size must be a scalar integer."},
        // The readers run in a fixed order, whatever the order of the pairs.
        {"end of line before header lines", [] { return args("headerlines", -1, "endofline", ""); },
         pelmora::InvalidEndOfLine.id, pelmora::InvalidEndOfLine.text},
        {"header lines before unknown options", [] { return args("foo", 1, "headerlines", -1); },
         pelmora::InvalidHeaderLines.id, pelmora::InvalidHeaderLines.text},
        {"first unknown reported", [] { return args("delimiter", ",", "foo", 1, "bar", 2); },
         pelmora::UnknownOption.id, "Unknown option 'foo'."},
    };
    for (const RejectedCase& c : cases) {
        SCOPED_TRACE(c.name);
        support::expectError(readPairs(c.pairs(), "1\n").result, c.id, c.text);
    }
}

TEST(OptionReaders, SecondPairIsReportedAfterTheFirstIsStored) {
    const OptionsRun run = readPairs(args("headerlines", 1, "headerlines", 2), "1\n");
    support::expectError(run.result, pelmora::UnknownOption.id, "Unknown option 'headerlines'.");
    EXPECT_EQ(state.headerLines, 1);
}

TEST(OptionReaders, ReadersReturnTheirValues) {
    struct Case {
        const char* name;
        std::function<std::vector<Arg>()> pairs;
        int commentStyle;
        int returnOnError;
    };
    const std::vector<Case> cases = {
        {"absent", [] { return args("bufsize", 200); }, 0, 0},
        {"veskar and 1", [] { return args("returnonerror", 1, "commentstyle", "veskar"); }, 1, 1},
        {"c and 0", [] { return args("commentstyle", "c", "returnonerror", 0); }, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int style = -1;
        int flag = -1;
        std::vector<Arg> pairs = c.pairs();
        const veskar::CallResult result = veskar::runAsCall([&] {
            useText("1\n");
            std::vector<const kvArray*> inputs;
            for (const Arg& arg : pairs) {
                inputs.push_back(arg.array.get());
            }
            const int n = static_cast<int>(inputs.size());
            state.optionUsed = static_cast<int*>(kvCalloc(inputs.size(), sizeof(int)));
            style = pelmora::readCommentStyleOption(0, n, inputs.data());
            flag = pelmora::readReturnOnErrorOption(0, n, inputs.data());
        });
        support::expectSuccess(result);
        EXPECT_EQ(style, c.commentStyle);
        EXPECT_EQ(flag, c.returnOnError);
    }
}

TEST(RemoveDelimiterChars, RemovesEveryOccurrence) {
    struct Case {
        const char* name;
        const char* delimiters;
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"all of one", ",", ",a,,b,", "ab"},        {"several delimiters", ",;", ";a,b;", "ab"},
        {"high bytes", "\xe9", "a\xe9\xe9z", "az"}, {"no delimiter", "", "a,b", "a,b"},
        {"nothing shared", ",", " \t", " \t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string result;
        support::expectSuccess(veskar::runAsCall([&] {
            pelmora::resetReaderState();
            std::string delimiters = c.delimiters;
            std::string text = c.text;
            state.delimiters = delimiters.data();
            pelmora::removeDelimiterChars(text.data());
            result = text.c_str();
            pelmora::removeDelimiterChars(nullptr);
            state.delimiters = nullptr;
        }));
        EXPECT_EQ(result, c.expected);
    }
}

}  // namespace
