// The request of the call form, turned into the inputs of the call as it is parsed.
#include "cli/request.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/messages.h"

namespace cli {

namespace {

using nlohmann::json;

// Deeper cells than this are refused rather than risk the stack.
constexpr int MaxCellDepth = 64;

[[noreturn]] void requestError(const char* format, const std::string& value = {}) {
    char text[1024];
    std::snprintf(text, sizeof text, format, value.c_str());
    throw UsageError(text);
}

[[noreturn]] void argumentError(const std::string& where, const char* problem) {
    char text[1024];
    std::snprintf(text, sizeof text, ArgumentInvalid, where.c_str(), problem);
    throw UsageError(text);
}

// The code points of a UTF-8 text (the parser has checked it), each as one byte; nothing when
// one is above 255.
std::optional<std::string> bytesOfText(const std::string& utf8) {
    std::string bytes;
    bytes.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            bytes.push_back(static_cast<char>(lead));
            ++i;
        } else if ((lead & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
            unsigned codePoint =
                ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
            if (codePoint > 0xFF) {
                return std::nullopt;
            }
            bytes.push_back(static_cast<char>(codePoint));
            i += 2;
        } else {
            return std::nullopt;
        }
    }
    return bytes;
}

// The parser reads the integer -0 as 0, losing the sign of the zero; outside strings every -0
// that is a whole number becomes -0.0, which it reads as the double it is.
std::string withNegativeZerosAsFloats(std::string_view text) {
    constexpr std::string_view continuesNumber = ".eE0123456789";
    std::string result;
    result.reserve(text.size() + 16);
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        result.push_back(c);
        if (inString) {
            if (c == '\\' && i + 1 < text.size()) {
                result.push_back(text[++i]);
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '-' && text.substr(i + 1, 1) == "0" &&
                   (i + 2 == text.size() ||
                    continuesNumber.find(text[i + 2]) == std::string_view::npos)) {
            result += "0.0";
            ++i;
        }
    }
    return result;
}

std::optional<double> specialDouble(std::string_view word) {
    if (word == "NaN") {
        return std::nan("");
    }
    if (word == "Inf") {
        return HUGE_VAL;
    }
    if (word == "-Inf") {
        return -HUGE_VAL;
    }
    return std::nullopt;
}

struct ArgError {
    std::string where;
    const char* problem;
};

// A finished ARG: its input, or why it is not one.
struct ArgResult {
    std::optional<Input> input;
    std::optional<ArgError> error;
};

// A scalar of the request, or the marks of a container that is finished.
struct Scalar {
    enum class Kind { Null, Boolean, Number, String, Container };
    Kind kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string text;
};

// The request turned into inputs as the parser reads it (SAX), with no document of the whole
// request in memory: a document of a large request costs many times its size, and, under a
// memory limit, freeing one can itself run out of memory, which ends the program. Every check
// and its precedence is that of the request's rules: a malformed text first, then the
// request's own keys (an unknown key, the first in sorted order; "nargout"; "args"), then the
// first argument that is not one.
class RequestReader : public json::json_sax_t {
public:
    bool null() override { return scalar({}); }
    bool boolean(bool value) override {
        Scalar item;
        item.kind = Scalar::Kind::Boolean;
        item.boolean = value;
        return scalar(std::move(item));
    }
    bool number_integer(json::number_integer_t value) override {
        return number(static_cast<double>(value));
    }
    bool number_unsigned(json::number_unsigned_t value) override {
        return number(static_cast<double>(value));
    }
    bool number_float(json::number_float_t value, const json::string_t&) override {
        return number(value);
    }
    bool string(json::string_t& value) override {
        Scalar item;
        item.kind = Scalar::Kind::String;
        item.text = std::move(value);
        return scalar(std::move(item));
    }
    bool binary(json::binary_t&) override { return scalar({}); }
    bool start_object(std::size_t) override { return start(true); }
    bool end_object() override { return end(); }
    bool start_array(std::size_t) override { return start(false); }
    bool end_array() override { return end(); }
    bool key(json::string_t& name) override {
        frames_.back().key = std::move(name);
        return true;
    }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& error) override {
        parseError_ = error.what();
        return false;
    }

    const std::optional<std::string>& parseError() const { return parseError_; }

