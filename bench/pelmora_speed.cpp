// The speed table: whole reads of generated files through the host's call machinery, timed
// against hand-written floors (the whole file read, the whole file parsed by a std::from_chars
// loop, an fscanf loop) in the same run.
//
//   pelmora_speed [--mb N] [--rounds R] [--dir DIR] [--only NAME[,NAME...]]
//
// Every run of a case is a fresh child process (this program again, with --run), so that its
// peak memory (getrusage) is the case's own; the child times the read itself, from opening the
// file to holding the outputs, and prints the time, the peak, the output bytes and a checksum
// of the values. Rounds are interleaved (each round runs every case once) and the table shows
// medians, so that a noisy, shared machine disturbs every case alike. A case whose checksum differs
// from its from_chars floor is marked: the benchmark then measures a wrong read.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "host/host.h"
#include "pelmora/pelmora.h"

// POSIX leaves this declaration to the program. runChild() passes it on so that a child runs in
// the parent's environment.
extern char** environ;

namespace {

// ---------------------------------------------------------------- generated data

// A fixed-seed generator so that every run writes the same bytes.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    // The shift leaves the upper 31 of 64 bits, so results are below 2^31. The low bits of such a
    // generator repeat after short periods and are dropped.
    std::uint32_t next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(state_ >> 33);
    }
    // Gives 0 to bound - 1 and uses up one draw. bound must not be 0, and above 2^31 the upper
    // values would not be reached.
    std::uint32_t below(std::uint32_t bound) { return next() % bound; }

private:
    std::uint64_t state_;
};

// A decimal below 10^5 in magnitude with the given number of decimals, a quarter negative.
void appendDecimal(std::string& out, Random& random, int decimals) {
    // Each number takes three draws in this order: sign, whole part, decimals. A change of order
    // or count alters the rest of the file.
    const bool negative = random.below(4) == 0;
    const unsigned whole = random.below(100000);
    unsigned scale = 1;
    for (int i = 0; i < decimals; ++i) {
        scale *= 10;
    }
    char text[40];
    // The width pads the fraction with zeros: with 3 decimals a draw of 7 prints as ".007", not as
    // ".7".
    std::snprintf(text, sizeof text, "%s%u.%0*u", negative ? "-" : "", whole, decimals,
                  random.below(scale));
    out += text;
}

void appendInteger(std::string& out, Random& random) {
    const bool negative = random.below(4) == 0;
    out += negative ? "-" : "";
    // At most nine digits, so the value fits the int that fscanfLoop() reads it into and is exact
    // as a double.
    out += std::to_string(random.below(1000000000));
}

void appendWord(std::string& out, Random& random) {
    // Words have 3 to 10 lower-case letters, so they contain no separator, quote or comment sign
    // that a floor would trip over.
    const unsigned length = 3 + random.below(8);
    for (unsigned i = 0; i < length; ++i) {
        out += static_cast<char>('a' + random.below(26));
    }
}

// One line of a file shape; the writer calls it until the file has its size.
using LineWriter = std::function<void(std::string&, Random&, std::uint64_t line)>;

// The closure copies the two pointers, not the characters behind them, so callers have to pass
// texts that live as long as the writer, such as literals.
LineWriter threeDoubles(const char* separator, const char* terminator) {
    return [=](std::string& out, Random& random, std::uint64_t) {
        appendDecimal(out, random, 4);
        out += separator;
        appendDecimal(out, random, 6);
        out += separator;
        appendDecimal(out, random, 2);
        out += terminator;
    };
}

void integerLine(std::string& out, Random& random, std::uint64_t) {
    appendInteger(out, random);
    out += '\n';
}

// A line looks like "abc_42,-17,3.125". The name has no comma in it, which lets fromCharsMixed()
// end it at the first one.
void mixedLine(std::string& out, Random& random, std::uint64_t) {
    appendWord(out, random);
    out += '_';
    out += std::to_string(random.below(5000));
    out += ',';
    appendInteger(out, random);
    out += ',';
    appendDecimal(out, random, 3);
    out += '\n';
}

// A uniform draw from [0, 1) and one of a normal variate (Box-Muller).
double uniform(Random& random) {
    // Adding a half keeps the result above zero, so that the logarithm in normal() stays finite.
    return (static_cast<double>(random.next()) + 0.5) / 4294967296.0;
}

double normal(Random& random) {
    return std::sqrt(-2 * std::log(uniform(random))) *
           std::cos(6.283185307179586 * uniform(random));
}

// A magnitude spread evenly over the decades from 10^low to 10^high, half of them negative.
double spreadOverDecades(Random& random, double low, double high) {
    const double magnitude = std::pow(10.0, low + (high - low) * uniform(random));
    return random.below(2) == 0 ? -magnitude : magnitude;
}

// format has to consume exactly one double. Text beyond 63 characters would be cut off by
// snprintf.
void appendPrinted(std::string& out, const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    out += text;
}

// The shortest text that reads back as value.
void appendShortest(std::string& out, double value) {
    char text[64];
    const auto printed = std::to_chars(text, text + sizeof text, value);
    // std::to_chars writes no terminating zero, so the end of the text is taken from the returned
    // pointer.
    out.append(text, printed.ptr);
}

