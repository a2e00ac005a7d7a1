/*
 * Runs qelFunction through veskar::callExtension and turns the result into plain vectors that a
 * test can compare. Inputs are built as Arg values, whose raw pointers call hands on. On the way
 * back, outputIn checks the call and the slot, expectClass checks the class, and the readers then
 * take out the content. A failed check is recorded as a test failure and the reader returns an
 * empty vector, so the test carries on. Paths made by tempFile are kept in one static list, whose
 * destructor removes the files.
 */
#include "tests/support/call_support.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <ostream>
#include <sstream>

#include "pelmora/pelmora.h"
#include "tests/support/files.h"

namespace veskar {

// Must stay in the namespace of Message, since GoogleTest finds it by argument-dependent lookup.
void PrintTo(const Message& message, std::ostream* out) {
    *out << "{id \"" << message.id << "\", text \"" << message.text << "\"}";
}

}  // namespace veskar

namespace support {

Arg::Arg(const char* text) : array(veskar::makeChar(text)) {}
Arg::Arg(std::string text) : array(veskar::makeChar(text)) {}
Arg::Arg(std::string_view text) : array(veskar::makeChar(text)) {}
Arg::Arg(double value) : array(veskar::makeDouble(value)) {}
// An exact match for int: without it a literal 0 would be ambiguous between const char* and
// double.
Arg::Arg(int value) : array(veskar::makeDouble(value)) {}
Arg::Arg(veskar::Array array) : array(std::move(array)) {}

void appendArgs(std::vector<Arg>& args, const std::vector<ArgValue>& values) {
    for (const ArgValue& value : values) {
        // The type held by the variant selects the Arg constructor, text or double.
        std::visit([&args](const auto& v) { args.emplace_back(v); }, value);
    }
}

// The inputs only borrow the arrays. args is held by value until callExtension returns, which
// keeps those pointers valid.
veskar::CallResult call(int nargout, std::vector<Arg> args) {
    std::vector<const kvArray*> inputs;
    inputs.reserve(args.size());
    for (const Arg& arg : args) {
        inputs.push_back(arg.array.get());
    }
    return veskar::callExtension(&::qelFunction, nargout, inputs);
}

namespace {

// Removes the files of tempFile when the test program ends.
class TempFiles {
public:
    // The result of remove is ignored, so a file that a test has already deleted does no harm.
    ~TempFiles() {
        for (const std::string& path : paths_) {
            std::remove(path.c_str());
        }
    }
    void add(std::string path) { paths_.push_back(std::move(path)); }

private:
    std::vector<std::string> paths_;
};

// Built on first use, so it is ready even when tempFile runs during the initialization of another
// static object.
TempFiles& tempFiles() {
    static TempFiles files;
    return files;
}

std::string describe(const std::optional<veskar::Message>& error) {
    if (!error) {
        return "no error";
    }
    std::ostringstream out;
    veskar::PrintTo(*error, &out);
    return out.str();
}

// The output in a slot, or null (with a failure) when the call failed or the slot is missing.
const kvArray* outputIn(const veskar::CallResult& result, std::size_t slot) {
    // The error is checked first, so that a failed call is reported with its message and not as a
    // missing slot.
    if (result.error) {
        ADD_FAILURE() << "the call failed with " << describe(result.error);
        return nullptr;
    }
    if (slot >= result.outputs.size()) {
        ADD_FAILURE() << "no output slot " << slot << " (the call has " << result.outputs.size()
                      << ")";
        return nullptr;
    }
    // The pointer still belongs to result and must not outlive it.
    const kvArray* array = result.outputs[slot].get();
    if (array == nullptr) {
        ADD_FAILURE() << "output slot " << slot << " was left unset";
    }
    return array;
}

bool expectClass(const kvArray* array, kvClassID expected, std::size_t slot) {
    // A null array was already reported by outputIn, so no second failure is added.
    if (array == nullptr) {
        return false;
    }
    if (veskar::classOf(array) != expected) {
        ADD_FAILURE() << "output slot " << slot << " has class " << veskar::classOf(array)
                      << ", expected " << expected;
        return false;
    }
    return true;
}

std::string bytesOf(const kvArray* array) {
    std::string bytes;
    for (kvChar unit : veskar::charUnitsOf(array)) {
        bytes.push_back(veskar::byteOf(unit));
    }
    return bytes;
}

}  // namespace

std::string tempFile(std::string_view bytes) {
    std::string error;
    std::string path = createTempFile(bytes, error);
    if (path.empty()) {
        ADD_FAILURE() << error;
        return {};
    }
    tempFiles().add(path);
    return path;
}

void expectError(const veskar::CallResult& result, std::string_view id, std::string_view text) {
    // Returning here keeps the checks below from reading an empty optional.
    if (!result.error) {
        ADD_FAILURE() << "the call succeeded, expected the error {id \"" << id << "\", text \""
                      << text << "\"}";
        return;
    }
    EXPECT_EQ(result.error->id, id);
    EXPECT_EQ(result.error->text, text);
    EXPECT_TRUE(result.outputs.empty()) << "a failed call handed back outputs";
}

void expectSuccess(const veskar::CallResult& result, const std::vector<veskar::Message>& warnings) {
    EXPECT_FALSE(result.error.has_value()) << "the call failed with " << describe(result.error);
    // Compares number, order and content, so an unexpected warning fails the check too.
    EXPECT_EQ(result.warnings, warnings);
}

std::vector<double> doubles(const veskar::CallResult& result, std::size_t slot) {
    const kvArray* array = outputIn(result, slot);
    if (!expectClass(array, kvDOUBLE_CLASS, slot)) {
        return {};
    }
    return veskar::doublesOf(array);
}

std::vector<std::string> texts(const veskar::CallResult& result, std::size_t slot) {
    const kvArray* array = outputIn(result, slot);
    if (!expectClass(array, kvCELL_CLASS, slot)) {
        return {};
    }
    std::vector<std::string> values;
    std::size_t count = kvGetNumberOfElements(array);
    for (std::size_t i = 0; i < count; ++i) {
        const kvArray* element = veskar::cellOf(array, i);
        // A bad cell leaves an empty text in its place, so later values keep their index: cells
        // 'a', 5, 'b' give "a", "", "b".
        if (element == nullptr || !kvIsChar(element)) {
            ADD_FAILURE() << "cell " << i << " of output slot " << slot << " is not a text";
            values.emplace_back();
            continue;
        }
        values.push_back(bytesOf(element));
    }
    return values;
}

std::vector<std::string> charRows(const veskar::CallResult& result, std::size_t slot) {
    const kvArray* array = outputIn(result, slot);
    if (!expectClass(array, kvCHAR_CLASS, slot)) {
        return {};
    }
    return veskar::charRowsOf(array);
}

void expectDoubles(const std::vector<double>& actual, const std::vector<double>& expected) {
    // A failed ASSERT leaves only this function, before the loop could index past the shorter
    // vector; the calling test goes on.
    ASSERT_EQ(actual.size(), expected.size()) << "number of values";
    for (std::size_t i = 0; i < actual.size(); ++i) {
        // NaN is unequal even to itself, hence the separate test. The plain comparison takes 0.0
        // and -0.0 as equal. The 17 digits printed below are enough to tell any two different
        // doubles apart.
        bool same = (std::isnan(actual[i]) && std::isnan(expected[i])) || actual[i] == expected[i];
        EXPECT_TRUE(same) << "value " << i << ": actual " << std::setprecision(17) << actual[i]
                          << ", expected " << expected[i];
    }
}

}  // namespace support