    // The request, once the whole text has been read; throws UsageError.
    Request request() {
        if (notObject_) {
            requestError(RequestNotObject);
        }
        if (unknownKey_) {
            requestError(RequestUnknownKey, *unknownKey_);
        }
        if (!nargout_) {
            requestError(RequestNeedsNargout);
        }
        double count = *nargout_;
        if (!(count >= 0 && count <= MaxNargout) || count != std::trunc(count)) {
            char message[256];
            std::snprintf(message, sizeof message, RequestBadNargout, MaxNargout);
            throw UsageError(message);
        }
        if (!argsAreArray_) {
            requestError(RequestNeedsArgs);
        }
        if (argError_) {
            argumentError(argError_->where, argError_->problem);
        }
        Request request;
        request.nargout = static_cast<int>(count);
        request.inputs = std::move(args_);
        return request;
    }

private:
    // What an open container is read as.
    enum class Role {
        Request,    // the top-level object
        Args,       // "args": each element an ARG
        Doubles,    // an ARG that is an array: a 1 x N double
        ArgObject,  // an ARG that is an object: {"double": ...}, {"cell": ...}, ...
        Complex,    // the [RE, IM] of {"complex": ...}
        Cell,       // the elements of {"cell": [...]}, each an ARG
        Ignored,    // contents that decide nothing (counted only to find its end)
    };
    // The parts of an ARG object, each as its last key gave it.
    struct ObjectParts {
        std::optional<double> doubleValue;
        bool complexOk = false;
        double complex[2] = {0, 0};
        std::optional<ArgResult> cell;  // no value when "cell" was not an array
        Scalar classValue;
        Scalar value;
    };
    struct Frame {
        explicit Frame(Role kind) : role(kind) {}
        Role role;
        std::string where;  // the ARG's position, for Doubles, ArgObject and Cell
        int depth = 0;      // how deep in cells the ARG is
        std::size_t count = 0;
        std::size_t ignoredDepth = 0;
        std::string key;
        std::vector<double> values;
        std::vector<Input> elements;
        std::optional<ArgError> error;
        std::vector<std::string> keys;  // the distinct keys of an ARG object
        ObjectParts parts;
    };

    bool number(double value) {
        Scalar item;
        item.kind = Scalar::Kind::Number;
        item.number = value;
        return scalar(std::move(item));
    }

    std::string elementWhere(const Frame& frame) const {
        std::string index = std::to_string(frame.count + 1);
        return frame.role == Role::Args ? index : frame.where + "." + index;
    }

    // An ARG that is a scalar.
    ArgResult scalarArg(Scalar item, const std::string& where) {
        if (item.kind == Scalar::Kind::String) {
            std::optional<std::string> bytes = bytesOfText(item.text);
            if (!bytes) {
                return {std::nullopt, ArgError{where, ArgCodePointTooLarge}};
            }
            return {textInput(*bytes), std::nullopt};
        }
        if (item.kind == Scalar::Kind::Number) {
            return {doubleInput({item.number}), std::nullopt};
        }
        return {std::nullopt, ArgError{where, ArgUnknownForm}};
    }

    // A finished ARG goes to the list it belongs to; after the first error the rest of the list
    // is read but not kept.
    void takeArg(Frame& list, ArgResult result) {
        ++list.count;
        std::optional<ArgError>& error = list.role == Role::Args ? argError_ : list.error;
        if (error) {
            return;
        }
        if (result.error) {
            error = std::move(result.error);
            if (list.role == Role::Args) {
                args_.clear();
            } else {
                list.elements.clear();
            }
            return;
        }
        (list.role == Role::Args ? args_ : list.elements).push_back(std::move(*result.input));
    }

    bool scalar(Scalar item) {
        if (frames_.empty()) {
            notObject_ = true;
            return true;
        }
        Frame& frame = frames_.back();
        switch (frame.role) {
            case Role::Request:
                takeRequestValue(frame.key, &item);
                break;
            case Role::Args:
            case Role::Cell:
                takeArg(frame, scalarArg(std::move(item), elementWhere(frame)));
                break;
            case Role::Doubles:
                takeDouble(frame, item);
                break;
            case Role::ArgObject:
                takeObjectPart(frame, &item);
                break;
            case Role::Complex:
                if (frame.count < 2) {
                    frame.parts.complex[frame.count] = item.number;
                }
                frame.parts.complexOk = frame.parts.complexOk && item.kind == Scalar::Kind::Number;
                ++frame.count;
                break;
            case Role::Ignored:
                break;
        }
        return true;
    }

