// Ordinary inputs and ordinary mistakes that were once read wrong without a word: each row says
// what the call used to give and asserts what it gives now, from a text and from a file alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/read_cases.h"

namespace {

using support::Input;
using support::readFile;
using support::readText;

// One call and its result. In rest the format comes first, then option names each followed by its
// value; an empty rest passes the source text alone. Only expected is compared: before is printed
// when a row fails.
struct Row {
    const char* name;
    std::string text;
    std::vector<Input> rest;
    int nargout;
    const char* before;  // what the call gave
    std::string expected;
};

// Holds each row to one expected line for both sources, so a row cannot describe a difference
// between text and file. The checks are EXPECT, not ASSERT: a failing row leaves the others
// running, and the trace names it.
void expectRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " (before: " + row.before + ")");
        EXPECT_EQ(readText(row.nargout, row.text, row.rest), row.expected) << "text";
        EXPECT_EQ(readFile(row.nargout, row.text, row.rest), row.expected) << "file";
    }
}

// Built with an explicit length, since a "\0" literal turned into a string would stop at its first
// NUL and come out empty. Joining it with + keeps the byte inside the row's text.
const std::string Nul(1, '\0');

std::string spaces(std::size_t n) {
    return std::string(n, ' ');
}

// Blanks that run into the line end, the end of the input or a line comment end no column.
TEST(WrongResults, TrailingBlanksMakeNoColumn) {
    // Values are listed column by column, so the lines "1 2" and "3 4" give [1 3 2 4].
    const std::string matrix = "d 2x2[1 3 2 4]";
    // The last row is the contrast: a comma before the line end does make a field, and the third
    // column is 0 0. A space stays a blank here even when it is given as the delimiter.
    expectRows({
        {"trailing space", "1 2 \n3 4 \n", {}, 1, "a third column of zeros", matrix},
        {"trailing TAB", "1\t2\t\n3\t4\t\n", {}, 1, "a third column of zeros", matrix},
        {"trailing blanks, CR LF", "1 2  \r\n3 4 \r\n", {}, 1, "a third column of zeros", matrix},
        {"trailing blank at the end of the input", "1 2\n3 4 ", {}, 1, "a third column", matrix},
        {"trailing blanks before a block comment",
         "1 2 /* a */\n3 4\n",
         {"", "commentstyle", "c"},
         1,
         "a third column of zeros",
         matrix},
        {"space delimiter",
         "1 2 \n3 4 \n",
         {"", "delimiter", " "},
         1,
         "a third column of zeros",
         matrix},
        {"a trailing delimiter stays a column",
         "1,2,\n3,4,\n",
         {"", "delimiter", ","},
         1,
         "the same",
         "d 2x3[1 3 2 4 0 0]"},
    });
}

// The end of the input right behind a delimiter makes an empty field, as a line end does.
TEST(WrongResults, FinalDelimiterMakesAnEmptyField) {
    // The header line "A,B" is skipped, and -9 as the empty value tells a field that was made
    // empty from a 0 that was read.
    const std::vector<Input> empty = {"headerlines", 1.0, "emptyvalue", -9.0, "delimiter", ","};
    // Puts the row's format ahead of the shared options, because the call takes the format first.
    auto with = [&](std::string format) {
        std::vector<Input> rest = {std::move(format)};
        rest.insert(rest.end(), empty.begin(), empty.end());
        return rest;
    };
    // In "0,0\n0," the second record reads 0, and the end behind the comma gives -9, so both
    // columns have two rows. Without that comma the second column stays at one row. With three
    // columns, "4," fills only the second, and the third keeps just its 3. A text column gets ''
    // instead of -9.
    expectRows({
        {"automatic format", "A,B\n0,0\n0,", with(""), 1, "[0 0; 0 0]", "d 2x2[0 0 0 -9]"},
        {"two numbers", "A,B\n0,0\n0,", with("%f%f"), 2, "the second column a row short",
         "d 2x1[0 0] | d 2x1[0 -9]"},
        {"blanks behind the delimiter", "A,B\n1,2\n3, ", with("%d%d"), 2,
         "the second column a row short", "d 2x1[1 3] | d 2x1[2 -9]"},
        {"a text", "A,B\n1,a\n2,", with("%d%s"), 2, "the second column a row short",
         "d 2x1[1 2] | s 2x1['a' '']"},
        {"with the final terminator, as before", "A,B\n0,0\n0,\n", with("%f%f"), 2, "the same",
         "d 2x1[0 0] | d 2x1[0 -9]"},
        {"no delimiter at the end, as before", "A,B\n0,0\n0", with("%f%f"), 2, "the same",
         "d 2x1[0 0] | d 1x1[0]"},
        {"only one field is made", "A,B,C\n1,2,3\n4,", with("%d%d%d"), 3,
         "the second and third columns a row short", "d 2x1[1 4] | d 2x1[2 -9] | d 1x1[3]"},
    });
}

