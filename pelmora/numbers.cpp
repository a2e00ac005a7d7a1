// The number readers (%d, %u, %f and the special words Inf, -Inf and NaN) and the conversion of
// the number text they collect. Like every reader, each pushes back exactly the characters it
// read and did not take, most recent first.
#include <algorithm>
#include <bit>
#include <cfloat>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <system_error>

#include "pelmora/number_scan.h"
#include "pelmora/pelmora.h"

namespace pelmora {

namespace {

// A double has no finite value of 310 or more integer digits (its largest is about 1.8e308).
constexpr int MaxExactDigits = 309;

// A digit of the input: never end of input.
bool isInputDigit(int c) {
    return hasClass(c, ClassDigit);
}

// A delimiter or line terminator where a number should begin makes the field empty.
bool makesFieldEmpty(int c) {
    return hasClass(c, ClassDelimiter | ClassLineEnd);
}

// ---------------------------------------------------------------- integer digits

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
    while (isInputDigit(c) && (limit < 0 || run.taken < limit)) {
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

// ---------------------------------------------------------------- special words

bool isLetter(int c, char lower, char upper) {
    return c == lower || c == upper;
}

// The first characters of Inf, -Inf and NaN.
bool mayStartSpecialWord(int c) {
    return c == '-' || isLetter(c, 'i', 'I') || isLetter(c, 'n', 'N');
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

// The start of a signed number field: end of input reads nothing, a delimiter or line terminator
// makes the field empty, and a special word is the value. True when that decided the field.
bool signedFieldDecided(const FieldSpec* element, double& value, ReadStatus& status) {
    const int c = nextChar();
    if (c == EndOfInput) {
        status = NothingRead;
        return true;
    }
    if (makesFieldEmpty(c)) {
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

// ---------------------------------------------------------------- floating-point text

// The text of a floating-point field as it is collected into the field buffer, within the
// field's width.
struct FloatText {
    char* text = nullptr;
    int length = 0;
    int left = 0;           // width units left; every character put into the text uses one
    int fractionLeft = -1;  // precision units left; -1: no precision, never reaches 0
    bool gotDigits = false;

    void append(char c) {
        text[length++] = c;
        --left;
    }
    // Appends at most limit digits from the read position; gives the character after them, read.
    int appendDigits(int limit, int& count) {
        const int c = readRun(ClassDigit, true, text + length, limit, count);
        length += count;
        left -= count;
        return c;
    }
    // The digits stopped for good: at the end of input, or at the width with more digits to come.
    bool endedAt(int c) const { return c == EndOfInput || isInputDigit(c) || left == 0; }
};

void takeSign(FloatText& number) {
    const int c = nextChar();
    if (c == '-' || c == '+') {
        number.append(static_cast<char>(c));
    } else {
        unreadChar(c);
    }
}

int takeIntegerDigits(FloatText& number) {
    int count = 0;
    const int c = number.appendDigits(number.left, count);
    number.gotDigits = count > 0;
    return c;
}

// After the point that c was: the fraction digits, as many as the precision allows. False when
// the point had no digit on either side: the point and what ended the digits are pushed back.
bool takeFraction(FloatText& number, int& c) {
    number.append('.');
    const bool limited = number.fractionLeft >= 0 && number.fractionLeft <= number.left;
    int count = 0;
    c = number.appendDigits(limited ? number.fractionLeft : number.left, count);
    if (number.fractionLeft > 0) {
        number.fractionLeft -= count;
    }
    number.gotDigits = number.gotDigits || count > 0;
    if (!number.gotDigits) {
        unreadChar(c);
        unreadChar('.');
        return false;
    }
    return true;
}

// After the exponent letter c: the letter (written as 'e'), a sign and digits. The letter and
// its sign stay consumed even when no digit follows them.
void takeExponent(FloatText& number) {
    number.append('e');
    takeSign(number);
    int count = 0;
    unreadChar(number.appendDigits(number.left, count));
}

// After a text that filled the field buffer: whether the next character would have been part of
// the number, which the buffer then cut in two.
bool numberGoesOn(const FloatText& number) {
    const int c = nextChar();
    unreadChar(c);
    if (isInputDigit(c)) {
        return true;
    }
    const char* const begin = number.text;
    const char* const end = begin + number.length;
    if (std::find(begin, end, 'e') != end) {
        return false;
    }
    if (c == '.') {
        return std::find(begin, end, '.') == end;
    }
    return number.gotDigits && hasClass(c, ClassExpChar);
}

// The number at the read position, on the span.
bool spanNumberAhead(const FieldSpec* element, bool withFraction, SpanNumber& number) {
    if (!spanReadersOn || element->width >= 0 || element->precision >= 0) {
        return false;
    }
    const Span span = spanAhead();
    return span.begin != span.end && scanNumber(span.begin, span.end, withFraction, number);
}

// ---------------------------------------------------------------- conversion

// The parts of a scanned number as the library's conversion takes them: the first 19
// significant digits and the decimal exponent of the last of them, the runs of integer and
// fraction digits, and whether digits were left out.
fast_float::parsed_number_string numberParts(const SpanNumber& number) {
    fast_float::parsed_number_string parts;
    const auto* const integer = reinterpret_cast<const char*>(number.digitsBegin);
    const int integerDigits = number.digits - number.fractionDigits;
    const char* const integerEnd = integer + integerDigits;
    parts.negative = number.negative;
    parts.valid = true;
    parts.integer = fast_float::byte_span(integer, static_cast<std::size_t>(integerDigits));
    if (number.point) {
        parts.fraction =
            fast_float::byte_span(integerEnd + 1, static_cast<std::size_t>(number.fractionDigits));
    }
    parts.exponent = number.exponent - number.fractionDigits;
    parts.mantissa = number.word;
    if (number.digits <= MaxWordDigits) {
        return parts;
    }
    // Leading zeros count as digits in the word; the value needs the significant ones.
    int significant = number.digits;
    for (const char* p = integer; significant > 0 && (*p == '0' || *p == '.'); ++p) {
        significant -= *p == '0' ? 1 : 0;
    }
    std::uint64_t mantissa = 0;
    constexpr std::uint64_t NineteenDigits = 1000000000000000000ULL;
    const char* p = integer;
    const auto take = [&](const char* end) {
        for (; p < end && (significant <= MaxWordDigits || mantissa < NineteenDigits); ++p) {
            mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
        }
    };
    take(integerEnd);
    if (significant > MaxWordDigits && mantissa >= NineteenDigits) {
        parts.exponent = (integerEnd - p) + number.exponent;
    } else if (parts.fraction.ptr != nullptr) {
        p = parts.fraction.ptr;
        take(p + parts.fraction.len());
        if (significant > MaxWordDigits) {
            parts.exponent = (parts.fraction.ptr - p) + number.exponent;
        }
    }
    parts.too_many_digits = significant > MaxWordDigits;
    parts.mantissa = mantissa;
    return parts;
}

}  // namespace

// ---------------------------------------------------------------- readers

// The library's conversion after its fast path (see number_scan.h): the Eisel-Lemire product,
// a second one where digits were left out, and the comparison with the digits where those
// cannot decide. All in integers, so that it rounds once on every unit.
[[gnu::noinline]] double slowNumberValue(SpanNumber number) {
    using Binary = fast_float::binary_format<double>;
    fast_float::parsed_number_string parts = numberParts(number);
    fast_float::adjusted_mantissa rounded =
        fast_float::compute_float<Binary>(parts.exponent, parts.mantissa);
    if (parts.too_many_digits && rounded.power2 >= 0 &&
        rounded != fast_float::compute_float<Binary>(parts.exponent, parts.mantissa + 1)) {
        rounded = fast_float::compute_error<Binary>(parts.exponent, parts.mantissa);
    }
    if (rounded.power2 < 0) {
        rounded = fast_float::digit_comp<double>(parts, rounded);
    }
    double value = 0;
    fast_float::to_float(parts.negative, rounded, value);
    return value;
}

[[gnu::noinline]] ScannedNumber decimalInBytes(const unsigned char* p, const unsigned char* end) {
    return fullNumberInBytes<false>(p, end);
}

[[gnu::noinline]] ScannedNumber resumedDecimalInBytes(const unsigned char* p,
                                                      const unsigned char* at,
                                                      const unsigned char* end, std::uint64_t word,
                                                      int digits, int fractionDigits) {
    SpanNumber number;
    number.begin = p;
    number.negative = *p == '-';
    number.digitsBegin = *p == '-' || *p == '+' ? p + 1 : p;
    number.word = word;
    number.digits = digits;
    const bool moreFraction = fractionDigits < 0;
    number.fractionDigits = moreFraction ? 0 : fractionDigits;
    number.point = moreFraction || number.digitsBegin[digits - fractionDigits] == '.';
    // The full scan goes no further than the field buffer: a text that reaches its bound there
    // is not decided.
    const std::ptrdiff_t longest = state.bufsize - 3;
    const unsigned char* const limit = end - p > longest ? p + longest + 1 : end;
    if (longest < 1 || at >= limit) {
        return {};
    }
    if (moreFraction) {
        at = scanFractionDigits(at, limit, number);
    }
    at = scanExponent<InputExponentLetters>(at, limit, number);
    if (at == limit || number.digits == 0) {
        return {};
    }
    number.end = at;
    return {at, numberValue(number)};
}

bool numberInBytes(const unsigned char*& p, const unsigned char* end, FieldType type,
                   double& value) {
    unsigned after = 0;
    return type == Integer ? numberOfKindInBytes<true>(p, end, value, after)
                           : numberOfKindInBytes<false>(p, end, value, after);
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

ReadStatus readInteger(const FieldSpec* element, double& value) {
    SpanNumber number;
    if (spanNumberAhead(element, false, number) && number.digits <= MaxWordDigits) {
        value = integerValue(number);
        advanceTo(number.end);
        return ValueRead;
    }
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
    if (isInputDigit(c)) {
        unreadChar(c);
        DigitRun run;
        readDigits(run, element->width);
        value = digitRunValue(run);  // a width of 0 takes no digit and reads 0
        return ValueRead;
    }
    unreadChar(c);
    if (makesFieldEmpty(c)) {
        value = state.emptyValue;
        return ValueRead;
    }
    return NothingRead;
}

// Special words and empty fields first, then sign, integer digits, fraction and exponent, each
// within what is left of the width; the collected text is converted at the end.
ReadStatus readFloat(const FieldSpec* element, double& value) {
    if (state.fieldBuffer == nullptr || state.bufsize < 2) {
        return NothingRead;
    }
    SpanNumber ahead;
    if (spanNumberAhead(element, true, ahead)) {
        value = numberValue(ahead);
        advanceTo(ahead.end);
        return ValueRead;
    }
    FloatText number;
    number.text = state.fieldBuffer;
    number.left = element->width;
    // Without a width of its own (or with one beyond the buffer) the field ends where the buffer
    // does, and a number that goes on past it is reported like a text that fills the buffer.
    const bool boundByBuffer = number.left < 0 || number.left >= state.bufsize;
    if (boundByBuffer) {
        number.left = state.bufsize - 1;
    }
    number.fractionLeft = element->precision;

    ReadStatus status = NothingRead;
    if (signedFieldDecided(element, value, status)) {
        return status;
    }
    takeSign(number);
    if (number.left > 0) {
        int c = takeIntegerDigits(number);
        bool ended = number.endedAt(c);
        if (!ended && c == '.') {
            if (!takeFraction(number, c)) {
                return NothingRead;  // a sign stays consumed
            }
            ended = number.endedAt(c) || number.fractionLeft == 0;
        }
        const bool exponentFollows = !ended && number.gotDigits && hasClass(c, ClassExpChar);
        if (exponentFollows && number.left >= 3) {
            takeExponent(number);
        } else {
            unreadChar(c);
            if (exponentFollows && boundByBuffer) {
                return BufferFull;  // no room left in the buffer for the exponent
            }
        }
    }
    number.text[number.length] = '\0';
    if (!number.gotDigits) {
        return NothingRead;
    }
    if (boundByBuffer && number.left == 0 && numberGoesOn(number)) {
        return BufferFull;
    }
    value = convertNumberText(number.text, number.text + number.length);
    return ValueRead;
}

ReadStatus readNumber(const FieldSpec* element, double& value) {
    const ReadStatus status = readFloat(element, value);
    return status != NothingRead ? status : readInteger(element, value);
}

double convertNumberText(const char* begin, const char* end) {
    const auto* const first = reinterpret_cast<const unsigned char*>(begin);
    const auto* const last = reinterpret_cast<const unsigned char*>(end);
    SpanNumber number;
    const unsigned char* start = first;
    if (start < last && *start == '+') {
        ++start;  // a sign after it is the number's own
    }
    scanNumberText<TextExponentLetters>(start, last, true, number);
    return number.digits > 0 ? numberValue(number) : 0.0;  // no number at all converts to 0
}

}  // namespace pelmora
