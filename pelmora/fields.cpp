// The field readers, one per kind of format element, and the dispatch that stores what they read.
// Every reader pushes back exactly the characters it read and did not take, most recent first,
// so that the next field, or the failure report, starts at them.
#include <cfloat>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <system_error>

#include "pelmora/pelmora.h"

namespace pelmora {

namespace {

constexpr unsigned char ClassEmptyMaking = ClassDelimiter | ClassLineEnd;

// A double has no finite value of 310 or more integer digits (its largest is about 1.8e308).
constexpr int MaxExactDigits = 309;
// Up to 19 digits always fit into 64 bits.
constexpr int MaxWordDigits = 19;

bool isDigit(int c) {
    return hasClass(c, ClassDigit);
}

bool isEmptyMaking(int c) {
    return hasClass(c, ClassEmptyMaking);
}

// The characters at which a string field (outside quotes) ends: the delimiters once a delimiter
// option was given, even an empty one, else the whitespace.
unsigned char stringStopClass() {
    return delimiterGiven() ? ClassDelimiter : ClassWhitespace;
}

// The most characters a text reader stores: the width, capped so that the text and its NUL fit.
int storageLimit(const FieldSpec* element, int bufsize) {
    const int room = bufsize - 1;
    return element->width < 0 || element->width > room ? room : element->width;
}

bool inSet(const FieldSpec* element, int c) {
    return element->textLength > 0 &&
           std::memchr(element->text, c & 0xFF, static_cast<std::size_t>(element->textLength)) !=
               nullptr;
}

// The digits of an integer field: the exact value while it fits 64 bits, and the significant
// digits (leading zeros dropped) for a correctly rounded conversion of a longer one.
struct DigitRun {
    int taken = 0;        // digits read into the field, leading zeros included
    int significant = 0;  // saturates one beyond MaxExactDigits
    std::uint64_t word = 0;
    char digits[MaxExactDigits];
};

void addDigit(DigitRun& run, int c) {
    if (run.taken < std::numeric_limits<int>::max()) {
        ++run.taken;
    }
    if (run.significant > 0 || c != '0') {
        if (run.significant < MaxWordDigits) {
            run.word = run.word * 10 + static_cast<unsigned>(c - '0');
        }
        if (run.significant < MaxExactDigits) {
            run.digits[run.significant] = static_cast<char>(c);
        }
        if (run.significant <= MaxExactDigits) {
            ++run.significant;
        }
    }
}

// Reads digits while the limit allows another one (a negative limit: no limit) and pushes back
// the character that ended the run.
void readDigits(DigitRun& run, int limit) {
    int c = nextChar();
    while (isDigit(c) && (limit < 0 || run.taken < limit)) {
        addDigit(run, c);
        c = nextChar();
    }
    unreadChar(c);
}

double digitRunValue(const DigitRun& run) {
    if (run.significant <= MaxWordDigits) {
        return static_cast<double>(run.word);
    }
    if (run.significant > MaxExactDigits) {
        return std::numeric_limits<double>::infinity();
    }
    return convertNumberText(run.digits, run.digits + run.significant);
}

// Saturating accumulation of decimal digits, for magnitude estimates only.
constexpr std::int64_t MagnitudeCap = std::int64_t{1} << 40;

std::int64_t addCapped(std::int64_t value, std::int64_t step) {
    const std::int64_t sum = value + step;
    return sum > MagnitudeCap ? MagnitudeCap : (sum < -MagnitudeCap ? -MagnitudeCap : sum);
}

// For a number text whose value is out of the range of a double: true when it lies above the
// range (it overflows), false when below it (it underflows). The decimal exponent of the first
// significant digit decides; a value out of range is never near 1.
bool aboveRange(const char* p, const char* end) {
    std::int64_t leadExponent = 0;
    bool seenSignificant = false;
    bool afterPoint = false;
    for (; p < end && *p != 'e' && *p != 'E'; ++p) {
        if (*p == '.') {
            afterPoint = true;
        } else if (*p >= '0' && *p <= '9') {
            if (!seenSignificant && *p != '0') {
                seenSignificant = true;
                if (afterPoint) {
                    leadExponent = addCapped(leadExponent, -1);
                }
            } else if (seenSignificant && !afterPoint) {
                leadExponent = addCapped(leadExponent, 1);
            } else if (!seenSignificant && afterPoint) {
                leadExponent = addCapped(leadExponent, -1);
            }
        }
    }
    std::int64_t exponent = 0;
    if (p < end) {
        ++p;
        const bool negative = p < end && *p == '-';
        if (p < end && (*p == '-' || *p == '+')) {
            ++p;
        }
        for (; p < end && *p >= '0' && *p <= '9'; ++p) {
            exponent = exponent >= MagnitudeCap ? MagnitudeCap : exponent * 10 + (*p - '0');
        }
        if (negative) {
            exponent = -exponent;
        }
    }
    return addCapped(leadExponent, exponent) >= 0;
}

// The special words: Inf, -Inf (allowMinus) and NaN.
bool isLetter(int c, char lower, char upper) {
    return c == lower || c == upper;
}

// Reads the letters of a special word after its first character c0: the k-th letter must be one
// of rest[k]. A mismatch pushes back every character read, most recent first (at most four).
ReadStatus readWordRest(int c0, std::initializer_list<const char*> rest) {
    int read[PushbackDepth] = {c0};
    int count = 1;
    for (const char* accepted : rest) {
        const int c = nextChar();
        read[count++] = c;
        if (c <= 0 || std::strchr(accepted, c) == nullptr) {
            while (count > 0) {
                unreadChar(read[--count]);
            }
            return NothingRead;
        }
    }
    return ValueRead;
}

// A text of at most 15 digits (so below 2^53) and no exponent is an exact integer over an exact
// power of ten; one division of the two rounds correctly, as the full conversion does. That
// holds only where a double division rounds once to double: an x87 unit without SSE2 divides
// in its wider format and rounds twice, so such a target always takes the full conversion.
#if defined(FLT_EVAL_METHOD) && (FLT_EVAL_METHOD == 0 || FLT_EVAL_METHOD == 1)
constexpr bool DivisionRoundsOnce = true;
#else
constexpr bool DivisionRoundsOnce = false;
#endif
constexpr int MaxShortDigits = 15;
constexpr double ShortPowersOfTen[MaxShortDigits + 1] = {
    1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

bool convertShortDecimal(const char* p, const char* end, double& value) {
    if constexpr (!DivisionRoundsOnce) {
        return false;
    }
    const bool negative = p < end && *p == '-';
    if (negative) {
        ++p;
    }
    std::uint64_t mantissa = 0;
    int digits = 0;
    int fractionDigits = 0;
    bool afterPoint = false;
    for (; p < end; ++p) {
        if (*p >= '0' && *p <= '9') {
            if (++digits > MaxShortDigits) {
                return false;
            }
            mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
            fractionDigits += afterPoint ? 1 : 0;
        } else if (*p == '.' && !afterPoint) {
            afterPoint = true;
        } else {
            return false;
        }
    }
    if (digits == 0) {
        return false;
    }
    const double magnitude = static_cast<double>(mantissa) / ShortPowersOfTen[fractionDigits];
    value = negative ? -magnitude : magnitude;
    return true;
}

}  // namespace

bool charInText(const char* text, int c) {
    if (text == nullptr) {
        return false;
    }
    for (const char* p = text; *p != '\0'; ++p) {
        if (static_cast<unsigned char>(*p) == (c & 0xFF)) {
            return true;
        }
    }
    return false;
}

ReadStatus readInfNaN(const FieldSpec* element, double& value, bool allowMinus) {
    const int width = element->width;
    if (width == 1 || width == 2) {
        return NothingRead;
    }
    const int c0 = nextChar();
    if (allowMinus && c0 == '-') {
        if (width == 3) {  // no room for the letters after the sign
            unreadChar(c0);
            return NothingRead;
        }
        if (readWordRest(c0, {"iI", "n", "f"}) != ValueRead) {
            return NothingRead;
        }
        value = -kvGetInf();
        return ValueRead;
    }
    if (isLetter(c0, 'i', 'I')) {
        if (readWordRest(c0, {"n", "f"}) != ValueRead) {
            return NothingRead;
        }
        value = kvGetInf();
        return ValueRead;
    }
    if (isLetter(c0, 'n', 'N')) {
        if (readWordRest(c0, {"a", "nN"}) != ValueRead) {
            return NothingRead;
        }
        value = kvGetNaN();
        return ValueRead;
    }
    unreadChar(c0);
    return NothingRead;
}

namespace {

// The first characters of Inf, -Inf and NaN.
bool mayStartSpecialWord(int c) {
    return c == '-' || isLetter(c, 'i', 'I') || isLetter(c, 'n', 'N');
}

// The start of a signed number field: end of input reads nothing, a delimiter or line terminator
// makes the field empty, and a special word is the value. True when that decided the field.
bool signedFieldDecided(const FieldSpec* element, double& value, ReadStatus& status) {
    const int c = nextChar();
    if (c == EndOfInput) {
        status = NothingRead;
        return true;
    }
    if (isEmptyMaking(c)) {
        value = state.emptyValue;
        unreadChar(c);
        status = ValueRead;
        return true;
    }
    unreadChar(c);
    if (!mayStartSpecialWord(c)) {
        // The probe would read c and give it back, leaving the stream as it is now.
        status = NothingRead;
        return false;
    }
    status = readInfNaN(element, value, true);
    return status == ValueRead;
}

}  // namespace

ReadStatus readInteger(const FieldSpec* element, double& value) {
    ReadStatus status = NothingRead;
    if (signedFieldDecided(element, value, status)) {
        return status;
    }
    int c = nextChar();
    const bool negative = c == '-';
    const bool signTaken = negative || c == '+';
    if (!signTaken) {
        unreadChar(c);
    }
    int limit = -1;
    if (element->width >= 0) {
        limit = signTaken ? element->width - 1 : element->width;
        if (limit < 0) {
            limit = 0;
        }
    }
    DigitRun run;
    readDigits(run, limit);
    if (run.taken == 0) {
        return NothingRead;  // a sign stays consumed
    }
    const double magnitude = digitRunValue(run);
    value = negative && magnitude != 0 ? -magnitude : magnitude;
    return ValueRead;
}

ReadStatus readUnsigned(const FieldSpec* element, double& value) {
    if (readInfNaN(element, value, false) == ValueRead) {
        return ValueRead;
    }
    const int c = nextChar();
    if (c == EndOfInput) {
        return NothingRead;
    }
    if (isDigit(c)) {
        unreadChar(c);
        DigitRun run;
        readDigits(run, element->width);
        value = digitRunValue(run);  // a width of 0 takes no digit and reads 0
        return ValueRead;
    }
    unreadChar(c);
    if (isEmptyMaking(c)) {
        value = state.emptyValue;
        return ValueRead;
    }
    return NothingRead;
}

ReadStatus readFloat(const FieldSpec* element, double& value) {
    char* const text = state.fieldBuffer;
    if (text == nullptr || state.bufsize < 2) {
        return NothingRead;
    }
    int left = element->width;  // width units left; every character put into the text uses one
    if (left < 0 || left >= state.bufsize) {
        left = state.bufsize - 1;
    }
    int fractionLeft = element->precision;  // -1: no precision, never reaches 0
    bool got = false;
    int length = 0;

    ReadStatus status = NothingRead;
    if (signedFieldDecided(element, value, status)) {
        return status;
    }

    int c = nextChar();
    if (c == '-' || c == '+') {
        text[length++] = static_cast<char>(c);
        --left;
    } else {
        unreadChar(c);
    }
    int run = 0;
    if (left > 0) {
        c = readRun(ClassDigit, true, text + length, left, run);
        length += run;
        left -= run;
        got = run > 0;
        bool ended = c == EndOfInput || isDigit(c) || left == 0;
        if (!ended && c == '.') {
            text[length++] = '.';
            --left;
            // A precision stops the fraction digits once it is used up.
            const int fractionLimit = fractionLeft < 0 || fractionLeft > left ? left : fractionLeft;
            c = readRun(ClassDigit, true, text + length, fractionLimit, run);
            length += run;
            left -= run;
            if (fractionLeft > 0) {
                fractionLeft -= run;
            }
            got = got || run > 0;
            if (!got) {
                unreadChar(c);
                unreadChar('.');
                return NothingRead;  // a sign stays consumed
            }
            ended = c == EndOfInput || isDigit(c) || left == 0 || fractionLeft == 0;
        }
        if (ended || !got || left < 3 || !hasClass(c, ClassExpChar)) {
            unreadChar(c);
        } else {
            // The exponent letter and its sign stay consumed even when no digit follows them.
            text[length++] = 'e';
            --left;
            c = nextChar();
            if (c == '+' || c == '-') {
                text[length++] = static_cast<char>(c);
                --left;
            } else {
                unreadChar(c);
            }
            c = readRun(ClassDigit, true, text + length, left, run);
            length += run;
            left -= run;
            unreadChar(c);
        }
    }
    text[length] = '\0';
    if (!got) {
        return NothingRead;
    }
    value = convertNumberText(text, text + length);
    return ValueRead;
}

double convertNumberText(const char* begin, const char* end) {
    const char* start = begin;
    if (start < end && *start == '+') {
        ++start;  // the conversion takes only a leading '-'
    }
    double value = 0.0;
    if (convertShortDecimal(start, end, value)) {
        return value;
    }
    const std::from_chars_result result =
        std::from_chars(start, end, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        const bool negative = start < end && *start == '-';
        const double magnitude =
            aboveRange(start, end) ? std::numeric_limits<double>::infinity() : 0.0;
        return negative ? -magnitude : magnitude;
    }
    if (result.ec != std::errc{}) {
        return 0.0;  // no number at all converts to 0
    }
    return value;
}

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
    buffer[stored] = '\0';
    return stored == bufsize - 1 ? BufferFull : ValueRead;
}

ReadStatus readQuotedString(const FieldSpec* element, char* buffer, int bufsize) {
    const int limit = storageLimit(element, bufsize);
    const unsigned char stops = stringStopClass();
    const int inputBudget = bufsize - 1;  // characters taken from the input, quotes included
    int taken = 0;
    int stored = 0;
    bool quoted = false;
    bool budgetExhausted = false;
    for (;;) {
        const int c = nextChar();
        if (c == EndOfInput) {
            break;
        }
        if ((!quoted && hasClass(c, stops)) || hasClass(c, ClassLineEnd)) {
            unreadChar(c);
            break;
        }
        if (stored == limit || taken == inputBudget) {
            budgetExhausted = stored < limit;
            unreadChar(c);
            break;
        }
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
    buffer[stored] = '\0';
    // The quotes used up the buffer before the field ended: its rest must not become a record.
    return stored == bufsize - 1 || budgetExhausted ? BufferFull : ValueRead;
}

namespace {

// Stores characters while each is taken and fewer than limit are stored, and gives the character
// that ended the field: end of input stays read, any other character is pushed back.
template <typename Takes>
int storeWhile(Takes takes, char* buffer, int limit, int& stored) {
    stored = 0;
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
    buffer[stored] = '\0';
    if (stored == bufsize - 1) {
        return BufferFull;
    }
    return stored < element->width ? NothingRead : ValueRead;
}

ReadStatus readCharSet(const FieldSpec* element, char* buffer, int bufsize) {
    int stored = 0;
    storeWhile([element](int c) { return inSet(element, c); }, buffer,
               storageLimit(element, bufsize), stored);
    buffer[stored] = '\0';
    if (stored == bufsize - 1) {
        return BufferFull;
    }
    return stored == 0 ? NothingRead : ValueRead;
}

ReadStatus readExcludedSet(const FieldSpec* element, char* buffer, int bufsize) {
    int stored = 0;
    const int c = storeWhile([element](int next) { return !inSet(element, next); }, buffer,
                             storageLimit(element, bufsize), stored);
    // A filled buffer is reported even when its last character is the CR dropped below.
    const bool full = stored == bufsize - 1;
    // %[^\n] on CR LF lines gives the line without its CR; the LF stays in the input.
    if (element->textLength > 0 && element->text[0] == '\n' && state.lineEndLength == 2 &&
        stored > 0 && buffer[stored - 1] == '\r') {
        --stored;
    }
    buffer[stored] = '\0';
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
            buffer[matched] = '\0';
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
    buffer[matched] = '\0';
    return matched < element->textLength ? NothingRead : ValueRead;
}

namespace {

ReadStatus readNumeric(const FieldSpec* element, double& number) {
    switch (element->type) {
        case Integer:
            return readInteger(element, number);
        case UnsignedInteger:
            return readUnsigned(element, number);
        case FloatingPoint:
            return readFloat(element, number);
        default: {
            const ReadStatus status = readFloat(element, number);
            return status == ValueRead ? status : readInteger(element, number);
        }
    }
}

ReadStatus readText(const FieldSpec* element) {
    char* const buffer = state.fieldBuffer;
    const int bufsize = state.bufsize;
    switch (element->type) {
        case String:
            return readString(element, buffer, bufsize);
        case QuotedString:
            return readQuotedString(element, buffer, bufsize);
        case CharSet:
            return readCharSet(element, buffer, bufsize);
        default:
            return readExcludedSet(element, buffer, bufsize);
    }
}

// A Characters element is width 16-bit units; a read of status 0 filled all of them.
void storeCharacters(void* slot, int width) {
    auto* units = static_cast<kvChar*>(slot);
    const auto* bytes = reinterpret_cast<const unsigned char*>(state.fieldBuffer);
    for (int i = 0; i < width; ++i) {
        units[i] = bytes[i];
    }
}

}  // namespace

ReadStatus readField(const FieldSpec* element, int record, ColumnBuffer** columns,
                     int& columnPosition) {
    switch (element->type) {
        case LiteralText:
            return readLiteral(element, state.fieldBuffer, state.bufsize);
        case Integer:
        case UnsignedInteger:
        case FloatingPoint:
        case Number: {
            double number = 0.0;
            const ReadStatus status = readNumeric(element, number);
            if (status == ValueRead && !element->skip) {
                void* slot = columnSlot(&columns[columnPosition], record);
                ++columnPosition;
                std::memcpy(slot, &number, sizeof number);
            }
            return status;
        }
        case Characters: {
            const ReadStatus status = readCharacters(element, state.fieldBuffer, state.bufsize);
            if (status == ValueRead && !element->skip) {
                void* slot = columnSlot(&columns[columnPosition], record);
                ++columnPosition;
                storeCharacters(slot, element->width);
            }
            return status;
        }
        case String:
        case QuotedString:
        case CharSet:
        case ExcludedCharSet: {
            const ReadStatus status = readText(element);
            if (status == ValueRead && !element->skip) {
                void* slot = columnSlot(&columns[columnPosition], record);
                ++columnPosition;
                kvArray* handle = kvCreateString(state.fieldBuffer);
                std::memcpy(slot, &handle, sizeof handle);
            }
            return status;
        }
        case BadField:
            raiseError(UnknownFormatInFile);
    }
    return NothingRead;
}

}  // namespace pelmora
