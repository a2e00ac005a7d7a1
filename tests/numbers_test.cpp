// The conversion of collected number texts: the same double as the C library's conversion in the
// "C" locale, for every form the number readers build, whatever the process locale.
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pelmora/pelmora.h"
#include "tests/support/call_support.h"
#include "tests/support/source.h"

using namespace pelmora;

namespace {

// The reference: the C library's conversion, with the process in the "C" locale.
double referenceValue(const std::string& text) {
    // strtod follows LC_NUMERIC, so each test that compares against it sets the "C" locale first.
    return std::strtod(text.c_str(), nullptr);
}

// Plain equality is wrong at two points: NaN differs from itself, and 0.0 equals -0.0. Two NaNs
// count as the same here, and zeros must agree in sign.
bool sameDouble(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) {
        return std::isnan(a) && std::isnan(b);
    }
    return a == b && std::signbit(a) == std::signbit(b);
}

double converted(const std::string& text) {
    // The conversion gets the text as a begin and an end pointer, the end being one past the last
    // character.
    return convertNumberText(text.data(), text.data() + text.size());
}

// Texts of the form the readers build: [sign] digits [. digits] [e [sign] digits], with at least
// one digit before the exponent.
class NumberTextGenerator {
public:
    // A fixed seed repeats the same texts on every run with the same standard library, so a
    // failure can be reproduced.
    explicit NumberTextGenerator(unsigned seed) : random_(seed) {}

    std::string next() {
        std::string text;
        const int sign = pick(3);
        if (sign == 1) {
            text += '-';
        } else if (sign == 2) {
            text += '+';
        }
        const bool point = pick(2) == 0;
        std::string integer = digits(runLength());
        std::string fraction = point ? digits(runLength()) : "";
        // A point with no digit on either side would not be a number. One to three digits are put
        // before it then; an empty fraction alone stays, which gives texts such as "5.".
        if (integer.empty() && fraction.empty()) {
            integer = digits(1 + pick(3));
        }
        text += integer;
        if (point) {
            text += '.';
            text += fraction;
        }
        // Two texts in three get an exponent.
        if (pick(3) != 0) {
            text += 'e';
            const int exponentSign = pick(3);
            if (exponentSign == 1) {
                text += '-';
            } else if (exponentSign == 2) {
                text += '+';
            }
            text += exponent();
        }
        return text;
    }

private:
    // Gives 0 to n - 1, both included, so n must be at least 1.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

    // Mostly short runs, some long ones that need the exact slow path, a few very long ones.
    int runLength() {
        // Seven runs in ten have 1 to 16 digits, one has none and one has 17 to 46. The last has
        // 50 to 349 digits, or in one case of eight 700 to 1599.
        switch (pick(10)) {
            case 0:
                return 0;
            case 1:
                return 17 + pick(30);
            case 2:
                return pick(8) == 0 ? 700 + pick(900) : 50 + pick(300);
            default:
                return 1 + pick(16);
        }
    }

    std::string digits(int n) {
        std::string run;
        // Drawn once for the whole run, so that a run has one character; style 3 leaves all digits
        // random.
        const int style = pick(4);
        for (int i = 0; i < n; ++i) {
            char digit = static_cast<char>('0' + pick(10));
            if (style == 0) {
                digit = i == 0 ? static_cast<char>('1' + pick(9)) : '0';  // one and zeros
            } else if (style == 1 && i > 0) {
                // Mostly nines after the first digit, where rounding up carries through many
                // places.
                digit = pick(4) == 0 ? static_cast<char>('0' + pick(10)) : '9';
            } else if (style == 2 && i < n / 2) {
                // The first half, rounded down, is zeros: two of them in a run of five.
                digit = '0';  // leading zeros
            }
            run += digit;
        }
        return run;
    }

