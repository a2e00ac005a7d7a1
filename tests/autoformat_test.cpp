// The automatic format: columns and lines counted over the first data lines, header columns,
// the recycle count, and the source back at its start, for text and file sources.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "pelmora/pelmora.h"
#include "tests/support/call_support.h"
#include "tests/support/read_cases.h"
#include "tests/support/source.h"

namespace {

using pelmora::EndOfInput;
using pelmora::state;

using Settings = support::SourceSettings;
using support::restOfInput;
using support::Source;

struct Case {
    const char* name;
    std::string text;
    Settings settings;
    int recycleGiven;
    std::string format;
    int recycleCount;
};

TEST(AutoFormat, CountsColumnsAndLinesAndReturnsToTheStart) {
    const Settings comma{.delimiters = ","};
    const Settings shell{.commentStyle = 4};
    const std::vector<Case> cases = {
        {"whitespace columns", "1 2 3\n4 5 6\n", {}, -1, "%n%n%n", 2},
        {"tab columns", "1\t2\t3\n", {}, -1, "%n%n%n", 1},
        {"leading blanks are no column", "  1 2\n   3 4\n", {}, -1, "%n%n", 2},
        // Blanks that run into the line end or the end of the input are no column break, as
        // the record loop meets the end of the line after them; a trailing delimiter is one.
        {"trailing blank is no column", "1 2 3 \n", {}, -1, "%n%n%n", 1},
        {"trailing tab is no column", "1 2\t\n3 4\t\n", {}, -1, "%n%n", 2},
        {"trailing blanks before CR LF", "1 2 \r\n3 4 \r\n", {}, -1, "%n%n", 2},
        {"trailing blanks at the end", "1 2\n3 4  ", {}, -1, "%n%n", 2},
        {"trailing blank, space delimiter", "1 2 3 \n", {.delimiters = " "}, -1, "%n%n%n", 1},
        {"trailing blank before a block comment",
         "1 2 /* c */\n",
         {.commentStyle = 2},
         -1,
         "%n%n",
         1},
        {"trailing comma is a column", "1,2,\n", comma, -1, "%n%n%n", 1},
        {"widest line decides", "1 2\n1 2 3 4\n", {}, -1, "%n%n%n%n", 2},
        {"unfinished last line counts", "1\n2\n3", {}, -1, "%n", 3},
        {"one value", "5", {}, -1, "%n", 1},
        {"blank lines are lines", "1 2\n\n3 4\n", {}, -1, "%n%n", 3},
        {"CR LF lines", "1 2\r\n3 4\r\n", {}, -1, "%n%n", 2},
        {"CR lines", "1 2\r3 4\r", {}, -1, "%n%n", 2},
        {"empty input", "", {}, -1, "%n", 0},
        {"empty input, one header column", "", {.headerColumns = 1}, -1, "%*s", 0},
        {"comma columns", "1,2,3\n", comma, -1, "%n%n%n", 1},
        {"comma and spaces", "1, 2, 3\n", comma, -1, "%n%n%n", 1},
        {"empty comma field", "1,,3\n", comma, -1, "%n%n%n", 1},
        {"spaces are no column with a comma", "1 2,3\n", comma, -1, "%n%n", 1},
        // The blanks after the last value end no field: the unfinished line still holds it.
        {"unfinished comma line ending in blanks", "1,2\n3 ", comma, -1, "%n%n", 2},
        {"only value then blanks, with a comma", "1 ", comma, -1, "%n", 1},
        {"comma and space delimiter", "1, 2, 3", {.delimiters = ", "}, -1, "%n", 1},
        {"space delimiter", "1 2 3\n", {.delimiters = " "}, -1, "%n%n%n", 1},
        // An empty delimiter option gives no delimiter character: blanks still separate columns.
        {"empty delimiter", "1 2 3\n4 5 6\n", {.delimiters = ""}, -1, "%n%n%n", 2},
        {"one header column", "a 1 2\n", {.headerColumns = 1}, -1, "%*s%n%n", 1},
        {"all header columns", "a b c\n", {.headerColumns = 3}, -1, "%*s%*s%*s", 1},
        {"header lines skipped", "a b c d\n1 2\n", {.headerLines = 1}, -1, "%n%n", 1},
        {"given count limits the lines looked at", "1 2\n1 2 3 4 5\n", {}, 1, "%n%n", 1},
        {"given count of zero reads everything", "1\n1 2 3\n", {}, 0, "%n%n%n", 0},
        {"negative given count reads everything", "1\n1 2 3\n", {}, -2, "%n%n%n", -2},
        // A line ending in a comment ends there, as the record loop reads it; comment-only
        // lines are no lines.
        {"comment lines before the data", "# a\n# b\n1 2\n", shell, -1, "%n%n", 1},
        {"line ending in a comment", "1 2 # c\n3 4\n", shell, -1, "%n%n", 2},
        {"comment right after a field", "1 2# c\n3 4\n", shell, -1, "%n%n", 2},
        {"comment lines after the data", "1 2\n# a\n# b\n", shell, -1, "%n%n", 1},
        {"comment ends a delimited line",
         "1,2 # c\n3,4\n",
         {.delimiters = ",", .commentStyle = 4},
         -1,
         "%n%n",
         2},
        {"given count stops at a comment-ended line", "1 2 # c\n3 4 5 6\n", shell, 1, "%n%n", 1},
        {"comment line does not use up a given count",
         "% h\n1 2\n1 2 3\n",
         {.commentStyle = 1},
         1,
         "%n%n",
         1},
        // With the line terminator among the whitespace the separators run on through a line
        // comment into the next line, and read as if the comment were not there.
        {"comment between values joined by blank lines",
         "4\n#\n5",
         {.whitespace = "\n", .commentStyle = 4},
         -1,
         "%n%n",
         1},
        {"comment line among lines joined by blanks",
         "1 2\n# c\n3 4",
         {.whitespace = " \n", .commentStyle = 4},
         -1,
         "%n%n%n%n",
         1},
        {"block comment over lines is a gap",
         "1 /* a\nb */ 2\n",
         {.commentStyle = 2},
         -1,
         "%n%n",
         1},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        support::onBothSources([&](Source source) {
            support::openSource(source, row.text, row.settings);
            std::int64_t recycleCount = row.recycleGiven;
            char* format = pelmora::autoFormat(recycleCount);
            EXPECT_EQ(std::string(format), row.format);
            EXPECT_EQ(recycleCount, row.recycleCount);
            EXPECT_EQ(restOfInput(), row.text) << "the source is not back at its start";
            kvFree(format);
        });
    }
}

// An empty delimiter option counts as no delimiter for the column count only: a string field
// still takes it as given, so blanks do not end the field.
TEST(AutoFormat, EmptyDelimiterTextIsNoDelimiterOnlyForTheColumnCount) {
    support::expectCases({
        {"automatic format", "1 2 3\n4 5 6\n", {"", "delimiter", ""}, 1, "d 2x3[1 4 2 5 3 6]"},
        {"no delimiter option", "1 2 3\n4 5 6\n", {""}, 1, "d 2x3[1 4 2 5 3 6]"},
        {"string field", "a b\nc d\n", {"%s", "delimiter", ""}, 1, "s 2x1['a b' 'c d']"},
        {"string field without the option", "a b\n", {"%s"}, 1, "s 2x1['a' 'b']"},
    });
}

// A line holding only a comment reads as a blank line would: skipped between records, and an
// empty field when the delimiter is the line feed; the line count agrees, so no record is lost.
TEST(AutoFormat, CommentLinesReadAsBlankLines) {
    const std::vector<support::Input> shell = {"", "commentstyle", "shell"};
    const std::vector<support::Input> lineFeed = {"", "delimiter", "\\n", "commentstyle", "shell"};
    support::expectCases({
        {"comment line skipped", "1\n# c\n2\n", shell, 1, "d 2x1[1 2]"},
        {"blank line skipped", "1\n\n2\n", shell, 1, "d 2x1[1 2]"},
        {"comment line, line-feed delimiter", "1\n# c\n2\n3\n", lineFeed, 1, "d 4x1[1 0 2 3]"},
        {"blank line, line-feed delimiter", "1\n\n2\n3\n", lineFeed, 1, "d 4x1[1 0 2 3]"},
        {"comment line ended by CR, line-feed delimiter",
         "//\r1",
         {"", "delimiter", "\\n", "commentstyle", "c++"},
         1,
         "d 2x1[0 1]"},
    });
}

TEST(AutoFormat, HeaderLinesBeyondTheInputCostNothing) {
    support::onBothSources([](Source source) {
        const auto start = std::chrono::steady_clock::now();
        support::openSource(source, "1 2\n", {.headerLines = INT_MAX});
        std::int64_t recycleCount = -1;
        char* format = pelmora::autoFormat(recycleCount);
        EXPECT_EQ(std::string(format), "%n");
        EXPECT_EQ(recycleCount, 0);
        EXPECT_EQ(restOfInput(), "1 2\n");
        // Skipping a line per count at the end of the input would take seconds.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    });
}

// Beyond WideFormatColumns number columns, one %n stands for all of them; below, and without
// the repeat asked for, every column is written out.
TEST(AutoFormat, WideFormatsWriteOneConversionForTheirNumbers) {
    struct Row {
        const char* name;
        int columns;
        int headerColumns;
        bool askRepeat;
        std::string format;
        std::int64_t repeat;
    };
    const std::int64_t wide = pelmora::WideFormatColumns;
    std::string written;
    for (std::int64_t c = 0; c < wide; ++c) {
        written += "%n";
    }
    const std::vector<Row> rows = {
        {"at the bound", static_cast<int>(wide), 0, true, written, 1},
        {"beyond it", static_cast<int>(wide) + 1, 0, true, "%n", wide + 1},
        {"header columns stay", static_cast<int>(wide) + 3, 2, true, "%*s%*s%n", wide + 1},
        {"not asked for", static_cast<int>(wide), 0, false, written, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string line = "1";
        for (int c = 1; c < row.columns; ++c) {
            line += " 1";
        }
        support::expectSuccess(veskar::runAsCall([&] {
            support::openSource(Source::Text, line + "\n", {.headerColumns = row.headerColumns});
            std::int64_t recycleCount = -1;
            std::int64_t repeat = 0;
            char* format = pelmora::autoFormat(recycleCount, row.askRepeat ? &repeat : nullptr);
            EXPECT_EQ(std::string(format), row.format);
            EXPECT_EQ(row.askRepeat ? repeat : 1, row.repeat);
            EXPECT_EQ(recycleCount, 1);
        }));
    }
}

TEST(AutoFormat, MoreHeaderColumnsThanColumnsEndTheCall) {
    for (Source source : support::BothSources) {
        SCOPED_TRACE(support::sourceName(source));
        veskar::CallResult result = veskar::runAsCall([&] {
            support::openSource(source, "1 2 3\n", {.headerColumns = 4});
            std::int64_t recycleCount = -1;
            pelmora::autoFormat(recycleCount);
            ADD_FAILURE() << "autoFormat returned";
        });
        ASSERT_TRUE(result.error.has_value());
        EXPECT_EQ(*result.error, (veskar::Message{"VESKAR:pelmora:TooManyHeaderColumns",
                                                  "Num HeaderColumns is greater than num columns "
                                                  "in file."}));
        EXPECT_FALSE(pelmora::fileSourceOpen()) << "the file was left open";
    }
}

}  // namespace
