#include "cli/display.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "cli/escape.h"
#include "cli/messages.h"

namespace cli {

namespace {

std::string printed(const char* format, int number, const char* what) {
    char text[512];
    std::snprintf(text, sizeof text, format, number, what);
    return text;
}

const kvChar* unitsOf(const kvArray* array) {
    return static_cast<const kvChar*>(kvGetData(array));
}

void writeHeading(OutputBuffer& out, std::size_t slot, const kvArray* array) {
    out.write("Output ");
    out.writeSize(slot + 1);
    out.write(": ");
    out.write(className(array));
    out.put(' ');
    out.writeSize(kvGetM(array));
    out.put('x');
    out.writeSize(kvGetN(array));
}

void writeUnset(OutputBuffer& out, std::size_t slot) {
    char text[64];
    std::snprintf(text, sizeof text, UnsetOutput, static_cast<int>(slot + 1));
    out.write(text);
    out.put('\n');
}

// One row of the display per matrix row, values separated by a space.
void displayDoubles(OutputBuffer& out, const kvArray* array) {
    const double* data = kvGetPr(array);
    std::size_t rows = kvGetM(array);
    std::size_t columns = kvGetN(array);
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t k = 0; k < columns; ++k) {
            if (k > 0) {
                out.put(' ');
            }
            out.writeNumber(data[r + k * rows]);
        }
        out.put('\n');
    }
}

void displayChars(OutputBuffer& out, const kvArray* array) {
    std::size_t rows = kvGetM(array);
    std::size_t columns = kvGetN(array);
    for (std::size_t r = 0; r < rows; ++r) {
        out.writeShownText(charRow(array, r), columns, rows);
        out.put('\n');
    }
}

void writeText(OutputBuffer& out, const kvArray* text) {
    out.writeShownText(unitsOf(text), kvGetNumberOfElements(text));
}

void displayCell(OutputBuffer& out, const kvArray* array) {
    std::size_t count = kvGetNumberOfElements(array);
    for (std::size_t i = 0; i < count; ++i) {
        writeText(out, veskar::cellOf(array, i));
        out.put('\n');
    }
}

// A sum that carries the rounding error of every addition along (Neumaier's variant of Kahan's
// compensated sum), so that a million values add up as exactly as their total allows.
class CompensatedSum {
public:
    void add(double value) {
        double total = sum_ + value;
        if (std::fabs(sum_) >= std::fabs(value)) {
            compensation_ += (sum_ - total) + value;
        } else {
            compensation_ += (value - total) + sum_;
        }
        sum_ = total;
    }
    // An infinite or NaN running sum is the answer itself; the compensation would only turn it
    // into NaN.
    double value() const { return std::isfinite(sum_) ? sum_ + compensation_ : sum_; }

private:
    double sum_ = 0;
    double compensation_ = 0;
};

void writeNumberOrDash(OutputBuffer& out, double value, bool present) {
    if (present) {
        out.writeNumber(value);
    } else {
        out.put('-');
    }
}

// NaN count, min, max, mean and sum of `count` values; min, max and mean are '-' when every
// value is NaN or there is none.
void summarizeColumn(OutputBuffer& out, const double* data, std::size_t count) {
    std::size_t nanCount = 0;
    double minimum = HUGE_VAL;
    double maximum = -HUGE_VAL;
    CompensatedSum sum;
    for (std::size_t i = 0; i < count; ++i) {
        double value = data[i];
        if (std::isnan(value)) {
            ++nanCount;
            continue;
        }
        minimum = std::min(minimum, value);
        maximum = std::max(maximum, value);
        sum.add(value);
    }
    bool any = nanCount < count;
    out.write("NaN ");
    out.writeSize(nanCount);
    out.write(", min ");
    writeNumberOrDash(out, minimum, any);
    out.write(", max ");
    writeNumberOrDash(out, maximum, any);
    out.write(", mean ");
    writeNumberOrDash(out, any ? sum.value() / static_cast<double>(count - nanCount) : 0, any);
    out.write(", sum ");
    out.writeNumber(sum.value());
}

// A column output on its heading's line; a matrix one line per column below it.
void summarizeDoubles(OutputBuffer& out, const kvArray* array) {
    const double* data = kvGetPr(array);
    std::size_t rows = kvGetM(array);
    std::size_t columns = kvGetN(array);
    if (columns == 1) {
        out.write(", ");
        summarizeColumn(out, data, rows);
        return;
    }
    for (std::size_t k = 0; k < columns; ++k) {
        out.write("\n  column ");
        out.writeSize(k + 1);
        out.write(": ");
        summarizeColumn(out, data + k * rows, rows);
    }
}

