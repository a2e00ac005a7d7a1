#include "cli/json_io.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cli/display.h"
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

// The code points of a UTF-8 text (the parser has checked it), each as one byte.
std::string bytesOfText(const std::string& utf8, const std::string& where) {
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
                argumentError(where, ArgCodePointTooLarge);
            }
            bytes.push_back(static_cast<char>(codePoint));
            i += 2;
        } else {
            argumentError(where, ArgCodePointTooLarge);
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

std::optional<double> specialDouble(const json& value) {
    if (value.is_number()) {
        return value.get<double>();
    }
    if (value == "NaN") {
        return std::nan("");
    }
    if (value == "Inf") {
        return HUGE_VAL;
    }
    if (value == "-Inf") {
        return -HUGE_VAL;
    }
    return std::nullopt;
}

Input inputFromJson(const json& value, const std::string& where, int depth) {
    Input input;
    if (value.is_string()) {
        input.kind = Input::Kind::Char;
        input.bytes = bytesOfText(value.get_ref<const std::string&>(), where);
        return input;
    }
    if (value.is_number()) {
        input.values.push_back(value.get<double>());
        return input;
    }
    if (value.is_array()) {
        for (const json& element : value) {
            std::optional<double> number = specialDouble(element);
            if (!number) {
                argumentError(where, ArgBadDoubleElement);
            }
            input.values.push_back(*number);
        }
        return input;
    }
    if (!value.is_object()) {
        argumentError(where, ArgUnknownForm);
    }
    if (value.size() == 1 && value.contains("double")) {
        std::optional<double> number = specialDouble(value["double"]);
        if (!number) {
            argumentError(where, ArgBadSpecialDouble);
        }
        input.values.push_back(*number);
        return input;
    }
    if (value.size() == 1 && value.contains("complex")) {
        const json& parts = value["complex"];
        if (!parts.is_array() || parts.size() != 2 || !parts[0].is_number() ||
            !parts[1].is_number()) {
            argumentError(where, ArgBadComplex);
        }
        input.kind = Input::Kind::Complex;
        input.values = {parts[0].get<double>(), parts[1].get<double>()};
        return input;
    }
    if (value.size() == 1 && value.contains("cell")) {
        const json& elements = value["cell"];
        if (!elements.is_array()) {
            argumentError(where, ArgBadCell);
        }
        if (depth >= MaxCellDepth) {
            argumentError(where, ArgTooDeep);
        }
        input.kind = Input::Kind::Cell;
        for (std::size_t i = 0; i < elements.size(); ++i) {
            input.elements.push_back(
                inputFromJson(elements[i], where + "." + std::to_string(i + 1), depth + 1));
        }
        return input;
    }
    if (value.size() == 2 && value.contains("class") && value.contains("value")) {
        const json& content = value["value"];
        if (value["class"] == "int32") {
            if (!content.is_number()) {
                argumentError(where, ArgBadInt32);
            }
            double number = content.get<double>();
            if (!(number >= std::numeric_limits<std::int32_t>::min() &&
                  number <= std::numeric_limits<std::int32_t>::max()) ||
                number != std::trunc(number)) {
                argumentError(where, ArgBadInt32);
            }
            input.kind = Input::Kind::Int32;
            input.int32 = static_cast<std::int32_t>(number);
            return input;
        }
        if (value["class"] == "logical") {
            if (!content.is_boolean()) {
                argumentError(where, ArgBadLogical);
            }
            input.kind = Input::Kind::Logical;
            input.logical = content.get<bool>();
            return input;
        }
        argumentError(where, ArgBadClass);
    }
    argumentError(where, ArgUnknownForm);
}

void writeMessage(OutputBuffer& out, const veskar::Message& message) {
    out.write("{\"id\":");
    out.writeJsonText(message.id);
    out.write(",\"message\":");
    out.writeJsonText(message.text);
    out.put('}');
}

void writeSizeField(OutputBuffer& out, const kvArray* array) {
    out.write(",\"size\":[");
    out.writeSize(kvGetM(array));
    out.put(',');
    out.writeSize(kvGetN(array));
    out.put(']');
}

void writeOutput(OutputBuffer& out, const kvArray* array) {
    if (array == nullptr) {
        out.write("null");
        return;
    }
    out.write("{\"class\":\"");
    out.write(className(array));
    out.put('"');
    writeSizeField(out, array);
    std::size_t rows = kvGetM(array);
    std::size_t columns = kvGetN(array);
    std::size_t count = kvGetNumberOfElements(array);
    if (kvIsChar(array)) {
        out.write(",\"rows\":[");
        for (std::size_t r = 0; r < rows; ++r) {
            if (r > 0) {
                out.put(',');
            }
            out.writeJsonText(charRow(array, r), columns, rows);
        }
    } else if (kvIsDouble(array)) {
        const double* data = kvGetPr(array);
        out.write(",\"data\":[");
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0) {
                out.put(',');
            }
            out.writeJsonNumber(data[i]);
        }
    } else {
        out.write(",\"data\":[");
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0) {
                out.put(',');
            }
            const kvArray* text = veskar::cellOf(array, i);
            out.writeJsonText(static_cast<const kvChar*>(kvGetData(text)),
                              kvGetNumberOfElements(text));
        }
    }
    out.write("]}");
}

