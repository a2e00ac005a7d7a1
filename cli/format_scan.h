// A format text read as the extension reads it, for the command's count of outputs and for the
// hint that names a badly formed conversion.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

struct FormatScan {
    int unskipped = 0;          // the conversions without '*', up to the first fault
    std::vector<bool> skipped;  // each conversion up to the first fault, in order: has a '*'?
    std::string letters;        // and its letter ('[' for both kinds of set)
    // The first conversion the extension rejects: where its '%' stands and how long it is, up
    // to and with the letter that ends it (or to the end of the format).
    struct Fault {
        std::size_t position;
        std::size_t length;
    };
    std::optional<Fault> fault;
};

FormatScan scanFormat(std::string_view format);

// The characters between a '%' and its letter: '*' (skip), a width, '.' and a precision, '-'.
bool isConversionModifier(char c);

}  // namespace cli
