// The scanners between fields: comments, the separator classification, separator and delimiter
// skips and the literal look-ahead, each checked by what the stream gives afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "pelmora/pelmora.h"
#include "tests/support/call_support.h"
#include "tests/support/source.h"

namespace {

using pelmora::EndOfInput;
using pelmora::FieldSpec;
using pelmora::state;

// The sources every stream case runs on: a text, a file, and a file whose first character was
// read and pushed back, so that the pushback stack is in play.
enum class Source { Text, File, FilePushedBack };
const Source allSources[] = {Source::Text, Source::File, Source::FilePushedBack};

const char* sourceName(Source source) {
    switch (source) {
        case Source::Text:
            return "text source";
        case Source::File:
            return "file source";
        default:
            return "file source with pushback";
    }
}

// The settings of a case; null texts keep what the default options chose.
using Layout = support::SourceSettings;

void openSource(Source source, std::string_view bytes, const Layout& layout) {
    support::openSource(source == Source::Text ? support::Source::Text : support::Source::File,
                        bytes, layout);
    if (source == Source::FilePushedBack) {
        pelmora::unreadChar(pelmora::nextChar());
    }
}

// Everything the stream still gives, and a check that end of input then reads again.
std::string restOfInput() {
    std::string rest = support::restOfInput();
    EXPECT_EQ(pelmora::nextChar(), EndOfInput);
    return rest;
}

// ---------------------------------------------------------------- comments

TEST(SkipComments, ConsumesTheCommentsThatBeginHere) {
    struct Case {
        const char* name;
        int style;
        std::string text;
        std::string rest;
    };
    const std::vector<Case> cases = {
        // A line comment leaves its terminator: the line ends as it would without the comment.
        {"shell comment stops at its line end", 4, "# a\n# b\n1\n", "\n# b\n1\n"},
        {"shell with CR LF leaves the pair", 4, "# a\r\n1\r\n", "\r\n1\r\n"},
        {"shell comment without terminator", 4, "# end", ""},
        {"shell comment not at the position", 4, "1 # c\n", "1 # c\n"},
        {"shell leaves other comment starts", 4, "%a\n", "%a\n"},
        {"veskar comment leaves its terminator", 1, "% c\n2 3\n", "\n2 3\n"},
        {"veskar percent pair", 1, "%%\n%x", "\n%x"},
        {"c comment", 2, "/* x */1", "1"},
        {"c comments back to back", 2, "/* y *//* z */ 2", " 2"},
        {"c empty comment", 2, "/**/5", "5"},
        {"c runs of stars", 2, "/*** x ***/8", "8"},
        {"c comment over two lines", 2, "/* a\nb */ 9", " 9"},
        {"c opener star does not close", 2, "/*/ 5 */6", "6"},
        {"c comments do not nest", 2, "/* a /* b */ c */ 7", " c */ 7"},
        {"c unterminated comment", 2, "/* x", ""},
        {"c unterminated after a star", 2, "/* x *", ""},
        {"c lone slash", 2, "/x", "/x"},
        {"c slash at the end", 2, "/", "/"},
        {"c slash slash is no comment", 2, "//x", "//x"},
        {"c++ line comment", 3, "// a\n1", "\n1"},
        {"c++ comment right after a comment", 3, "// a// b\nx", "\nx"},
        {"c++ lone slash", 3, "/2\n", "/2\n"},
        {"c++ slash star is no comment", 3, "/*x*/", "/*x*/"},
        {"none", 0, "# a\n1", "# a\n1"},
        {"unknown style is none", 5, "# a\n1", "# a\n1"},
        {"end of input", 2, "", ""},
    };
    for (const Case& row : cases) {
        for (Source source : allSources) {
            SCOPED_TRACE(std::string(row.name) + ", " + sourceName(source));
            support::expectSuccess(veskar::runAsCall([&] {
                openSource(source, row.text, {.commentStyle = row.style});
                pelmora::skipComments();
                EXPECT_EQ(restOfInput(), row.rest);
                pelmora::closeInput();
            }));
        }
    }
}

// ---------------------------------------------------------------- separator classification

struct ClassCase {
    const char* name;
    Layout layout;
    pelmora::FieldType elementType;  // BadField stands for no element
    bool lineEndMode;
    std::string separators;  // every separator byte, ascending
};

std::string separatorsOf(const ClassCase& row) {
    FieldSpec element;
    element.type = row.elementType;
    const FieldSpec* given = row.elementType == pelmora::BadField ? nullptr : &element;
    std::string found;
    for (int c = 0; c < 256; ++c) {
        if (pelmora::isSeparator(c, given, row.lineEndMode)) {
            found.push_back(static_cast<char>(c));
        }
    }
    return found;
}

TEST(IsSeparator, ClassifiesEveryByte) {
    using namespace pelmora;
    const std::vector<ClassCase> cases = {
        {"default whitespace", {}, BadField, false, "\b\t "},
        {"default whitespace, tab delimiter", {.delimiters = "\t"}, Integer, false, "\b "},
        {"default whitespace, space delimiter", {.delimiters = " "}, Integer, false, "\b\t "},
        {"default whitespace, backspace among delimiters",
         {.delimiters = ",\b"},
         String,
         false,
         "\t "},
        {"default whitespace, string element", {}, String, false, "\b\t "},
        {"whitespace tab, delimiter space first",
         {.whitespace = "\t", .delimiters = " ,"},
         Integer,
         false,
         "\t"},
        {"whitespace tab, delimiter space second",
         {.whitespace = "\t", .delimiters = ", "},
         Integer,
         false,
         "\t "},
        {"whitespace tab, string element", {.whitespace = "\t"}, String, false, "\t "},
        {"whitespace of other bytes", {.whitespace = ";:\xff"}, CharSet, false, " :;\xff"},
        {"empty whitespace, no element",
         {.whitespace = "", .delimiters = ","},
         BadField,
         false,
         " "},
        {"empty whitespace, integer", {.whitespace = "", .delimiters = ","}, Integer, false, " "},
        {"empty whitespace, characters", {.whitespace = ""}, Characters, false, " "},
        {"empty whitespace, literal", {.whitespace = ""}, LiteralText, false, " "},
        {"empty whitespace, string", {.whitespace = "", .delimiters = ","}, String, false, ""},
        {"empty whitespace, quoted string", {.whitespace = ""}, QuotedString, false, ""},
        {"empty whitespace, set", {.whitespace = ""}, CharSet, false, ""},
        {"empty whitespace, excluded set", {.whitespace = ""}, ExcludedCharSet, false, ""},
        {"empty whitespace, space delimiter",
         {.whitespace = "", .delimiters = " "},
         Integer,
         false,
         ""},
        {"line ends outside line-end mode", {.lineEnd = "\r\n"}, Integer, false, "\b\t "},
        {"line-end mode, LF", {.lineEnd = "\n"}, Integer, true, "\b\t\n "},
        {"line-end mode, CR LF", {.lineEnd = "\r\n"}, Integer, true, "\b\t\n\r "},
        {"line-end mode, empty terminator", {.lineEnd = ""}, Integer, true, "\b\t "},
        {"line-end mode overrides a delimiter",
         {.delimiters = "\t", .lineEnd = "\t"},
         Integer,
         true,
         "\b\t "},
        {"line-end mode, line ends are delimiters",
         {.whitespace = "\t", .delimiters = "\n", .lineEnd = "\n", .delimiterIsLineEnd = true},
         Integer,
         true,
         "\t "},
        {"line ends as whitespace, line ends are delimiters",
         {.whitespace = "\n", .delimiters = "\n", .lineEnd = "\n", .delimiterIsLineEnd = true},
         Integer,
         true,
         " "},
        {"line ends named as whitespace",
         {.whitespace = "\n", .lineEnd = "\n"},
         Integer,
         false,
         "\n "},
    };
    for (const ClassCase& row : cases) {
        SCOPED_TRACE(row.name);
        support::expectSuccess(veskar::runAsCall([&] {
            openSource(Source::Text, "", row.layout);
            EXPECT_EQ(separatorsOf(row), row.separators);
        }));
    }
}

// ---------------------------------------------------------------- skips and look-ahead

enum class Operation { SkipSeparators, SkipSeparatorsLineEndMode, SkipDelimiter, LiteralAhead };

struct StreamCase {
    const char* name;
    Layout layout;
    Operation operation;
    const char* format;  // the element list; null for none
    int element;         // index of the element given; -1 for none
    std::string text;
    std::string rest;
    bool ahead = false;  // the result of literalAhead
};

TEST(Scanners, LeaveTheStreamAtTheNextCharacter) {
    using enum Operation;
    const Layout comma{.delimiters = ","};
    const Layout lfDelimiter{.whitespace = "\t", .delimiters = "\n", .delimiterIsLineEnd = true};
    const Layout crlfDelimiter{
        .whitespace = "\t", .delimiters = "\r\n", .lineEnd = "\r\n", .delimiterIsLineEnd = true};
    const std::vector<StreamCase> cases = {
        {"separators up to a field", {}, SkipSeparators, nullptr, -1, "  \t\b x ", "x "},
        {"separators stop at a line end", {}, SkipSeparators, nullptr, -1, "  \n x", "\n x"},
        {"line-end mode takes blank lines",
         {},
         SkipSeparatorsLineEndMode,
         nullptr,
         -1,
         " \n\n  x\n",
         "x\n"},
        {"line-end mode keeps delimited line ends", lfDelimiter, SkipSeparatorsLineEndMode, nullptr,
         -1, " \n x", "\n x"},
        {"separators at end of input", {}, SkipSeparators, nullptr, -1, "   ", ""},
        {"separators and a shell comment up to its line end",
         {.commentStyle = 4},
         SkipSeparators,
         nullptr,
         -1,
         "  # c\n  # d\n x",
         "\n  # d\n x"},
        {"separators and shell comment lines at a record start",
         {.commentStyle = 4},
         SkipSeparatorsLineEndMode,
         nullptr,
         -1,
         "  # c\n  # d\n x",
         "x"},
        {"separators and c comments",
         {.commentStyle = 2},
         SkipSeparators,
         nullptr,
         -1,
         " /* a */ /* b */x",
         "x"},
        {"separators stop at a lone slash",
         {.commentStyle = 2},
         SkipSeparators,
         nullptr,
         -1,
         "  /x",
         "/x"},
        {"a delimiter is no separator", comma, SkipSeparators, nullptr, -1, " ,x", ",x"},
        {"string element keeps spaces in empty whitespace",
         {.whitespace = "", .delimiters = ","},
         SkipSeparators,
         "%s%s",
         0,
         "  x",
         "  x"},
        {"integer element skips spaces in empty whitespace",
         {.whitespace = "", .delimiters = ","},
         SkipSeparators,
         "%d%d",
         0,
         "  x",
         "x"},
        {"following literal stops the comment skip",
         {.commentStyle = 1},
         SkipSeparators,
         "%d%%",
         0,
         "  %5",
         "%5"},
        {"without literal the comment is skipped",
         {.commentStyle = 1},
         SkipSeparators,
         "%d%d",
         0,
         "  %5\n6",
         "\n6"},
        {"only the following element is protected",
         {.commentStyle = 1},
         SkipSeparators,
         "%%%d",
         0,
         "  %5\n6",
         "\n6"},
        {"literal protected on its whole text",
         {},
         SkipSeparatorsLineEndMode,
         "%d\nx",
         0,
         " \n\nx",
         "\nx"},
        {"one delimiter", comma, SkipDelimiter, nullptr, -1, ",,x", ",x"},
        {"no delimiter here", comma, SkipDelimiter, nullptr, -1, "x,", "x,"},
        {"space before a delimiter", comma, SkipDelimiter, nullptr, -1, " ,x", " ,x"},
        {"delimiter at end of input", comma, SkipDelimiter, nullptr, -1, "", ""},
        {"any delimiter character", {.delimiters = ",;"}, SkipDelimiter, nullptr, -1, ";,x", ",x"},
        {"line feed delimiter", lfDelimiter, SkipDelimiter, nullptr, -1, "\n\nx", "\nx"},
        {"CR LF delimiter takes the pair", crlfDelimiter, SkipDelimiter, nullptr, -1, "\r\nx", "x"},
        {"CR LF delimiter, lone CR", crlfDelimiter, SkipDelimiter, nullptr, -1, "\rx", "x"},
        {"CR LF delimiter, CR then a pair", crlfDelimiter, SkipDelimiter, nullptr, -1, "\r\r\nx",
         "\r\nx"},
        {"CR LF delimiter, CR at end of input", crlfDelimiter, SkipDelimiter, nullptr, -1, "\r",
         ""},
        {"CR LF delimiter, lone LF", crlfDelimiter, SkipDelimiter, nullptr, -1, "\n\nx", "\nx"},
        {"literal longer than the input", {}, LiteralAhead, "abc", 0, "ab", "ab", false},
        {"literal equal to the input", {}, LiteralAhead, "ab", 0, "ab", "ab", true},
        {"literal ahead of more input", {}, LiteralAhead, "ab", 0, "abc", "abc", true},
        {"literal differing late", {}, LiteralAhead, "abd", 0, "abc", "abc", false},
        {"literal differing first", {}, LiteralAhead, "b", 0, "ab", "ab", false},
        {"one-character literal", {}, LiteralAhead, "%%", 0, "%x", "%x", true},
        {"literal at end of input", {}, LiteralAhead, "a", 0, "", "", false},
        {"conversion is no literal", {}, LiteralAhead, "%d", 0, "1", "1", false},
        {"no element", {}, LiteralAhead, nullptr, -1, "a", "a", false},
    };
    for (const StreamCase& row : cases) {
        for (Source source : allSources) {
            SCOPED_TRACE(std::string(row.name) + ", " + sourceName(source));
            support::expectSuccess(veskar::runAsCall([&] {
                openSource(source, row.text, row.layout);
                FieldSpec* list =
                    row.format != nullptr ? pelmora::parseFormat(row.format) : nullptr;
                const FieldSpec* element = list;
                for (int i = 0; i < row.element && element != nullptr; ++i) {
                    element = element->next;
                }
                if (row.element < 0) {
                    element = nullptr;
                }
                switch (row.operation) {
                    case SkipSeparators:
                        pelmora::skipSeparators(false, element);
                        break;
                    case SkipSeparatorsLineEndMode:
                        pelmora::skipSeparators(true, element);
                        break;
                    case SkipDelimiter:
                        pelmora::skipDelimiter();
                        break;
                    case LiteralAhead:
                        EXPECT_EQ(pelmora::literalAhead(element), row.ahead);
                        break;
                }
                EXPECT_EQ(restOfInput(), row.rest);
                pelmora::freeFormat(list);
                pelmora::closeInput();
            }));
        }
    }
}

}  // namespace
