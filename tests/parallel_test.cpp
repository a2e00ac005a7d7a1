// The parallel reader gives what the record loop alone gives, to the last bit: outputs, warnings,
// errors with their whole messages, on generated files with odd lines at random places, read in
// chunks of many sizes by several threads. Also a cut at every byte of one file, the allocation
// limit, and files that change while they are read.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "host/host.h"
#include "pelmora/pelmora.h"
#include "tests/support/call_support.h"
#include "tests/support/outputs_text.h"
#include "tests/support/random.h"

#if defined(__linux__)
#include <filesystem>
#endif

namespace {

using support::Arg;
using support::ArgValue;
using support::Random;

// Sets the reader's threads and chunks for one call and puts everything back after it.
class ParallelSettings {
public:
    ParallelSettings(int threads, std::size_t chunkBytes, bool anyFile,
                     void (*stretchStarts)() = nullptr) {
        veskar::setComputationThreads(threads);
        pelmora::setParallelTestSettings({chunkBytes, anyFile, stretchStarts});
    }
    ~ParallelSettings() {
        veskar::setComputationThreads(0);
        pelmora::setParallelTestSettings({});
    }
    ParallelSettings(const ParallelSettings&) = delete;
    ParallelSettings& operator=(const ParallelSettings&) = delete;
};

const std::vector<std::string> plainNumbers = {
    "0",         "7",        "-12",    "+5",       "3.25",       "-0.5",      ".5",   "5.",
    "99.99",     "0.000001", "-98765", "12345678", "3.1415926",  "-104.0625", "-.25", "0.5",
    "-0.123456", "42",       "-3",     "1000000",  "0.00000001", "1.0",
};
// What an odd line may hold in one of its fields.
const std::vector<std::string> oddFields = {
    "",
    "x",
    "NaN",
    "-Inf",
    "2.5E-3",
    "1.500000E+10",
    "-3.25e-05",
    "1e400",
    "-1e-400",
    "4.9e-324",
    "1.7976931348623157e308",
    "-319.28210479261134",
    "1.5-2",
    "00000000000000000000042",
    "1234567890123456789.5",
};

enum class Odd {
    Blank,
    BlanksOnly,
    FewerColumns,
    MoreColumns,
    OddField,
    SpacedGap,
    LeadingBlanks,
    TrailingGap,
    CommentLine,
    CommentAfter,
};
const std::vector<Odd> oddLines = {
    Odd::Blank,       Odd::BlanksOnly,  Odd::FewerColumns, Odd::MoreColumns,
    Odd::OddField,    Odd::OddField,    Odd::SpacedGap,    Odd::LeadingBlanks,
    Odd::TrailingGap, Odd::CommentLine, Odd::CommentAfter,
};

struct Shape {
    int columns;
    const char* gap;
    const char* lineEnd;
    bool header = false;
    bool finalTerminator = true;
};

std::string numbers(const Shape& shape, int count, Random& random, int oddAt) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += i > 0 ? shape.gap : "";
        text += i == oddAt ? random.pick(oddFields) : random.pick(plainNumbers);
    }
    return text;
}

// One line of the shape; one in oddness is an odd one.
std::string line(const Shape& shape, Random& random, std::uint32_t oddness) {
    const int columns = shape.columns;
    if (random.below(oddness) != 0) {
        return numbers(shape, columns, random, -1);
    }
    switch (random.pick(oddLines)) {
        case Odd::Blank:
            return "";
        case Odd::BlanksOnly:
            return "  \t";
        case Odd::FewerColumns:
            return numbers(shape, columns > 1 ? columns - 1 : 2, random, -1);
        case Odd::MoreColumns:
            return numbers(shape, columns + 1, random, -1);
        case Odd::OddField:
            return numbers(shape, columns, random,
                           static_cast<int>(random.below(static_cast<std::uint32_t>(columns))));
        case Odd::SpacedGap: {
            std::string text = numbers(shape, 1, random, -1);
            for (int i = 1; i < columns; ++i) {
                text += std::string(" ") + shape.gap + " " + random.pick(plainNumbers);
            }
            return text;
        }
        case Odd::LeadingBlanks:
            return "   " + numbers(shape, columns, random, -1);
        case Odd::TrailingGap:
            return numbers(shape, columns, random, -1) + shape.gap;
        case Odd::CommentLine:
            return "# a note";
        case Odd::CommentAfter:
            return numbers(shape, columns, random, -1) + " # after";
    }
    return "";
}

std::string fileText(const Shape& shape, int lines, std::uint64_t seed, std::uint32_t oddness) {
    Random random(seed);
    std::string text;
    if (shape.header) {
        text += std::string("first") + shape.gap + "second" + shape.lineEnd;
    }
    for (int i = 0; i < lines; ++i) {
        text += line(shape, random, oddness);
        if (i + 1 < lines || shape.finalTerminator) {
            text += shape.lineEnd;
        }
    }
    return text;
}