// One number of the notations that programs write, each drawn independently: 30% six fixed
// decimals in [-1, 1], 20% short binary fractions (-12.5, 104.0625), 15% "%.2e" of 1e-12 to
// 1e13, 5% "%E" of 1e-30 to 1e31, 10% integers up to six digits, 20% the shortest text that
// reads back as a normal variate of standard deviation 1000 (up to 17 digits).
void appendMixedNumber(std::string& out, Random& random) {
    // The limits below are running totals of the shares: a pick from 30 to 49 falls into the
    // second branch, which is its 20%.
    const unsigned pick = random.below(100);
    if (pick < 30) {
        appendPrinted(out, "%.6f", 2 * uniform(random) - 1);
    } else if (pick < 50) {
        // The count from -16000 to 15999 is divided by 1, 2, 4, 8 or 16. Those divisions are exact
        // in binary, so the text has at most four decimals: -200 / 16 gives -12.5 and 1665 / 16
        // gives 104.0625.
        const double sixteenths = static_cast<double>(random.below(32000)) - 16000;
        appendShortest(out, sixteenths / static_cast<double>(1u << random.below(5)));
    } else if (pick < 65) {
        appendPrinted(out, "%.2e", spreadOverDecades(random, -12, 13));
    } else if (pick < 70) {
        appendPrinted(out, "%E", spreadOverDecades(random, -30, 31));
    } else if (pick < 80) {
        const bool negative = random.below(4) == 0;
        out += negative ? "-" : "";
        out += std::to_string(random.below(1000000));
    } else {
        appendShortest(out, 1000 * normal(random));
    }
}

LineWriter threeMixedNumbers(const char* separator, const char* terminator) {
    return [=](std::string& out, Random& random, std::uint64_t) {
        appendMixedNumber(out, random);
        out += separator;
        appendMixedNumber(out, random);
        out += separator;
        appendMixedNumber(out, random);
        out += terminator;
    };
}

// Two header lines, a comment line every eighth line, a comment behind every reading.
void commentedLine(std::string& out, Random& random, std::uint64_t line) {
    if (line == 0) {
        out += "station log\nfirst second\n";
    }
    if (line % 8 == 0) {
        out += "# calibration block " + std::to_string(line / 8) + '\n';
    }
    appendDecimal(out, random, 3);
    out += ' ';
    appendDecimal(out, random, 3);
    out += "  # reading\n";
}

void quotedLine(std::string& out, Random& random, std::uint64_t) {
    // The comma after the word lies inside the quotes, so a reader that splits at commas without
    // regard to quotes gets three fields instead of two.
    out += "\"Site ";
    appendWord(out, random);
    out += ", block ";
    out += std::to_string(random.below(40));
    out += "\",";
    appendInteger(out, random);
    out += '\n';
}

void textLine(std::string& out, Random& random, std::uint64_t) {
    const unsigned words = 2 + random.below(8);
    for (unsigned i = 0; i < words; ++i) {
        if (i > 0) {
            out += ' ';
        }
        appendWord(out, random);
    }
    out += '\n';
}

// Writes whole lines until the file holds at least bytes bytes.
void writeFile(const std::string& path, std::uint64_t bytes, const LineWriter& writeLine) {
    // Files start from the same seed. A smaller file made by the same writer is therefore a true
    // beginning of the larger one, which the comparison of whole and eighth relies on.
    Random random(0x5eed5eedULL);
    std::ofstream file(path, std::ios::binary);
    std::string piece;
    std::uint64_t written = 0;
    for (std::uint64_t line = 0; written < bytes; ++line) {
        writeLine(piece, random, line);
        // Lines are gathered to about 1 MiB before they go to the stream, so the string stays
        // small and large files need few writes.
        if (piece.size() >= (1u << 20)) {
            file.write(piece.data(), static_cast<std::streamsize>(piece.size()));
            written += piece.size();
            piece.clear();
        }
        // written counts flushed pieces only, so the pending piece is added before the test. The
        // loop ends with the first line that reaches the goal, and the file exceeds it by less
        // than that line.
        if (written + piece.size() >= bytes) {
            break;
        }
    }
    file.write(piece.data(), static_cast<std::streamsize>(piece.size()));
}

struct Shape {
    // The name is also the key that joins shapes, cases, --only and the floor figures, so it has
    // to be spelled the same in shapes() and cases().
    const char* file;
    // With --mb 64 a share of 0.25 gives a file of 16 MB.
    double share;  // of --mb
    LineWriter writeLine;
};

// The shapes by file name. The small copies of the comma files are their first eighths: reading
// one against the whole shows whether the time grows linearly with the input.
std::vector<Shape> shapes() {
    // Data files are written from this list alone. A case on a new file name needs an entry here
    // first.
    return {
        {"doubles_comma.csv", 1.0, threeDoubles(",", "\n")},
        {"doubles_comma_eighth.csv", 1.0 / 8, threeDoubles(",", "\n")},
        {"doubles_space.txt", 1.0, threeDoubles(" ", "\n")},
        {"doubles_crlf.csv", 1.0, threeDoubles(",", "\r\n")},
        {"mix_comma.csv", 1.0, threeMixedNumbers(",", "\n")},
        {"mix_comma_eighth.csv", 1.0 / 8, threeMixedNumbers(",", "\n")},
        {"mix_space.txt", 1.0, threeMixedNumbers(" ", "\n")},
        {"mix_crlf.csv", 1.0, threeMixedNumbers(",", "\r\n")},
        {"integers.txt", 0.5, integerLine},
        {"mixed.csv", 0.4, mixedLine},
        {"commented.txt", 0.25, commentedLine},
        {"quoted.csv", 0.25, quotedLine},
        {"lines.txt", 0.25, textLine},
    };
}

// ---------------------------------------------------------------- what a run gives

// The read values, summed column by column in row order, and the texts hashed in order: two
// readers that give the same outputs give the same checksum.
struct Tally {
    // Set from the last field or output tallied, not added up over the columns.
    std::uint64_t rows = 0;
    std::uint64_t outputBytes = 0;
    double sum = 0;
    std::uint64_t textHash = 1469598103934665603ULL;

