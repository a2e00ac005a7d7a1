// The table view: the outputs of a call side by side as aligned columns, for reading by eye.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/output_buffer.h"
#include "host/host.h"

namespace cli {

struct RowLimits {
    std::optional<std::uint64_t> head;  // the first rows to show
    std::optional<std::uint64_t> tail;  // the last rows to show
    // The records the call was limited to: a table of that many rows says the reading stopped.
    std::optional<std::uint64_t> readLimit;
};

struct TableLayout {
    // The most characters of a line (the terminal's width): the columns that do not fit are
    // left out, and counted on a line after the table. None: every column.
    std::optional<std::size_t> width;
    // The column titles in order (from a header line); the columns past them are numbered.
    std::vector<std::string> titles;
};

// A row number, then a column per double or cell column and one per char matrix; numbers to the
// right, texts to the left, a blank where an output has no such row. With limits, the rows left
// out are counted on a line of their own where they would be. What it holds beside the output
// is a byte per column shown.
void writeTable(OutputBuffer& out, const veskar::CallResult& result, RowLimits limits,
                const TableLayout& layout = {});

}  // namespace cli