void writeInput(OutputBuffer& out, const Input& input) {
    switch (input.kind) {
        case Input::Kind::Char:
            out.writeJsonText(input.bytes);
            return;
        case Input::Kind::Double:
            if (input.values.size() == 1) {
                if (std::isfinite(input.values[0])) {
                    out.writeNumber(input.values[0]);
                } else {
                    out.write("{\"double\":");
                    out.writeJsonNumber(input.values[0]);
                    out.put('}');
                }
                return;
            }
            out.put('[');
            for (std::size_t i = 0; i < input.values.size(); ++i) {
                if (i > 0) {
                    out.put(',');
                }
                out.writeJsonNumber(input.values[i]);
            }
            out.put(']');
            return;
        case Input::Kind::Int32:
            out.write("{\"class\":\"int32\",\"value\":");
            out.writeNumber(input.int32);
            out.put('}');
            return;
        case Input::Kind::Logical:
            out.write("{\"class\":\"logical\",\"value\":");
            out.write(input.logical ? "true" : "false");
            out.put('}');
            return;
        case Input::Kind::Complex:
            out.write("{\"complex\":[");
            out.writeNumber(input.values.at(0));
            out.put(',');
            out.writeNumber(input.values.at(1));
            out.write("]}");
            return;
        case Input::Kind::Cell:
            out.write("{\"cell\":[");
            for (std::size_t i = 0; i < input.elements.size(); ++i) {
                if (i > 0) {
                    out.put(',');
                }
                writeInput(out, input.elements[i]);
            }
            out.write("]}");
            return;
    }
}

}  // namespace

Request parseRequest(std::string_view text) {
    json document;
    try {
        document = json::parse(text);
        if (text.find("-0") != std::string_view::npos) {
            // Only a well-formed request is rewritten, so that parse errors point into the
            // request as it was sent.
            document = json::parse(withNegativeZerosAsFloats(text));
        }
    } catch (const json::exception& error) {
        requestError(MalformedRequest, error.what());
    }
    if (!document.is_object()) {
        requestError(RequestNotObject);
    }
    for (const auto& [key, value] : document.items()) {
        if (key != "nargout" && key != "args") {
            requestError(RequestUnknownKey, key);
        }
    }
    if (!document.contains("nargout")) {
        requestError(RequestNeedsNargout);
    }
    const json& nargout = document["nargout"];
    double count = nargout.is_number() ? nargout.get<double>() : -1;
    if (!(count >= 0 && count <= MaxNargout) || count != std::trunc(count)) {
        char message[256];
        std::snprintf(message, sizeof message, RequestBadNargout, MaxNargout);
        throw UsageError(message);
    }
    if (!document.contains("args") || !document["args"].is_array()) {
        requestError(RequestNeedsArgs);
    }
    Request request;
    request.nargout = static_cast<int>(count);
    const json& args = document["args"];
    for (std::size_t i = 0; i < args.size(); ++i) {
        request.inputs.push_back(inputFromJson(args[i], std::to_string(i + 1), 0));
    }
    return request;
}

void writeRequest(OutputBuffer& out, int nargout, const std::vector<Input>& inputs) {
    out.write("{\"nargout\":");
    out.writeSize(static_cast<std::size_t>(nargout));
    out.write(",\"args\":[");
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (i > 0) {
            out.put(',');
        }
        writeInput(out, inputs[i]);
    }
    out.write("]}\n");
}

void writeJsonResult(OutputBuffer& out, const veskar::CallResult& result) {
    if (result.error) {
        out.write("{\"error\":");
        writeMessage(out, *result.error);
    } else {
        out.write("{\"outputs\":[");
        for (std::size_t slot = 0; slot < result.outputs.size(); ++slot) {
            if (slot > 0) {
                out.put(',');
            }
            writeOutput(out, result.outputs[slot].get());
        }
        out.put(']');
    }
    out.write(",\"warnings\":[");
    for (std::size_t i = 0; i < result.warnings.size(); ++i) {
        if (i > 0) {
            out.put(',');
        }
        writeMessage(out, result.warnings[i]);
    }
    out.write("]}\n");
}

}  // namespace cli
