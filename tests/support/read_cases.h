// Tables of whole calls: the inputs after the source text, a call reading them from a text or a
// file, and each result compared as one line of text (outputs_text.h).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "host/host.h"
#include "tests/support/call_support.h"
#include "tests/support/outputs_text.h"

namespace support {

// Inputs after the source text: the format, a recycle count, option names and values.
using Input = std::variant<std::string, double>;

inline veskar::CallResult run(int nargout, const char* source, const std::string& text,
                              const std::vector<Input>& rest) {
    std::vector<Arg> args;
    args.emplace_back(source);
    args.emplace_back(text);
    for (const Input& input : rest) {
        if (const auto* textInput = std::get_if<std::string>(&input)) {
            args.emplace_back(*textInput);
        } else {
            args.emplace_back(std::get<double>(input));
        }
    }
    return call(nargout, std::move(args));
}

inline std::string readText(int nargout, const std::string& text, const std::vector<Input>& rest) {
    return resultText(run(nargout, "string", text, rest));
}

inline std::string readFile(int nargout, const std::string& bytes, const std::vector<Input>& rest) {
    return resultText(run(nargout, "file", tempFile(bytes), rest));
}

struct ReadCase {
    const char* name;
    std::string text;
    std::vector<Input> rest;
    int nargout;
    std::string expected;
};

inline void expectCases(const std::vector<ReadCase>& cases) {
    for (const ReadCase& c : cases) {
        EXPECT_EQ(readText(c.nargout, c.text, c.rest), c.expected) << c.name;
    }
}

}  // namespace support