std::size_t longestText(const kvArray* array) {
    if (kvIsChar(array)) {
        return kvGetM(array) == 0 ? 0 : kvGetN(array);
    }
    std::size_t longest = 0;
    std::size_t count = kvGetNumberOfElements(array);
    for (std::size_t i = 0; i < count; ++i) {
        longest = std::max(longest, kvGetNumberOfElements(veskar::cellOf(array, i)));
    }
    return longest;
}

bool needsQuotes(const kvChar* units, std::size_t count, std::size_t stride) {
    for (std::size_t i = 0; i < count; ++i) {
        kvChar unit = units[i * stride];
        if (unit == ',' || unit == '"' || unit == '\n' || unit == '\r') {
            return true;
        }
    }
    return false;
}

// A CSV field: quoted, with doubled quotes, when it holds a comma, quote or line break.
void writeCsvText(OutputBuffer& out, const kvChar* units, std::size_t count, std::size_t stride) {
    if (!needsQuotes(units, count, stride)) {
        out.writeBytes(units, count, stride);
        return;
    }
    out.put('"');
    for (std::size_t i = 0; i < count; ++i) {
        kvChar unit = units[i * stride];
        if (unit == '"') {
            out.put('"');
        }
        out.writeBytes(&unit, 1);
    }
    out.put('"');
}

// The number of CSV or table columns of an output: one per column of a double or cell output,
// one for a char matrix (its rows are texts).
std::size_t fieldColumns(const kvArray* array) {
    return kvIsChar(array) ? 1 : kvGetN(array);
}

// The CSV fields of one row of an output: a column per double or cell column, one per char row;
// empty fields past the output's last row.
void writeCsvRow(OutputBuffer& out, const kvArray* array, std::size_t r, bool& first) {
    auto separate = [&] {
        if (!first) {
            out.put(',');
        }
        first = false;
    };
    std::size_t rows = kvGetM(array);
    std::size_t columns = kvGetN(array);
    if (r >= rows) {
        for (std::size_t k = 0; k < fieldColumns(array); ++k) {
            separate();
        }
        return;
    }
    if (kvIsChar(array)) {
        separate();
        writeCsvText(out, charRow(array, r), columns, rows);
        return;
    }
    for (std::size_t k = 0; k < columns; ++k) {
        separate();
        if (kvIsDouble(array)) {
            out.writeNumber(kvGetPr(array)[r + k * rows]);
        } else {
            const kvArray* text = veskar::cellOf(array, r + k * rows);
            writeCsvText(out, unitsOf(text), kvGetNumberOfElements(text), 1);
        }
    }
}

// The most rows of the set outputs.
std::size_t mostRows(const veskar::CallResult& result) {
    std::size_t rows = 0;
    for (const veskar::Array& output : result.outputs) {
        if (output != nullptr) {
            rows = std::max(rows, kvGetM(output.get()));
        }
    }
    return rows;
}

}  // namespace

const char* className(const kvArray* array) {
    switch (veskar::classOf(array)) {
        case kvDOUBLE_CLASS:
            return "double";
        case kvCHAR_CLASS:
            return "char";
        case kvCELL_CLASS:
            return "cell";
        case kvINT32_CLASS:
            return "int32";
        case kvLOGICAL_CLASS:
            return "logical";
        default:
            return "unknown";
    }
}

const kvChar* charRow(const kvArray* array, std::size_t r) {
    return kvGetN(array) == 0 ? nullptr : unitsOf(array) + r;
}

bool isText(const kvArray* element) {
    return element != nullptr && kvIsChar(element) &&
           (kvGetM(element) <= 1 || kvGetNumberOfElements(element) == 0);
}