    void addNumber(double value) {
        // Floating-point sums depend on the order of their terms. Readers with equal values get
        // equal sums only because each of them is added up column by column.
        sum += value;
        outputBytes += sizeof(double);
    }
    void addText(std::string_view text) {
        for (unsigned char c : text) {
            // The multiplication after each byte makes the hash depend on the order of the bytes,
            // not just on which ones occur.
            textHash = (textHash ^ c) * 1099511628211ULL;
        }
        // An extra step closes each text, so "ab","c" and "a","bc" hash differently. The generated
        // texts are ASCII and contain no 0xFF byte. The closing step is not counted as output.
        textHash = (textHash ^ 0xFFu) * 1099511628211ULL;
        outputBytes += text.size();
    }
    std::string checksum() const {
        char text[64];
        // Seventeen significant digits tell any two different finite doubles apart. The text has
        // no blanks, because runChild() reads it back as one word.
        std::snprintf(text, sizeof text, "%.17g/%016llx", sum,
                      static_cast<unsigned long long>(textHash));
        return text;
    }
};

// Columns as a floor stores them: doubles, and texts for the text fields.
struct Columns {
    std::vector<std::vector<double>> numbers;
    std::vector<std::vector<std::string>> texts;
    std::vector<bool> isText;  // by field
    // The index of a field within numbers or texts, whichever isText selects. For "sff" the slots
    // are 0, 0 and 1: the text is texts[0] and the two numbers are numbers[0] and numbers[1].
    std::vector<std::size_t> slot;

    explicit Columns(std::string_view kinds) {
        for (char kind : kinds) {
            isText.push_back(kind == 's');
            // The size is taken before the new column is appended below, so it is that column's
            // index.
            slot.push_back(kind == 's' ? texts.size() : numbers.size());
            if (kind == 's') {
                texts.emplace_back();
            } else {
                numbers.emplace_back();
            }
        }
    }
    // field counts over both kinds and has to be a numeric one here; the slot of a text field
    // would point into the wrong table.
    void number(std::size_t field, double value) { numbers[slot[field]].push_back(value); }
    void text(std::size_t field, std::string_view value) { texts[slot[field]].emplace_back(value); }
    Tally tally() const {
        Tally tally;
        // Goes field by field and, within a field, row by row, which is the order tallyOutput()
        // follows over the extension's outputs. Changing one without the other would make equal
        // reads look different.
        for (std::size_t field = 0; field < isText.size(); ++field) {
            if (isText[field]) {
                for (const std::string& text : texts[slot[field]]) {
                    tally.addText(text);
                }
                tally.rows = texts[slot[field]].size();
            } else {
                for (double value : numbers[slot[field]]) {
                    tally.addNumber(value);
                }
                tally.rows = numbers[slot[field]].size();
            }
        }
        return tally;
    }
};

// A file that cannot be opened gives the same empty text as an empty file.
std::string readWholeFile(const char* path) {
    std::string bytes;
    if (std::FILE* file = std::fopen(path, "rb")) {
        char block[1 << 16];
        std::size_t got = 0;
        while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
            bytes.append(block, got);
        }
        std::fclose(file);
    }
    return bytes;
}

// Started when a read begins, stopped when it holds its outputs: the time and the peak memory
// are taken before the checksum is made, which copies values.
class Stopwatch {
public:
    void stop() {
        // The clock is read first, so the time spent in getrusage is not counted.
        seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        // Linux gives this figure in KiB. It is the highest value since the process began and
        // never falls, which is why two cases cannot share a process.
        peakKiB_ = usage.ru_maxrss;
    }
    double seconds() const { return seconds_; }
    long peakKiB() const { return peakKiB_; }

private:
    // The clock starts when the object is made; assigning a fresh Stopwatch restarts it.
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    double seconds_ = 0;
    long peakKiB_ = 0;
};

// ---------------------------------------------------------------- the floors

Tally wholeFileRead(const char* path, Stopwatch& watch) {
    const std::string bytes = readWholeFile(path);
    // Stopped before the line ends are counted, since that pass is not part of reading the file.
    watch.stop();
    Tally tally;
    tally.outputBytes = bytes.size();
    tally.rows = static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), '\n'));
    return tally;
}

bool isSpace(char c) {
    // Commas and carriage returns count as blanks here, so one loop serves the comma, space and
    // CRLF files. The price is that an empty field is not noticed.
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',';
}

// Numbers separated by spaces, commas and line ends, in fields columns.
Tally fromCharsNumbers(const char* path, std::size_t fields, int headerLines, Stopwatch& watch) {
    const std::string bytes = readWholeFile(path);
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    for (int i = 0; i < headerLines; ++i) {
        // Steps to the character after a line end, so the file must have at least headerLines line
        // ends.
        p = std::find(p, end, '\n') + 1;
    }
    // One 'f' per field gives that many numeric columns.
    Columns columns(std::string(fields, 'f'));
    std::size_t field = 0;
    for (;;) {
        // std::from_chars does not skip leading blanks, so they are passed here. A '#' jumps to
        // its line end, which the next turn skips as a blank; this covers both comment lines and
        // comments behind a reading.
        while (p < end && (isSpace(*p) || *p == '#')) {
            if (*p == '#') {
                p = std::find(p, end, '\n');
            } else {
                ++p;
            }
        }
        if (p == end) {
            break;
        }
        double value = 0;
        const auto [next, error] = std::from_chars(p, end, value);
        // Text that is not a number ends the loop. The values read so far are kept, and the
        // difference shows in the checksums.
        if (error != std::errc{}) {
            break;
        }
        p = next;
        columns.number(field, value);
        // Values are dealt out to the columns in turn (0, 1, 2, 0 and so on for three fields)
        // without looking at line ends, so a line with a missing value would shift the ones after
        // it.
        field = field + 1 == fields ? 0 : field + 1;
    }
    // The file's bytes are still held at this point, so the peak contains both the text and the
    // columns.
    watch.stop();
    return columns.tally();
}

