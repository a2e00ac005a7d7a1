#include "cli/table.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/display.h"
#include "cli/escape.h"
#include "cli/messages.h"

namespace cli {

namespace {

// Longer texts are cut so that one long field does not push the other columns off the screen.
constexpr std::size_t MaxTextWidth = 40;
constexpr const char* CutMark = "...";
constexpr std::size_t GapWidth = 2;

// Characters on screen: UTF-8 continuation bytes take no place of their own.
std::size_t displayWidth(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// A text for one line: control characters escaped, long texts cut at a character boundary.
std::string oneLine(std::string text) {
    if (displayWidth(text) > MaxTextWidth) {
        std::size_t kept = 0;
        std::size_t end = 0;
        while (end < text.size()) {
            bool starts = (static_cast<unsigned char>(text[end]) & 0xC0) != 0x80;
            if (starts && kept == MaxTextWidth - 3) {
                break;
            }
            kept += starts ? 1 : 0;
            ++end;
        }
        text.resize(end);
        text += CutMark;
    }
    return text;
}

std::string cellText(const kvChar* units, std::size_t count, std::size_t stride) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        kvChar unit = units[i * stride];
        if (const char* control = shownControl(unit)) {
            text += control;
        } else {
            text += veskar::byteOf(unit);
        }
    }
    return oneLine(std::move(text));
}

// One column of the table: which output and which of its columns. Made one at a time, so that
// a result of many columns costs only what is shown of it.
struct TableColumn {
    std::size_t slot;
    const kvArray* array;
    std::size_t column;
    std::size_t index;  // among the table's columns
    bool numeric;
};

// The columns in order: a column per double or cell column, one per char matrix.
class Columns {
public:
    explicit Columns(const veskar::CallResult& result) : result_(result) { settle(); }

    bool done() const { return slot_ >= result_.outputs.size(); }
    TableColumn current() const {
        const kvArray* array = result_.outputs[slot_].get();
        return {slot_, array, column_, index_, kvIsDouble(array)};
    }
    void next() {
        ++column_;
        ++index_;
        settle();
    }

private:
    // Moves to the first column that exists from where it stands.
    void settle() {
        while (slot_ < result_.outputs.size()) {
            const kvArray* array = result_.outputs[slot_].get();
            std::size_t count = array == nullptr ? 0 : kvGetN(array);
            if (array != nullptr && kvIsChar(array)) {
                count = std::min<std::size_t>(count, 1);  // its rows are texts
            }
            if (column_ < count) {
                return;
            }
            ++slot_;
            column_ = 0;
        }
    }

    const veskar::CallResult& result_;
    std::size_t slot_ = 0;
    std::size_t column_ = 0;
    std::size_t index_ = 0;
};

std::string cell(const TableColumn& column, std::size_t r) {
    const kvArray* array = column.array;
    std::size_t rows = kvGetM(array);
    if (r >= rows) {
        return {};
    }
    if (kvIsChar(array)) {
        return cellText(charRow(array, r), kvGetN(array), rows);
    }
    std::size_t index = r + column.column * rows;
    if (kvIsDouble(array)) {
        char number[32];
        return std::string(number, formatNumber(number, kvGetPr(array)[index]));
    }
    const kvArray* text = veskar::cellOf(array, index);
    return cellText(static_cast<const kvChar*>(kvGetData(text)), kvGetNumberOfElements(text), 1);
}

// A column's title: its name from the header, else the output's number (and the column's).
std::string title(const TableColumn& column, const std::vector<std::string>& names) {
    if (column.index < names.size()) {
        return oneLine(names[column.index]);
    }
    std::string number = std::to_string(column.slot + 1);
    bool several = !kvIsChar(column.array) && kvGetN(column.array) > 1;
    return several ? number + "." + std::to_string(column.column + 1) : number;
}

// One line of the table into the output. Spaces wait until something follows them, so that a
// blank or left-aligned last cell leaves no spaces at the end of the line.
class LineWriter {
public:
    explicit LineWriter(OutputBuffer& out) : out_(out) {}

