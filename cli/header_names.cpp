/*
 * Works out column titles by running the call's source through the extension twice: first to fetch
 * one whole line as a text, then to split that text into fields. The fields are then matched by
 * position with the columns of the result, using the format text or, for the automatic format, the
 * number of leading columns to drop. A step that fails yields no names rather than an error.
 */
#include "cli/header_names.h"

#include <cmath>

#include "cli/format_scan.h"

namespace cli {

namespace {

// The longest header line read whole.
constexpr double HeaderBufferSize = 1 << 16;

bool isScalar(const Input& input) {
    return input.kind == Input::Kind::Double && input.values.size() == 1;
}

// The parameter pairs of the call that name the options, as they are.
std::vector<Input> pairsOf(const std::vector<Input>& inputs,
                           std::initializer_list<std::string_view> options) {
    std::vector<Input> pairs;
    for (std::string_view option : options) {
        // A found option adds its name and then its value, so the result can be appended to
        // another call's inputs as it stands; an absent option adds nothing.
        if (std::optional<std::size_t> at = optionPair(inputs, option)) {
            pairs.push_back(inputs[*at]);
            pairs.push_back(inputs[*at + 1]);
        }
    }
    return pairs;
}

// The texts of a successful call's first output, a cell of texts; none otherwise.
std::vector<std::string> textsOf(const veskar::CallResult& result) {
    std::vector<std::string> texts;
    if (result.error || result.outputs.empty() || result.outputs[0] == nullptr ||
        veskar::classOf(result.outputs[0].get()) != kvCELL_CLASS) {
        return texts;
    }
    const kvArray* cell = result.outputs[0].get();
    for (std::size_t i = 0; i < kvGetNumberOfElements(cell); ++i) {
        const kvArray* text = veskar::cellOf(cell, i);
        std::vector<std::string> rows = veskar::charRowsOf(text);
        // An empty text may have no rows but still takes its place as "", since the fields are
        // later matched to columns by index.
        texts.push_back(rows.empty() ? std::string() : rows[0]);
    }
    return texts;
}

}  // namespace

std::vector<std::string> headerNames(const std::vector<Input>& inputs, const ExtensionCall& call) {
    if (inputs.size() < 2) {
        return {};
    }
    // The first line, whole, up to its terminator.
    std::vector<Input> lineCall = {inputs[0],
                                   inputs[1],
                                   textInput("%[^\\r\\n]"),
                                   doubleInput({1}),
                                   textInput("whitespace"),
                                   textInput(""),
                                   textInput("returnonerror"),
                                   doubleInput({1}),
                                   textInput("bufsize"),
                                   doubleInput({HeaderBufferSize})};
    // The line terminator set for the call must also end the header line, or the text read here
    // could stop short or run on into the data.
    for (Input& pair : pairsOf(inputs, {"endofline"})) {
        lineCall.push_back(std::move(pair));
    }
    std::vector<std::string> line = textsOf(call(1, lineCall));
    if (line.empty()) {
        return {};
    }
    // Its fields, as a record's fields are separated.
    std::vector<Input> splitCall = {textInput("string"),
                                    textInput(line[0]),
                                    textInput("%q"),
                                    textInput("returnonerror"),
                                    doubleInput({1}),
                                    textInput("bufsize"),
                                    doubleInput({HeaderBufferSize})};
    for (Input& pair : pairsOf(inputs, {"delimiter", "whitespace"})) {
        splitCall.push_back(std::move(pair));
    }
    std::vector<std::string> fields = textsOf(call(1, splitCall));

    std::vector<std::string> names;
    const bool automatic =
        inputs.size() < 3 || (inputs[2].kind == Input::Kind::Char && inputs[2].bytes.empty());
    if (automatic) {
        std::vector<Input> skipped = pairsOf(inputs, {"headercolumns"});
        double columns = skipped.empty() || !isScalar(skipped[1]) ? 0 : skipped[1].values[0];
        // The range is checked before the cast, because converting a NaN or an out-of-range double
        // to an unsigned integer is undefined. Such a value, or a fraction, drops nothing; a value
        // of 2 with fields a, b, c leaves only c.
        std::size_t first = columns >= 0 && columns < 1e9 && columns == std::trunc(columns)
                                ? static_cast<std::size_t>(columns)
                                : 0;
        for (std::size_t i = first; i < fields.size(); ++i) {
            names.push_back(fields[i]);
        }
        return names;
    }
    if (inputs[2].kind != Input::Kind::Char) {
        return {};
    }
    FormatScan scan = scanFormat(inputs[2].bytes);
    // Field i belongs to conversion i, so a skipped conversion still uses up a field: "%q%*q%q"
    // with fields a, b, c gives the names a and c. Fields beyond the last scanned conversion get
    // no name.
    for (std::size_t i = 0; i < fields.size() && i < scan.skipped.size(); ++i) {
        if (!scan.skipped[i]) {
            names.push_back(fields[i]);
        }
    }
    return names;
}

}  // namespace cli