    // Ordinary exponents, the edges of the range (subnormal, overflow) and huge ones.
    std::string exponent() {
        switch (pick(8)) {
            case 0:
                return "";  // an exponent letter without digits
            case 1:
                return std::to_string(300 + pick(30));
            case 2:
                // Goes from 320 to 349. With a minus sign, short texts land among the subnormals
                // or underflow to zero; without one they overflow.
                return std::to_string(320 + pick(30));
            case 3:
                return std::string(static_cast<std::size_t>(1 + pick(4)), '0') +
                       std::to_string(pick(400));
            case 4:
                // Two numbers joined give up to 18 digits, more than a 32-bit exponent can hold.
                return std::to_string(pick(1000000000)) + std::to_string(pick(1000000000));
            default:
                return std::to_string(pick(40));
        }
    }

    // The one source of all choices: an added or removed pick changes every text after it for the
    // same seed.
    std::mt19937 random_;
};

TEST(ConvertNumberText, AgreesWithTheCLibraryOnGeneratedTexts) {
    ASSERT_NE(std::setlocale(LC_NUMERIC, "C"), nullptr);
    NumberTextGenerator generator(20240611u);
    int mismatches = 0;
    // Stops after ten mismatches, so that a broken conversion does not flood the log.
    for (int i = 0; i < 200000 && mismatches < 10; ++i) {
        const std::string text = generator.next();
        const double expected = referenceValue(text);
        const double actual = converted(text);
        if (!sameDouble(actual, expected)) {
            ++mismatches;
            ADD_FAILURE() << "text " << text << ": got " << actual << ", expected " << expected;
        }
    }
}

// Texts w x 10^q with w of at most 16 digits and 0 <= q <= 22 whose value lies above 2^53: the
// product of two exact doubles, which a wider unit that rounds twice gets one unit wrong.
TEST(ConvertNumberText, ProductsOfExactPartsRoundOnce) {
    ASSERT_NE(std::setlocale(LC_NUMERIC, "C"), nullptr);
    // The expected bits are typed out, so this one check does not lean on strtod. The text is
    // 6460616040776 x 10^15, within the ranges given above.
    EXPECT_EQ(converted("6.460616040776e27"), 0x1.4e018a959a6d5p+92);
    std::mt19937_64 random(20261226u);
    int mismatches = 0;
    for (int i = 0; i < 200000 && mismatches < 10; ++i) {
        const auto digits = static_cast<int>(random() % 16) + 1;
        // The first digit is 1 to 9, so the number really has as many digits as were drawn.
        std::string text = std::to_string(random() % 9 + 1);
        for (int d = 1; d < digits; ++d) {
            text += static_cast<char>('0' + random() % 10);
        }
        const auto q = static_cast<int>(random() % 23);
        if (digits + q <= 16) {
            continue;  // below 2^53: exact
        }
        // From 1 to the number of digits: at least one digit stands before the point, and at the
        // upper end the text has a trailing point.
        const std::size_t point = 1 + random() % static_cast<std::size_t>(digits);
        text.insert(point, ".");
        // Makes up for the digits moved behind the point. With 1234, q = 5 and the point after the
        // first digit, the exponent is 5 + 4 - 1 = 8, and 1.234e8 equals 1234 x 10^5.
        text += 'e' + std::to_string(q + digits - static_cast<int>(point));
        const double expected = referenceValue(text);
        const double actual = converted(text);
        if (!sameDouble(actual, expected)) {
            ++mismatches;
            // Hexadecimal output shows a difference in the last bit, which the default precision
            // would round away.
            ADD_FAILURE() << "text " << text << ": got " << std::hexfloat << actual << ", expected "
                          << expected;
        }
    }
}