    void text(const std::string& text) {
        for (char c : text) {
            if (c == ' ') {
                ++spaces_;
                continue;
            }
            for (; spaces_ > 0; --spaces_) {
                out_.put(' ');
            }
            out_.put(c);
        }
    }
    void spaces(std::size_t count) { spaces_ += count; }
    void aligned(const std::string& text, std::size_t width, bool right) {
        std::size_t gap = width - std::min(width, displayWidth(text));
        if (right) {
            spaces(gap);
        }
        this->text(text);
        if (!right) {
            spaces(gap);
        }
    }
    void end() {
        spaces_ = 0;
        out_.put('\n');
    }

private:
    OutputBuffer& out_;
    std::size_t spaces_ = 0;
};

void writeCount(OutputBuffer& out, const char* format, std::size_t count) {
    char text[96];
    std::snprintf(text, sizeof text, format, count);
    out.write(text);
    out.put('\n');
}

}  // namespace

void writeTable(OutputBuffer& out, const veskar::CallResult& result, RowLimits limits,
                const TableLayout& layout) {
    std::size_t rows = 0;
    std::size_t total = 0;
    for (Columns columns(result); !columns.done(); columns.next()) {
        rows = std::max(rows, kvGetM(columns.current().array));
        ++total;
    }
    // The rows shown: [0, headEnd) and [tailStart, rows).
    std::size_t headEnd = rows;
    std::size_t tailStart = rows;
    if (limits.head || limits.tail) {
        // A count beyond the rows (a 32-bit size_t holds fewer than a count may be) is all of them.
        headEnd = static_cast<std::size_t>(std::min<std::uint64_t>(rows, limits.head.value_or(0)));
        tailStart = rows - static_cast<std::size_t>(
                               std::min<std::uint64_t>(rows - headEnd, limits.tail.value_or(0)));
    }
    auto forEachShownRow = [&](auto visit) {
        for (std::size_t r = 0; r < headEnd; ++r) {
            visit(r);
        }
        for (std::size_t r = tailStart; r < rows; ++r) {
            visit(r);
        }
    };
    std::size_t lastShown = tailStart < rows ? rows : headEnd;
    std::size_t rowWidth = std::max<std::size_t>(3, std::to_string(lastShown).size());

    // The width of each column shown (at most a cut text's, so a byte each), as far as the
    // line's width allows.
    std::vector<std::uint8_t> widths;
    std::size_t lineWidth = rowWidth;
    for (Columns columns(result); !columns.done(); columns.next()) {
        TableColumn column = columns.current();
        std::size_t width = displayWidth(title(column, layout.titles));
        forEachShownRow(
            [&](std::size_t r) { width = std::max(width, displayWidth(cell(column, r))); });
        if (layout.width && lineWidth + GapWidth + width > *layout.width) {
            break;
        }
        lineWidth += GapWidth + width;
        widths.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(width, 255)));
    }

    auto writeLine = [&](const std::string& rowTitle, auto textOf) {
        LineWriter line(out);
        line.aligned(rowTitle, rowWidth, true);
        Columns columns(result);
        for (std::size_t k = 0; k < widths.size(); ++k, columns.next()) {
            TableColumn column = columns.current();
            line.spaces(GapWidth);
            line.aligned(textOf(column), widths[k], column.numeric);
        }
        line.end();
    };
    writeLine("row", [&](const TableColumn& column) { return title(column, layout.titles); });
    forEachShownRow([&](std::size_t r) {
        if (r == tailStart && tailStart > headEnd) {
            writeCount(out, RowsLeftOut, tailStart - headEnd);
        }
        writeLine(std::to_string(r + 1),
                  [&](const TableColumn& column) { return cell(column, r); });
    });
    if (tailStart == rows && headEnd < rows) {
        writeCount(out, RowsLeftOut, rows - headEnd);
    }
    if (limits.readLimit && rows == *limits.readLimit && rows > 0) {
        writeCount(out, RowsNotRead, rows);
    }
    if (widths.size() < total) {
        writeCount(out, ColumnsLeftOut, total - widths.size());
    }
}

}  // namespace cli
