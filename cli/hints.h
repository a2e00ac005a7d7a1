// Hints that name the fix after an error or a warning of a call of the extension: the command
// prints them after the extension's message, the Python module gives them as an exception's
// hint. Each is given only where it is certainly true; the message itself is never changed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "host/host.h"

namespace cli {

// Another call of the extension, made by the front end that made the call: the hints try what
// the build reads rather than guess it.
using ExtensionCall =
    std::function<veskar::CallResult(int nargout, const std::vector<Input>& inputs)>;

// The hints after one message (an error or a warning) of the call with these inputs.
std::vector<std::string> hintsFor(const std::vector<Input>& inputs, const veskar::Message& message,
                                  const ExtensionCall& call);

}  // namespace cli