// What the automatic format's records (one per line it counted) leave is reported.
TEST(WrongResults, AutomaticFormatReportsWhatItLeaves) {
    // Goes in front of the outputs in the expected line. A row without it therefore also asserts
    // that no such warning was raised.
    const std::string warning = "warning VESKAR:pelmora:inputLeftUnread ";
    // In the first row the comma never occurs, so each record is one number; four lines allow four
    // records, which take 1 to 4 and leave 5 to 12 to be reported. "1_1" likewise leaves "_1", and
    // "1.5-2 3" leaves the 3. A recycle count or returnonerror also leaves input behind, but
    // without a warning.
    expectRows({
        {"a delimiter that is not in the data",
         "1 2 3\n4 5 6\n7 8 9\n10 11 12\n",
         {"", "delimiter", ","},
         1,
         "a 4x1 column and success",
         warning + "d 4x1[1 2 3 4]"},
        {"a character that splits no column",
         "1_1\n",
         {},
         1,
         "[1] and success",
         warning + "d 1x1[1]"},
        {"a sign that starts a second number",
         "1.5-2 3\n",
         {},
         1,
         "[1.5 -2] and success",
         warning + "d 1x2[1.5 -2]"},
        {"blank lines and comments left are nothing",
         "1 2\n3 4\n\n# c\n  \n",
         {"", "commentstyle", "shell"},
         1,
         "the same",
         "d 2x2[1 3 2 4]"},
        {"a given recycle count reads what it asks",
         "1 2\n3 4\n5 6\n",
         {"", 1.0},
         1,
         "the same",
         "d 1x2[1 2]"},
        {"returnonerror stops quietly",
         "1 2\n3 x\n5 6\n",
         {"", "returnonerror", 1.0},
         1,
         "the same",
         "d 2x2[1 3 2 0]"},
    });
}

// After Inf or NaN at the very end of a file, the file has ended as a text has.
TEST(WrongResults, SpecialWordAtTheEndOfAFile) {
    // The input stops right after the word, so the second conversion has nothing to read. Both
    // sources must then give an empty 0x1 text column and no error.
    expectRows({
        {"NaN then a string",
         "nan",
         {"%f%s", "whitespace", ""},
         2,
         "file: [NaN], ['']",
         "d 1x1[nan] | s 0x1[]"},
        {"Inf then a set",
         "Inf",
         {"%f%[a]", "whitespace", ""},
         2,
         "file: TroubleReading",
         "d 1x1[inf] | s 0x1[]"},
    });
}

