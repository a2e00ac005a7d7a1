// A whole call result as one line of text, so that table tests compare every output (class,
// shape, content), every warning and the error in one comparison:
//   d 2x1[1 3] | s 2x1['a' 'b'] | c 1x3['abc'] | unset
//   error VESKAR:pelmora:TroubleReading 'Trouble reading ...'
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "host/host.h"

namespace support {

// 17 significant digits bring back the same double when read again: 1 gives "1", while 0.1 gives
// "0.10000000000000001".
inline std::string numberText(double value) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return buffer;
}

inline std::string unitsText(const std::vector<kvChar>& units) {
    std::string text;
    for (kvChar unit : units) {
        // Units from 256 up do not fit a byte and all become '?', so texts that differ only in
        // such units look the same.
        text += unit < 256 ? static_cast<char>(unit) : '?';
    }
    return text;
}

inline std::string arrayText(const kvArray* array) {
    if (array == nullptr) {
        return "unset";
    }
    const std::size_t rows = veskar::rowsOf(array);
    const std::size_t columns = veskar::columnsOf(array);
    std::string shape = std::to_string(rows) + "x" + std::to_string(columns) + "[";
    std::string items;
    auto add = [&items](const std::string& item) { items += (items.empty() ? "" : " ") + item; };
    switch (veskar::classOf(array)) {
        case kvDOUBLE_CLASS:
            for (double value : veskar::doublesOf(array)) {
                add(numberText(value));
            }
            return "d " + shape + items + "]";
        case kvCHAR_CLASS:
            for (const std::string& row : veskar::charRowsOf(array)) {
                add("'" + row + "'");
            }
            return "c " + shape + items + "]";
        case kvCELL_CLASS:
            for (std::size_t i = 0; i < rows * columns; ++i) {
                add("'" + unitsText(veskar::charUnitsOf(veskar::cellOf(array, i))) + "'");
            }
            return "s " + shape + items + "]";
        // Only the shape is shown for other classes, so a difference in their content goes
        // unnoticed.
        default:
            return "other " + shape + "]";
    }
}

// Warnings come first, by identifier only; their texts are not compared. An error ends the line,
// so outputs are listed only for a call that succeeded. An unset slot before a double 5 gives
// "unset | d 1x1[5]".
inline std::string resultText(const veskar::CallResult& result) {
    std::string text;
    for (const veskar::Message& warning : result.warnings) {
        text += "warning " + warning.id + " ";
    }
    if (result.error) {
        return text + "error " + result.error->id + " '" + result.error->text + "'";
    }
    for (std::size_t i = 0; i < result.outputs.size(); ++i) {
        text += (i == 0 ? "" : " | ") + arrayText(result.outputs[i].get());
    }
    return text;
}

}  // namespace support
