#include "cli/table.h"

#include <algorithm>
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

// One column of the table: which output and which of its columns.
struct TableColumn {
    const kvArray* array;
    std::size_t column;
    std::string title;
    bool numeric;
    std::size_t width = 0;
};

// Characters on screen: UTF-8 continuation bytes take no place of their own.
std::size_t displayWidth(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// A text for one line: control characters escaped, long texts cut at a character boundary.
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

std::vector<TableColumn> tableColumns(const veskar::CallResult& result) {
    std::vector<TableColumn> columns;
    for (std::size_t slot = 0; slot < result.outputs.size(); ++slot) {
        const kvArray* array = result.outputs[slot].get();
        if (array == nullptr) {
            continue;
        }
        std::string number = std::to_string(slot + 1);
        if (kvIsChar(array)) {
            if (kvGetN(array) > 0) {
                columns.push_back({array, 0, number, false});
            }
            continue;
        }
        std::size_t count = kvGetN(array);
        for (std::size_t k = 0; k < count; ++k) {
            std::string title = count == 1 ? number : number + "." + std::to_string(k + 1);
            columns.push_back({array, k, title, kvIsDouble(array)});
        }
    }
    return columns;
}

// Appends text in a column of the width, to the right or the left.
void appendAligned(std::string& line, const std::string& text, std::size_t width, bool right) {
    std::size_t gap = width - std::min(width, displayWidth(text));
    if (right) {
        line.append(gap, ' ');
    }
    line += text;
    if (!right) {
        line.append(gap, ' ');
    }
}

void writeRowsLeftOut(OutputBuffer& out, std::size_t count) {
    char text[64];
    std::snprintf(text, sizeof text, RowsLeftOut, count);
    out.write(text);
    out.put('\n');
}

}  // namespace

void writeTable(OutputBuffer& out, const veskar::CallResult& result, RowLimits limits) {
    std::vector<TableColumn> columns = tableColumns(result);
    std::size_t rows = 0;
    for (const TableColumn& column : columns) {
        rows = std::max(rows, kvGetM(column.array));
    }
    // The rows shown: [0, headEnd) and [tailStart, rows).
    std::size_t headEnd = rows;
    std::size_t tailStart = rows;
    if (limits.head || limits.tail) {
        headEnd = std::min(rows, limits.head.value_or(0));
        tailStart = rows - std::min(rows - headEnd, limits.tail.value_or(0));
    }
    std::vector<std::size_t> shown;
    for (std::size_t r = 0; r < headEnd; ++r) {
        shown.push_back(r);
    }
    for (std::size_t r = tailStart; r < rows; ++r) {
        shown.push_back(r);
    }

    std::vector<std::vector<std::string>> cells(shown.size());
    std::size_t rowWidth = 3;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        rowWidth = std::max(rowWidth, std::to_string(shown[i] + 1).size());
        for (const TableColumn& column : columns) {
            cells[i].push_back(cell(column, shown[i]));
        }
    }
    for (std::size_t k = 0; k < columns.size(); ++k) {
        columns[k].width = displayWidth(columns[k].title);
        for (const std::vector<std::string>& row : cells) {
            columns[k].width = std::max(columns[k].width, displayWidth(row[k]));
        }
    }

    auto writeLine = [&](const std::string& rowTitle, auto textOf) {
        std::string line;
        appendAligned(line, rowTitle, rowWidth, true);
        for (std::size_t k = 0; k < columns.size(); ++k) {
            line += "  ";
            appendAligned(line, textOf(k), columns[k].width, columns[k].numeric);
        }
        // A blank or left-aligned last cell leaves no spaces at the end of the line.
        line.erase(line.find_last_not_of(' ') + 1);
        out.write(line);
        out.put('\n');
    };
    writeLine("row", [&](std::size_t k) { return columns[k].title; });
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] == tailStart && tailStart > headEnd) {
            writeRowsLeftOut(out, tailStart - headEnd);
        }
        writeLine(std::to_string(shown[i] + 1), [&](std::size_t k) { return cells[i][k]; });
    }
    if (tailStart == rows && headEnd < rows) {
        writeRowsLeftOut(out, rows - headEnd);
    }
    if (limits.readLimit && rows == *limits.readLimit && rows > 0) {
        char text[96];
        std::snprintf(text, sizeof text, RowsNotRead, rows);
        out.write(text);
        out.put('\n');
    }
}

}  // namespace cli
