// A number ([sign] digits [. digits] [exponent letter [sign] digits]) scanned from bytes, and
// the one routine that gives a scanned number its correctly rounded value. The scan is
// pelmora's own (its exponent letters, the field buffer's bound, the bytes in memory deciding
// or not); the conversion of the digits and the exponent found is the fast_float library's
// technique (Daniel Lemire and others: the exact fast path, the Eisel-Lemire product and the
// big-digit comparison), called on the parts the scan found instead of scanning the text again.
#pragma once

#include <bit>
#include <cfloat>
#include <cstddef>
#include <cstdint>

#include <fast_float/fast_float.h>

#include "pelmora/digit_words.h"
#include "pelmora/pelmora.h"

namespace pelmora {

// Up to 19 digits always fit into 64 bits.
inline constexpr int MaxWordDigits = 19;

// Exponents saturate here, far beyond any double's range, as the library's own scan does.
inline constexpr std::int64_t ExponentCap = 0x10000000;

// A double multiplication or division rounds once to double only where the arithmetic is done
// in double: an x87 unit without SSE2 works in its wider format and rounds twice, so there every
// value takes the integer path of the conversion.
#if defined(FLT_EVAL_METHOD) && (FLT_EVAL_METHOD == 0 || FLT_EVAL_METHOD == 1)
inline constexpr bool ExactFastPath = true;
#else
inline constexpr bool ExactFastPath = false;
#endif

// What the scan of a number found.
struct SpanNumber {
    const unsigned char* begin = nullptr;        // the sign or first digit
    const unsigned char* end = nullptr;          // the character after the number
    const unsigned char* digitsBegin = nullptr;  // the first digit (or the point) after the sign
    bool negative = false;
    bool point = false;
    int digits = 0;  // integer and fraction digits, leading zeros included
    int fractionDigits = 0;
    std::int64_t exponent = 0;  // the value written after the exponent letter, saturated
    std::uint64_t word = 0;     // the value of the first 19 digits, point ignored
};

// The value of the first count (1 to 7) digits of the word of eight bytes: the digits moved
// to the word's top behind zeros.
inline std::uint32_t leadingDigitsValue(std::uint64_t word, int count) {
    constexpr std::uint64_t Zeros = 0x3030303030303030ULL;
    const int shift = 64 - 8 * count;
    return fast_float::parse_eight_digits_unrolled((word << shift) | (Zeros >> (8 * count)));
}

inline constexpr std::uint32_t PowersOfTenBelowEight[8] = {1,     10,     100,     1000,
                                                           10000, 100000, 1000000, 10000000};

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
            word = word * 100000000 + fast_float::parse_eight_digits_unrolled(eight);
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

// The exponent letters of the bytes in memory: those of the exponent option.
struct InputExponentLetters {
    static bool is(unsigned c) { return (state.charClass[c] & ClassExpChar) != 0; }
};

// The exponent letters of a text the character reading collected, which writes 'e'.
struct TextExponentLetters {
    static bool is(unsigned c) { return c == 'e' || c == 'E'; }
};

// The fraction's digits from p on, after the point.
[[gnu::always_inline]] inline const unsigned char* scanFractionDigits(const unsigned char* p,
                                                                      const unsigned char* end,
                                                                      SpanNumber& number) {
    const int integerDigits = number.digits;
    p = scanDigits<true>(p, end, number);
    number.fractionDigits = number.digits - integerDigits;
    return p;
}

// The exponent at p, if a letter of Letters stands there after a digit: the letter, a sign and
// digits (the letter and the sign count even when no digit follows). Gives where it stopped.
template <typename Letters>
[[gnu::always_inline]] inline const unsigned char* scanExponent(const unsigned char* p,
                                                                const unsigned char* end,
                                                                SpanNumber& number) {
    if (p < end && number.digits > 0 && Letters::is(*p)) {
        ++p;
        const bool negative = p < end && *p == '-';
        if (p < end && (*p == '-' || *p == '+')) {
            ++p;
        }
        std::int64_t exponent = 0;
        for (; p < end && static_cast<unsigned>(*p) - '0' <= 9; ++p) {
            exponent = exponent < ExponentCap ? exponent * 10 + (*p - '0') : exponent;
        }
        number.exponent = negative ? -exponent : exponent;
    }
    return p;
}

// The number from p on, up to end at most: a sign, the digits, with withFraction a point, its
// digits and an exponent (a letter of Letters, a sign, digits; the letter and the sign count
// even when no digit follows). Gives where it stopped.
template <typename Letters>
[[gnu::always_inline]] inline const unsigned char* scanNumberText(const unsigned char* p,
                                                                  const unsigned char* end,
                                                                  bool withFraction,
                                                                  SpanNumber& number) {
    number.begin = p;
    if (p < end && (*p == '-' || *p == '+')) {
        number.negative = *p == '-';
        ++p;
    }
    number.digitsBegin = p;
    p = withFraction ? scanDigits<true>(p, end, number) : scanDigits<false>(p, end, number);
    if (!withFraction) {
        return p;
    }
    if (p < end && *p == '.') {
        number.point = true;
        p = scanFractionDigits(p + 1, end, number);
    }
    return scanExponent<Letters>(p, end, number);
}

// The shape of the number at p, within the bytes up to end; false when they do not decide it:
// a special word, an empty field, a number that reaches end (or the length where the character
// reading would fill the field buffer, which then decides).
[[gnu::always_inline]] inline bool scanNumber(const unsigned char* p, const unsigned char* end,
                                              bool withFraction, SpanNumber& number) {
    if ((state.charClass[*p] & (ClassDelimiter | ClassLineEnd)) != 0) {
        return false;  // an empty field
    }
    // The text must stay well inside the field buffer, where the character reading has no limit
    // to reach; the scan goes no further than the buffer.
    const std::ptrdiff_t longest = state.bufsize - 3;
    if (longest < 1) {
        return false;
    }
    const unsigned char* const limit = end - p > longest ? p + longest + 1 : end;
    const unsigned char* const stop =
        scanNumberText<InputExponentLetters>(p, limit, withFraction, number);
    if (stop == limit || number.digits == 0) {
        return false;
    }
    number.end = stop;
    return true;
}

inline double integerValue(const SpanNumber& number) {
    const auto magnitude = static_cast<double>(number.word);
    return number.negative && magnitude != 0 ? -magnitude : magnitude;
}

// The value of a number the exact fast path cannot give: out of line, and given the number by
// value, so that the loops that scan numbers keep its parts in registers.
double slowNumberValue(SpanNumber number);

// The correctly rounded value of a scanned number (with at least one digit). A value of at most
// 2^53 times or over an exact power of ten is their product or quotient, rounded once.
[[gnu::always_inline]] inline double numberValue(const SpanNumber& number) {
    using Binary = fast_float::binary_format<double>;
    if constexpr (ExactFastPath) {
        const std::int64_t exponent = number.exponent - number.fractionDigits;
        if (number.digits <= MaxWordDigits && exponent >= Binary::min_exponent_fast_path() &&
            exponent <= Binary::max_exponent_fast_path() &&
            number.word <= Binary::max_mantissa_fast_path()) {
            const auto mantissa = static_cast<double>(number.word);
            const int power = static_cast<int>(exponent < 0 ? -exponent : exponent);
            const double magnitude = exponent < 0 ? mantissa / Binary::exact_power_of_ten(power)
                                                  : mantissa * Binary::exact_power_of_ten(power);
            return number.negative ? -magnitude : magnitude;
        }
    }
    return slowNumberValue(number);
}

// How the short-decimal step left a number: read; with its digits read so far for the full
// scan to go on from (more fraction digits, or an exponent letter); or for the full scan.
enum class ShortDecimal { Read, GoesOn, Other };

// The common short decimal ([sign] at most seven digits [. at most seven digits], no exponent)
// from two words of eight bytes, with the value the exact fast path gives it. Enough bytes lie
// ahead that the number ends before end, so that the bytes decide it as they decide it for the
// full scan. A number that goes on with more fraction digits or an exponent leaves where the
// step stopped in at, the value of the digits before it in word, their count in digits and
// those after a point in fractionDigits (negative: a point and more fraction digits at at).
[[gnu::always_inline]] inline ShortDecimal shortDecimalInBytes(
    const unsigned char*& p, const unsigned char* end, double& value, unsigned& after,
    const unsigned char*& at, std::uint64_t& word, int& digits, int& fractionDigits) {
    // The fraction's word starts at most nine bytes in (a sign, seven digits, the point).
    constexpr std::ptrdiff_t Ahead = 9 + 8;
    std::uint64_t first = 0;
    if (!ExactFastPath || end - p < Ahead) {
        return ShortDecimal::Other;
    }
    const unsigned lead = *p;
    if ((state.charClass[lead] & (ClassDelimiter | ClassLineEnd)) != 0) {
        return ShortDecimal::Other;  // an empty field
    }
    const bool negative = lead == '-';
    const int signLength = negative || lead == '+' ? 1 : 0;
    if (!loadEightBytes(p + signLength, first)) {
        return ShortDecimal::Other;
    }
    const std::uint64_t firstNonDigits = nonDigitBytes(first);
    if (firstNonDigits == 0) {
        return ShortDecimal::Other;  // eight integer digits or more
    }
    digits = std::countr_zero(firstNonDigits) / 8;
    word = digits > 0 ? leadingDigitsValue(first, digits) : 0;
    int length = signLength + digits;
    unsigned next = p[length];
    fractionDigits = 0;
    bool moreFraction = false;
    if (next == '.') {
        std::uint64_t fraction = 0;
        loadEightBytes(p + length + 1, fraction);
        const std::uint64_t fractionNonDigits = nonDigitBytes(fraction);
        if (fractionNonDigits == 0) {
            moreFraction = true;  // eight fraction digits or more
        } else {
            fractionDigits = std::countr_zero(fractionNonDigits) / 8;
            if (fractionDigits > 0) {
                word = word * PowersOfTenBelowEight[fractionDigits] +
                       leadingDigitsValue(fraction, fractionDigits);
            }
        }
        length += 1;
    }
    digits += fractionDigits;
    length += fractionDigits;
    if (moreFraction || (state.charClass[p[length]] & ClassExpChar) != 0) {
        at = p + length;
        fractionDigits = moreFraction ? -1 : fractionDigits;
        return ShortDecimal::GoesOn;
    }
    // As the full scan: a number within the field buffer's bound.
    if (digits == 0 || length >= state.bufsize - 2) {
        return ShortDecimal::Other;
    }
    next = p[length];
    // At most fourteen digits, below 2^53: the quotient rounds once, as in numberValue.
    const auto mantissa = static_cast<double>(word);
    const double magnitude =
        mantissa / fast_float::binary_format<double>::exact_power_of_ten(fractionDigits);
    value = negative ? -magnitude : magnitude;
    after = next;
    p += length;
    return ShortDecimal::Read;
}

// A number the full scan read from the bytes: where it ends (null: the bytes do not decide it)
// and its value; two words, which a call returns in registers.
struct ScannedNumber {
    const unsigned char* end = nullptr;
    double value = 0;
};

// The number of a kind of field at p by the full scan: an integer field (integer) or a
// floating-point one.
template <bool integer>
[[gnu::always_inline]] inline ScannedNumber fullNumberInBytes(const unsigned char* p,
                                                              const unsigned char* end) {
    SpanNumber number;
    if (p == end || !scanNumber(p, end, !integer, number) ||
        (integer && number.digits > MaxWordDigits)) {
        return {};
    }
    return {number.end, integer ? integerValue(number) : numberValue(number)};
}

// fullNumberInBytes for a floating-point field, out of line: where the short decimal is read
// inline, the loops keep their values in registers.
ScannedNumber decimalInBytes(const unsigned char* p, const unsigned char* end);

// The floating-point number at p read on from at by the full scan, with the digits that the
// short-decimal step read before at (see shortDecimalInBytes).
ScannedNumber resumedDecimalInBytes(const unsigned char* p, const unsigned char* at,
                                    const unsigned char* end, std::uint64_t word, int digits,
                                    int fractionDigits);

// The number of a kind of field at p, inlined where a loop reads many: an integer field
// (integer) or a floating-point one. Also gives the byte after the number.
template <bool integer>
[[gnu::always_inline]] inline bool numberOfKindInBytes(const unsigned char*& p,
                                                       const unsigned char* end, double& value,
                                                       unsigned& after) {
    ScannedNumber number;
    if constexpr (integer) {
        number = fullNumberInBytes<true>(p, end);
    } else {
        const unsigned char* at = nullptr;
        std::uint64_t word = 0;
        int digits = 0;
        int fractionDigits = 0;
        switch (shortDecimalInBytes(p, end, value, after, at, word, digits, fractionDigits)) {
            case ShortDecimal::Read:
                return true;
            case ShortDecimal::GoesOn:
                number = resumedDecimalInBytes(p, at, end, word, digits, fractionDigits);
                break;
            case ShortDecimal::Other:
                number = decimalInBytes(p, end);
                break;
        }
    }
    if (number.end == nullptr) {
        return false;
    }
    value = number.value;
    after = *number.end;
    p = number.end;
    return true;
}

}  // namespace pelmora
