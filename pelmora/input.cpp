// The character stream over the one active source, and the line terminator.
#include <cstdint>
#include <cstring>

#include "pelmora/pelmora.h"

namespace pelmora {

ReaderState state;

void resetReaderState() {
    char* fieldBuffer = state.fieldBuffer;  // allocated afresh by the entry later in the call
    state = ReaderState{};
    state.fieldBuffer = fieldBuffer;
}

void closeInput() {
    if (state.file != nullptr) {
        std::fclose(state.file);
    }
    state.file = nullptr;
}

bool inputEnded() {
    if (state.file == nullptr) {
        return *state.textPos == '\0';
    }
    if (!std::feof(state.file)) {
        return false;
    }
    // A look-ahead may have met the end of the file while real characters are still pushed
    // back; the input has not ended until they are read again.
    for (int i = 0; i < state.pushbackCount; ++i) {
        if (state.pushback[i] != EndOfInput) {
            return false;
        }
    }
    return true;
}

namespace {

inline bool continuesRun(int c, unsigned char bits, bool inside) {
    return c >= 0 && ((state.charClass[c] & bits) != 0) == inside;
}

// A text source never has pushed-back characters: its run is a scan of the text.
int readTextRun(unsigned char bits, bool inside, char* out, int limit, int& stored) {
    const char* p = state.textPos;
    int n = 0;
    while (n < limit && *p != '\0' && continuesRun(static_cast<unsigned char>(*p), bits, inside)) {
        out[n++] = *p++;
    }
    state.textPos = p;
    state.consumed += n;
    stored = n;
    return nextChar();
}

int readFileRun(unsigned char bits, bool inside, char* out, int limit, int& stored) {
    int n = 0;
    int c = nextChar();
    while (state.pushbackCount > 0 && n < limit && continuesRun(c, bits, inside)) {
        out[n++] = static_cast<char>(c);
        c = nextChar();
    }
    // The pushed-back characters are used up (or the run has ended): the rest comes from the
    // file itself.
    std::FILE* const file = state.file;
    std::int64_t fromFile = 0;
    while (n < limit && continuesRun(c, bits, inside)) {
        out[n++] = static_cast<char>(c);
        c = getc_unlocked(file);
        ++fromFile;
    }
    state.consumed += fromFile;
    stored = n;
    return c;
}

int skipTextRun(const bool* inRun) {
    const char* p = state.textPos;
    while (*p != '\0' && inRun[static_cast<unsigned char>(*p)]) {
        ++p;
    }
    state.consumed += p - state.textPos;
    state.textPos = p;
    return nextChar();
}

int skipFileRun(const bool* inRun) {
    int c = nextChar();
    while (state.pushbackCount > 0 && c >= 0 && inRun[c]) {
        c = nextChar();
    }
    std::FILE* const file = state.file;
    std::int64_t fromFile = 0;
    while (c >= 0 && inRun[c]) {
        c = getc_unlocked(file);
        ++fromFile;
    }
    state.consumed += fromFile;
    return c;
}

// The pushed-back characters of a file source in reading order, then the bytes of the file;
// the file position is restored. Null when fewer than n remain.
char* peekFile(int n, char* result) {
    const int fromStack = n < state.pushbackCount ? n : state.pushbackCount;
    for (int i = 0; i < fromStack; ++i) {
        result[i] = static_cast<char>(state.pushback[state.pushbackCount - 1 - i] & 0xFF);
    }
    if (n <= state.pushbackCount) {
        return result;
    }
    std::fpos_t saved;
    if (std::fgetpos(state.file, &saved) != 0) {
        kvFree(result);
        raiseError(FilePositionSettingError);
    }
    const std::size_t wanted = static_cast<std::size_t>(n - fromStack);
    const std::size_t got = std::fread(result + fromStack, 1, wanted, state.file);
    if (got < wanted) {
        if (!std::feof(state.file)) {
            kvFree(result);
            raiseError(FileReadError);
        }
        kvFree(result);
        result = nullptr;
    }
    if (std::fsetpos(state.file, &saved) != 0) {
        kvFree(result);
        raiseError(FilePositionResetError);
    }
    return result;
}

char* peekString(int n, char* result) {
    const char* p = state.textPos;
    for (int i = 0; i < n; ++i) {
        if (p[i] == '\0') {
            kvFree(result);
            return nullptr;
        }
        result[i] = p[i];
    }
    return result;
}

void markClass(const char* text, unsigned char bit) {
    if (text == nullptr) {
        return;
    }
    for (const char* p = text; *p != '\0'; ++p) {
        state.charClass[static_cast<unsigned char>(*p)] |= bit;
    }
}

}  // namespace

int readRun(unsigned char bits, bool inside, char* out, int limit, int& stored) {
    return state.file != nullptr ? readFileRun(bits, inside, out, limit, stored)
                                 : readTextRun(bits, inside, out, limit, stored);
}

int skipRun(const bool* inRun) {
    return state.file != nullptr ? skipFileRun(inRun) : skipTextRun(inRun);
}

char* peekText(int n) {
    if (n < 0) {
        return nullptr;
    }
    auto* result = static_cast<char*>(kvCalloc(static_cast<std::size_t>(n) + 1, 1));
    result = state.file != nullptr ? peekFile(n, result) : peekString(n, result);
    if (result != nullptr) {
        result[n] = '\0';
    }
    return result;
}

void buildCharClasses() {
    std::memset(state.charClass, 0, sizeof state.charClass);
    markClass(state.whitespace, ClassWhitespace);
    markClass(state.delimiters, ClassDelimiter);
    markClass(state.lineEnd, ClassLineEnd);
    markClass(state.defaultWhitespace, ClassDefaultWhitespace);
    markClass(state.expChars, ClassExpChar);
    for (int c = '0'; c <= '9'; ++c) {
        state.charClass[c] |= ClassDigit;
    }
}

// ---------------------------------------------------------------- line terminators

namespace {

void setLineEnd(const char* terminator, int length) {
    std::memcpy(state.lineEnd, terminator, static_cast<std::size_t>(length) + 1);
    state.lineEndLength = length;
}

bool inLineEnd(int c) {
    if (c < 0 || state.lineEnd == nullptr) {
        return false;
    }
    for (const char* p = state.lineEnd; *p != '\0'; ++p) {
        if (static_cast<unsigned char>(*p) == (c & 0xFF)) {
            return true;
        }
    }
    return false;
}

// After the first character of a two-character terminator, takes its second one with it.
// A terminator shortened to one character has no second character to take.
void consumeSecondOfPair(int c) {
    if (state.lineEndLength != 2 || state.lineEnd[1] == '\0' ||
        (c & 0xFF) != static_cast<unsigned char>(state.lineEnd[0])) {
        return;
    }
    const int next = nextChar();
    if (next != EndOfInput && next != static_cast<unsigned char>(state.lineEnd[1])) {
        unreadChar(next);
    }
}

}  // namespace

bool detectLineEnd(const char* text) {
    if (state.lineEnd == nullptr) {
        state.lineEnd = static_cast<char*>(kvCalloc(3, 1));
    }
    if (std::strstr(text, "\r\n") != nullptr) {
        setLineEnd("\r\n", 2);
        return true;
    }
    if (std::strchr(text, '\r') != nullptr) {
        setLineEnd("\r", 1);
        return true;
    }
    if (std::strchr(text, '\n') != nullptr) {
        setLineEnd("\n", 1);
        return true;
    }
    return false;
}

void chooseLineEnd() {
    state.lineEnd = static_cast<char*>(kvCalloc(3, 1));
    setLineEnd("\n", 1);
    if (state.file == nullptr) {
        detectLineEnd(state.textStart);
        return;
    }
    // The first piece holding a CR or LF decides; a piece is one line of at most 4095 bytes.
    constexpr int PieceSize = 4096;
    auto* piece = static_cast<char*>(kvCalloc(PieceSize + 1, 1));
    while (std::fgets(piece, PieceSize, state.file) != nullptr) {
        if (detectLineEnd(piece)) {
            break;
        }
    }
    std::rewind(state.file);
    kvFree(piece);
}

bool isLineEnd(int c) {
    if (!inLineEnd(c)) {
        return false;
    }
    consumeSecondOfPair(c);
    return true;
}

void skipRestOfLine() {
    for (;;) {
        const int c = nextChar();
        if (c == EndOfInput) {
            unreadChar(c);
            return;
        }
        if (inLineEnd(c)) {
            consumeSecondOfPair(c);
            return;
        }
    }
}

}  // namespace pelmora