Tally fromCharsIntegers(const char* path, Stopwatch& watch) {
    const std::string bytes = readWholeFile(path);
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    Columns columns("f");
    while (p < end) {
        long long value = 0;
        const auto [next, error] = std::from_chars(p, end, value);
        if (error != std::errc{}) {
            break;
        }
        columns.number(0, static_cast<double>(value));
        // Steps over exactly one character, the '\n'. With CRLF line ends the next parse would
        // begin at '\n' and end the loop.
        p = next + 1;
    }
    watch.stop();
    return columns.tally();
}

// name,int,float
Tally fromCharsMixed(const char* path, Stopwatch& watch) {
    const std::string bytes = readWholeFile(path);
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    Columns columns("sff");
    while (p < end) {
        const char* comma = std::find(p, end, ',');
        if (comma == end) {
            break;
        }
        // For "abc_42,-17,3.125" this stores "abc_42". The integer is parsed from behind the comma
        // and leaves its end at the second comma; the number starts one further on, and one step
        // past its end is the next line.
        columns.text(0, std::string_view(p, static_cast<std::size_t>(comma - p)));
        long long whole = 0;
        const auto parsed = std::from_chars(comma + 1, end, whole);
        double value = 0;
        const auto parsedValue = std::from_chars(parsed.ptr + 1, end, value);
        columns.number(1, static_cast<double>(whole));
        columns.number(2, value);
        p = parsedValue.ptr + 1;
    }
    watch.stop();
    return columns.tally();
}

// "text",int
Tally fromCharsQuoted(const char* path, Stopwatch& watch) {
    const std::string bytes = readWholeFile(path);
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    Columns columns("sf");
    // A record has to begin with a quote; anything else ends the read.
    while (p < end && *p == '"') {
        const char* close = std::find(p + 1, end, '"');
        columns.text(0, std::string_view(p + 1, static_cast<std::size_t>(close - p - 1)));
        long long value = 0;
        // The step of two passes the closing quote and the comma. The first quote found counts as
        // the closing one, which suits data without quotes inside the text.
        const auto parsed = std::from_chars(close + 2, end, value);
        columns.number(1, static_cast<double>(value));
        p = parsed.ptr + 1;
    }
    watch.stop();
    return columns.tally();
}

Tally splitLines(const char* path, Stopwatch& watch) {
    const std::string bytes = readWholeFile(path);
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    Columns columns("s");
    while (p < end) {
        const char* lineEnd = std::find(p, end, '\n');
        columns.text(0, std::string_view(p, static_cast<std::size_t>(lineEnd - p)));
        // Steps past the '\n', which is not part of the stored text. Behind an unterminated last
        // line the loop condition fails and the read ends.
        p = lineEnd + 1;
    }
    watch.stop();
    return columns.tally();
}

// fscanf with one format per record; kinds gives the field kinds ('s' a text of at most 255).
Tally fscanfLoop(const char* path, const char* format, std::string_view kinds, Stopwatch& watch) {
    std::FILE* file = std::fopen(path, "rb");
    Columns columns(kinds);
    if (file == nullptr) {
        // The nonzero exit status makes the parent stop with a message instead of tabulating an
        // empty read.
        std::exit(1);
    }
    double values[3] = {};
    // Room for the 255 characters that the text format allows, plus the terminating zero.
    char text[256];
    for (;;) {
        int got = 0;
        // fscanf needs its targets spelled out, so each supported record has its own branch: text,
        // integer and number; three numbers; or one number. Another set of kinds needs another
        // branch.
        if (kinds == "sff") {
            int whole = 0;
            got = std::fscanf(file, format, text, &whole, &values[1]);
            values[0] = whole;
        } else if (kinds.size() == 3) {
            got = std::fscanf(file, format, &values[0], &values[1], &values[2]);
        } else {
            got = std::fscanf(file, format, &values[0]);
        }
        // End of file gives -1 and a malformed record gives too small a count. Either ends the
        // loop before anything of that record is stored.
        if (got != static_cast<int>(kinds.size())) {
            break;
        }
        if (kinds == "sff") {
            columns.text(0, text);
            columns.number(1, values[0]);
            columns.number(2, values[1]);
        } else {
            for (std::size_t i = 0; i < kinds.size(); ++i) {
                columns.number(i, values[i]);
            }
        }
    }
    std::fclose(file);
    watch.stop();
    return columns.tally();
}

// ---------------------------------------------------------------- the extension's reads

std::string textOf(const kvArray* array) {
    const std::vector<kvChar> units = veskar::charUnitsOf(array);
    std::string text(units.size(), '\0');
    // Each host character is narrowed to one char, which loses nothing for the ASCII that the
    // generators write.
    std::transform(units.begin(), units.end(), text.begin(),
                   [](kvChar unit) { return static_cast<char>(unit); });
    return text;
}

void tallyOutput(const kvArray* array, Tally& tally) {
    if (array == nullptr) {
        return;
    }
    // Cells hold one text per element and are hashed in element order, as Columns::tally() does
    // with its text columns.
    if (veskar::classOf(array) == kvCELL_CLASS) {
        const std::size_t n = veskar::rowsOf(array) * veskar::columnsOf(array);
        for (std::size_t i = 0; i < n; ++i) {
            tally.addText(textOf(veskar::cellOf(array, i)));
        }
        tally.rows = veskar::rowsOf(array);
        return;
    }
    if (veskar::classOf(array) == kvCHAR_CLASS) {
        // In a character matrix each row counts as one text.
        for (const std::string& row : veskar::charRowsOf(array)) {
            tally.addText(row);
        }
        tally.rows = veskar::rowsOf(array);
        return;
    }
    // What is left is read as numbers. A matrix and separate column outputs give the same sum as
    // long as the values come column after column.
    for (double value : veskar::doublesOf(array)) {
        tally.addNumber(value);
    }
    tally.rows = veskar::rowsOf(array);
}

