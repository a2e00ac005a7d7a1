// The format parser: the element lists of format texts, badly formed formats, the span of a
// conversion and the type words of the reports.
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "pelmora/pelmora.h"
#include "tests/support/call_support.h"

namespace {

using pelmora::FieldSpec;
using pelmora::FieldType;

// Plain copy of one FieldSpec, so that whole lists compare with one ==. A width or precision of -1
// means none was given, which keeps "%f" apart from "%.f", whose precision is 0. A new member
// joins the comparison by itself, but elementsOf has to fill it.
struct Element {
    FieldType type;
    int width = -1;
    int precision = -1;
    std::string text;
    bool skip = false;
    bool operator==(const Element&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so a failed comparison of two vectors shows
// the fields instead of raw bytes.
void PrintTo(const Element& e, std::ostream* out) {
    *out << "{type " << e.type << ", width " << e.width << ", precision " << e.precision
         << ", text \"" << e.text << "\", skip " << e.skip << "}";
}

// A null list gives an empty vector. The copies stay valid after freeFormat.
std::vector<Element> elementsOf(const FieldSpec* list) {
    std::vector<Element> elements;
    for (const FieldSpec* e = list; e != nullptr; e = e->next) {
        // Copying by textLength means the text need not end in a NUL. A null text becomes an empty
        // string, so the comparison does not tell the two apart.
        std::string text = e->text != nullptr ? std::string(e->text, e->textLength) : "";
        elements.push_back({e->type, e->width, e->precision, text, e->skip});
    }
    return elements;
}

// Literal text is expected with skip set, the same mark that a '*' puts on a conversion.
Element lit(std::string text) {
    return {pelmora::LiteralText, -1, -1, std::move(text), true};
}
// The width default does not suit a plain "%c", which is expected with width 1, so that case has
// to pass it.
Element conv(FieldType type, int width = -1, int precision = -1, bool skip = false) {
    return {type, width, precision, "", skip};
}
Element set(FieldType type, std::string members) {
    return {type, -1, -1, std::move(members), false};
}

struct FormatCase {
    const char* name;
    std::string format;
    std::vector<Element> expected;
};

TEST(ParseFormat, BuildsTheElementListAndFreesItWhole) {
    using namespace pelmora;
    // Repeated modifiers overwrite earlier ones: in "%5.2*3d" the width is first 5, then the 3
    // after the star replaces it, giving width 3, precision 2 and skip. A ']' right after "%[" or
    // "%[^" is a member and not the closer, so "%[^]x]" excludes ']' and 'x'. Numbers too large
    // for an int stop at INT_MAX.
    const std::vector<FormatCase> cases = {
        {"literal between conversions", "%d,%f", {conv(Integer), lit(","), conv(FloatingPoint)}},
        {"space produces nothing", "%d %f", {conv(Integer), conv(FloatingPoint)}},
        {"tab and backspace produce nothing",
         "\t%d\b %u\b",
         {conv(Integer), conv(UnsignedInteger)}},
        {"every letter",
         "%d%u%f%n%c%s%q",
         {conv(Integer), conv(UnsignedInteger), conv(FloatingPoint), conv(Number),
          conv(Characters, 1), conv(String), conv(QuotedString)}},
        {"star skips", "%*s%s", {conv(String, -1, -1, true), conv(String)}},
        {"width of characters", "%5c", {conv(Characters, 5)}},
        {"width and precision", "%10.3f", {conv(FloatingPoint, 10, 3)}},
        {"dot without digits", "%.f", {conv(FloatingPoint, -1, 0)}},
        {"minus has no effect", "%-8d", {conv(Integer, 8)}},
        {"modifiers in any order", "%5.2*3d", {conv(Integer, 3, 2, true)}},
        {"later precision replaces", "%3.5.7f", {conv(FloatingPoint, 3, 7)}},
        {"zero width", "%0c", {conv(Characters, 0)}},
        {"set with bracket first", "%[]abc]", {set(CharSet, "]abc")}},
        {"excluded set", "%[^,]", {set(ExcludedCharSet, ",")}},
        {"excluded set with bracket first",
         "%[^]x]%d",
         {set(ExcludedCharSet, "]x"), conv(Integer)}},
        {"set keeps spaces and percent", "%[a %]", {set(CharSet, "a %")}},
        {"percent literal after conversion", "%d%%", {conv(Integer), lit("%")}},
        {"percent pair reduced inside a run", "a%%b", {lit("a%b")}},
        {"two percent pairs", "%%%%x", {lit("%%x")}},
        {"percent pair then conversion", "%%%d", {lit("%"), conv(Integer)}},
        {"runs split at whitespace", "ab cd", {lit("ab"), lit("cd")}},
        {"line feed is literal", "\n%d", {lit("\n"), conv(Integer)}},
        {"high bytes are literal", "\xff\x80%d", {lit("\xff\x80"), conv(Integer)}},
        {"width saturates", "%99999999999d", {conv(Integer, INT_MAX)}},
        {"largest width", "%2147483647d", {conv(Integer, INT_MAX)}},
        {"width one past the largest", "%2147483648c", {conv(Characters, INT_MAX)}},
        {"precision saturates", "%.99999999999999999999f", {conv(FloatingPoint, -1, INT_MAX)}},
    };
    for (const FormatCase& row : cases) {
        SCOPED_TRACE(row.name);
        veskar::CallResult result = veskar::runAsCall([&] {
            // The count is taken within the call because the end of a call releases what is left;
            // a count taken afterwards would not show a leak.
            const std::size_t before = veskar::liveAllocations();
            FieldSpec* list = parseFormat(row.format.c_str());
            EXPECT_EQ(elementsOf(list), row.expected);
            // Element leaves the count field out, so its starting value is checked on the list
            // itself.
            for (const FieldSpec* e = list; e != nullptr; e = e->next) {
                EXPECT_EQ(e->count, 0);
            }
            freeFormat(list);
            EXPECT_EQ(veskar::liveAllocations(), before) << "elements left behind";
        });
        EXPECT_FALSE(result.error.has_value());
    }
}

TEST(ParseFormat, RejectsBadlyFormedFormatsWithoutLeaks) {
    struct BadCase {
        const char* name;
        const char* format;
    };
    // A failure can come after elements were built: "%d,%s %y" has two conversions and a literal
    // before the unknown letter, and none of them may stay behind. In "%[]" the ']' counts as a
    // member, which leaves the set unclosed. Formats without any field, empty or all whitespace,
    // give null as well.
    const std::vector<BadCase> cases = {
        {"unknown letter", "%x"},
        {"upper case letter", "%D"},
        {"length modifier", "%ld"},
        {"percent alone", "%"},
        {"percent at the end", "abc%"},
        {"space inside conversion", "% d"},
        {"modifiers without letter", "%5.2"},
        {"empty set", "%[]"},
        {"unclosed set", "%[abc"},
        {"set opener at the end", "%["},
        {"excluded set opener at the end", "%[^"},
        {"bad conversion after good ones", "%d,%s %y"},
        {"only whitespace", "  \t\b"},
        {"empty", ""},
    };
    for (const BadCase& row : cases) {
        SCOPED_TRACE(row.name);
        veskar::CallResult result = veskar::runAsCall([&] {
            const std::size_t before = veskar::liveAllocations();
            EXPECT_EQ(pelmora::parseFormat(row.format), nullptr);
            EXPECT_EQ(veskar::liveAllocations(), before);
        });
        EXPECT_FALSE(result.error.has_value());
    }
}

TEST(ParseConversion, SpansTheWholeConversion) {
    struct SpanCase {
        const char* name;
        const char* format;
        int span;
    };
    // The span runs from the '%' through the letter or the closing bracket. "%5.2*3dx" counts %,
    // 5, ., 2, *, 3 and d, which makes 7; "%[]abc]x" also makes 7, since the first ']' is a member
    // and the second closes the set.
    const std::vector<SpanCase> cases = {
        {"letter only", "%d%d", 2},
        {"all modifiers", "%5.2*3dx", 7},
        {"minus star width precision", "%-*12.4f", 8},
        {"set with bracket first", "%[]abc]x", 7},
        {"excluded set", "%[^,]%d", 5},
    };
    for (const SpanCase& row : cases) {
        SCOPED_TRACE(row.name);
        veskar::CallResult result = veskar::runAsCall([&] {
            FieldSpec element;
            EXPECT_EQ(pelmora::parseConversion(row.format, &element), row.span);
            EXPECT_NE(element.type, pelmora::BadField);
        });
        EXPECT_FALSE(result.error.has_value());
    }
}

TEST(FieldTypeName, GivesTheReportWord) {
    // The function takes an int, so numbers outside the enumeration need an answer too. The
    // negative rows matter because a check of the upper bound alone would let them through.
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "literal string"},   {1, "integer"},
        {2, "unsigned integer"}, {3, "floating point number"},
        {4, "number"},           {5, "characters"},
        {6, "string"},           {7, "string"},
        {8, "string"},           {9, "string"},
        {10, "unknown"},         {11, "unknown"},
        {-1, "unknown"},         {INT_MAX, "unknown"},
        {INT_MIN, "unknown"},
    };
    for (const auto& [type, word] : cases) {
        EXPECT_EQ(std::string(pelmora::fieldTypeName(type)), word) << "type " << type;
    }
}

}  // namespace

