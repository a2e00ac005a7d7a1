// The one state record of the extension: the active source with its pushback and counters, the
// line terminator, the option values and the field text buffer. resetReaderState gives every
// field its default at the start of each call.
#pragma once

#include <cstdint>
#include <cstdio>

namespace pelmora {

// Bits of ReaderState::charClass, one byte per character value 0-255.
enum CharClassBit : unsigned char {
    ClassWhitespace = 1,         // one of `whitespace`
    ClassDelimiter = 2,          // one of `delimiters`
    ClassLineEnd = 4,            // one of `lineEnd`
    ClassDefaultWhitespace = 8,  // space, TAB or backspace
    ClassExpChar = 16,           // one of `expChars`
    ClassDigit = 32,             // '0' to '9'
};

inline constexpr int PushbackDepth = 4;
// The field buffer size of a call without a bufsize option.
inline constexpr int DefaultBufsize = 4095;

struct ReaderState {
    // Source: a non-null file selects the file source, a null file the text source.
    std::FILE* file = nullptr;
    char* textStart = nullptr;  // owned copy of the text, its NULs included
    const char* textPos = nullptr;
    const char* textEnd = nullptr;     // behind the text's last character
    std::int64_t textOverrun = 0;      // reads past the end not yet undone
    int pushback[PushbackDepth] = {};  // file source only; slot 0 is the bottom
    int pushbackCount = 0;
    // File source: the file is read in blocks; [blockPos, blockEnd) are its next bytes, behind
    // the pushed-back characters, and blockStart is where the block begins. fileEndSeen is the
    // stream's end-of-file indicator: a read met the end of the file, and the block is then empty.
    const unsigned char* blockStart = nullptr;
    const unsigned char* blockPos = nullptr;
    const unsigned char* blockEnd = nullptr;
    bool fileEndSeen = false;
    std::int64_t consumed = 0;  // characters read minus characters unread, end of input included
    std::int64_t lineComments = 0;  // comments of the line styles skipped so far
    // A source that cannot go back (a pipe), and a compressed one, is read through a spool:
    // `file` is then a temporary file that holds what was read (and decompressed) from `pipe`,
    // all of it while a return to the start may come.
    std::FILE* pipe = nullptr;
    bool spoolKeepsAll = false;
    // The spool in use holds the source from its first byte (a fresh one took the place of none
    // yet), and how often a fresh one took the place of another.
    bool spoolFromStart = false;
    std::uint64_t spoolsReplaced = 0;
    // Not a regular file (a device, a pipe): it may never end, so the terminator choice looks at
    // a bounded prefix only.
    bool boundedLookAhead = false;

    // Line terminator: CR LF, CR or LF, possibly shortened by the delimiter adjustment.
    char* lineEnd = nullptr;
    int lineEndLength = 0;

    char* whitespace = nullptr;
    bool whitespaceIsDefault = false;
    char defaultWhitespace[4] = {' ', '\t', '\b', '\0'};

    char* delimiters = nullptr;  // null and emptyText both mean no delimiter: see delimiterGiven
    bool delimiterIsLineEnd = false;
    char emptyText[1] = {'\0'};

    char* expChars = nullptr;
    char defaultExpChars[5] = {'e', 'E', 'd', 'D', '\0'};

    double emptyValue = 0.0;
    int headerLines = 0;
    int headerColumns = 0;
    int commentStyle = 0;
    bool returnOnError = false;
    int bufsize = DefaultBufsize;
    char* fieldBuffer = nullptr;
    int fieldLength = 0;  // bytes of the last text read into fieldBuffer (NULs may be among them)
    int* optionUsed = nullptr;
    bool exitHandlerPending = true;

    // Character classes of the texts above, so that the per-character tests of the scanners and
    // readers are one load. The operations that change those texts rebuild them
    // (buildCharClasses); nothing else writes them.
    unsigned char charClass[256] = {};
};

extern ReaderState state;

// The rules that several units read off the state, each stated once.

// A delimiter option was given, even one with an empty text. A string field then ends at the
// delimiters instead of the whitespace, and a record passes one delimiter after each field.
inline bool delimiterGiven() {
    return state.delimiters != nullptr && state.delimiters != state.emptyText;
}

// The given delimiter text holds at least one character.
inline bool delimiterCharsGiven() {
    return delimiterGiven() && state.delimiters[0] != '\0';
}

// c (a character read, not end of input) is the first of a two-character line terminator that
// is still whole: the delimiter adjustment may have removed its second character, and the length
// stays 2 then.
inline bool opensLineEndPair(int c) {
    return state.lineEndLength == 2 && state.lineEnd[1] != '\0' &&
           (c & 0xFF) == static_cast<unsigned char>(state.lineEnd[0]);
}

// What ends a line, in bytes: where the terminator whose first character is at p (a line
// terminator character before end) ends, past its pair's second character when that follows.
// Null when p opens the pair as the last byte before end: the bytes do not say which.
inline const unsigned char* pastLineEnd(const unsigned char* p, const unsigned char* end) {
    if (!opensLineEndPair(*p)) {
        return p + 1;
    }
    if (p + 1 == end) {
        return nullptr;
    }
    return p + (p[1] == static_cast<unsigned char>(state.lineEnd[1]) ? 2 : 1);
}

// The whitespace text (the option's or the default) holds at least one character.
inline bool whitespaceNonEmpty() {
    return state.whitespace != nullptr && state.whitespace[0] != '\0';
}

}  // namespace pelmora