TEST(ConvertNumberText, HardCases) {
    ASSERT_NE(std::setlocale(LC_NUMERIC, "C"), nullptr);
    struct Row {
        const char* name;
        std::string text;
    };
    // The first text lies midway between the doubles 9007199254740992 and 9007199254740994 and
    // goes to the first, whose significand is even. The texts with long runs of zeros before an
    // exponent test that digits and exponent are weighed together: 1 with 400 zeros and e-400 is
    // exactly 1, and so is the long fraction with e1001.
    const std::vector<Row> rows = {
        {"halfway below 2^53 rounds to even", "9007199254740993"},
        {"just above halfway", "9007199254740993.0000000000000000000000000001"},
        {"largest finite", "1.7976931348623157e308"},
        {"just below the overflow boundary", "1.7976931348623158079e308"},
        {"overflow boundary rounds to Inf", "1.7976931348623158080e308"},
        {"negative overflow", "-1e309"},
        {"smallest normal", "2.2250738585072014e-308"},
        {"largest subnormal", "2.2250738585072009e-308"},
        {"smallest subnormal", "4.9406564584124654e-324"},
        {"exactly half the smallest subnormal", "2.4703282292062327208828439643411e-324"},
        {"just above half the smallest subnormal", "2.4703282292062327208828439643412e-324"},
        {"negative underflow keeps the sign", "-1e-400"},
        {"zero with huge exponent", "0e999999999999999999999"},
        {"negative zero", "-0.000"},
        {"plus sign", "+1.5"},
        {"leading point", ".5"},
        {"trailing point", "5."},
        {"point before exponent", "5.e3"},
        {"exponent letter only", "12e"},
        {"exponent sign only", "12e+"},
        {"huge negative exponent", "1e-99999999999999999999999"},
        {"many leading zeros", std::string(5000, '0') + "1e-5"},
        {"long digits before a small exponent", "1" + std::string(400, '0') + "e-400"},
        {"long fraction", "0." + std::string(1000, '0') + "1e1001"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const double expected = referenceValue(row.text);
        const double actual = converted(row.text);
        EXPECT_TRUE(sameDouble(actual, expected))
            << row.text.substr(0, 60) << ": got " << actual << ", expected " << expected;
    }
}

// A locale with a decimal comma changes nothing: '.' is always the decimal point.
TEST(ConvertNumberText, IgnoresTheProcessLocale) {
    // The same locale has different names on different systems; the first one that can be set is
    // used.
    const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE"};
    const char* chosen = nullptr;
    for (const char* name : names) {
        if (std::setlocale(LC_NUMERIC, name) != nullptr) {
            chosen = name;
            break;
        }
    }
    if (chosen == nullptr) {
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    }
    // Has to be asked while the chosen locale is in force, but is asserted only after the locale
    // has been put back.
    const bool commaLocale = std::strcmp(std::localeconv()->decimal_point, ",") == 0;
    const double two = converted("2.5e1");
    const double half = converted(".5");
    // Put back before the first check, since a failing ASSERT returns at once and would leave the
    // decimal comma to the tests that follow.
    std::setlocale(LC_NUMERIC, "C");
    ASSERT_TRUE(commaLocale) << chosen;
    EXPECT_EQ(two, 25.0);
    EXPECT_EQ(half, 0.5);
}

// The reader hands its whole text to the conversion: long numbers convert exactly too.
TEST(ConvertNumberText, ReadFloatGivesTheSameValueAsTheText) {
    ASSERT_NE(std::setlocale(LC_NUMERIC, "C"), nullptr);
    NumberTextGenerator generator(7u);
    std::vector<std::string> texts;
    for (int i = 0; i < 2000; ++i) {
        texts.push_back(generator.next());
    }
    // All the texts are read within one host call. The ASSERT inside returns from the lambda
    // alone.
    const auto result = veskar::runAsCall([&] {
        for (const std::string& text : texts) {
            support::openSource(support::Source::Text, text);
            FieldSpec element;
            element.type = FloatingPoint;
            double value = 0.0;
            // A text that does not fit the default buffer must still be read as a value, but which
            // value it gives is not compared.
            const bool fits = text.size() < static_cast<std::size_t>(DefaultBufsize);
            ASSERT_EQ(readFloat(&element, value), ValueRead) << text;
            if (fits) {
                EXPECT_TRUE(sameDouble(value, referenceValue(text))) << text;
            }
            // The reader's buffer hangs on the shared state, so it is released for every text; the
            // null keeps the next read from finding a freed pointer there.
            kvFree(state.fieldBuffer);
            state.fieldBuffer = nullptr;
        }
    });
    // An error raised by any of the reads ends up in the result and not in the lambda, so it would
    // go unnoticed without this check.
    support::expectSuccess(result);
}

}  // namespace
