// The reference rendered for people: as the text of `pelmora --help` and as the manual page.
#pragma once

#include <string>

#include "cli/reference.h"

namespace cli {

// Plain text lines of at most 80 columns.
std::string helpText(Topic topic);

// The manual page pelmora(1) in roff (man macros).
std::string manualPage(const char* version);

}  // namespace cli
