// Scanning between fields: comments, separators, the literal look-ahead and delimiters.
#include <cstring>

#include "pelmora/pelmora.h"

namespace pelmora {

namespace {

// The character that every comment of the current style begins with; -2 (no character) when
// there are no comments.
int commentOpener() {
    const char first = commentStyleOf(state.commentStyle).opener[0];
    return first != '\0' ? static_cast<unsigned char>(first) : -2;
}

// The rest of a line comment, up to its line's terminator or the end of input, both left to be
// read: the line ends after a comment exactly as it would without it. Counts the comments, so
// that the automatic format can tell a gap that ran into one.
void skipLineComment() {
    ++state.lineComments;
    for (;;) {
        const int c = nextChar();
        if (c == EndOfInput || hasClass(c, ClassLineEnd)) {
            unreadChar(c);
            return;
        }
    }
}

// The body of a block comment after its opener, through the first closer (two characters, as
// in */); a run of the closer's first character may precede its second. End of input ends it
// too, and is then read again by the caller.
void skipBlockComment(const char* closer) {
    const int first = static_cast<unsigned char>(closer[0]);
    const int second = static_cast<unsigned char>(closer[1]);
    for (;;) {
        int c = nextChar();
        while (c == first) {
            c = nextChar();
            if (c == second) {
                return;
            }
        }
        if (c == EndOfInput) {
            return;
        }
    }
}

// Whether the first character of an opener, just read, opens a comment: at once for a
// one-character opener, else when its second character follows. When it does not, the character
// after the first is pushed back, so that the first is the next character to give back.
bool restOfOpenerFollows(const char* opener) {
    if (opener[1] == '\0') {
        return true;
    }
    const int b = nextChar();
    if (b == static_cast<unsigned char>(opener[1])) {
        return true;
    }
    unreadChar(b);
    return false;
}

// With a whitespace option, a space separates fields unless the delimiter text begins with one
// (only its first character counts), and never in an empty whitespace for a string kind.
bool spaceSeparates(const FieldSpec* element) {
    if (delimiterCharsGiven() && state.delimiters[0] == ' ') {
        return false;
    }
    if (whitespaceNonEmpty()) {
        return true;
    }
    return element == nullptr || kindOf(element->type).storage != Storage::Text;
}

}  // namespace

void skipComments() {
    int c = nextChar();
    if (c == EndOfInput) {
        unreadChar(c);
        return;
    }
    const CommentStyleRow& style = commentStyleOf(state.commentStyle);
    const int opener = commentOpener();
    while (c == opener && restOfOpenerFollows(style.opener)) {
        if (style.toLineEnd) {
            skipLineComment();
        } else {
            skipBlockComment(style.closer);
        }
        c = nextChar();
    }
    unreadChar(c);
}

bool isSeparator(int c, const FieldSpec* element, bool lineEndMode) {
    bool separator = false;
    if (state.whitespaceIsDefault) {
        // A space stays a separator even as a delimiter; a TAB or backspace delimiter does not.
        separator =
            hasClass(c, ClassDefaultWhitespace) && (c == ' ' || !hasClass(c, ClassDelimiter));
    } else {
        separator = hasClass(c, ClassWhitespace) || (c == ' ' && spaceSeparates(element));
    }
    if (lineEndMode && hasClass(c, ClassLineEnd)) {
        // At the start of a record line ends vanish, unless each line is a delimited field.
        separator = !state.delimiterIsLineEnd;
    }
    return separator;
}

void skipSeparators(bool lineEndMode, const FieldSpec* element) {
    const FieldSpec* following = element != nullptr ? element->next : nullptr;
    const bool guardLiteral =
        following != nullptr && following->type == LiteralText && following->textLength > 0;
    const int opener = commentOpener();
    for (;;) {
        if (guardLiteral && literalAhead(following)) {
            return;
        }
        // The comment skip runs only where a comment can begin; anywhere else it would read
        // the character and give it back.
        int c = nextChar();
        if (c == opener) {
            unreadChar(c);
            skipComments();
            c = nextChar();
        }
        if (c == EndOfInput || !isSeparator(c, element, lineEndMode)) {
            unreadChar(c);
            return;
        }
    }
}

bool literalAhead(const FieldSpec* element) {
    if (element == nullptr || element->type != LiteralText || element->textLength <= 0) {
        return false;
    }
    const int c = nextChar();
    unreadChar(c);
    if (c == EndOfInput || c != static_cast<unsigned char>(element->text[0])) {
        return false;
    }
    // The first character is the whole of a one-character literal: no peek needed.
    if (element->textLength == 1) {
        return true;
    }
    char* ahead = peekText(element->textLength);
    if (ahead == nullptr) {
        return false;
    }
    const bool same =
        std::memcmp(ahead, element->text, static_cast<std::size_t>(element->textLength)) == 0;
    kvFree(ahead);
    return same;
}

void skipDelimiter() {
    const int c = nextChar();
    if (c == EndOfInput || !hasClass(c, ClassDelimiter)) {
        unreadChar(c);
        return;
    }
    if (!hasClass(c, ClassLineEnd)) {
        return;
    }
    // A delimiter that is the line terminator: one step takes a whole CR LF pair.
    if (opensLineEndPair(c)) {
        const int second = nextChar();
        if (second != static_cast<unsigned char>(state.lineEnd[1])) {
            unreadChar(second);
        }
    }
}

}  // namespace pelmora
