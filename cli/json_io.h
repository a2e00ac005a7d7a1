// The JSON of the call form that the command writes: a request (for --request) and a result.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/arguments.h"
#include "cli/output_buffer.h"
#include "host/host.h"

namespace cli {

// The request that makes this call, for --request.
void writeRequest(OutputBuffer& out, int nargout, const std::vector<Input>& inputs);

// What the command says after a message of the call: a note (the file and why it cannot be
// read, the words the extension takes) and the hints that name the fix.
struct MessageNotes {
    std::optional<std::string> note;
    std::vector<std::string> hints;
};
struct ResultNotes {
    MessageNotes error;
    std::vector<MessageNotes> warnings;  // one per warning, in order, or none
};

// {"outputs": [...], "warnings": [...]} or {"error": {...}, "warnings": [...]} on a line, each
// message with its "note" and "hints" where it has them. The outputs must have passed
// unsupportedOutput.
// With a file name (--each), the object begins with "file", the name.
void writeJsonResult(OutputBuffer& out, const veskar::CallResult& result,
                     const ResultNotes& notes = {}, const std::string* fileName = nullptr);

}  // namespace cli
