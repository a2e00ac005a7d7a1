// Whole calls: the worked examples, the shapes of the automatic format's outputs, and the same
// bytes read as a file and as a text.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "host/host.h"
#include "tests/support/call_support.h"
#include "tests/support/outputs_text.h"
#include "tests/support/read_cases.h"

namespace {

using support::expectCases;
using support::Input;
using support::readFile;
using support::readText;
using Case = support::ReadCase;

// Runs whole calls through the support helpers and compares a compact text of the result: a class
// letter, the size and the values in column order, with outputs joined by bars. Table tests hand
// expectCases a name, the input, the arguments after it, the output count and the expected text.
// The last test has no expected values: it makes random inputs and requires readFile and readText
// to agree. The empty input here shows that the column count survives with no rows, so %3c gives
// 0x3.
TEST(Calls, WorkedExamples) {
    expectCases({
        {"delimited floats",
         "1,2\n3,4\n",
         {"%f%f", "delimiter", ","},
         2,
         "d 2x1[1 3] | d 2x1[2 4]"},
        {"number and string", "1 a\n2 b\n", {"%d%s"}, 2, "d 2x1[1 2] | s 2x1['a' 'b']"},
        {"fixed-width characters", "abcdef", {"%3c"}, 1, "c 2x3['abc' 'def']"},
        {"nothing read, every kind", "", {"%d%3c%s"}, 3, "d 0x1[] | c 0x3[] | s 0x1[]"},
    });
}

// A number that goes on past the field buffer is reported as a text that fills it would be, not
// read as two values; a width of the field's own still cuts it.
TEST(Calls, NumberPastTheFieldBuffer) {
    // The first field is 2 + 4092 + 2 = 4096 characters, one more than the 4095 named in the
    // message, so it is the shortest number of this form that overflows. The 1 after it is there
    // to be the second field.
    const std::string longNumber = "0." + std::string(4092, '0') + "75 1\n";
    const std::string overflow = "Buffer overflow (bufsize = 4095) while reading ";
    const std::string place =
        " from\nfile (row 1, field 1). Use 'bufsize' option. See HELP SPINDREL.'";
    // The opening quote stands in each row and the closing one at the end of `place`. With bufsize
    // 5000 the number is read whole and shown as 0, because 7.5e-4093 is far below the smallest
    // double.
    expectCases({
        {"floating point field",
         longNumber,
         {"%f%f"},
         2,
         "error VESKAR:pelmora:BufferOverload '" + overflow + "floating point number" + place},
        {"automatic format",
         longNumber,
         {},
         1,
         "error VESKAR:pelmora:BufferOverload '" + overflow + "number" + place},
        {"returnonerror stops quietly",
         longNumber,
         {"%f%f", "returnonerror", 1.0},
         2,
         "d 0x1[] | d 0x1[]"},
        {"a larger buffer holds it",
         longNumber,
         {"%f%f", "bufsize", 5000.0},
         2,
         "d 1x1[0] | d 1x1[1]"},
        {"own width cuts", "12345\n", {"%3f%f"}, 2, "d 1x1[123] | d 1x1[45]"},
    });
}

// A file of more number columns than the automatic format writes out one by one: one element
// stands for all of them, and the outputs are those of the fields written out.
TEST(Calls, WideAutomaticFormat) {
    constexpr int Columns = 300;
    // Cells differ as long as there are at most 1000 columns, so a swapped row or column shows:
    // row 1, column 2 is 1002.
    const auto value = [](int row, int column) { return row * 1000 + column; };
    const auto line = [&](int row, int columns) {
        std::string text;
        for (int c = 0; c < columns; ++c) {
            text += (c == 0 ? "" : " ") + std::to_string(value(row, c));
        }
        return text;
    };
    // The rows x columns matrix in column order, the cells past a short last row 0.
    const auto matrix = [&](int rows, int lastRowColumns, int firstColumn) {
        std::string items;
        for (int c = firstColumn; c < Columns; ++c) {
            for (int r = 0; r < rows; ++r) {
                // Rows before the last are full; the last one ends at lastRowColumns. In matrix(3,
                // 150, 0) the cell at row 2, column 149 is 2149 and the one at column 150 is 0.
                const bool present = r + 1 < rows || c < lastRowColumns;
                items += (items.empty() ? "" : " ") + std::to_string(present ? value(r, c) : 0);
            }
        }
        return "d " + std::to_string(rows) + "x" + std::to_string(Columns - firstColumn) + "[" +
               items + "]";
    };
    const std::string full = line(0, Columns) + "\n" + line(1, Columns) + "\n";
    const std::string shortLast = full + line(2, 150);
    std::string separate;
    std::string separateFormat;
    for (int c = 0; c < Columns; ++c) {
        separate += (c == 0 ? "" : " | ") + std::string("d 2x1[") + std::to_string(value(0, c)) +
                    " " + std::to_string(value(1, c)) + "]";
        separateFormat += "%n";
    }
    // A recycle count of 2 stops before the short third line, so shortLast then gives the same
    // 2x300 matrix as full. One header column leaves 2x299. The last row's 300 explicit %n fields
    // must match the automatic result.
    expectCases({
        {"one matrix", full, {}, 1, matrix(2, Columns, 0)},
        {"short last line", shortLast, {}, 1, matrix(3, 150, 0)},
        {"header column", full, {"", "headercolumns", 1.0}, 1, matrix(2, Columns, 1)},
        {"recycle count", shortLast, {"", 2.0}, 1, matrix(2, Columns, 0)},
        {"one output per column", full, {}, Columns, separate},
        {"as the fields written out", full, {separateFormat}, Columns, separate},
    });
}

TEST(Calls, AutomaticFormatShapes) {
    std::string longInput;
    // Outputs are in column order, so the expected text needs the whole first column, 0 to 69999,
    // before the second, -1 to -70000; hence the two loops below.
    std::string expectedLong = "d 70000x2[";
    for (int i = 0; i < 70000; ++i) {
        longInput += std::to_string(i) + " " + std::to_string(-i - 1) + "\n";
    }
    for (int i = 0; i < 70000; ++i) {
        expectedLong += std::to_string(i) + " ";
    }
    for (int i = 0; i < 70000; ++i) {
        expectedLong += std::to_string(-i - 1) + (i + 1 < 70000 ? " " : "]");
    }
    // The output count picks the shape: one output gathers the matrix, as many outputs as fields
    // split it by column, and more outputs than columns put the matrix in the first and leave the
    // others unset. With a recycle count of 1, the longer second line does not matter.
    expectCases({
        {"one matrix", "1 2 3\n4 5 6\n", {}, 1, "d 2x3[1 4 2 5 3 6]"},
        {"empty format is automatic", "1 2 3\n4 5 6\n", {""}, 1, "d 2x3[1 4 2 5 3 6]"},
        {"short last line pads with zeros", "1 2 3 4\n5 6", {""}, 1, "d 2x4[1 5 2 6 3 0 4 0]"},
        {"one output per column", "1 2\n3 4\n", {""}, 2, "d 2x1[1 3] | d 2x1[2 4]"},
        {"more outputs than columns", "1 2\n3 4\n", {""}, 3, "d 2x2[1 3 2 4] | unset | unset"},
        {"header column skipped",
         "a 1 2\nb 3 4\n",
         {"", "headercolumns", 1.0},
         1,
         "d 2x2[1 3 2 4]"},
        {"header column, one output per field",
         "a 1 2\nb 3 4\n",
         {"", "headercolumns", 1.0},
         2,
         "d 2x1[1 3] | d 2x1[2 4]"},
        {"only header columns", "a\nb\n", {"", "headercolumns", 1.0}, 1, "unset"},
        {"recycle count given", "1 2\n1 2 3 4 5\n", {"", 1.0}, 1, "d 1x2[1 2]"},
        {"empty text", "", {}, 1, "d 0x1[]"},
        {"more lines than a chunk", longInput, {}, 1, expectedLong},
    });
}

// Inputs whose line terminators are only line feeds, so that both sources choose the same one.
std::string randomInput(std::mt19937& random) {
    static const std::string alphabet = "0123456789-+.eE ,\t\n\nabx/*#%\"";
    std::uniform_int_distribution<int> length(0, 40);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string text;
    // The length is drawn once, from 0 to 40, so the empty text occurs too. The line feed stands
    // twice in the alphabet and is drawn twice as often as another character, which gives more
    // short lines.
    for (int n = length(random); n > 0; --n) {
        text += alphabet[pick(random)];
    }
    return text;
}

struct Variant {
    std::vector<Input> rest;
    int nargout;
};

TEST(Calls, FileAndTextGiveTheSameResult) {
    const std::vector<Variant> variants = {
        {{}, 1},
        {{"", "delimiter", ","}, 2},
        {{"%d"}, 1},
        {{"%f %f", "emptyvalue", -1.0}, 2},
        {{"%n,%n"}, 2},
        {{"%d%s", "delimiter", ","}, 2},
        {{"%s", "whitespace", ""}, 1},
        {{"%q%*s"}, 1},
        {{"%3c"}, 1},
        {{"%[0-9.]%[^,]"}, 2},
        {{"%d/%d", "commentstyle", "c"}, 2},
        {{"%n", "commentstyle", "c++"}, 1},
        {{"%n%s", "commentstyle", "shell", "returnonerror", 1.0}, 2},
        {{"%f", "commentstyle", "veskar", "headerlines", 1.0}, 1},
        {{"%s%%", 3.0, "delimiter", "\\n"}, 1},
        {{"%u%d", "bufsize", 100.0, "returnonerror", 1.0}, 2},
    };
    // The fixed seed repeats the same inputs on each run with a given standard library. 150 rounds
    // of 16 variants make 2400 comparisons, and the first difference ends the test with its
    // variant index and input.
    std::mt19937 random(20240611);
    for (int round = 0; round < 150; ++round) {
        const std::string text = randomInput(random);
        for (std::size_t v = 0; v < variants.size(); ++v) {
            const Variant& variant = variants[v];
            ASSERT_EQ(readFile(variant.nargout, text, variant.rest),
                      readText(variant.nargout, text, variant.rest))
                << "variant " << v << ", input '" << text << "'";
        }
    }
}

}  // namespace