// An input behind the file name: a text or a number.
using Argument = std::variant<std::string, double>;

// One whole call: "file", the path, then the format ("" for the automatic one) and options.
Tally pelmoraRead(const char* path, int nargout, const std::vector<Argument>& rest,
                  Stopwatch& watch) {
    // inputs owns the arrays and arguments below only borrows pointers to them, so inputs has to
    // live until the call has returned.
    std::vector<veskar::Array> inputs;
    inputs.push_back(veskar::makeChar("file"));
    inputs.push_back(veskar::makeChar(path));
    for (const Argument& argument : rest) {
        // The kind of the argument decides the host type: {"headerlines", 2.0} becomes a text and
        // a number.
        inputs.push_back(std::holds_alternative<double>(argument)
                             ? veskar::makeDouble(std::get<double>(argument))
                             : veskar::makeChar(std::get<std::string>(argument)));
    }
    std::vector<const kvArray*> arguments;
    for (const veskar::Array& input : inputs) {
        arguments.push_back(input.get());
    }
    // Restarts the watch that runOne() began, so that building the inputs is not timed. Nothing
    // but the call lies between this and stop().
    watch = Stopwatch();
    veskar::CallResult result = veskar::callExtension(qelFunction, nargout, arguments);
    watch.stop();
    if (result.error) {
        std::fprintf(stderr, "%s: %s\n", result.error->id.c_str(), result.error->text.c_str());
        // Ends the child with a failure status, on which the parent gives up the whole table. The
        // message still appears, because only stdout is redirected into the pipe.
        std::exit(1);
    }
    Tally tally;
    for (const veskar::Array& output : result.outputs) {
        tallyOutput(output.get(), tally);
    }
    return tally;
}

// ---------------------------------------------------------------- the cases

inline constexpr const char* WholeFileFloor = "whole-file read";
inline constexpr const char* FromCharsFloor = "from_chars loop";
inline constexpr const char* LinearWhole = "doubles_comma.csv";
inline constexpr const char* LinearEighth = "doubles_comma_eighth.csv";
inline constexpr const char* MixWhole = "mix_comma.csv";
inline constexpr const char* MixEighth = "mix_comma_eighth.csv";
// The child's case number for a process that reads nothing: its peak is the floor of every peak.
inline constexpr std::size_t IdleCase = 1000;

using Read = std::function<Tally(const char* path, Stopwatch& watch)>;

struct Case {
    std::string name;
    const char* file;
    bool floor;  // a floor, not the extension
    Read run;
};

// threads: what the host offers the call (the rows without a count read on one thread).
Read call(int nargout, std::vector<Argument> rest, int threads = 1) {
    // The closure owns copies of the arguments, because it is called long after the list given to
    // call() is gone.
    return [nargout, rest, threads](const char* path, Stopwatch& watch) {
        // Set on each run, in the process that does the read, so the count of one case cannot
        // carry over to another.
        veskar::setComputationThreads(threads);
        return pelmoraRead(path, nargout, rest, watch);
    };
}

// The parallel reader's rows: the same call with 1, 2, 4, 8 and 15 threads.
inline constexpr int ThreadCounts[] = {1, 2, 4, 8, 15};