namespace {

// The command counts the fields of a format by the same letters (isConversionLetter); every
// byte after a '%' that the parser takes for a conversion must be one of them, and the other
// way round, with the kind the letter names.
TEST(ParseFormat, ConversionLettersAreThoseOfTheKindsTable) {
    // A hand-written list, independent of the parser and of isConversionLetter. The loop compares
    // the parser with both, so a letter added in one place alone fails. The excluded set needs a
    // '^' and is checked after the loop.
    const std::vector<std::pair<char, FieldType>> named = {
        {'d', pelmora::Integer},       {'u', pelmora::UnsignedInteger},
        {'f', pelmora::FloatingPoint}, {'n', pelmora::Number},
        {'c', pelmora::Characters},    {'s', pelmora::String},
        {'q', pelmora::QuotedString},  {'[', pelmora::CharSet},
    };
    // Zero is left out because it would end the format string right after the '%'.
    for (int byte = 1; byte < 256; ++byte) {
        const char letter = static_cast<char>(byte);
        if (letter == '%') {
            continue;  // '%%' is literal text
        }
        // A set needs members and its closer after the letter.
        const std::string format = std::string("%") + letter + (letter == '[' ? "a]" : "");
        FieldSpec* list = pelmora::parseFormat(format.c_str());
        // Exactly one element counts as a conversion. Modifier characters such as '5' or '-' leave
        // the format without a letter, so they come back as null.
        const bool parsed = list != nullptr && list->next == nullptr;
        EXPECT_EQ(parsed, pelmora::isConversionLetter(letter)) << "letter " << byte;
        std::optional<FieldType> expected;
        for (const auto& [namedLetter, type] : named) {
            if (namedLetter == letter) {
                expected = type;
            }
        }
        EXPECT_EQ(parsed, expected.has_value()) << "letter " << byte;
        if (parsed && expected) {
            EXPECT_EQ(list->type, *expected) << "letter " << byte;
        }
        // This loop runs outside a call, where nothing releases the list on its behalf. Rejected
        // bytes pass null here, so freeFormat has to accept it.
        pelmora::freeFormat(list);
    }
    FieldSpec* excluded = pelmora::parseFormat("%[^a]");
    ASSERT_NE(excluded, nullptr);
    EXPECT_EQ(excluded->type, pelmora::ExcludedCharSet);
    pelmora::freeFormat(excluded);
}

}  // namespace
