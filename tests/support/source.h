// The source of the tests of the extension's parts: a text or a temporary file holding given
// bytes, with the options a call would settle, opened inside veskar::runAsCall.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pelmora/reader_state.h"
#include "tests/support/call_support.h"

namespace support {

enum class Source { Text, File };
inline constexpr Source BothSources[] = {Source::Text, Source::File};
const char* sourceName(Source source);
// Closes a file source (nothing for a text source).
void closeSourceFile();

// Option texts and values as a call settles them; null texts keep what the default options give
// (the line terminator is then chosen from the bytes).
struct SourceSettings {
    const char* whitespace = nullptr;
    const char* delimiters = nullptr;  // null: no delimiter option
    const char* lineEnd = nullptr;
    const char* expChars = nullptr;
    bool delimiterIsLineEnd = false;
    int commentStyle = 0;
    int headerLines = 0;
    int headerColumns = 0;
    int bufsize = pelmora::DefaultBufsize;
    std::optional<double> emptyValue = std::nullopt;  // none: the call's default
};

// A fresh state whose only source holds the bytes; no option is applied (for the stream's own
// tests).
void openBareSource(Source source, std::string_view bytes);
// A fresh state with the bytes as its source, the default options, then the settings, and the
// field buffer allocated, as the entry leaves it before reading.
void openSource(Source source, std::string_view bytes, const SourceSettings& settings = {});
// What is left of the input, read up to its end.
std::string restOfInput();

// Runs body(source) inside a call on each source, fails on any error it raised and closes the
// file after it.
template <typename Body>
void onBothSources(Body body) {
    for (Source source : BothSources) {
        SCOPED_TRACE(sourceName(source));
        const auto result = veskar::runAsCall([&] { body(source); });
        expectSuccess(result);
        closeSourceFile();
    }
}

}  // namespace support