// The floors come first for each file: a file's ratio column divides by its from_chars floor.
std::vector<Case> cases() {
    // Parent and child each build this list and exchange only an index into it. Its contents and
    // order must therefore not depend on settings or on anything else that differs between the two
    // processes.
    std::vector<Case> all;
    auto add = [&all](std::string name, const char* file, bool floor, Read run) {
        all.push_back(Case{std::move(name), file, floor, std::move(run)});
    };
    auto floors = [&](const char* file, Read fromChars, const char* scanFormat,
                      std::string_view kinds) {
        add(WholeFileFloor, file, true, wholeFileRead);
        add(FromCharsFloor, file, true, std::move(fromChars));
        // A null format leaves out the fscanf row, for files that fscanfLoop() has no branch for
        // or where the row is not wanted.
        if (scanFormat != nullptr) {
            // scanFormat and kinds are captured as a pointer and a view, which holds because the
            // callers below pass literals.
            add("fscanf loop", file, true, [scanFormat, kinds](const char* path, Stopwatch& watch) {
                return fscanfLoop(path, scanFormat, kinds, watch);
            });
        }
    };
    const Read threeNumbers = [](const char* path, Stopwatch& watch) {
        return fromCharsNumbers(path, 3, 0, watch);
    };

    floors(LinearWhole, threeNumbers, "%lf,%lf,%lf", "fff");
    add("%f%f%f delimiter ,", "doubles_comma.csv", false, call(3, {"%f%f%f", "delimiter", ","}));
    add("automatic, delimiter ,", "doubles_comma.csv", false, call(1, {"", "delimiter", ","}));
    // The two rows above already run on one thread, so "threads 1" repeats their setting. They
    // stay in front because the linearity check takes a file's first extension row.
    for (int threads : ThreadCounts) {
        const std::string count = " threads " + std::to_string(threads);
        add("%f%f%f delimiter ," + count, "doubles_comma.csv", false,
            call(3, {"%f%f%f", "delimiter", ","}, threads));
        add("automatic, delimiter ," + count, "doubles_comma.csv", false,
            call(1, {"", "delimiter", ","}, threads));
    }

    floors(LinearEighth, threeNumbers, nullptr, "");
    add("%f%f%f delimiter ,", LinearEighth, false, call(3, {"%f%f%f", "delimiter", ","}));

    // The format needs no separators, since %lf skips blanks and line ends before a number.
    floors("doubles_space.txt", threeNumbers, "%lf%lf%lf", "fff");
    add("%f%f%f", "doubles_space.txt", false, call(3, {"%f%f%f"}));
    add("automatic", "doubles_space.txt", false, call(1, {}));

    // The same format as for '\n' files works here, because the '\r' before the line end is white
    // space that the next %lf skips.
    floors("doubles_crlf.csv", threeNumbers, "%lf,%lf,%lf", "fff");
    add("%f%f%f delimiter ,", "doubles_crlf.csv", false, call(3, {"%f%f%f", "delimiter", ","}));
    add("automatic, delimiter ,", "doubles_crlf.csv", false, call(1, {"", "delimiter", ","}));

    floors("mix_comma.csv", threeNumbers, "%lf,%lf,%lf", "fff");
    add("%f%f%f delimiter ,", "mix_comma.csv", false, call(3, {"%f%f%f", "delimiter", ","}));
    add("automatic, delimiter ,", "mix_comma.csv", false, call(1, {"", "delimiter", ","}));
    for (int threads : ThreadCounts) {
        const std::string count = " threads " + std::to_string(threads);
        add("%f%f%f delimiter ," + count, "mix_comma.csv", false,
            call(3, {"%f%f%f", "delimiter", ","}, threads));
        add("automatic, delimiter ," + count, "mix_comma.csv", false,
            call(1, {"", "delimiter", ","}, threads));
    }

    floors(MixEighth, threeNumbers, nullptr, "");
    add("%f%f%f delimiter ,", MixEighth, false, call(3, {"%f%f%f", "delimiter", ","}));

    floors("mix_space.txt", threeNumbers, "%lf%lf%lf", "fff");
    add("%f%f%f", "mix_space.txt", false, call(3, {"%f%f%f"}));
    add("automatic", "mix_space.txt", false, call(1, {}));

    floors("mix_crlf.csv", threeNumbers, "%lf,%lf,%lf", "fff");
    add("%f%f%f delimiter ,", "mix_crlf.csv", false, call(3, {"%f%f%f", "delimiter", ","}));
    add("automatic, delimiter ,", "mix_crlf.csv", false, call(1, {"", "delimiter", ","}));

    // The fscanf floor reads the integers as doubles and the other floor as long long. Both are
    // exact for nine digits, so the sums agree.
    floors("integers.txt", fromCharsIntegers, "%lf", "f");
    add("%d", "integers.txt", false, call(1, {"%d"}));
    add("automatic", "integers.txt", false, call(1, {}));
    for (int threads : ThreadCounts) {
        add("%d threads " + std::to_string(threads), "integers.txt", false,
            call(1, {"%d"}, threads));
    }

    // The leading blank in the format passes the previous record's line end. %[ does not skip
    // white space itself, so without it later names would begin with '\n'.
    floors("mixed.csv", fromCharsMixed, " %255[^,],%d,%lf", "sff");
    add("%s%d%f delimiter ,", "mixed.csv", false, call(3, {"%s%d%f", "delimiter", ","}));

    // Two columns, behind two header lines that the floor steps over before it parses.
    floors(
        "commented.txt",
        [](const char* path, Stopwatch& watch) { return fromCharsNumbers(path, 2, 2, watch); },
        nullptr, "");
    add("%f%f headerlines 2 commentstyle shell", "commented.txt", false,
        call(2, {"%f%f", "headerlines", 2.0, "commentstyle", "shell"}));

    floors("quoted.csv", fromCharsQuoted, nullptr, "");
    add("%q%d delimiter ,", "quoted.csv", false, call(2, {"%q%d", "delimiter", ","}));

    floors("lines.txt", splitLines, nullptr, "");
    // The doubled backslash puts a backslash and an n into the format, so the extension receives
    // the escape and not a line end.
    add("%[^\\n]", "lines.txt", false, call(1, {"%[^\\n]"}));
    return all;
}

// ---------------------------------------------------------------- the parent

struct Sample {
    double seconds = 0;
    double peakMiB = 0;
    double outputMiB = 0;
    std::uint64_t rows = 0;
    std::string checksum;
};

// Runs case index in a fresh process of this program and collects what it printed.
Sample runChild(const std::string& self, std::size_t index, const std::string& path) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        std::perror("pipe");
        std::exit(2);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Makes the pipe the child's stdout, so the line that runOne() prints arrives here. The read
    // end is of no use to the child and is closed there.
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    const std::string indexText = std::to_string(index);
    // posix_spawn takes pointers to non-const characters, hence the casts. The list has to end
    // with a null pointer, and the strings have to exist until the spawn returns.
    std::vector<char*> argv{const_cast<char*>(self.c_str()), const_cast<char*>("--run"),
                            const_cast<char*>(indexText.c_str()), const_cast<char*>(path.c_str()),
                            nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, self.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
        std::perror("posix_spawn");
        std::exit(2);
    }
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up its own write end before reading. While any write end is open,
    // read() does not report the end of the data, and the loop below would wait forever.
    close(pipeEnds[1]);
    std::string reply;
    char block[256];
    ssize_t got = 0;
    // Reading goes on until the child closes its end, and only then is it waited for. The other
    // way round, a child blocked on a full pipe would never exit.
    while ((got = read(pipeEnds[0], block, sizeof block)) > 0) {
        reply.append(block, static_cast<std::size_t>(got));
    }
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // Covers a child killed by a signal as well as one that returned an error. A single failed run
    // ends the program, so the table never has gaps.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "case %zu on %s failed\n", index, path.c_str());
        std::exit(2);
    }
    Sample sample;
    std::istringstream fields(reply);
    std::uint64_t outputBytes = 0;
    long peakKiB = 0;
    // The order has to match what runOne() prints: seconds, peak in KiB, output bytes, rows,
    // checksum.
    fields >> sample.seconds >> peakKiB >> outputBytes >> sample.rows >> sample.checksum;
    sample.outputMiB = static_cast<double>(outputBytes) / (1 << 20);
    sample.peakMiB = static_cast<double>(peakKiB) / 1024;
    return sample;
}

