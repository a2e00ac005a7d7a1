/*
 * Sets up pelmora's shared reader state over given bytes, as a text or a temporary file, and reads
 * back what is left of them. openSource starts from openBareSource, lays the settings over the
 * default options and allocates the field buffer last. restOfInput then consumes from that same
 * state.
 */
#include "tests/support/source.h"

#include <cstring>

#include "pelmora/pelmora.h"

namespace support {

namespace {

// The block is one byte longer than the text and zeroed, so the copy ends in NUL though only the
// text is copied: "abc" takes 4 bytes.
char* ownedCopy(std::string_view text) {
    auto* copy = static_cast<char*>(kvCalloc(text.size() + 1, 1));
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!text.empty()) {
        std::memcpy(copy, text.data(), text.size());
    }
    return copy;
}

}  // namespace

const char* sourceName(Source source) {
    return source == Source::Text ? "text" : "file";
}

void closeSourceFile() {
    pelmora::closeInput();
}

void openBareSource(Source source, std::string_view bytes) {
    // A file left open by an earlier test would be lost by the reset.
    pelmora::closeInput();
    pelmora::resetReaderState();
    if (source == Source::File) {
        const std::string path = tempFile(bytes);
        pelmora::openFileSource(path.c_str());
        return;
    }
    pelmora::openTextSource(ownedCopy(bytes), bytes.size());
}

void openSource(Source source, std::string_view bytes, const SourceSettings& settings) {
    openBareSource(source, bytes);
    pelmora::applyDefaultOptions();
    if (settings.whitespace != nullptr) {
        pelmora::useWhitespace(ownedCopy(settings.whitespace), false);
    }
    if (settings.delimiters != nullptr) {
        pelmora::useDelimiters(ownedCopy(settings.delimiters));
    }
    if (settings.lineEnd != nullptr) {
        // Counted up to the first NUL, so "\r\n" gives 2.
        pelmora::useLineEnd(ownedCopy(settings.lineEnd),
                            static_cast<int>(std::strlen(settings.lineEnd)));
    }
    if (settings.expChars != nullptr) {
        pelmora::useExpChars(ownedCopy(settings.expChars));
    }
    pelmora::state.delimiterIsLineEnd = settings.delimiterIsLineEnd;
    pelmora::state.commentStyle = settings.commentStyle;
    pelmora::state.headerLines = settings.headerLines;
    pelmora::state.headerColumns = settings.headerColumns;
    pelmora::state.bufsize = settings.bufsize;
    // Tests presence, not value, so a setting of 0.0 still replaces the default.
    if (settings.emptyValue) {
        pelmora::state.emptyValue = *settings.emptyValue;
    }
    // Sized from the same setting as state.bufsize above; the two must agree.
    pelmora::state.fieldBuffer =
        static_cast<char*>(kvCalloc(static_cast<std::size_t>(settings.bufsize), 1));
}

std::string restOfInput() {
    std::string rest;
    for (int c = pelmora::nextChar(); c != pelmora::EndOfInput; c = pelmora::nextChar()) {
        rest.push_back(static_cast<char>(c));
    }
    return rest;
}

}  // namespace support
