// The JSON of the call form that the command writes: a request (for --request) and a result.
#pragma once

#include <string_view>
#include <vector>

#include "cli/arguments.h"
#include "cli/output_buffer.h"
#include "host/host.h"

namespace cli {

// The request that makes this call, for --request.
void writeRequest(OutputBuffer& out, int nargout, const std::vector<Input>& inputs);

// {"outputs": [...], "warnings": [...]} or {"error": {...}, "warnings": [...]}. The outputs
// must have passed unsupportedOutput.
void writeJsonResult(OutputBuffer& out, const veskar::CallResult& result);

}  // namespace cli
