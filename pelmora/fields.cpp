// The text readers (strings, quoted strings, characters, sets and literal text) and the dispatch
// that stores what every reader read; the number readers are in numbers.cpp. Every reader pushes
// back exactly the characters it read and did not take, most recent first, so that the next
// field, or the failure report, starts at them.
#include <cstdint>
#include <cstring>

#include "pelmora/pelmora.h"

namespace pelmora {

namespace {

// The characters at which a string field (outside quotes) ends: the delimiters once a delimiter
// option was given, even an empty one, else the whitespace.
unsigned char stringStopClass() {
    return delimiterGiven() ? ClassDelimiter : ClassWhitespace;
}

// Ends a field's text with a NUL for the users of C texts, and keeps its length: a text read
// from a file may hold NUL bytes of its own.
void endText(char* buffer, int length) {
    buffer[length] = '\0';
    state.fieldLength = length;
}

// The most characters a text reader stores: the width, capped so that the text and its NUL fit.
int storageLimit(const FieldSpec* element, int bufsize) {
    const int room = bufsize - 1;
    return element->width < 0 || element->width > room ? room : element->width;
}

// The members of a set element, looked up by a character's low 8 bits: made once per field
// instead of a search of the set for every character.
class SetMembers {
public:
    explicit SetMembers(const FieldSpec* element) {
        const auto* members = reinterpret_cast<const unsigned char*>(element->text);
        for (int i = 0; i < element->textLength; ++i) {
            words_[members[i] / 64] |= std::uint64_t{1} << (members[i] % 64);
        }
    }
    bool has(int c) const {
        const unsigned byte = static_cast<unsigned>(c) & 0xFF;
        return (words_[byte / 64] >> (byte % 64) & 1) != 0;
    }

private:
    std::uint64_t words_[4] = {};
};

}  // namespace

ReadStatus readString(const FieldSpec* element, char* buffer, int bufsize) {
    const int limit = storageLimit(element, bufsize);
    unsigned char ends = stringStopClass();
    // Line terminator characters are ordinary characters only when nothing else can end a field.
    if (delimiterGiven() || whitespaceNonEmpty()) {
        ends |= ClassLineEnd;
    }
    int stored = 0;
    const int c = readRun(ends, false, buffer, limit, stored);
    unreadChar(c);
    endText(buffer, stored);
    return stored == bufsize - 1 ? BufferFull : ValueRead;
}

namespace {

// Where a quoted string's reading stands: the characters taken from the input (quotes included),
// those stored, whether a quoted stretch is open, and whether the field has ended (and how).
struct QuotedReading {
    int limit;
    int inputBudget;
    unsigned char stops;
    int taken = 0;
    int stored = 0;
    bool quoted = false;
    bool ended = false;
    bool budgetExhausted = false;

    // Whether c, the next character, ends the field; it is then left in the input.
    bool endsAt(int c) {
        if ((!quoted && hasClass(c, stops)) || hasClass(c, ClassLineEnd)) {
            ended = true;
        } else if (stored == limit || taken == inputBudget) {
            budgetExhausted = stored < limit;
            ended = true;
        }
        return ended;
    }

