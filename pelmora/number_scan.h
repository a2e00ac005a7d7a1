// A plain number ([sign] digits [. digits]) scanned straight from the bytes in memory, with
// the value the character reading gives it. Shared by the number readers and the record
// batches, which inline the scan into their own loops.
#pragma once

#include <bit>
#include <cfloat>
#include <cstddef>
#include <cstdint>

#include "pelmora/digit_words.h"
#include "pelmora/pelmora.h"

namespace pelmora {

// Up to 19 digits always fit into 64 bits.
inline constexpr int MaxWordDigits = 19;

// A text of at most 15 digits (so below 2^53) and no exponent is an exact integer over an exact
// power of ten; one division of the two rounds correctly, as the full conversion does. That
// holds only where a double division rounds once to double: an x87 unit without SSE2 divides
// in its wider format and rounds twice, so such a target always takes the full conversion.
#if defined(FLT_EVAL_METHOD) && (FLT_EVAL_METHOD == 0 || FLT_EVAL_METHOD == 1)
inline constexpr bool DivisionRoundsOnce = true;
#else
inline constexpr bool DivisionRoundsOnce = false;
#endif
inline constexpr int MaxShortDigits = 15;
inline constexpr double ShortPowersOfTen[MaxShortDigits + 1] = {
    1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// A number whose characters and the one after them all lie in the span ahead is read there in
// one pass, with the result the character reading would give: [sign] digits [. digits], ended
// by a character that is no digit, point or exponent letter. Anything else (a special word, an
// empty field, an exponent, a number at the span's end, a width, a precision, a text that would
// come near the field buffer's size) is left to the character reading, with nothing consumed.
struct SpanNumber {
    const unsigned char* begin = nullptr;  // the sign or first digit
    const unsigned char* end = nullptr;    // the character after the number
    bool negative = false;
    int digits = 0;  // integer and fraction digits
    int fractionDigits = 0;
    std::uint64_t word = 0;  // the value of the first 19 digits, point ignored
};

// The value of eight digit values 0 to 9, one a byte, the first in the lowest byte: pairs, then
// fours, then all eight.
constexpr std::uint32_t digitBytesValue(std::uint64_t word) {
    word = word * 10 + (word >> 8);
    word = (((word & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
            (((word >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
           32;
    return static_cast<std::uint32_t>(word);
}

// The value of the digits of the word below its first non-digit, whose mark (its high bit, as
// nonDigitBytes sets it) is bit mark; at least one digit lies below it. Moved to the word's top,
// they end a run of leading zeros; the bytes after them, and what borrows from them, are moved
// out.
constexpr std::uint32_t digitsBelowMark(std::uint64_t word, int mark) {
    return digitBytesValue((word - 0x3030303030303030ULL) << (71 - mark));
}

// The value of the first count (1 to 7) digits of the word.
constexpr std::uint32_t leadingDigitsValue(std::uint64_t word, int count) {
    return digitsBelowMark(word, 8 * count + 7);
}

inline constexpr std::uint32_t PowersOfTenBelowEight[8] = {1,     10,     100,     1000,
                                                           10000, 100000, 1000000, 10000000};

static_assert(digitBytesValue(0x3837363534333231ULL - 0x3030303030303030ULL) == 12345678);
static_assert(leadingDigitsValue(0x2C2C2C2C2C333231ULL, 3) == 123 &&
              digitsBelowMark(0x2C2C2C2C2C333231ULL, 8 * 3 + 7) == 123 &&
              leadingDigitsValue(0x2E37363534333231ULL, 7) == 1234567 &&
              leadingDigitsValue(0xFFFFFFFFFFFFFF39ULL, 1) == 9);

// Digits from p on (the digits of the input are '0' to '9'); gives the first non-digit. Where
// eight bytes lie ahead and their digits still fit the word, they are taken in one step, the
// run's end found among them with shortRuns; the per-digit loop does the rest.
template <bool shortRuns>
[[gnu::always_inline]] inline const unsigned char* scanDigits(const unsigned char* p,
                                                              const unsigned char* end,
                                                              SpanNumber& number) {
    std::uint64_t word = number.word;
    int digits = number.digits;
    std::uint64_t eight = 0;
    while (end - p >= 8 && digits + 8 <= MaxWordDigits && loadEightBytes(p, eight)) {
        const std::uint64_t nonDigits = nonDigitBytes(eight);
        if (nonDigits == 0) {
            word = word * 100000000 + digitBytesValue(eight - 0x3030303030303030ULL);
            digits += 8;
            p += 8;
            continue;
        }
        // The few digits after a full step are cheaper one by one, and so are those of an
        // integer field, whose runs are long.
        if (!shortRuns || digits > number.digits) {
            break;
        }
        const int count = std::countr_zero(nonDigits) / 8;
        if (count > 0) {
            word = word * PowersOfTenBelowEight[count] + leadingDigitsValue(eight, count);
            digits += count;
            p += count;
        }
        number.word = word;
        number.digits = digits;
        return p;
    }
    for (; p < end; ++p) {
        const unsigned digit = static_cast<unsigned>(*p) - '0';
        if (digit > 9) {
            break;
        }
        if (digits < MaxWordDigits) {
            word = word * 10 + digit;
        }
        ++digits;
    }
    number.word = word;
    number.digits = digits;
    return p;
}

// The shape of the number at p, within the bytes up to end; false when they do not decide it.
[[gnu::always_inline]] inline bool scanNumber(const unsigned char* p, const unsigned char* end,
                                              bool withFraction, SpanNumber& number) {
    const unsigned char* const begin = p;
    if ((state.charClass[*p] & (ClassDelimiter | ClassLineEnd)) != 0) {
        return false;  // an empty field
    }
    number.begin = p;
    // A '-' before a digit or point starts no special word, so the probe would give it back.
    if (*p == '-' || *p == '+') {
        number.negative = *p == '-';
        ++p;
    }
    p = withFraction ? scanDigits<true>(p, end, number) : scanDigits<false>(p, end, number);
    const int integerDigits = number.digits;
    if (withFraction && p < end && *p == '.') {
        p = scanDigits<true>(p + 1, end, number);
        number.fractionDigits = number.digits - integerDigits;
    }
    const bool undecided = p == end || number.digits == 0 ||
                           (withFraction && (state.charClass[*p] & ClassExpChar) != 0) ||
                           (!withFraction && integerDigits == 0);
    // The text must stay well inside the field buffer, where the character reading has no
    // limit to reach.
    if (undecided || p - begin >= static_cast<std::ptrdiff_t>(state.bufsize) - 2) {
        return false;
    }
    number.end = p;
    return true;
}

inline double integerValue(const SpanNumber& number) {
    const auto magnitude = static_cast<double>(number.word);
    return number.negative && magnitude != 0 ? -magnitude : magnitude;
}

// The value of a number found on the span: the digits already scanned give a short decimal's
// exact quotient directly, as convertShortDecimal would compute it; longer ones are converted
// from their text.
inline double spanNumberValue(const SpanNumber& number) {
    if (DivisionRoundsOnce && number.digits <= MaxShortDigits) {
        const double magnitude =
            static_cast<double>(number.word) / ShortPowersOfTen[number.fractionDigits];
        return number.negative ? -magnitude : magnitude;
    }
    return convertNumberText(reinterpret_cast<const char*>(number.begin),
                             reinterpret_cast<const char*>(number.end));
}

// The value of a number text too long for the quotient, converted from its bytes: out of line,
// and given everything by value, so that the scans that call it keep their position and values
// in registers.
double decimalTextValue(const unsigned char* begin, const unsigned char* end);

// The common short decimal at p in a few steps: at most seven integer and seven fraction
// digits, with enough bytes ahead that every word loaded lies before end. Sets p past it, the byte
// after it, and the numerator and denominator of its value, as scanNumber and spanNumberValue would
// take them; false, with p unchanged, for anything else, which the full scan decides.
[[gnu::always_inline]] inline bool shortDecimalInBytes(const unsigned char*& p,
                                                       const unsigned char* end, double& numerator,
                                                       double& denominator, unsigned& after) {
    // The fraction's word starts at most nine bytes in (a sign, seven digits, the point).
    constexpr std::ptrdiff_t Ahead = 9 + 8;
    if (end - p < Ahead) {
        return false;
    }
    const unsigned lead = *p;
    if ((state.charClass[lead] & (ClassDelimiter | ClassLineEnd)) != 0) {
        return false;  // an empty field
    }
    const bool negative = lead == '-';
    const int signLength = negative || lead == '+' ? 1 : 0;
    std::uint64_t first = 0;
    if (!loadEightBytes(p + signLength, first)) {
        return false;
    }
    const std::uint64_t firstNonDigits = nonDigitBytes(first);
    if (firstNonDigits == 0) {
        return false;  // eight integer digits or more
    }
    const int integerMark = std::countr_zero(firstNonDigits);
    int digits = integerMark / 8;
    std::uint64_t word = digits > 0 ? digitsBelowMark(first, integerMark) : 0;
    int length = signLength + digits;
    after = p[length];
    int fractionDigits = 0;
    if (after == '.') {
        std::uint64_t fraction = 0;
        loadEightBytes(p + length + 1, fraction);
        const std::uint64_t fractionNonDigits = nonDigitBytes(fraction);
        if (fractionNonDigits == 0) {
            return false;  // eight fraction digits or more
        }
        const int fractionMark = std::countr_zero(fractionNonDigits);
        fractionDigits = fractionMark / 8;
        if (fractionDigits > 0) {
            word = word * PowersOfTenBelowEight[fractionDigits] +
                   digitsBelowMark(fraction, fractionMark);
        }
        digits += fractionDigits;
        length += 1 + fractionDigits;
        after = p[length];
    }
    if (digits == 0 || (state.charClass[after] & ClassExpChar) != 0 ||
        length >= state.bufsize - 2) {
        return false;
    }
    // At most fourteen digits: the word converts as a signed one.
    const auto magnitude = static_cast<double>(static_cast<std::int64_t>(word));
    numerator = negative ? -magnitude : magnitude;
    denominator = ShortPowersOfTen[fractionDigits];
    p += length;
    return true;
}

// numberInBytes for one kind of field, inlined where a loop reads many: an integer field
// (integer) or a floating-point one. Also gives the byte after the number.
template <bool integer>
[[gnu::always_inline]] inline bool numberOfKindInBytes(const unsigned char*& p,
                                                       const unsigned char* end, double& value,
                                                       unsigned& after) {
    if constexpr (!integer && DivisionRoundsOnce) {
        double numerator = 0;
        double denominator = 1;
        if (shortDecimalInBytes(p, end, numerator, denominator, after)) {
            value = numerator / denominator;
            return true;
        }
    }
    SpanNumber number;
    if (p == end || !scanNumber(p, end, !integer, number) ||
        (integer && number.digits > MaxWordDigits)) {
        return false;
    }
    after = *number.end;
    if (!integer && !(DivisionRoundsOnce && number.digits <= MaxShortDigits)) {
        value = decimalTextValue(p, number.end);
        p = number.end;
        return true;
    }
    value = integer ? integerValue(number) : spanNumberValue(number);
    p = number.end;
    return true;
}

// A number that the full scan read: where it ends (null: the bytes do not decide it), its value
// and the byte after it.
struct ScannedNumber {
    const unsigned char* end = nullptr;
    double value = 0;
    unsigned after = 0;
};

// numberOfKindInBytes of a floating-point field, out of line: for the loops that take the
// common short decimal inline and the rest from here.
ScannedNumber decimalInBytes(const unsigned char* p, const unsigned char* end);

}  // namespace pelmora
