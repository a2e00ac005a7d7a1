// The terminal the command's output goes to, where it matters for the table view.
#pragma once

#include <cstddef>
#include <optional>

namespace cli {

// The characters of a line: COLUMNS when it holds a positive number, else the terminal's width
// when stdout is a terminal; none when the output goes to a file or a pipe.
std::optional<std::size_t> outputWidth();

}  // namespace cli