// Takes a copy because it sorts. The list must not be empty. An even count gives the mean of the
// middle two: 0.9, 0.2, 0.4, 0.3 sorts to 0.2, 0.3, 0.4, 0.9 and gives 0.35.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string firstLineOf(const char* path, const char* prefix) {
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        // Searching backwards from position 0 can match only at the start of the line, so this
        // tests for the prefix.
        if (line.rfind(prefix, 0) == 0) {
            const std::size_t colon = line.find(':');
            // Skips the colon and the blank behind it: "model name : X" gives "X".
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    }
    return "unknown";
}

std::string loadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    // The first three fields are the averages over 1, 5 and 15 minutes. The table shows them from
    // before and after the rounds, to tell how busy the machine was.
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

struct Settings {
    double megabytes = 64;
    int rounds = 5;
    std::string dir;
    std::vector<std::string> only;  // file names; empty: all
};

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: pelmora_speed [--mb N] [--rounds R] [--dir DIR] [--only FILE[,FILE...]]\n"
                 "  --mb N      size of the three-doubles files in MB (default 64); the other\n"
                 "              files are a fixed share of it\n"
                 "  --rounds R  interleaved rounds; the table shows medians (default 5)\n"
                 "  --dir DIR   where the data files are written and kept (default: a temporary\n"
                 "              folder, removed at the end)\n"
                 "  --only F    only the cases on these data files (e.g. mixed.csv)\n");
    std::exit(2);
}

Settings readSettings(int argc, char** argv) {
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        // Each flag takes a value, so a last argument standing alone leads to the usage text.
        if (i + 1 >= argc) {
            usage();
        }
        const std::string value = argv[++i];
        if (flag == "--mb") {
            settings.megabytes = std::atof(value.c_str());
        } else if (flag == "--rounds") {
            settings.rounds = std::atoi(value.c_str());
        } else if (flag == "--dir") {
            settings.dir = value;
        } else if (flag == "--only") {
            std::istringstream names(value);
            std::string name;
            while (std::getline(names, name, ',')) {
                settings.only.push_back(name);
            }
        } else {
            usage();
        }
    }
    // atof and atoi give 0 for text that is not a number, so such values are turned away here
    // together with zero and negative ones.
    if (settings.megabytes <= 0 || settings.rounds < 1) {
        usage();
    }
    return settings;
}