    // Takes c, which does not end the field.
    void take(int c, char* buffer) {
        ++taken;
        if (c == '"') {
            if (stored > 0 && !quoted) {
                buffer[stored++] = '"';
            }
            quoted = !quoted;
        } else {
            buffer[stored++] = static_cast<char>(c);
        }
    }
};

}  // namespace

ReadStatus readQuotedString(const FieldSpec* element, char* buffer, int bufsize) {
    QuotedReading reading{storageLimit(element, bufsize), bufsize - 1, stringStopClass()};
    // As far as the bytes in memory go, straight from them; the character reading goes on.
    if (spanReadersOn) {
        const Span span = spanAhead();
        const unsigned char* p = span.begin;
        while (p < span.end && !reading.endsAt(*p)) {
            reading.take(*p++, buffer);
        }
        advanceTo(p);
    }
    while (!reading.ended) {
        const int c = nextChar();
        if (c == EndOfInput) {
            break;
        }
        if (reading.endsAt(c)) {
            unreadChar(c);
            break;
        }
        reading.take(c, buffer);
    }
    endText(buffer, reading.stored);
    // The quotes used up the buffer before the field ended: its rest must not become a record.
    return reading.stored == bufsize - 1 || reading.budgetExhausted ? BufferFull : ValueRead;
}

namespace {

// Stores characters while each is taken and fewer than limit are stored, and gives the character
// that ended the field: end of input stays read, any other character is pushed back (or, read
// from the bytes in memory, left in the input).
template <typename Takes>
int storeWhile(Takes takes, char* buffer, int limit, int& stored) {
    stored = 0;
    if (spanReadersOn) {
        const Span span = spanAhead();
        const unsigned char* p = span.begin;
        while (p < span.end && stored < limit && takes(*p)) {
            buffer[stored++] = static_cast<char>(*p++);
        }
        advanceTo(p);
        if (p < span.end) {
            return *p;
        }
    }
    for (;;) {
        const int c = nextChar();
        if (c == EndOfInput) {
            return c;
        }
        if (stored == limit || !takes(c)) {
            unreadChar(c);
            return c;
        }
        buffer[stored++] = static_cast<char>(c);
    }
}

}  // namespace

ReadStatus readCharacters(const FieldSpec* element, char* buffer, int bufsize) {
    int stored = 0;
    storeWhile([](int) { return true; }, buffer, storageLimit(element, bufsize), stored);
    endText(buffer, stored);
    if (stored == bufsize - 1) {
        return BufferFull;
    }
    return stored < element->width ? NothingRead : ValueRead;
}

ReadStatus readCharSet(const FieldSpec* element, char* buffer, int bufsize) {
    int stored = 0;
    const SetMembers members(element);
    storeWhile([&members](int c) { return members.has(c); }, buffer, storageLimit(element, bufsize),
               stored);
    endText(buffer, stored);
    if (stored == bufsize - 1) {
        return BufferFull;
    }
    return stored == 0 ? NothingRead : ValueRead;
}

ReadStatus readExcludedSet(const FieldSpec* element, char* buffer, int bufsize) {
    int stored = 0;
    const SetMembers members(element);
    const int c = storeWhile([&members](int next) { return !members.has(next); }, buffer,
                             storageLimit(element, bufsize), stored);
    // A filled buffer is reported even when its last character is the CR dropped below.
    const bool full = stored == bufsize - 1;
    // %[^\n] on CR LF lines gives the line without its CR; the LF stays in the input.
    if (element->textLength > 0 && element->text[0] == '\n' && state.lineEndLength == 2 &&
        stored > 0 && buffer[stored - 1] == '\r') {
        --stored;
    }
    endText(buffer, stored);
    if (full) {
        return BufferFull;
    }
    // An empty field before a line terminator is an empty line, not a failure.
    return stored == 0 && !hasClass(c, ClassLineEnd) ? NothingRead : ValueRead;
}

ReadStatus readLiteral(const FieldSpec* element, char* buffer, int bufsize) {
    int matched = 0;
    for (;;) {
        if (matched == bufsize - 1) {
            endText(buffer, matched);
            return BufferFull;
        }
        const int c = nextChar();
        if (c == EndOfInput) {
            break;
        }
        if (matched == element->textLength ||
            c != static_cast<unsigned char>(element->text[matched])) {
            unreadChar(c);
            break;
        }
        buffer[matched++] = static_cast<char>(c);
    }
    endText(buffer, matched);
    return matched < element->textLength ? NothingRead : ValueRead;
}

ReadStatus readBadField(const FieldSpec*, char*, int) {
    raiseError(UnknownFormatInFile);
}

namespace {

using NumberReader = ReadStatus (*)(const FieldSpec*, double&);
using TextReader = ReadStatus (*)(const FieldSpec*, char*, int);

// The reader of a kind: a number reader for the kinds stored as doubles, a text reader, filling
// the field buffer, for every other kind.
struct KindReader {
    NumberReader number = nullptr;
    TextReader text = nullptr;
    constexpr KindReader(NumberReader reader) : number(reader) {}
    constexpr KindReader(TextReader reader) : text(reader) {}
};

constexpr KindReader Readers[] = {
#define PELMORA_FIELD_READER(type, letter, word, storage, width, reader) KindReader{reader},
    PELMORA_FIELD_KINDS(PELMORA_FIELD_READER)
#undef PELMORA_FIELD_READER
};

// A fixed count of bytes as host characters, which the compiler does in a few vector steps.
template <std::size_t Count>
void widenBlock(const unsigned char* bytes, kvChar* units) {
    unsigned char in[Count];
    std::memcpy(in, bytes, Count);
    kvChar out[Count];
    for (std::size_t k = 0; k < Count; ++k) {
        out[k] = in[k];
    }
    std::memcpy(units, out, sizeof out);
}

// Host characters 0-255 are the bytes, one to one, taken in blocks; where the length is no
// multiple of the block, the last block overlaps the one before (a string field's text is
// mostly a block of four or eight and a second one overlapping it).
void widenBytes(const char* text, std::size_t length, kvChar* units) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    if (length > 16) {
        std::size_t i = 0;
        for (; i + 16 <= length; i += 16) {
            widenBlock<16>(bytes + i, units + i);
        }
        if (i < length) {
            widenBlock<16>(bytes + length - 16, units + length - 16);
        }
    } else if (length < 4) {
        for (std::size_t i = 0; i < length; ++i) {
            units[i] = bytes[i];
        }
    } else if (length >= 8) {
        widenBlock<8>(bytes, units);
        widenBlock<8>(bytes + length - 8, units + length - 8);
    } else {
        widenBlock<4>(bytes, units);
        widenBlock<4>(bytes + length - 4, units + length - 4);
    }
}

}  // namespace

