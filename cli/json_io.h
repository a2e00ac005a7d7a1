// The JSON of the call form: the request on stdin and the result on stdout.
#pragma once

#include <string_view>
#include <vector>

#include "cli/arguments.h"
#include "cli/output_buffer.h"
#include "host/host.h"

namespace cli {

struct Request {
    int nargout = 0;
    std::vector<Input> inputs;
};

// {"nargout": N, "args": [ARG, ...]}; throws UsageError.
Request parseRequest(std::string_view text);

// The request that makes this call, for --request.
void writeRequest(OutputBuffer& out, int nargout, const std::vector<Input>& inputs);

// {"outputs": [...], "warnings": [...]} or {"error": {...}, "warnings": [...]}. The outputs
// must have passed unsupportedOutput.
void writeJsonResult(OutputBuffer& out, const veskar::CallResult& result);

}  // namespace cli
