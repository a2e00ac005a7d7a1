// The request of the call form, read from stdin.
#pragma once

#include <string_view>
#include <vector>

#include "cli/arguments.h"

namespace cli {

struct Request {
    int nargout = 0;
    std::vector<Input> inputs;
};

// {"nargout": N, "args": [ARG, ...]}; throws UsageError. Throws std::bad_alloc when the request
// does not fit in memory, with nothing of it left allocated.
Request parseRequest(std::string_view text);

}  // namespace cli
