// The record loop through whole calls: records and fields, the layout of separators and
// delimiters, header lines, recycle counts, quiet stops, the no-progress guard, the end of a
// file source, and every read-failure report character for character.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "host/host.h"
#include "pelmora/pelmora.h"
#include "tests/support/call_support.h"
#include "tests/support/outputs_text.h"
#include "tests/support/read_cases.h"
#include "tests/support/source.h"

namespace {

using support::expectCases;
using support::Input;
using support::readFile;
using support::readText;
using Case = support::ReadCase;

// Builds the text a failed call is expected to give: the error identifier, then the message
// between single quotes. The message goes in unchanged, so callers write the line-end marker as
// the two characters backslash and n, not as a real line feed.
std::string trouble(const std::string& message) {
    return "error VESKAR:pelmora:TroubleReading '" + message + "'";
}

// A case holds its name, the input text, the arguments that follow the text (format first, then
// options), the number of outputs and the expected result as one string. The outputs are parted by
// bars, and each shows its class letter, its size and its values.
TEST(RecordLoop, RecordsAndFields) {
    // Records follow the format, not the lines: "1 2 3 4 5" with two fields gives the pairs 1 2, 3
    // 4 and 5 with an empty value. A line feed where a field is due makes that field empty, while
    // the end of input adds nothing. So "1 2\n3\n" gives the second output 2 and -1, but "1 2\n3"
    // leaves it with the single value 2, one row shorter than the first.
    expectCases({
        {"one value per record", "1 2 3", {"%d"}, 1, "d 3x1[1 2 3]"},
        {"line feed reads as an empty field",
         "1 2\n3\n",
         {"%d %d", "emptyvalue", -1.0},
         2,
         "d 2x1[1 3] | d 2x1[2 -1]"},
        {"end of input before the second field",
         "1 2\n3",
         {"%d %d", "emptyvalue", -1.0},
         2,
         "d 2x1[1 3] | d 1x1[2]"},
        {"blank lines between records", "\n\n1\n\n2\n\n", {"%d"}, 1, "d 2x1[1 2]"},
        {"blank line inside a record",
         "1\n\n2",
         {"%d %d", "emptyvalue", -1.0},
         2,
         "d 2x1[1 2] | d 1x1[-1]"},
        {"more values than fields",
         "1 2 3 4 5\n",
         {"%d %d", "emptyvalue", -1.0},
         2,
         "d 3x1[1 3 5] | d 3x1[2 4 -1]"},
        {"literal between fields", "1,2\n3,4\n", {"%d,%d"}, 2, "d 2x1[1 3] | d 2x1[2 4]"},
        {"skipped conversion", "1 2 3\n4 5 6\n", {"%d%*d%d"}, 2, "d 2x1[1 4] | d 2x1[3 6]"},
        {"mixed kinds",
         "7 ab xyz\n8 cd uvw\n",
         {"%d%s %3c"},
         3,
         "d 2x1[7 8] | s 2x1['ab' 'cd'] | c 2x3['xyz' 'uvw']"},
        {"empty text", "", {"%d%s"}, 2, "d 0x1[] | s 0x1[]"},
        {"no output requested", "4 5", {"%d"}, 0, "d 2x1[4 5]"},
    });
}

// Shows which separators run together and which ones enclose an empty field. Most numeric cases
// set the empty value to -1, so that a filled field can't be taken for one that was read; where
// the option is absent the expected filling is 0.
TEST(RecordLoop, SeparatorLayout) {
    // The order of the characters in the delimiter option matters once whitespace is given. With "
    // ," the two spaces in "1  2" are two delimiters and give 1, -1, 2; with ", " they act as one
    // gap and give 1, 2, -1. Matrices are listed by columns: the rows 1 0 and 3 4 of the automatic
    // format appear as 1 3 0 4.
    expectCases({
        {"delimiter: space between delimiters",
         "1, ,3\n",
         {"%d%d%d", "delimiter", ",", "emptyvalue", -1.0},
         3,
         "d 1x1[1] | d 1x1[-1] | d 1x1[3]"},
        {"delimiter: adjacent delimiters",
         "1,,3\n",
         {"%d%d%d", "delimiter", ",", "emptyvalue", -1.0},
         3,
         "d 1x1[1] | d 1x1[-1] | d 1x1[3]"},
        {"delimiter: spaces around",
         "1 , ,3\n",
         {"%d%d%d", "delimiter", ",", "emptyvalue", -1.0},
         3,
         "d 1x1[1] | d 1x1[-1] | d 1x1[3]"},
        {"TAB delimiter makes empty fields",
         "1\t\t3\n",
         {"%d%d%d", "delimiter", "\\t", "emptyvalue", -1.0},
         3,
         "d 1x1[1] | d 1x1[-1] | d 1x1[3]"},
        {"space delimiter is whitespace by default",
         "1  3\n",
         {"%d%d%d", "delimiter", " ", "emptyvalue", -1.0},
         3,
         "d 1x1[1] | d 1x1[3] | d 1x1[-1]"},
        {"given whitespace: leading space delimiter",
         "1  2\n",
         {"%d%d%d", "whitespace", "\\t", "delimiter", " ,", "emptyvalue", -1.0},
         3,
         "d 1x1[1] | d 1x1[-1] | d 1x1[2]"},
        {"given whitespace: later space delimiter",
         "1  2\n",
         {"%d%d%d", "whitespace", "\\t", "delimiter", ", ", "emptyvalue", -1.0},
         3,
         "d 1x1[1] | d 1x1[2] | d 1x1[-1]"},
        {"TAB whitespace keeps inner spaces",
         " a b\t c\n",
         {"%s%s", "whitespace", "\\t"},
         2,
         "s 1x1['a b'] | s 1x1['c']"},
        {"empty whitespace with delimiter: strings",
         "a, b\n",
         {"%s%s", "whitespace", "", "delimiter", ","},
         2,
         "s 1x1['a'] | s 1x1[' b']"},
        {"empty whitespace with delimiter: number",
         "a, 2\n",
         {"%s%d", "whitespace", "", "delimiter", ","},
         2,
         "s 1x1['a'] | d 1x1[2]"},
        {"delimited record drops leading blanks",
         "\t1,2\n\b\t3,4\n",
         {"%d%d", "whitespace", "x", "delimiter", ","},
         2,
         "d 2x1[1 3] | d 2x1[2 4]"},
        {"line feed delimiter",
         "ab cd\n\nef\n",
         {"%s", "delimiter", "\\n"},
         1,
         "s 3x1['ab cd' '' 'ef']"},
        {"line feed delimiter on CR LF",
         "1\r\n\r\n2\r\n",
         {"%d", "delimiter", "\\n", "emptyvalue", -1.0},
         1,
         "d 3x1[1 -1 2]"},
        {"literal percent after a field",
         "5%\n6%\n",
         {"%d%%", "commentstyle", "veskar"},
         1,
         "d 2x1[5 6]"},
        // A line comment ends its line as the terminator alone would: a short record gets its
        // empty values, and a line of nothing but a comment is skipped like a blank one.
        {"comment ends the line",
         "1 % c\n2 3\n",
         {"%d %d", "commentstyle", "veskar", "emptyvalue", -1.0},
         2,
         "d 2x1[1 2] | d 2x1[-1 3]"},
        {"comment after a short record",
         "1 2\n3 # x\n5 6\n",
         {"%f%f", "commentstyle", "shell"},
         2,
         "d 3x1[1 3 5] | d 3x1[2 0 6]"},
        {"comment after a delimiter",
         "1,#x\n2\n",
         {"%d%d", "delimiter", ",", "commentstyle", "shell"},
         2,
         "d 2x1[1 2] | d 2x1[0 0]"},
        {"comment-only lines",
         "# a\n1 2\n  # b\n\n3 4\n# c",
         {"%d%d", "commentstyle", "shell"},
         2,
         "d 2x1[1 3] | d 2x1[2 4]"},
        {"comment at the end without terminator",
         "1 2\n3 # x",
         {"%d%d", "commentstyle", "shell"},
         2,
         "d 2x1[1 3] | d 1x1[2]"},
        {"automatic format", "1 # x\n3 4\n", {"", "commentstyle", "shell"}, 1, "d 2x2[1 3 0 4]"},
        {"automatic format, comment at the end",
         "1 2\n3 4 % c",
         {"", "commentstyle", "veskar"},
         1,
         "d 2x2[1 3 2 4]"},
        {"automatic format, comment after the last field",
         "1 2 3 # c\n4 5 6\n",
         {"", "commentstyle", "shell"},
         1,
         "d 2x3[1 4 2 5 3 6]"},
    });
}

// A recycle count limits the records, counted after the header lines: with one header line and a
// count of 2, the input h, 1, 2, 3 gives 1 and 2.
TEST(RecordLoop, HeaderLinesAndRecycleCounts) {
    // Of the negative counts only -1 is shown to mean reading to the end; -2 gives no rows, as 0
    // does, and 2.7 is cut to 2. A count above what the input holds is no error: 1e9 over two
    // lines gives two rows. A record begun where only blank lines remain adds no row, so a count
    // of 3 over "1\n2\n\n" still gives two.
    expectCases({
        {"header line", "a b\n1\n2\n", {"%d", "headerlines", 1.0}, 1, "d 2x1[1 2]"},
        {"more header lines than input", "a\nb\n", {"%d", "headerlines", 5.0}, 1, "d 0x1[]"},
        {"recycle count 2", "1\n2\n3\n", {"%d", 2.0}, 1, "d 2x1[1 2]"},
        {"recycle count truncated", "1\n2\n3\n", {"%d", 2.7}, 1, "d 2x1[1 2]"},
        {"recycle count 0", "1\n2\n3\n", {"%d", 0.0}, 1, "d 0x1[]"},
        {"recycle count -2", "1\n2\n3\n", {"%d", -2.0}, 1, "d 0x1[]"},
        {"recycle count -1", "1\n2\n3\n", {"%d", -1.0}, 1, "d 3x1[1 2 3]"},
        {"last record begun at the end", "1\n2\n\n", {"%d", 3.0}, 1, "d 2x1[1 2]"},
        {"recycle count far beyond the input",
         "1 a\n2 b\n",
         {"%d%s", 1e9},
         2,
         "d 2x1[1 2] | s 2x1['a' 'b']"},
        {"recycle count with header lines",
         "h\n1\n2\n3\n",
         {"%d", 2.0, "headerlines", 1.0},
         1,
         "d 2x1[1 2]"},
    });
}

// The header count is the largest signed 32-bit value, over an input of two lines. Skipping has to
// stop when the input ends; going on through the remaining count would show up as lost time, not
// as a wrong result.
TEST(RecordLoop, ManyHeaderLinesAtTheEndCostNothing) {
    const auto start = std::chrono::steady_clock::now();
    // Text and file are both read, because the skip has to notice the end of either source.
    EXPECT_EQ(readText(1, "1\n2\n", {"%d", "headerlines", 2147483647.0}), "d 0x1[]");
    EXPECT_EQ(readFile(1, "1\n2\n", {"%d", "headerlines", 2147483647.0}), "d 0x1[]");
    // The limit covers both calls together, including the work of setting up their input.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// A quiet stop keeps what was stored before the failing field, so the outputs may differ in length
// by one row.
TEST(RecordLoop, ReturnOnErrorStopsQuietly) {
    // In "3 x" the 3 is already stored when the second field fails, which leaves two rows in the
    // first output and one in the second. A failing skipped field stops the reading in the same
    // way, though it has no output of its own. A character output without rows still has the width
    // its format asks for, here 0 by 2147483647.
    expectCases({
        {"second field fails",
         "1 2\n3 x\n",
         {"%d %d", "returnonerror", 1.0},
         2,
         "d 2x1[1 3] | d 1x1[2]"},
        {"skipped field fails",
         "1 2 3\n4 x 6\n",
         {"%d%*d%d", "returnonerror", 1.0},
         2,
         "d 2x1[1 4] | d 1x1[3]"},
        {"first record fails", "x 1\n", {"%d %d", "returnonerror", 1.0}, 2, "d 0x1[] | d 0x1[]"},
        {"characters wider than any buffer",
         "abc",
         {"%2147483647c", "returnonerror", 1.0},
         1,
         "c 0x2147483647[]"},
        {"buffer overflow stops too",
         "ab\n" + std::string(150, 'y') + "\n",
         {"%s", "returnonerror", 1.0, "bufsize", 100.0},
         1,
         "s 1x1['ab']"},
    });
}

// Without the guard, a record that takes no input would start again at the same place for ever.
// Its values are kept once and then the reading ends, even when the recycle count asks for five
// records.
TEST(RecordLoop, RecordThatTakesNoInputEndsTheReading) {
    // Progress is judged over the whole record, not field by field. In "%0s%c" the string takes
    // nothing but the character field moves on by one, so "abc" gives three records.
    expectCases({
        {"zero-width characters", "abc", {"%0c"}, 1, "c 1x0['']"},
        {"zero-width string", "abc", {"%0s"}, 1, "s 1x1['']"},
        {"zero-width string with recycle count", "abc", {"%0s", 5.0}, 1, "s 1x1['']"},
        {"zero-width skips", "abc", {"%*0c%0s"}, 1, "s 1x1['']"},
        {"progress continues the loop",
         "abc",
         {"%0s%c"},
         2,
         "s 3x1['' '' ''] | c 3x1['a' 'b' 'c']"},
    });
}

// A failure message names the row and field, both counted from 1, and then shows the unread rest
// of the line. A marker of backslash and n stands for the terminator if the tail reaches it,
// whether that is LF, CR LF or a lone CR.
TEST(ReadFailure, MessagesShowTheRestOfTheLine) {
    // The limit of 100 characters is for the whole message, not for the tail. "Trouble reading
    // integer from file (row 1, field 2) ==> " takes 55, which leaves room for 45. The marker may
    // go past the limit, but only when the terminator comes right after the last character shown.
    const std::string x45(45, 'x');
    // With a buffer size of 100, a string of 99 characters already overflows. Here the terminator
    // is the next thing unread, so the marker follows the message.
    const std::string y99(99, 'y');
    // The closing quote is left off so that a case can put the marker before it. This message
    // alone is longer than 100 characters, so no input is shown after it. The line feed after
    // "from" is a real one, unlike the marker.
    const std::string overflow =
        "error VESKAR:pelmora:BufferOverload 'Buffer overflow (bufsize = 100) while reading "
        "string from\nfile (row 1, field 1). Use 'bufsize' option. See HELP SPINDREL.";
    const std::string quote = "'";
    // Several cases depend on what was consumed before the failure. With a comma as delimiter, the
    // comma in "1,2" is gone before the literal comma is tried, so the literal meets the 2. When
    // "%3c" meets "ab", both characters have been taken and the tail is empty. A literal in the
    // format counts as a field, which makes the semicolon in "3;4" field 2.
    expectCases({
        {"integer, line feed marker",
         "1 2\n3 x\n",
         {"%d %d"},
         2,
         trouble("Trouble reading integer from file (row 2, field 2) ==> x\\n")},
        {"literal counts as a field",
         "1,2\n3;4\n",
         {"%d,%d"},
         2,
         trouble("Trouble reading literal string from file (row 2, field 2) ==> ;4\\n")},
        {"tail stops at 100 characters",
         "1 " + std::string(80, 'x') + "\n",
         {"%d %d"},
         2,
         trouble("Trouble reading integer from file (row 1, field 2) ==> " + x45)},
        {"marker after exactly 100 characters",
         "1 " + x45 + "\n",
         {"%d %d"},
         2,
         trouble("Trouble reading integer from file (row 1, field 2) ==> " + x45 + "\\n")},
        {"no marker after 100 when no terminator",
         "1 " + x45 + "zz",
         {"%d %d"},
         2,
         trouble("Trouble reading integer from file (row 1, field 2) ==> " + x45)},
        {"CR LF shows one marker",
         "1 x\r\ny",
         {"%d %d"},
         2,
         trouble("Trouble reading integer from file (row 1, field 2) ==> x\\n")},
        {"lone CR shows the marker",
         "1 x\ry",
         {"%d %d"},
         2,
         trouble("Trouble reading integer from file (row 1, field 2) ==> x\\n")},
        {"percent sign unchanged",
         "1 50%x\n",
         {"%d %d"},
         2,
         trouble("Trouble reading integer from file (row 2, field 1) ==> %x\\n")},
        {"tail at the end of input",
         "x",
         {"%d"},
         1,
         trouble("Trouble reading integer from file (row 1, field 1) ==> x")},
        {"unsigned integer",
         "-5",
         {"%u"},
         1,
         trouble("Trouble reading unsigned integer from file (row 1, field 1) ==> -5")},
        {"floating point number",
         "1 x y",
         {"%f"},
         1,
         trouble("Trouble reading floating point number from file (row 2, field 1) ==> x y")},
        {"number",
         "q",
         {"%n"},
         1,
         trouble("Trouble reading number from file (row 1, field 1) ==> q")},
        {"characters cut by the end of input",
         "ab",
         {"%3c"},
         1,
         trouble("Trouble reading characters from file (row 1, field 1) ==> ")},
        {"character set",
         "x",
         {"%[abc]"},
         1,
         trouble("Trouble reading string from file (row 1, field 1) ==> x")},
        {"delimiter consumed before a literal",
         "1,2\n",
         {"%d,%d", "delimiter", ","},
         2,
         trouble("Trouble reading literal string from file (row 1, field 2) ==> 2\\n")},
        {"literal line feed first",
         "\n1\n",
         {"\\n%d"},
         1,
         trouble("Trouble reading literal string from file (row 1, field 1) ==> 1\\n")},
        {"comments do not nest",
         "/* a /* b */ c */ 7",
         {"%d", "commentstyle", "c"},
         1,
         trouble("Trouble reading integer from file (row 1, field 1) ==> c */ 7")},
        {"lone slash is no comment",
         "1 /2\n",
         {"%d", "commentstyle", "c++"},
         1,
         trouble("Trouble reading integer from file (row 2, field 1) ==> /2\\n")},
        {"characters wider than the buffer",
         std::string(5000, 'z'),
         {"%5000c"},
         1,
         "error VESKAR:pelmora:BufferOverload 'Buffer overflow (bufsize = 4095) while reading "
         "characters from\nfile (row 1, field 1). Use 'bufsize' option. See HELP SPINDREL.'"},
        {"widest characters",
         "abc",
         {"%2147483647c"},
         1,
         trouble("Trouble reading characters from file (row 1, field 1) ==> ")},
        {"buffer overflow shows no input",
         std::string(150, 'y'),
         {"%s", "bufsize", 100.0},
         1,
         overflow + quote},
        {"buffer overflow before a terminator",
         y99 + "\n",
         {"%s", "bufsize", 100.0},
         1,
         overflow + "\\n" + quote},
    });
}

// The same bytes read from a file and from a text give the same result, also where a look-ahead
// meets the end of a file while a character is still pushed back.
TEST(RecordLoop, FileEndsOnlyWhenNothingIsPushedBack) {
    // A slash may start a comment, so the reader must look at the next character before it can
    // give the slash back as input. If the end of the file counted at that moment, the slash would
    // be lost and "1 /" would read as a clean 1. In the infinity probe the sign has already been
    // taken, so the tail shows only "In".
    const std::vector<Case> cases = {
        {"c comment start at the end",
         "1 /",
         {"%d", "commentstyle", "c"},
         1,
         trouble("Trouble reading integer from file (row 2, field 1) ==> /")},
        {"c++ comment start at the end",
         "1 2 /",
         {"%d", "commentstyle", "c++"},
         1,
         trouble("Trouble reading integer from file (row 3, field 1) ==> /")},
        {"slash after a line",
         "1\n/",
         {"%d", "commentstyle", "c"},
         1,
         trouble("Trouble reading integer from file (row 2, field 1) ==> /")},
        {"quiet stop at the slash",
         "1 /",
         {"%d", "commentstyle", "c", "returnonerror", 1.0},
         1,
         "d 1x1[1]"},
        {"infinity probe at the end",
         "5 -In",
         {"%f"},
         1,
         trouble("Trouble reading floating point number from file (row 2, field 1) ==> In")},
    };
    for (const Case& c : cases) {
        // One expected string serves both sources, and the suffix in the failure text tells which
        // of them differs. A failure here doesn't stop the loop, so the other source and the later
        // cases are still checked.
        EXPECT_EQ(readText(c.nargout, c.text, c.rest), c.expected) << c.name << " (text)";
        EXPECT_EQ(readFile(c.nargout, c.text, c.rest), c.expected) << c.name << " (file)";
    }
}

// Rows past 2^31 are named as they are.
TEST(ReadFailure, RowsBeyondThirtyTwoBits) {
    // The report is called directly, since reaching such a row by reading would need billions of
    // records. Running it as a call turns the raised error into a result that can be compared.
    const veskar::CallResult result = veskar::runAsCall([] {
        // The source has to be open before the report, which takes the tail "x" and the marker
        // from it.
        support::openSource(support::Source::Text, "x\n");
        // Field and row are passed counted from 0 and shown counted from 1: field 1 becomes 2, and
        // row 3000000000 becomes 3000000001. Held in a signed 32-bit integer, that row would wrap
        // to -1294967295.
        pelmora::reportReadFailure(1, std::int64_t{3000000000}, pelmora::Integer,
                                   pelmora::NothingRead);
    });
    // The identifier and the bare message are compared separately here, so the wrapping that
    // trouble() adds isn't wanted.
    support::expectError(result, "VESKAR:pelmora:TroubleReading",
                         "Trouble reading integer from file (row 3000000001, field 2) ==> x\\n");
}

}  // namespace