struct Case {
    const char* name;
    Shape shape;
    const char* format;
    double recycleCount;  // -1: none
    std::vector<ArgValue> options;
    int nargout;
};

std::vector<Arg> inputs(const std::string& path, const Case& c) {
    std::vector<Arg> args;
    args.emplace_back("file");
    args.emplace_back(path);
    args.emplace_back(c.format);
    if (c.recycleCount != -1) {
        args.emplace_back(c.recycleCount);
    }
    support::appendArgs(args, c.options);
    return args;
}

// The records the parallel reader took over the calls of a test.
std::int64_t takenInParallel = 0;

std::string readWith(const std::string& path, const Case& c, int threads, std::size_t chunkBytes,
                     bool parallel) {
    const ParallelSettings settings(threads, chunkBytes, parallel);
    const std::string text = support::resultText(support::call(c.nargout, inputs(path, c)));
    takenInParallel += pelmora::parallelRecordsTaken();
    return text;
}

const Shape commas{3, ",", "\n"};
const Shape commasCrLf{3, ",", "\r\n"};
const Shape spaces{2, " ", "\n"};
const Shape tabsCrLf{4, "\t", "\r\n", false, false};
const Shape headedCommas{3, ",", "\n", true};
const Shape unendedCommas{3, ",", "\n", false, false};

std::vector<Case> cases() {
    const std::string shell = "shell";
    return {
        {"floats, comma", commas, "%f%f%f", -1, {"delimiter", ","}, 3},
        {"integer, number, float, comma, CR LF", commasCrLf, "%d%n%f", -1, {"delimiter", ","}, 3},
        {"floats, spaces", spaces, "%f%f", -1, {}, 2},
        {"numbers, tabs, CR LF, no last terminator", tabsCrLf, "%n%n%n%n", -1, {}, 4},
        {"floats, comma, shell comments",
         commas,
         "%f%f%f",
         -1,
         {"delimiter", ",", "commentstyle", shell},
         3},
        {"floats, comma, header line",
         headedCommas,
         "%f%f%f",
         -1,
         {"delimiter", ",", "headerlines", 1.0},
         3},
        {"floats, comma, return on error",
         commas,
         "%f%f%f",
         -1,
         {"delimiter", ",", "returnonerror", 1.0},
         3},
        {"floats, comma, empty value",
         commas,
         "%f%f%f",
         -1,
         {"delimiter", ",", "emptyvalue", -7.0},
         3},
        {"recycle count 17", commas, "%f%f%f", 17, {"delimiter", ","}, 3},
        {"recycle count 61", commasCrLf, "%f%f%f", 61, {"delimiter", ","}, 3},
        {"recycle count beyond the file", spaces, "%f%f", 5000, {}, 2},
        {"too few outputs", commas, "%f%f%f", -1, {"delimiter", ","}, 2},
        {"automatic, comma", commas, "", -1, {"delimiter", ","}, 3},
        {"automatic, comma, one output", commasCrLf, "", -1, {"delimiter", ","}, 1},
        {"automatic, spaces, one output", spaces, "", -1, {}, 1},
        {"automatic, unended, return on error",
         unendedCommas,
         "",
         -1,
         {"delimiter", ",", "returnonerror", 1.0},
         2},
        {"automatic, header line", headedCommas, "", -1, {"delimiter", ",", "headerlines", 1.0}, 3},
        {"automatic, recycle count", commas, "", 30, {"delimiter", ","}, 3},
    };
}

struct File {
    std::string name;
    std::string path;
};

// Files of the case's shape: clean ones, and ones with an odd line in every 40, 12 and 3.
std::vector<File> filesOf(const Case& c, std::uint64_t& seed) {
    std::vector<File> files;
    for (std::uint32_t oddness : {0u, 40u, 12u, 3u}) {
        const int lines = 40 + static_cast<int>(seed % 50);
        const std::string text =
            fileText(c.shape, lines, seed++, oddness == 0 ? 1u << 30 : oddness);
        files.push_back(
            {"odd lines 1 in " + std::to_string(oddness) + ", seed " + std::to_string(seed - 1),
             support::tempFile(text)});
    }
    return files;
}

void expectSameAsAlone(const std::vector<int>& threadCounts,
                       const std::vector<std::size_t>& chunkSizes, std::uint64_t seed) {
    for (const Case& c : cases()) {
        takenInParallel = 0;
        for (const File& file : filesOf(c, seed)) {
            const std::string alone = readWith(file.path, c, 1, 0, false);
            for (int threads : threadCounts) {
                for (std::size_t chunk : chunkSizes) {
                    SCOPED_TRACE(std::string(c.name) + ", " + file.name + ", " +
                                 std::to_string(threads) + " threads, chunks of " +
                                 std::to_string(chunk));
                    ASSERT_EQ(readWith(file.path, c, threads, chunk, true), alone);
                }
            }
        }
        // The case is no test of the reader if it never reads.
        if (std::string(c.name) != "too few outputs") {
            EXPECT_GT(takenInParallel, 0) << c.name;
        }
    }
}