    void takeDouble(Frame& frame, const Scalar& item) {
        if (frame.error) {
            return;
        }
        std::optional<double> value = item.kind == Scalar::Kind::Number   ? item.number
                                      : item.kind == Scalar::Kind::String ? specialDouble(item.text)
                                                                          : std::nullopt;
        if (!value) {
            frame.error = ArgError{frame.where, ArgBadDoubleElement};
            frame.values.clear();
            return;
        }
        frame.values.push_back(*value);
    }

    // A value of the top-level object; a container's value is null.
    void takeRequestValue(const std::string& name, const Scalar* item) {
        if (name == "nargout") {
            nargout_ = item != nullptr && item->kind == Scalar::Kind::Number ? item->number : -1;
        } else if (name == "args") {
            argsAreArray_ = false;
            args_.clear();
            argError_.reset();
        } else {
            noteUnknownKey(name);
        }
    }

    void noteUnknownKey(const std::string& name) {
        if (!unknownKey_ || name < *unknownKey_) {
            unknownKey_ = name;
        }
    }

    // A value of an ARG object under its key; a container's value is null (and the Complex
    // and Cell frames report theirs when they end).
    void takeObjectPart(Frame& frame, const Scalar* item) {
        const std::string& name = frame.key;
        if (std::find(frame.keys.begin(), frame.keys.end(), name) == frame.keys.end()) {
            frame.keys.push_back(name);
        }
        ObjectParts& parts = frame.parts;
        Scalar none;
        const Scalar& value = item != nullptr ? *item : none;
        if (name == "double") {
            parts.doubleValue = value.kind == Scalar::Kind::Number   ? std::optional(value.number)
                                : value.kind == Scalar::Kind::String ? specialDouble(value.text)
                                                                     : std::nullopt;
        } else if (name == "complex") {
            parts.complexOk = false;
        } else if (name == "cell") {
            parts.cell.reset();
        } else if (name == "class") {
            parts.classValue = value;
        } else if (name == "value") {
            parts.value = value;
        }
    }

    bool start(bool object) {
        if (frames_.empty()) {
            if (!object || notObject_) {
                notObject_ = true;
                frames_.emplace_back(Role::Ignored);
            } else {
                frames_.emplace_back(Role::Request);
            }
            return true;
        }
        Frame& parent = frames_.back();
        Frame child(Role::Ignored);
        switch (parent.role) {
            case Role::Request:
                if (!object && parent.key == "args") {
                    child.role = Role::Args;
                    args_.clear();
                    argError_.reset();
                    argsAreArray_ = true;
                } else {
                    takeRequestValue(parent.key, nullptr);
                }
                break;
            case Role::Args:
            case Role::Cell: {
                bool failed =
                    parent.role == Role::Args ? argError_.has_value() : parent.error.has_value();
                if (!failed) {
                    child.role = object ? Role::ArgObject : Role::Doubles;
                    child.where = elementWhere(parent);
                    child.depth = parent.role == Role::Cell ? parent.depth + 1 : 0;
                }
                break;
            }
            case Role::ArgObject:
                takeObjectPart(parent, nullptr);
                if (!object && parent.key == "complex") {
                    child.role = Role::Complex;
                    child.parts.complexOk = true;
                } else if (!object && parent.key == "cell") {
                    child.role = Role::Cell;
                    child.where = parent.where;
                    child.depth = parent.depth;
                    if (parent.depth >= MaxCellDepth) {
                        child.error = ArgError{parent.where, ArgTooDeep};
                    }
                }
                break;
            case Role::Doubles: {
                Scalar container;
                container.kind = Scalar::Kind::Container;
                takeDouble(parent, container);
                break;
            }
            case Role::Complex:
                parent.parts.complexOk = false;
                ++parent.count;
                break;
            case Role::Ignored:
                ++parent.ignoredDepth;
                return true;
        }
        frames_.push_back(std::move(child));
        return true;
    }

