/*
 * Turns the inputs of a call and what it gave back into JSON, one object to a line, written piece
 * by piece into the caller's OutputBuffer. A request passes each input through writeInput, which
 * calls itself for nested cells; a result passes its outputs through writeOutput and its error and
 * warnings through writeMessage. Brackets and commas are written by hand, so the order of the
 * writes is the syntax. Nothing here flushes the buffer; that is left to the caller.
 */
#include "cli/json_io.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli/display.h"
#include "cli/messages.h"

namespace cli {

namespace {

// "note" and "hints" are left out altogether when there are none, so a reader must not count on
// either key.
void writeMessage(OutputBuffer& out, const veskar::Message& message, const MessageNotes& notes) {
    out.write("{\"id\":");
    out.writeJsonText(message.id);
    out.write(",\"message\":");
    out.writeJsonText(message.text);
    if (notes.note) {
        out.write(",\"note\":");
        out.writeJsonText(*notes.note);
    }
    if (!notes.hints.empty()) {
        out.write(",\"hints\":[");
        for (std::size_t i = 0; i < notes.hints.size(); ++i) {
            if (i > 0) {
                out.put(',');
            }
            out.writeJsonText(notes.hints[i]);
        }
        out.put(']');
    }
    out.put('}');
}

// Begins with a comma, so it can only follow another member of an open object.
void writeSizeField(OutputBuffer& out, const kvArray* array) {
    out.write(",\"size\":[");
    out.writeSize(kvGetM(array));
    out.put(',');
    out.writeSize(kvGetN(array));
    out.put(']');
}

void writeOutput(OutputBuffer& out, const kvArray* array) {
    // An empty slot still takes its place in the list, so later outputs keep their positions.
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
            // Characters are stored column by column, so the row count is passed as the step from
            // one character of a row to the next: in a 2 by 3 array, row 0 takes elements 0, 2 and
            // 4.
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
        // Whatever is neither char nor double is taken for a cell of texts without a check; this
        // relies on unsupportedOutput having passed the result.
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
    // Each branch above leaves its array open, and this closes it with the object.
    out.write("]}");
}

void writeInput(OutputBuffer& out, const Input& input) {
    switch (input.kind) {
        case Input::Kind::Char:
            out.writeJsonText(input.bytes);
            return;
        case Input::Kind::Double:
            if (input.values.size() == 1) {
                // JSON has no number for NaN or infinity, so a lone one is wrapped to mark it as a
                // double, whatever form writeJsonNumber gives it.
                if (std::isfinite(input.values[0])) {
                    out.writeNumber(input.values[0]);
                } else {
                    out.write("{\"double\":");
                    out.writeJsonNumber(input.values[0]);
                    out.put('}');
                }
                return;
            }
            // Reached for any count but one: no values give [].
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
            // A bare number stands for a double, so other scalar classes carry their class name.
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
            // at() throws std::out_of_range if either of the two parts is lacking.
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

void writeRequest(OutputBuffer& out, int nargout, const std::vector<Input>& inputs) {
    out.write("{\"nargout\":");
    // The count must not be negative, as the cast would make a huge number of it.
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

void writeJsonResult(OutputBuffer& out, const veskar::CallResult& result, const ResultNotes& notes,
                     const std::string* fileName) {
    out.put('{');
    if (fileName != nullptr) {
        out.write("\"file\":");
        out.writeJsonText(*fileName);
        out.put(',');
    }
    // Outputs are not written beside an error, even if the result holds some.
    if (result.error) {
        out.write("\"error\":");
        writeMessage(out, *result.error, notes.error);
    } else {
        out.write("\"outputs\":[");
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
        // The notes may be fewer than the warnings, or none by default: with two warnings and one
        // entry, the second is written without note or hints.
        writeMessage(out, result.warnings[i],
                     i < notes.warnings.size() ? notes.warnings[i] : MessageNotes{});
    }
    out.write("]}\n");
}

}  // namespace cli