TEST(ParallelReader, GivesWhatTheRecordLoopGivesInTinyChunks) {
    expectSameAsAlone({2, 3}, {1, 7}, 1);
}

TEST(ParallelReader, GivesWhatTheRecordLoopGivesInLargerChunks) {
    expectSameAsAlone({1, 2, 3, 5}, {97, 501, 0}, 1000);
}

// A file read in two chunks cut at every byte: each cut falls in a line, after its terminator
// or between the two characters of one.
TEST(ParallelReader, GivesWhatTheRecordLoopGivesWithACutAtEveryByte) {
    for (const Case& c : {cases()[0], cases()[1], cases()[13]}) {
        const std::string text = fileText(c.shape, 30, 77, 6);
        const std::string path = support::tempFile(text);
        const std::string alone = readWith(path, c, 1, 0, false);
        for (std::size_t cut = 1; cut <= text.size(); ++cut) {
            SCOPED_TRACE(std::string(c.name) + ", cut at " + std::to_string(cut));
            ASSERT_EQ(readWith(path, c, 2, cut, true), alone);
        }
    }
}

// Without the test setting a small file is read by the record loop alone, and so is any file
// with one thread: the chunks never start.
TEST(ParallelReader, SmallFilesAndOneThreadTakeNoThreads) {
    const std::string path = support::tempFile("1,2,3\n4,5,6\n");
    const Case c = cases()[0];
    for (int threads : {1, 4}) {
        const ParallelSettings settings(threads, 1, false);
        EXPECT_EQ(support::resultText(support::call(3, inputs(path, c))),
                  "d 2x1[1 4] | d 2x1[2 5] | d 2x1[3 6]");
    }
}

#if defined(__linux__)
std::size_t threadCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}
#else
std::size_t threadCount() {
    return 0;
}
#endif

// Under the allocation limit each call either gives what the record loop gives or fails as it
// does without memory; none leaves a block or a thread behind.
TEST(ParallelReader, AllocationLimitFailsCleanly) {
    const Case c = cases()[0];
    const std::string path = support::tempFile(fileText(c.shape, 3000, 5, 1u << 30));
    const std::string alone = readWith(path, c, 1, 0, false);
    const std::string outOfMemory = "error VESKAR:outOfMemory 'Out of memory.'";
    // Once threads have run, a sanitizer's runtime may keep one of its own.
    EXPECT_EQ(readWith(path, c, 3, 997, true), alone);
    const std::size_t threadsBefore = threadCount();
    int failures = 0;
    for (std::size_t limit = 16 << 10; limit < (8 << 20); limit = limit * 5 / 4) {
        SCOPED_TRACE(limit);
        veskar::setAllocationLimit(limit);
        const std::string text = readWith(path, c, 3, 997, true);
        veskar::setAllocationLimit(0);
        if (text != alone) {
            ASSERT_EQ(text, outOfMemory);
            ++failures;
        }
        EXPECT_EQ(veskar::liveAllocations(), 0u);
        EXPECT_EQ(threadCount(), threadsBefore);
    }
    EXPECT_GT(failures, 0) << "the limits reach below what the reader needs";
}

std::string changingPath;
std::string changingText;
bool changed = false;  // each file changes once, at the first stretch

void truncateFile() {
    if (!std::exchange(changed, true)) {
        std::ofstream(changingPath, std::ios::binary | std::ios::trunc)
            << changingText.substr(0, changingText.size() / 2);
    }
}

void extendFile() {
    if (!std::exchange(changed, true)) {
        std::ofstream(changingPath, std::ios::binary | std::ios::app) << "7,8,9\n10,11,12\n";
    }
}

// A file that gets shorter than the size taken for a stretch is a failed read; one that grows is
// read to its new end, the rest by the record loop.
TEST(ParallelReader, FileChangedWhileReadIsAFailedReadOrReadToItsEnd) {
    const Case c = cases()[0];
    changingText = fileText(c.shape, 200, 9, 1u << 30);
    const std::string expectedGrown = [&] {
        const std::string path = support::tempFile(changingText + "7,8,9\n10,11,12\n");
        return readWith(path, c, 1, 0, false);
    }();
    changingPath = support::tempFile(changingText);
    changed = false;
    {
        const ParallelSettings settings(3, 101, true, truncateFile);
        support::expectError(support::call(3, inputs(changingPath, c)), pelmora::FileReadError.id,
                             pelmora::FileReadError.text);
    }
    {
        std::ofstream(changingPath, std::ios::binary | std::ios::trunc) << changingText;
        changed = false;
        const ParallelSettings settings(3, 101, true, extendFile);
        EXPECT_EQ(support::resultText(support::call(3, inputs(changingPath, c))), expectedGrown);
    }
}

}  // namespace