    bool end() {
        Frame& frame = frames_.back();
        if (frame.role == Role::Ignored && frame.ignoredDepth > 0) {
            --frame.ignoredDepth;
            return true;
        }
        Frame done = std::move(frame);
        frames_.pop_back();
        if (frames_.empty()) {
            return true;
        }
        Frame& parent = frames_.back();
        switch (done.role) {
            case Role::Doubles: {
                ArgResult result;
                if (done.error) {
                    result.error = std::move(done.error);
                } else {
                    result.input = doubleInput(std::move(done.values));
                }
                takeArg(parent, std::move(result));
                break;
            }
            case Role::ArgObject:
                takeArg(parent, objectArg(done));
                break;
            case Role::Complex:
                parent.parts.complexOk = done.parts.complexOk && done.count == 2;
                parent.parts.complex[0] = done.parts.complex[0];
                parent.parts.complex[1] = done.parts.complex[1];
                break;
            case Role::Cell: {
                ArgResult result;
                if (done.error) {
                    result.error = std::move(done.error);
                } else {
                    Input input;
                    input.kind = Input::Kind::Cell;
                    input.elements = std::move(done.elements);
                    result.input = std::move(input);
                }
                parent.parts.cell = std::move(result);
                break;
            }
            default:
                break;
        }
        return true;
    }

    ArgResult objectArg(Frame& frame) {
        auto only = [&](const char* name) {
            return frame.keys.size() == 1 && frame.keys[0] == name;
        };
        auto has = [&](const char* name) {
            return std::find(frame.keys.begin(), frame.keys.end(), name) != frame.keys.end();
        };
        auto failed = [&](const char* problem) {
            return ArgResult{std::nullopt, ArgError{frame.where, problem}};
        };
        ObjectParts& parts = frame.parts;
        Input input;
        if (only("double")) {
            if (!parts.doubleValue) {
                return failed(ArgBadSpecialDouble);
            }
            input.values.push_back(*parts.doubleValue);
            return {std::move(input), std::nullopt};
        }
        if (only("complex")) {
            if (!parts.complexOk) {
                return failed(ArgBadComplex);
            }
            input.kind = Input::Kind::Complex;
            input.values = {parts.complex[0], parts.complex[1]};
            return {std::move(input), std::nullopt};
        }
        if (only("cell")) {
            if (!parts.cell) {
                return failed(ArgBadCell);
            }
            return std::move(*parts.cell);
        }
        if (frame.keys.size() == 2 && has("class") && has("value")) {
            const Scalar& content = parts.value;
            bool isString = parts.classValue.kind == Scalar::Kind::String;
            if (isString && parts.classValue.text == "int32") {
                double number = content.number;
                if (content.kind != Scalar::Kind::Number ||
                    !(number >= std::numeric_limits<std::int32_t>::min() &&
                      number <= std::numeric_limits<std::int32_t>::max()) ||
                    number != std::trunc(number)) {
                    return failed(ArgBadInt32);
                }
                input.kind = Input::Kind::Int32;
                input.int32 = static_cast<std::int32_t>(number);
                return {std::move(input), std::nullopt};
            }
            if (isString && parts.classValue.text == "logical") {
                if (content.kind != Scalar::Kind::Boolean) {
                    return failed(ArgBadLogical);
                }
                input.kind = Input::Kind::Logical;
                input.logical = content.boolean;
                return {std::move(input), std::nullopt};
            }
            return failed(ArgBadClass);
        }
        return failed(ArgUnknownForm);
    }

    std::vector<Frame> frames_;
    bool notObject_ = false;
    std::optional<std::string> unknownKey_;
    std::optional<double> nargout_;
    bool argsAreArray_ = false;
    std::vector<Input> args_;
    std::optional<ArgError> argError_;
    std::optional<std::string> parseError_;
};

}  // namespace

Request parseRequest(std::string_view text) {
    RequestReader reader;
    bool rewritten = text.find("-0") != std::string_view::npos;
    if (rewritten) {
        json::sax_parse(withNegativeZerosAsFloats(text), &reader);
    } else {
        json::sax_parse(text, &reader);
    }
    if (reader.parseError()) {
        if (rewritten) {
            // The error is shown as it stands in the request that was sent.
            RequestReader original;
            json::sax_parse(text, &original);
            requestError(MalformedRequest, original.parseError().value_or(""));
        }
        requestError(MalformedRequest, *reader.parseError());
    }
    return reader.request();
}

}  // namespace cli