std::optional<std::string> unsupportedOutput(const veskar::CallResult& result) {
    for (std::size_t slot = 0; slot < result.outputs.size(); ++slot) {
        const kvArray* array = result.outputs[slot].get();
        int number = static_cast<int>(slot + 1);
        if (array == nullptr || kvIsChar(array)) {
            continue;
        }
        if (kvIsDouble(array)) {
            if (kvIsComplex(array)) {
                return printed(UnsupportedOutput, number, ComplexDouble);
            }
            continue;
        }
        if (veskar::classOf(array) != kvCELL_CLASS) {
            return printed(UnsupportedOutput, number, className(array));
        }
        std::size_t count = kvGetNumberOfElements(array);
        for (std::size_t i = 0; i < count; ++i) {
            if (!isText(veskar::cellOf(array, i))) {
                return printed(UnsupportedOutput, number, CellOfNonTexts);
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> rowCountMismatch(const veskar::CallResult& result) {
    const kvArray* first = nullptr;
    int firstNumber = 0;
    for (std::size_t slot = 0; slot < result.outputs.size(); ++slot) {
        const kvArray* array = result.outputs[slot].get();
        if (array == nullptr) {
            continue;
        }
        if (first == nullptr) {
            first = array;
            firstNumber = static_cast<int>(slot + 1);
        } else if (kvGetM(array) != kvGetM(first)) {
            char text[512];
            std::snprintf(text, sizeof text, CsvRowMismatch, firstNumber, kvGetM(first),
                          static_cast<int>(slot + 1), kvGetM(array));
            return text;
        }
    }
    return std::nullopt;
}

namespace {

// Writes each output slot in turn: an unset one as such, any other headed by its class and size
// and followed by what writeBody shows of it.
template <typename Body>
void writeEachOutput(OutputBuffer& out, const veskar::CallResult& result, Body writeBody) {
    for (std::size_t slot = 0; slot < result.outputs.size(); ++slot) {
        const kvArray* array = result.outputs[slot].get();
        if (array == nullptr) {
            writeUnset(out, slot);
            continue;
        }
        writeHeading(out, slot, array);
        writeBody(array);
    }
}

}  // namespace

void writeDisplay(OutputBuffer& out, const veskar::CallResult& result) {
    writeEachOutput(out, result, [&out](const kvArray* array) {
        out.put('\n');
        if (kvIsChar(array)) {
            displayChars(out, array);
        } else if (kvIsDouble(array)) {
            displayDoubles(out, array);
        } else {
            displayCell(out, array);
        }
    });
}

void writeSummary(OutputBuffer& out, const veskar::CallResult& result) {
    writeEachOutput(out, result, [&out](const kvArray* array) {
        if (kvIsDouble(array)) {
            summarizeDoubles(out, array);
        } else {
            out.write(", longest ");
            out.writeSize(longestText(array));
        }
        out.put('\n');
    });
}

namespace {

std::vector<kvChar> unitsOfBytes(const std::string& bytes) {
    std::vector<kvChar> units;
    for (char c : bytes) {
        units.push_back(static_cast<unsigned char>(c));
    }
    return units;
}

}  // namespace

void writeCsvTitles(OutputBuffer& out, const std::vector<std::string>& titles, bool fileColumn) {
    bool first = true;
    auto field = [&](const std::string& text) {
        if (!first) {
            out.put(',');
        }
        first = false;
        std::vector<kvChar> units = unitsOfBytes(text);
        writeCsvText(out, units.data(), units.size(), 1);
    };
    if (fileColumn) {
        field(EachFileTitle);
    }
    for (const std::string& title : titles) {
        field(title);
    }
    out.put('\n');
}

void writeCsv(OutputBuffer& out, const veskar::CallResult& result, const std::string* fileName) {
    std::vector<kvChar> name;
    if (fileName != nullptr) {
        name = unitsOfBytes(*fileName);
    }
    std::size_t rows = mostRows(result);
    for (std::size_t r = 0; r < rows; ++r) {
        bool first = true;
        if (fileName != nullptr) {
            writeCsvText(out, name.data(), name.size(), 1);
            first = false;
        }
        for (const veskar::Array& output : result.outputs) {
            if (output != nullptr) {
                writeCsvRow(out, output.get(), r, first);
            }
        }
        out.put('\n');
    }
}

void writeDiagnostics(std::FILE* stream, const veskar::CallResult& result) {
    // fwrite, not printf: a message may hold any byte, a NUL included. Its control characters
    // (of the input it shows) are escaped, its own line breaks kept.
    auto text = [stream](std::string_view part) {
        std::string shown = escapedMessage(part);
        std::fwrite(shown.data(), 1, shown.size(), stream);
    };
    for (const veskar::Message& warning : result.warnings) {
        text(WarningOpen);
        text(warning.text);
        text(WarningIdOpen);
        text(warning.id);
        text(WarningIdClose);
        text("\n");
    }
    if (result.error) {
        text(ErrorOpen);
        text(result.error->id);
        text(ErrorClose);
        text(result.error->text);
        text("\n");
    }
    std::fflush(stream);
}

}  // namespace cli
