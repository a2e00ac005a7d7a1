// The kinds of format element and the comment styles, one row each. The format parser, the
// field dispatch, the column storage, the outputs and the scanners take what they need from these
// rows. The header needs nothing of the extension beyond its texts (messages.h), so that the
// command can share the conversion letters without linking the extension.
#pragma once

#include <cstddef>

#include "pelmora/messages.h"

namespace pelmora {

// How the values of a kind are stored in a column and handed back.
enum class Storage {
    None,        // literal text and bad fields: no column, no output
    Number,      // one double per value; a double column
    Characters,  // width 16-bit characters per value; a char matrix of width columns
    Text,        // one host string per value; a cell column
};

// One row per kind:
//   X(type, conversion letter, report word, storage, width when none is given, reader)
// The letter is '\0' for the kinds that no conversion names; '[' opens both set kinds (a '^'
// after it makes the excluded set). The reader is the function of fields.cpp or numbers.cpp
// that reads a value of the kind; only the dispatch expands that column.
#define PELMORA_FIELD_KINDS(X)                                                      \
    X(LiteralText, '\0', WordLiteralText, Storage::None, -1, readLiteral)           \
    X(Integer, 'd', WordInteger, Storage::Number, -1, readInteger)                  \
    X(UnsignedInteger, 'u', WordUnsignedInteger, Storage::Number, -1, readUnsigned) \
    X(FloatingPoint, 'f', WordFloatingPoint, Storage::Number, -1, readFloat)        \
    X(Number, 'n', WordNumber, Storage::Number, -1, readNumber)                     \
    X(Characters, 'c', WordCharacters, Storage::Characters, 1, readCharacters)      \
    X(String, 's', WordString, Storage::Text, -1, readString)                       \
    X(QuotedString, 'q', WordString, Storage::Text, -1, readQuotedString)           \
    X(CharSet, '[', WordString, Storage::Text, -1, readCharSet)                     \
    X(ExcludedCharSet, '[', WordString, Storage::Text, -1, readExcludedSet)         \
    X(BadField, '\0', WordUnknown, Storage::None, -1, readBadField)

enum FieldType : int {
#define PELMORA_FIELD_TYPE(type, letter, word, storage, width, reader) type,
    PELMORA_FIELD_KINDS(PELMORA_FIELD_TYPE)
#undef PELMORA_FIELD_TYPE
};

struct FieldKind {
    FieldType type;
    char letter;
    const char* reportWord;
    Storage storage;
    int defaultWidth;  // -1: none
};

inline constexpr FieldKind FieldKinds[] = {
#define PELMORA_FIELD_ROW(type, letter, word, storage, width, reader) \
    {type, letter, word, storage, width},
    PELMORA_FIELD_KINDS(PELMORA_FIELD_ROW)
#undef PELMORA_FIELD_ROW
};

inline constexpr char SetOpener = '[';
inline constexpr char SetExclusion = '^';
inline constexpr char SetCloser = ']';

// The row of a type; any value outside the enumeration is a bad field.
constexpr const FieldKind& kindOf(int type) {
    return type >= LiteralText && type <= BadField ? FieldKinds[type] : FieldKinds[BadField];
}

// The first kind that a conversion letter names (CharSet for '['), or null for none.
constexpr const FieldKind* kindOfLetter(char letter) {
    if (letter == '\0') {
        return nullptr;
    }
    for (const FieldKind& kind : FieldKinds) {
        if (kind.letter == letter) {
            return &kind;
        }
    }
    return nullptr;
}

constexpr bool isConversionLetter(char letter) {
    return kindOfLetter(letter) != nullptr;
}

// ---------------------------------------------------------------- comment styles

enum CommentStyle : int {
    NoComments = 0,
    PercentLine = 1,
    SlashStar = 2,
    SlashSlash = 3,
    Hash = 4,
};

struct CommentStyleRow {
    CommentStyle style;
    const char* optionWord;  // the value of the commentstyle option
    const char* opener;      // the characters that open a comment; empty for none
    bool toLineEnd;          // a line comment runs through its line terminator; else a block
    const char* closer;      // the characters that close a block comment
};

inline constexpr CommentStyleRow CommentStyles[] = {
    {NoComments, "none", "", false, ""}, {PercentLine, "veskar", "%", true, ""},
    {SlashStar, "c", "/*", false, "*/"}, {SlashSlash, "c++", "//", true, ""},
    {Hash, "shell", "#", true, ""},
};

// The row of a style; any other value has no comments.
constexpr const CommentStyleRow& commentStyleOf(int style) {
    return style >= NoComments && style <= Hash ? CommentStyles[style] : CommentStyles[NoComments];
}

// Whether c opens a comment of some style (whatever the current one is).
constexpr bool opensAnyComment(int c) {
    for (const CommentStyleRow& row : CommentStyles) {
        if (row.opener[0] != '\0' && static_cast<unsigned char>(row.opener[0]) == c) {
            return true;
        }
    }
    return false;
}

}  // namespace pelmora