// The space counts place a CR LF across the border between two pieces of the search. After 4094
// spaces the CR is byte 4095 and the LF byte 4096; after 8189 the CR is byte 8190, twice 4095.
// Another count would move the pair off the border, and the row would pass without testing it.
TEST(WrongResults, TerminatorSearchSeesEveryByte) {
    // The blank first line makes no record, so the values start at 2 or 'b'. In the NUL rows the
    // NUL stands before the first terminator, so the search has to go past it, and each field
    // keeps all three of its characters.
    expectRows({
        {"CR LF split by the search's first piece",
         spaces(4094) + "\r\n2\r\n3\r\n",
         {"%d"},
         1,
         "file: TroubleReading '==> \\n'",
         "d 2x1[2 3]"},
        {"CR LF split by the second piece",
         spaces(8189) + "\r\n2\r\n3\r\n",
         {"%d"},
         1,
         "file: TroubleReading '==> \\n'",
         "d 2x1[2 3]"},
        {"texts after a split CR LF",
         spaces(4094) + "\r\nb\r\nc\r\n",
         {"%s"},
         1,
         "file: texts with a leading LF, and one more",
         "s 2x1['b' 'c']"},
        {"NUL before CR LF",
         "a" + Nul + "b\r\nc" + Nul + "d\r\n",
         {"%s"},
         1,
         "text: 'a' alone; file: the texts kept their CRs",
         "s 2x1['a" + Nul + "b' 'c" + Nul + "d']"},
        {"NUL in lines that CR ends",
         "a" + Nul + "b\rc" + Nul + "d\r",
         {"%s"},
         1,
         "text: 'a' alone; file: one record",
         "s 2x1['a" + Nul + "b' 'c" + Nul + "d']"},
    });
}

// In the first row the field 'x' keeps its NUL as a second character and the record goes on to 6.
// In the second, %*[^\n] skips the NUL with the rest of its line, so the next record starts at 3.
TEST(WrongResults, NulInATextIsACharacter) {
    expectRows({
        {"NUL inside a field",
         "1,2,3\n4,x" + Nul + ",6\n7,8,9\n",
         {"%d%s%d", "delimiter", ","},
         3,
         "text: two records, the second cut",
         "d 3x1[1 4 7] | s 3x1['2' 'x" + Nul + "' '8'] | d 3x1[3 6 9]"},
        {"NUL before the last line",
         "1 2" + Nul + "\n3 4\n",
         {"%d%d%*[^\n]"},
         2,
         "text: one record",
         "d 2x1[1 3] | d 2x1[2 4]"},
    });
}

// An option text holding a NUL is refused whole, not cut there: "," with a NUL behind it is two
// characters and must not pass as ",". The error line stands in place of all outputs, whatever
// nargout asks for.
TEST(WrongResults, OptionTextWithANulIsRefused) {
    // Delimiter, whitespace and exponent letters share one identifier and differ in the message;
    // the line end and the comment style each have their own.
    expectRows({
        {"delimiter",
         "1,2\n",
         {"%d%d", "delimiter", "," + Nul},
         2,
         "the delimiter ','",
         "error VESKAR:pelmora:NotAString 'Delimiter must be a string.'"},
        {"delimiter of a NUL alone",
         "1,2\n",
         {"%d%d", "delimiter", Nul},
         2,
         "an empty delimiter, and TroubleReading",
         "error VESKAR:pelmora:NotAString 'Delimiter must be a string.'"},
        {"whitespace",
         "1 2\n",
         {"%d%d", "whitespace", " " + Nul + "x"},
         2,
         "the whitespace ' '",
         "error VESKAR:pelmora:NotAString 'Whitespace characters must be a string.'"},
        {"exponent letters",
         "1x2\n",
         {"%f", "expchars", "x" + Nul},
         1,
         "the letters 'x'",
         "error VESKAR:pelmora:NotAString 'Exponential characters must be a string.'"},
        {"end of line",
         "1;2;",
         {"%d", "endofline", ";" + Nul},
         1,
         "the terminator ';'",
         "error VESKAR:pelmora:InvalidEndOfLineCharacters 'End of line character must be single "
         "character or \\r\\n'"},
        {"comment style",
         "1 // x\n2\n",
         {"%d", "commentstyle", "c++" + Nul + "x"},
         1,
         "the style 'c++'",
         "error VESKAR:pelmora:InvalidCommentstyleValue 'Invalid comment style.'"},
    });
}

}  // namespace
