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

struct Row {
    const char* name;
    std::string text;
    std::vector<Input> rest;
    int nargout;
    const char* before;  // what the call gave
    std::string expected;
};

void expectRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " (before: " + row.before + ")");
        EXPECT_EQ(readText(row.nargout, row.text, row.rest), row.expected) << "text";
        EXPECT_EQ(readFile(row.nargout, row.text, row.rest), row.expected) << "file";
    }
}

const std::string Nul(1, '\0');

std::string spaces(std::size_t n) {
    return std::string(n, ' ');
}

TEST(WrongResults, TerminatorSearchSeesEveryByte) {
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
         "file: texts with a leading LF",
         "s 2x1['b' 'c']"},
        {"NUL before CR LF",
         "a" + Nul + "b\r\nc" + Nul + "d\r\n",
         {"%s"},
         1,
         "the texts kept their CRs",
         "s 2x1['a" + Nul + "b' 'c" + Nul + "d']"},
        {"NUL in lines that CR ends",
         "a" + Nul + "b\rc" + Nul + "d\r",
         {"%s"},
         1,
         "file: one record",
         "s 2x1['a" + Nul + "b' 'c" + Nul + "d']"},
    });
}

TEST(WrongResults, NulInATextIsACharacter) {
    expectRows({
        {"NUL inside a field",
         "1,2,3\n4,x" + Nul + ",6\n7,8,9\n",
         {"%d%s%d", "delimiter", ","},
         3,
         "text: two records",
         "d 3x1[1 4 7] | s 3x1['2' 'x" + Nul + "' '8'] | d 3x1[3 6 9]"},
        {"NUL before the last line",
         "1 2" + Nul + "\n3 4\n",
         {"%d%d%*[^\n]"},
         2,
         "text: one record",
         "d 2x1[1 3] | d 2x1[2 4]"},
    });
}

TEST(WrongResults, OptionTextWithANulIsRefused) {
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
         "an empty delimiter",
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