kvArray* textArray(const char* text, int length) {
    const auto columns = static_cast<kvSize>(length);
    const kvSize dims[2] = {columns == 0 ? kvSize{0} : kvSize{1}, columns};
    kvArray* array = kvCreateCharArray_730(2, dims);
    widenBytes(text, columns, static_cast<kvChar*>(kvGetData(array)));
    return array;
}

namespace {

void storeValue(const FieldSpec* element, Storage storage, double number, void* slot) {
    switch (storage) {
        case Storage::Number:
            std::memcpy(slot, &number, sizeof number);
            break;
        case Storage::Characters:
            // The slot holds width 16-bit units; a read of status 0 filled all of them.
            widenBytes(state.fieldBuffer, static_cast<std::size_t>(element->width),
                       static_cast<kvChar*>(slot));
            break;
        case Storage::Text: {
            kvArray* handle = textArray(state.fieldBuffer, state.fieldLength);
            std::memcpy(slot, &handle, sizeof handle);
            break;
        }
        case Storage::None:
            break;
    }
}

}  // namespace

ReadStatus readField(const FieldSpec* element, std::int64_t record, ColumnBuffer** columns,
                     int& columnPosition) {
    // A type outside the kinds reads nothing.
    if (element->type < LiteralText || element->type > BadField) {
        return NothingRead;
    }
    const KindReader& reader = Readers[element->type];
    double number = 0.0;
    const ReadStatus status = reader.number != nullptr
                                  ? reader.number(element, number)
                                  : reader.text(element, state.fieldBuffer, state.bufsize);
    const Storage storage = kindOf(element->type).storage;
    if (status == ValueRead && !element->skip && storage != Storage::None) {
        void* slot = columnSlot(&columns[columnPosition], record);
        ++columnPosition;
        storeValue(element, storage, number, slot);
    }
    return status;
}

bool readEmptyField(const FieldSpec* element, std::int64_t record, ColumnBuffer** columns,
                    int& columnPosition) {
    const Storage storage = kindOf(element->type).storage;
    const bool text = element->type == String || element->type == QuotedString ||
                      element->type == ExcludedCharSet;
    if (storage != Storage::Number && !text) {
        return false;
    }
    endText(state.fieldBuffer, 0);
    if (!element->skip) {
        void* slot = columnSlot(&columns[columnPosition], record);
        ++columnPosition;
        storeValue(element, storage, state.emptyValue, slot);
    }
    return true;
}

}  // namespace pelmora
