// Standard input on systems that name it as a file: the extension reads the stream itself.
#include "cli/standard_input.h"

namespace cli {

const char* standardInputName() {
    return "/dev/stdin";
}

StandardInputFile::StandardInputFile() : name_(standardInputName()) {}

StandardInputFile::~StandardInputFile() = default;

}  // namespace cli