int runTable(const Settings& settings) {
    namespace fs = std::filesystem;
    // A folder of this run's own is named after the process id and removed at the end. One given
    // with --dir is kept, so a later run can use its files again.
    const bool temporary = settings.dir.empty();
    const fs::path dir =
        temporary ? fs::temp_directory_path() / ("pelmora_speed_" + std::to_string(getpid()))
                  : fs::path(settings.dir);
    fs::create_directories(dir);
    // The link names the running program whatever argv[0] says, so the children run the same
    // binary even when it was started through PATH.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    // Used for the shapes and for the cases alike, so a case that runs has had its file prepared.
    auto wanted = [&](const std::string& file) {
        return settings.only.empty() ||
               std::find(settings.only.begin(), settings.only.end(), file) != settings.only.end();
    };

    std::map<std::string, double> sizes;
    for (const Shape& shape : shapes()) {
        if (!wanted(shape.file)) {
            continue;
        }
        const fs::path path = dir / shape.file;
        const auto bytes = static_cast<std::uint64_t>(settings.megabytes * shape.share * 1e6);
        // An existing file is used again when its size is from the goal to 2 MiB above it:
        // 64000000 to 66097152 bytes for 64 MB. Only the size is compared, so after a change to a
        // line writer the files kept in --dir have to be deleted by hand.
        if (!fs::exists(path) || fs::file_size(path) < bytes ||
            fs::file_size(path) > bytes + (1 << 21)) {
            writeFile(path.string(), bytes, shape.writeLine);
        }
        // The actual size, in units of 10^6 bytes, is what the speeds are computed from.
        sizes[shape.file] = static_cast<double>(fs::file_size(path)) / 1e6;
    }

    const std::vector<Case> all = cases();
    const std::string loadBefore = loadAverage();
    // Parallel to all: samples[i] has one entry per round for case i and stays empty for cases
    // that --only leaves out.
    std::vector<std::vector<Sample>> samples(all.size());
    for (int round = 0; round < settings.rounds; ++round) {
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (wanted(all[i].file)) {
                samples[i].push_back(runChild(self, i, (dir / all[i].file).string()));
            }
        }
        // Progress goes to stderr, so that stdout can be redirected to hold just the report.
        std::fprintf(stderr, "round %d of %d done\n", round + 1, settings.rounds);
    }

    std::printf(
        "machine: %s, %ld processors, load average %s before and %s after; %s; "
        "medians of %d interleaved rounds, one process per run\n\n",
        firstLineOf("/proc/cpuinfo", "model name").c_str(), sysconf(_SC_NPROCESSORS_ONLN),
        loadBefore.c_str(), loadAverage().c_str(), "compiler " __VERSION__, settings.rounds);
    std::printf(
        "| file | MB | reader | s | MB/s | x from_chars | peak MiB | outputs MiB | check |\n"
        "|---|---:|---|---:|---:|---:|---:|---:|---|\n");
    // The floors' medians first: every row of a file divides by its from_chars floor.
    std::vector<double> medians(all.size(), 0);
    std::map<std::string, double> floorSeconds;
    std::map<std::string, std::string> floorChecksum;
    for (std::size_t i = 0; i < all.size(); ++i) {
        std::vector<double> seconds;
        for (const Sample& sample : samples[i]) {
            seconds.push_back(sample.seconds);
        }
        medians[i] = seconds.empty() ? 0 : median(seconds);
        // Found by its name. A new file needs a row called FromCharsFloor, even if its reader does
        // something else, as splitLines() does; otherwise its rows have neither a divisor nor a
        // reference checksum.
        if (!seconds.empty() && all[i].name == FromCharsFloor) {
            floorSeconds[all[i].file] = medians[i];
            floorChecksum[all[i].file] = samples[i].back().checksum;
        }
    }
    int mismatches = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (samples[i].empty()) {
            continue;
        }
        const Case& c = all[i];
        double peak = 0;
        for (const Sample& sample : samples[i]) {
            // Memory is reported as the largest peak of the rounds, while the time is their
            // median.
            peak = std::max(peak, sample.peakMiB);
        }
        const Sample& last = samples[i].back();
        std::string check = "-";
        // The plain read makes no values, so there is nothing to compare. The fscanf rows are
        // checked like those of the extension.
        if (c.name != WholeFileFloor) {
            // The checksum of the last round stands for the case; earlier rounds are not compared.
            check = last.checksum == floorChecksum[c.file] ? "same" : "DIFFERENT";
            mismatches += check == "DIFFERENT" ? 1 : 0;
        }
        // For 64 MB, a median of 0.5 s and a floor of 0.25 s, the row shows 128 MB/s and a factor
        // of 2.00. File sizes are in MB of 10^6 bytes, memory and outputs in MiB of 2^20.
        std::printf("| %s | %.1f | %s%s | %.3f | %.0f | %.2f | %.0f | %.1f | %s |\n", c.file,
                    sizes[c.file], c.floor ? "" : "pelmora ", c.name.c_str(), medians[i],
                    sizes[c.file] / medians[i], medians[i] / floorSeconds[c.file], peak,
                    last.outputMiB, check.c_str());
    }
    // The first reading of each file by the extension, the whole against its eighth.
    auto firstRead = [&](const char* file) {
        // Relies on the order in cases(), where the row without a thread count comes first among a
        // file's extension rows. It also relies on there being such a row for each of the four
        // files asked about.
        const auto found = std::find_if(all.begin(), all.end(), [file](const Case& c) {
            return !c.floor && std::strcmp(c.file, file) == 0;
        });
        return medians[static_cast<std::size_t>(found - all.begin())];
    };
    for (const auto& [whole, eighth] :
         {std::pair{LinearWhole, LinearEighth}, std::pair{MixWhole, MixEighth}}) {
        const double wholeSeconds = firstRead(whole);
        const double eighthSeconds = firstRead(eighth);
        // The median is 0 for a case that did not run, so the line is left out when --only
        // excludes one of the two files.
        if (wholeSeconds > 0 && eighthSeconds > 0) {
            // Linear growth shows as two similar numbers, such as 8.00 times the size and 8.10
            // times as long. A much larger second number means the cost per byte rises with the
            // input.
            std::printf("\nlinear: %s is %.2f times the size of %s and took %.2f times as long\n",
                        whole, sizes[whole] / sizes[eighth], eighth, wholeSeconds / eighthSeconds);
        }
    }
    // The idle case ignores its path, so "-" merely fills the argument that main() counts.
    std::printf("a child process at rest holds %.1f MiB of the peaks above\n",
                runChild(self, IdleCase, "-").peakMiB);
    if (temporary) {
        fs::remove_all(dir);
    }
    // The exit status lets a script notice wrong reads: 0 when the checksums agree, 1 when one
    // differs. Status 2 is used for bad arguments and failed runs.
    return mismatches == 0 ? 0 : 1;
}

// The child: one case on one file, then the time, the peak memory, the output bytes, the rows
// and the checksum on stdout.
int runOne(std::size_t index, const char* path) {
    const std::vector<Case> all = cases();
    // The floors are timed from here until they call stop(), while pelmoraRead() starts the watch
    // anew just before its call.
    Stopwatch watch;
    // Tested before the range check, because IdleCase lies far beyond the end of the list. The
    // list has been built by now, so the resting peak includes it, as the peaks of the other cases
    // do.
    if (index == IdleCase) {
        watch.stop();
        // Fills the same five fields as a real run, so that runChild() can parse both alike.
        std::printf("0 %ld 0 0 -\n", watch.peakKiB());
        return 0;
    }
    if (index >= all.size()) {
        return 2;
    }
    // The read has stopped the watch before it makes its tally, so neither the checksum nor the
    // printing below enters the figures.
    const Tally tally = all[index].run(path, watch);
    std::printf("%.6f %ld %llu %llu %s\n", watch.seconds(), watch.peakKiB(),
                static_cast<unsigned long long>(tally.outputBytes),
                static_cast<unsigned long long>(tally.rows), tally.checksum().c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The form that runChild() uses, with exactly two values behind --run. Any other command line
    // is read as settings for the table.
    if (argc == 4 && std::strcmp(argv[1], "--run") == 0) {
        return runOne(static_cast<std::size_t>(std::atoll(argv[2])), argv[3]);
    }
    return runTable(readSettings(argc, argv));
}
