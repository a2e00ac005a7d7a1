// Showing the result of a call: the readable display, the summary, CSV, and the diagnostics on
// stderr.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/output_buffer.h"
#include "host/host.h"

namespace cli {

// The word for an array's class: "double", "char", "cell", "int32", "logical".
const char* className(const kvArray* array);

// Why an output of a successful call cannot be shown (the command shows real doubles, chars and
// cells of texts), or nothing when all can.
std::optional<std::string> unsupportedOutput(const veskar::CallResult& result);
// The warning for outputs of different row counts, side by side in CSV or a table, or nothing.
std::optional<std::string> rowCountMismatch(const veskar::CallResult& result);

// Row r of a char matrix, its characters rows apart; null when the matrix has no columns (and
// maybe no data).
const kvChar* charRow(const kvArray* array, std::size_t r);

// A cell element that is a text: a char array of at most one row.
bool isText(const kvArray* element);

void writeDisplay(OutputBuffer& out, const veskar::CallResult& result);
void writeSummary(OutputBuffer& out, const veskar::CallResult& result);
// The first row of --header: the titles, after the title of the file's column when there is
// one.
void writeCsvTitles(OutputBuffer& out, const std::vector<std::string>& titles, bool fileColumn);
// With a file name, each row starts with a field that names the file.
void writeCsv(OutputBuffer& out, const veskar::CallResult& result,
              const std::string* fileName = nullptr);

// Warnings, then the error if the call ended with one.
void writeDiagnostics(std::FILE* stream, const veskar::CallResult& result);

}  // namespace cli
