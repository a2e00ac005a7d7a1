// Helpers shared by the tests: calls of the extension through the host, temporary files, and
// checks that compare whole identifiers and messages.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/host.h"

namespace veskar {
// Lets failing checks print identifiers and texts readably.
void PrintTo(const Message& message, std::ostream* out);
}  // namespace veskar

namespace support {

// One input of a call: a text becomes a 1 x N char array ("" the 0 x 0 char array), a number a
// 1 x 1 double, and any other array is passed as built.
struct Arg {
    Arg(const char* text);
    Arg(std::string text);
    Arg(std::string_view text);
    Arg(double value);
    Arg(int value);
    Arg(veskar::Array array);
    veskar::Array array;
};

// An input given in a table of cases: a text or a number.
using ArgValue = std::variant<std::string, double>;
// Appends each value to args as an input.
void appendArgs(std::vector<Arg>& args, const std::vector<ArgValue>& values);

// Calls qelFunction (linked into the test) with the inputs, as the host does.
veskar::CallResult call(int nargout, std::vector<Arg> args);

// Writes bytes to a new temporary file and returns its path; the files go when the test
// program ends.
std::string tempFile(std::string_view bytes);

// The whole error (identifier and message) of a call, or a failure when it succeeded.
void expectError(const veskar::CallResult& result, std::string_view id, std::string_view text);
// A call that succeeded, with the given warnings (by default none).
void expectSuccess(const veskar::CallResult& result,
                   const std::vector<veskar::Message>& warnings = {});

// Output readers that fail the test on the wrong class.
std::vector<double> doubles(const veskar::CallResult& result, std::size_t slot);
std::vector<std::string> texts(const veskar::CallResult& result, std::size_t slot);  // cell
std::vector<std::string> charRows(const veskar::CallResult& result, std::size_t slot);

// Doubles compared exactly, NaN equal to NaN.
void expectDoubles(const std::vector<double>& actual, const std::vector<double>& expected);

}  // namespace support
