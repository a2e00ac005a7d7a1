// The column names of --header: the first line of a call's input, split as a record is.
#pragma once

#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/hints.h"

namespace cli {

// The names of the result's columns in order, from the first line of the call's input read
// again through the extension and split into %q fields with the call's delimiter and
// whitespace: the names of skipped fields (%*..., the automatic format's header columns) left
// out. None when the line cannot be read.
std::vector<std::string> headerNames(const std::vector<Input>& inputs, const ExtensionCall& call);

}  // namespace cli
