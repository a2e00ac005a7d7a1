// The field readers and the field dispatch: the value or text each reader gives, its status, and
// exactly what it leaves in the input, on both sources.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "pelmora/pelmora.h"
#include "tests/support/call_support.h"
#include "tests/support/source.h"

using namespace pelmora;

namespace {

// Runs tables of short inputs through the number readers, the text readers and readField, and
// compares what comes back with the row. A row opens its input with its own settings inside a
// call, makes one read, then checks the status, the value or text, the count of characters taken
// and the input left over. Opening has to come first, because the text readers work on the shared
// field buffer and its size in state. The reader tests call one reader directly; most ReadField
// tests go through the dispatch and also check which column slot is written and how the column
// position moves.
constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// The largest int, used as a field width. It has to behave like no width at all, so "-12 " still
// reads as -12, and nothing can be added to it without overflowing int. With a small buffer it
// ends in BufferFull, as a missing width does.
constexpr int Unlimited = std::numeric_limits<int>::max();

using Setting = support::SourceSettings;
using support::onBothSources;
using support::restOfInput;
using support::Source;

// Inside a call: the bytes become the source with the settings, as the entry leaves it before
// reading; the empty value is distinct from any value a row reads unless a row sets it.
void openReaderSource(Source source, const std::string& bytes, Setting setting) {
    // A row that sets no empty value gets -99, which is what the empty-field rows expect back:
    // "\n1" reads as -99 with ValueRead and keeps its line end in the input.
    if (!setting.emptyValue) {
        setting.emptyValue = -99.0;
    }
    support::openSource(source, bytes, setting);
}

// Width and precision of -1 mean that none was given; 0 is a real limit and behaves differently.
// The text length comes from strlen, so set members and literals built here end at their first NUL
// byte, while bytes above 127 count like any other.
FieldSpec element(FieldType type, int width = -1, int precision = -1, const char* text = nullptr) {
    FieldSpec field;
    field.type = type;
    field.width = width;
    field.precision = precision;
    field.text = text;
    field.textLength = text == nullptr ? 0 : static_cast<int>(std::strlen(text));
    return field;
}

// The characters a reader took: those missing from the rest of the input, plus the end of input
// when the reader read it and did not push it back.
std::int64_t expectedConsumed(const std::string& input, const std::string& rest, bool keepsEnd) {
    // For "123," with "," left over this gives 4 - 1 = 3. Where the reader also keeps the end of
    // input, one more is added, so two characters read up to a kept end count as 3. The sum only
    // makes sense when the rest is a tail of the input, which the callers check separately.
    return static_cast<std::int64_t>(input.size() - rest.size()) + (keepsEnd ? 1 : 0);
}

// Takes the character first and the count second, the reverse of the std::string constructor it
// calls.
std::string repeated(char c, std::size_t n) {
    return std::string(n, c);
}

// ---------------------------------------------------------------- numbers

struct NumberCase {
    const char* name;
    FieldType type;
    // -1 for no width. A width of 0 is passed on as a real one.
    int width;
    int precision;
    std::string input;
    ReadStatus status;
    double value;  // compared when the status is ValueRead
    std::string rest;
    // True where the reader took the end of input without pushing it back, which adds one to the
    // expected count. It stands with the settings at the end of the row, so that rows which need
    // neither can leave both out.
    bool keepsEnd = false;
    // Since it comes last, a row with its own settings has to spell out keepsEnd before it.
    Setting setting = {};
};

// Picks the reader by type without going through readField. FloatingPoint and Number both land in
// the default branch, so the Number row of the buffer test exercises readFloat, not the dispatch.
ReadStatus readNumber(const FieldSpec& field, double& value) {
    switch (field.type) {
        case Integer:
            return readInteger(&field, value);
        case UnsignedInteger:
            return readUnsigned(&field, value);
        default:
            return readFloat(&field, value);
    }
}

// Runs each row once per source. The row name goes into the trace, since a failure reported from
// the shared lambda would not otherwise tell which row it belongs to.
void runNumberCases(const std::vector<NumberCase>& cases) {
    for (const NumberCase& row : cases) {
        SCOPED_TRACE(row.name);
        onBothSources([&](Source source) {
            openReaderSource(source, row.input, row.setting);
            const FieldSpec field = element(row.type, row.width, row.precision);
            // No row expects 12345, so a reader that reports ValueRead without storing a number
            // fails the comparison below. For other statuses the value is not looked at, and the 0
            // in those rows carries no meaning.
            double value = 12345.0;
            const ReadStatus status = readNumber(field, value);
            EXPECT_EQ(status, row.status);
            if (row.status == ValueRead) {
                // Some rows expect NaN, which is unequal to itself, so a plain EXPECT_EQ on the
                // doubles could not pass for them.
                support::expectDoubles({value}, {row.value});
            }
            // The count is taken before restOfInput is called, so it covers only what the reader
            // itself took.
            EXPECT_EQ(charactersTaken(), expectedConsumed(row.input, row.rest, row.keepsEnd));
            EXPECT_EQ(restOfInput(), row.rest);
        });
    }
}

// With a delimiter set, spaces no longer end a string: "a b,c" gives "a b" and leaves ",c". A line
// end still ends the field, so "a b\nc" also gives "a b".
const Setting comma{.delimiters = ","};

// An empty field and the end of input are different results. A delimiter or line end in first
// place yields the empty value with ValueRead and stays in the input; the end of input yields
// NothingRead and is itself taken.
TEST(NumberReaders, EmptyFieldsAndEndOfInput) {
    runNumberCases({
        {"integer before delimiter", Integer, -1, -1, "123,", ValueRead, 123, ",", false, comma},
        {"integer empty at delimiter", Integer, -1, -1, ",5", ValueRead, -99, ",5", false, comma},
        {"integer empty at line end", Integer, -1, -1, "\n1", ValueRead, -99, "\n1"},
        {"unsigned empty at line end", UnsignedInteger, -1, -1, "\n1", ValueRead, -99, "\n1"},
        {"float empty at line end", FloatingPoint, -1, -1, "\n1", ValueRead, -99, "\n1"},
        {"unsigned empty at delimiter", UnsignedInteger, -1, -1, ",", ValueRead, -99, ",", false,
         comma},
        {"integer at end of input", Integer, -1, -1, "", NothingRead, 0, "", true},
        {"unsigned at end of input", UnsignedInteger, -1, -1, "", NothingRead, 0, "", true},
        {"float at end of input", FloatingPoint, -1, -1, "", NothingRead, 0, "", true},
    });
}

// The sign counts towards the width: with width 3, "-1234" gives -12 and leaves "34", and with
// width 1 only the sign is taken and nothing is read. A sign taken by the signed reader is not
// given back when no digit follows, so "-x" leaves "x". The unsigned reader leaves a sign alone.
// With width 0 it reports the value 0 and takes nothing, where the signed reader reports
// NothingRead.
TEST(NumberReaders, IntegerSignsAndWidths) {
    runNumberCases({
        {"width cuts signed digits", Integer, 3, -1, "-1234", ValueRead, -12, "34"},
        {"width one takes only the sign", Integer, 1, -1, "-5", NothingRead, 0, "5"},
        {"width zero unsigned text", Integer, 0, -1, "5", NothingRead, 0, "5"},
        {"width zero takes the sign", Integer, 0, -1, "-5", NothingRead, 0, "5"},
        {"plus sign", Integer, -1, -1, "+7x", ValueRead, 7, "x"},
        {"sign without digit stays consumed", Integer, -1, -1, "-x", NothingRead, 0, "x"},
        {"no number", Integer, -1, -1, "x", NothingRead, 0, "x"},
        {"digits up to end of input", Integer, -1, -1, "42", ValueRead, 42, ""},
        {"leading zeros", Integer, -1, -1, "007 ", ValueRead, 7, " "},
        {"unsigned value", UnsignedInteger, -1, -1, "4294967295 ", ValueRead, 4294967295.0, " "},
        {"unsigned width", UnsignedInteger, 2, -1, "123", ValueRead, 12, "3"},
        {"unsigned width zero reads zero", UnsignedInteger, 0, -1, "5", ValueRead, 0, "5"},
        {"unsigned takes no minus", UnsignedInteger, -1, -1, "-5", NothingRead, 0, "-5"},
        {"unsigned takes no plus", UnsignedInteger, -1, -1, "+5", NothingRead, 0, "+5"},
    });
}

// The integer readers give the number the digits denote, never a 32-bit wrap of it.
TEST(NumberReaders, IntegersAreExact) {
    // A one and 99 zeros, a hundred digits in all, so the expected value is 1e99.
    const std::string hundredDigits = "1" + repeated('0', 99);
    // 2^53+1 lies halfway between two doubles and goes to the even one, 9007199254740992; 2^53+3
    // likewise goes up to 9007199254740996. 18446744073709551617 is 2^64+1, which a 64-bit sum
    // would wrap to 1. Overflow must depend on the value, not on the number of digits: 400 leading
    // zeros before a 5 still give 5, while 309 nines exceed the largest double and give Inf.
    runNumberCases({
        {"above int32", Integer, -1, -1, "2147483648", ValueRead, 2147483648.0, ""},
        {"below int32", Integer, -1, -1, "-2147483649 ", ValueRead, -2147483649.0, " "},
        {"above uint32", UnsignedInteger, -1, -1, "4294967296", ValueRead, 4294967296.0, ""},
        {"2^53+1 rounds to even", Integer, -1, -1, "9007199254740993", ValueRead,
         9007199254740992.0, ""},
        {"2^53+3 rounds to even", Integer, -1, -1, "9007199254740995", ValueRead,
         9007199254740996.0, ""},
        {"19 digits", UnsignedInteger, -1, -1, "9999999999999999999", ValueRead,
         9999999999999999999.0, ""},
        {"beyond 64 bits", Integer, -1, -1, "18446744073709551617", ValueRead,
         18446744073709551616.0, ""},
        {"25 digits", Integer, -1, -1, "-1234567890123456789012345", ValueRead,
         -1234567890123456789012345.0, ""},
        {"leading zeros are not significant", Integer, -1, -1, repeated('0', 400) + "5x", ValueRead,
         5, "x"},
        {"hundred digits", Integer, -1, -1, hundredDigits, ValueRead, 1e99, ""},
        {"400 digits overflow", Integer, -1, -1, "1" + repeated('0', 399), ValueRead, Inf, ""},
        {"400 negative digits", Integer, -1, -1, "-" + repeated('9', 400), ValueRead, -Inf, ""},
        {"309 nines overflow", UnsignedInteger, -1, -1, repeated('9', 309), ValueRead, Inf, ""},
        {"width on long digits", Integer, 20, -1, repeated('9', 25), ValueRead,
         99999999999999999999.0, "99999"},
        {"saturated width", Integer, Unlimited, -1, "-12 ", ValueRead, -12, " "},
        {"saturated unsigned width", UnsignedInteger, Unlimited, -1, "12 ", ValueRead, 12, " "},
    });
}

// The rows accept inf with either case of its first letter and nan with either case of its outer
// letters, but not INF, iNF or NAN. Exactly three letters are taken, so "Infinity" leaves "inity".
// A failed probe puts its letters back, but a sign already taken stays taken: "-Inx" leaves "Inx".
TEST(NumberReaders, SpecialWords) {
    // A word needs three characters of width after the sign, so "-Inf" with width 3 loses its sign
    // and leaves "Inf", while width 0 does not stop Integer from reading a word. Byte 255 becomes
    // -1 in a signed char, the usual value of EOF, so these rows check that it is pushed back as a
    // byte and not taken for the end.
    runNumberCases({
        {"inf", Integer, -1, -1, "inf", ValueRead, Inf, ""},
        {"Inf", FloatingPoint, -1, -1, "Inf", ValueRead, Inf, ""},
        {"-inf", Integer, -1, -1, "-inf", ValueRead, -Inf, ""},
        {"-Inf", FloatingPoint, -1, -1, "-Inf", ValueRead, -Inf, ""},
        {"unsigned Inf", UnsignedInteger, -1, -1, "Inf", ValueRead, Inf, ""},
        {"unsigned -Inf", UnsignedInteger, -1, -1, "-Inf", NothingRead, 0, "-Inf"},
        {"INF", Integer, -1, -1, "INF", NothingRead, 0, "INF"},
        {"iNF", FloatingPoint, -1, -1, "iNF", NothingRead, 0, "iNF"},
        {"nan", FloatingPoint, -1, -1, "nan", ValueRead, NaN, ""},
        {"NaN", Integer, -1, -1, "NaN", ValueRead, NaN, ""},
        {"Nan", UnsignedInteger, -1, -1, "Nan", ValueRead, NaN, ""},
        {"naN", FloatingPoint, -1, -1, "naN", ValueRead, NaN, ""},
        {"NAN", FloatingPoint, -1, -1, "NAN", NothingRead, 0, "NAN"},
        {"nothing after the word is read", Integer, -1, -1, "Inf5", ValueRead, Inf, "5"},
        {"Infinity", FloatingPoint, -1, -1, "Infinity", ValueRead, Inf, "inity"},
        {"width two tries no word", FloatingPoint, 2, -1, "Inf", NothingRead, 0, "Inf"},
        {"width three NaN", FloatingPoint, 3, -1, "NaN", ValueRead, NaN, ""},
        {"width three -Inf keeps the sign", FloatingPoint, 3, -1, "-Inf", NothingRead, 0, "Inf"},
        {"width zero allows words", Integer, 0, -1, "Inf", ValueRead, Inf, ""},
        {"probe pushes back four", Integer, -1, -1, "-Inx", NothingRead, 0, "Inx"},
        {"probe meets end of input", FloatingPoint, -1, -1, "-In", NothingRead, 0, "In"},
        {"probe pushes back byte 255", Integer, -1, -1, "In\xff", NothingRead, 0, "In\xff"},
        {"byte 255 is no number", FloatingPoint, -1, -1, "\xff", NothingRead, 0, "\xff"},
    });
}

// What a failed part leaves behind differs by part. A lone point goes back, so ". x" is left
// whole, but the sign in "-. x" is gone. An exponent letter without digits is consumed along with
// its sign: "12e-x" gives 12 and leaves only "x".
TEST(NumberReaders, FloatForms) {
    // The setting replaces the default exponent letters and does not add to them: "2x3" becomes
    // 2000, while "2e3" stops at 2 and leaves "e3".
    const Setting expX{.expChars = "x"};
    // After a point, an exponent is read only if the fraction has not used up the precision.
    // "1.25e3" with precision 2 stops at 1.25 and leaves "e3"; with precision 3 it reads on to
    // 1250. With precision 0, "12.5" gives 12 but still takes the point, leaving "5", and "12e5",
    // having no point, keeps its exponent. Width works alike: "1.5e10" at width 5 leaves "e10"
    // untouched, and at width 6 it is read whole.
    runNumberCases({
        {"exponent", FloatingPoint, -1, -1, "1.5e3 ", ValueRead, 1500, " "},
        {"signed exponent", FloatingPoint, -1, -1, "1.5E+03", ValueRead, 1500, ""},
        {"exponent letter D", FloatingPoint, -1, -1, "1.5D3", ValueRead, 1500, ""},
        {"negative exponent", FloatingPoint, -1, -1, "-25e-1", ValueRead, -2.5, ""},
        {"leading point", FloatingPoint, -1, -1, ".5", ValueRead, 0.5, ""},
        {"trailing point", FloatingPoint, -1, -1, "5. ", ValueRead, 5, " "},
        {"plus sign", FloatingPoint, -1, -1, "+2.25,", ValueRead, 2.25, ","},
        {"point alone", FloatingPoint, -1, -1, ". x", NothingRead, 0, ". x"},
        {"signed point alone", FloatingPoint, -1, -1, "-. x", NothingRead, 0, ". x"},
        {"sign alone", FloatingPoint, -1, -1, "+x", NothingRead, 0, "x"},
        {"exponent without digits", FloatingPoint, -1, -1, "12ex", ValueRead, 12, "x"},
        {"exponent sign without digits", FloatingPoint, -1, -1, "12e-x", ValueRead, 12, "x"},
        {"point then exponent", FloatingPoint, -1, -1, "3.e2", ValueRead, 300, ""},
        {"precision cuts fraction", FloatingPoint, -1, 2, "1.2345", ValueRead, 1.23, "45"},
        {"used precision ends the number", FloatingPoint, -1, 2, "1.25e3", ValueRead, 1.25, "e3"},
        {"precision left for exponent", FloatingPoint, -1, 3, "1.25e3", ValueRead, 1250, ""},
        {"precision without point", FloatingPoint, -1, 0, "12e5", ValueRead, 1200000, ""},
        {"precision zero at point", FloatingPoint, -1, 0, "12.5", ValueRead, 12, "5"},
        {"width cuts digits", FloatingPoint, 4, -1, "12345", ValueRead, 1234, "5"},
        {"width too short for exponent", FloatingPoint, 5, -1, "1.5e10", ValueRead, 1.5, "e10"},
        {"width holds exponent", FloatingPoint, 6, -1, "1.5e10", ValueRead, 15000000000.0, ""},
        {"width one takes the sign", FloatingPoint, 1, -1, "-5", NothingRead, 0, "5"},
        {"own exponent letter", FloatingPoint, -1, -1, "2x3", ValueRead, 2000, "", false, expX},
        {"default letter no longer one", FloatingPoint, -1, -1, "2e3", ValueRead, 2, "e3", false,
         expX},
        {"overflow", FloatingPoint, -1, -1, "1e400", ValueRead, Inf, ""},
        {"negative overflow", FloatingPoint, -1, -1, "-1e400", ValueRead, -Inf, ""},
        {"underflow", FloatingPoint, -1, -1, "1e-400", ValueRead, 0, ""},
        {"huge exponent digits", FloatingPoint, -1, -1, "1e99999999999999999999", ValueRead, Inf,
         ""},
        {"smallest subnormal", FloatingPoint, -1, -1, "4.9e-324", ValueRead,
         std::numeric_limits<double>::denorm_min(), ""},
        {"largest finite", FloatingPoint, -1, -1, "1.7976931348623157e308", ValueRead,
         std::numeric_limits<double>::max(), ""},
    });
}

// A number that goes on past the field buffer is not cut into two values: it fills the buffer as
// a text does. A width of the field's own still cuts it.
TEST(NumberReaders, FloatTextIsBoundByTheBuffer) {
    // A size of 100 gives room for 99 characters and the terminating NUL.
    const Setting small{.bufsize = 100};
    const std::string fraction = "0." + repeated('0', 97);  // 99 characters: the whole buffer
    // Once 99 characters are stored, the next one decides. A digit, point or exponent that would
    // continue the number gives BufferFull; a space, or a second point after "1." and 97 zeros,
    // ends it as a normal value. A one and 149 zeros therefore leave 150 - 99 = 51 zeros. A number
    // can also be stopped early: after 98 ones the exponent no longer fits, and "e5" is left
    // whole.
    runNumberCases({
        {"no width", FloatingPoint, -1, -1, "1" + repeated('0', 149), BufferFull, 0,
         repeated('0', 51), false, small},
        {"width above the buffer", FloatingPoint, Unlimited, -1, "1" + repeated('0', 149),
         BufferFull, 0, repeated('0', 51), false, small},
        {"number field", Number, -1, -1, "1" + repeated('0', 149), BufferFull, 0, repeated('0', 51),
         false, small},
        {"fraction digits follow", FloatingPoint, -1, -1, fraction + "75 1", BufferFull, 0, "75 1",
         false, small},
        {"point follows", FloatingPoint, -1, -1, repeated('1', 99) + ".5", BufferFull, 0, ".5",
         false, small},
        {"exponent follows", FloatingPoint, -1, -1, repeated('1', 98) + "e5", BufferFull, 0, "e5",
         false, small},
        {"exponent digits follow", FloatingPoint, -1, -1, "1" + repeated('0', 95) + "e-345",
         BufferFull, 0, "45", false, small},
        {"own width leaves no room for the exponent", FloatingPoint, 4, -1, "123e5", ValueRead, 123,
         "e5", false, small},
        {"exactly fills the buffer", FloatingPoint, -1, -1, fraction + " 1", ValueRead, 0, " 1",
         false, small},
        {"a second point is no part", FloatingPoint, -1, -1, "1." + repeated('0', 97) + ".5",
         ValueRead, 1, ".5", false, small},
        {"own width cuts", FloatingPoint, 3, -1, "12345", ValueRead, 123, "45", false, small},
    });
}

// ---------------------------------------------------------------- texts

struct TextCase {
    const char* name;
    FieldType type;
    int width;
    const char* members;  // set members or literal characters
    std::string input;
    ReadStatus status;
    // Compared whatever the status, so failed and full reads also fix what stays in the buffer:
    // the literal "abc" against "abxd" leaves "ab" there.
    std::string text;
    std::string rest;
    // The readers differ here. A String that runs to the end of input does not keep the end, while
    // a CharSet that does so keeps it and counts one more.
    bool keepsEnd = false;
    Setting setting = {};
};

// Calls the reader for the type directly, with LiteralText falling to the default branch. The
// source must already be open, because the buffer size read here follows the row's bufsize
// setting.
ReadStatus readText(const FieldSpec& field) {
    char* const buffer = state.fieldBuffer;
    const int bufsize = state.bufsize;
    switch (field.type) {
        case String:
            return readString(&field, buffer, bufsize);
        case QuotedString:
            return readQuotedString(&field, buffer, bufsize);
        case Characters:
            return readCharacters(&field, buffer, bufsize);
        case CharSet:
            return readCharSet(&field, buffer, bufsize);
        case ExcludedCharSet:
            return readExcludedSet(&field, buffer, bufsize);
        default:
            return readLiteral(&field, buffer, bufsize);
    }
}

// The text counterpart of runNumberCases. Precision is passed as -1 throughout, since the text
// rows have no column for it.
void runTextCases(const std::vector<TextCase>& cases) {
    for (const TextCase& row : cases) {
        SCOPED_TRACE(row.name);
        onBothSources([&](Source source) {
            openReaderSource(source, row.input, row.setting);
            const FieldSpec field = element(row.type, row.width, -1, row.members);
            const ReadStatus status = readText(field);
            EXPECT_EQ(status, row.status);
            // Building the string from a plain pointer relies on a terminating NUL after failed
            // and full reads too. It also stops at the first NUL, so texts that contain one are
            // checked in the ReadField tests instead.
            EXPECT_EQ(std::string(state.fieldBuffer), row.text);
            EXPECT_EQ(charactersTaken(), expectedConsumed(row.input, row.rest, row.keepsEnd));
            EXPECT_EQ(restOfInput(), row.rest);
        });
    }
}

// Longer than the 99 characters a buffer of 100 can hold, so rows that fill it leave 150 - 99 = 51
// characters behind.
const std::string word150 = repeated('w', 150);

TEST(TextReaders, Strings) {
    const Setting noWhitespace{.whitespace = ""};
    const Setting emptyDelimiter{.delimiters = ""};
    const Setting small{.bufsize = 100};
    runTextCases({
        {"ends at whitespace", String, -1, nullptr, "abc def", ValueRead, "abc", " def"},
        {"ends at line end", String, -1, nullptr, "abc\ndef", ValueRead, "abc", "\ndef"},
        {"runs to end of input", String, -1, nullptr, "abc", ValueRead, "abc", ""},
        {"delimiter keeps spaces", String, -1, nullptr, "a b,c", ValueRead, "a b", ",c", false,
         comma},
        {"empty at delimiter", String, -1, nullptr, ",c", ValueRead, "", ",c", false, comma},
        {"line end still ends with delimiter", String, -1, nullptr, "a b\nc", ValueRead, "a b",
         "\nc", false, comma},
        {"nothing ends it but the end", String, -1, nullptr, "a b\ncd", ValueRead, "a b\ncd", "",
         false, noWhitespace},
        {"empty delimiter option", String, -1, nullptr, "a b\nc", ValueRead, "a b", "\nc", false,
         emptyDelimiter},
        {"width", String, 3, nullptr, "abcdef", ValueRead, "abc", "def"},
        {"fills the buffer", String, -1, nullptr, word150, BufferFull, repeated('w', 99),
         repeated('w', 51), false, small},
        {"saturated width fills the buffer", String, Unlimited, nullptr, word150, BufferFull,
         repeated('w', 99), repeated('w', 51), false, small},
    });
}

// Quotes that open the field are dropped, and a doubled quote inside stands for one, so "a""b"
// gives a"b. To tell a closing quote from a doubled one the reader must look one character
// further: a space found there is pushed back, the end of input is kept. If the field does not
// start with a quote, an inner quote is kept as text but still shields the spaces after it. A line
// end stops the field even within quotes.
TEST(TextReaders, QuotedStrings) {
    const Setting small{.bufsize = 100};
    // The quotes count against the buffer but the opening one does not count against the field's
    // own width. Width 5 on a quoted "abcdefgh" still gives all of "abcde". In a buffer of 100, 97
    // characters and two quotes use the 99 places exactly, while 150 characters after an opening
    // quote are cut at 98 and leave 52 and the closing quote.
    runTextCases({
        {"quoted", QuotedString, -1, nullptr, "\"hello world\" x", ValueRead, "hello world", " x"},
        {"quote inside keeps it", QuotedString, -1, nullptr, "a\"b c\" d", ValueRead, "a\"b c",
         " d"},
        {"empty quotes", QuotedString, -1, nullptr, "\"\" x", ValueRead, "", " x"},
        {"unclosed at end of input", QuotedString, -1, nullptr, "\"abc", ValueRead, "abc", "",
         true},
        {"doubled quote", QuotedString, -1, nullptr, "\"a\"\"b\"", ValueRead, "a\"b", "", true},
        {"delimiter inside quotes", QuotedString, -1, nullptr, "\"a,b\",c", ValueRead, "a,b", ",c",
         false, comma},
        {"line end inside quotes", QuotedString, -1, nullptr, "\"a b\nc\"", ValueRead, "a b",
         "\nc\""},
        {"width cut stays a value", QuotedString, 5, nullptr, "\"abcdefgh\"", ValueRead, "abcde",
         "fgh\""},
        {"quotes fit the budget exactly", QuotedString, -1, nullptr,
         "\"" + repeated('w', 97) + "\" x", ValueRead, repeated('w', 97), " x", false, small},
        {"quotes exhaust the budget", QuotedString, -1, nullptr, "\"" + word150 + "\"", BufferFull,
         repeated('w', 98), repeated('w', 52) + "\"", false, small},
        {"unquoted fills the buffer", QuotedString, -1, nullptr, word150, BufferFull,
         repeated('w', 99), repeated('w', 51), false, small},
    });
}

// Characters wants its exact count and takes spaces and line ends like any other byte; if the
// input ends first it reports NothingRead, though the buffer keeps what came. A set that matches
// nothing also reports NothingRead, with one exception: for the excluded set of a line end alone,
// an empty line is a value.
TEST(TextReaders, CharactersAndSets) {
    const Setting small{.bufsize = 100};
    // The members 63, 64, 127, 128, 191, 192 and 255 sit at the edges of blocks of 64 byte values,
    // where a membership table kept in 64-bit words changes from one word to the next. Byte 254 is
    // not a member and has to end the run beside 255.
    runTextCases({
        {"one character", Characters, 1, nullptr, " x", ValueRead, " ", "x"},
        {"line end is a character", Characters, 3, nullptr, "a\nbcd", ValueRead, "a\nb", "cd"},
        {"input ends first", Characters, 3, nullptr, "ab", NothingRead, "ab", "", true},
        {"width zero", Characters, 0, nullptr, "x", ValueRead, "", "x"},
        {"width above the buffer", Characters, 120, nullptr, word150, BufferFull, repeated('w', 99),
         repeated('w', 51), false, small},
        {"set", CharSet, -1, "abc", "abcxd", ValueRead, "abc", "xd"},
        {"set takes nothing", CharSet, -1, "abc", "xabc", NothingRead, "", "xabc"},
        {"set width", CharSet, 2, "abc", "abcx", ValueRead, "ab", "cx"},
        {"set up to end of input", CharSet, -1, "abc", "ab", ValueRead, "ab", "", true},
        {"set with bracket and high byte", CharSet, -1, "]\xe9", "]\xe9]x", ValueRead, "]\xe9]",
         "x"},
        {"set members on both sides of each 64", CharSet, -1, "?@\x7f\x80\xbf\xc0\xff",
         "\xff\xc0?\x80@\xbf\x7f\xfe", ValueRead, "\xff\xc0?\x80@\xbf\x7f", "\xfe"},
        {"excluded members on both sides of each 64", ExcludedCharSet, -1, "\x3f\x80\xff",
         "@\x7f\xfe\x81\x80", ValueRead, "@\x7f\xfe\x81", "\x80"},
        {"excluded runs across lines", ExcludedCharSet, -1, ",", "ab\ncd,e", ValueRead, "ab\ncd",
         ",e"},
        {"excluded empty", ExcludedCharSet, -1, ",", ",d", NothingRead, "", ",d"},
        {"excluded empty line", ExcludedCharSet, -1, "\n", "\nx", ValueRead, "", "\nx"},
        {"excluded at end of input", ExcludedCharSet, -1, "\n", "", NothingRead, "", "", true},
    });
}

// With "\r\n" as the line end, a read up to "\n" drops the CR before it from the text although it
// was taken from the input.
TEST(TextReaders, LineWithCarriageReturns) {
    const Setting crlf{.lineEnd = "\r\n"};
    const Setting crlfSmall{.lineEnd = "\r\n", .bufsize = 100};
    // "abc\r\ndef" gives "abc" with four characters taken, leaving "\ndef". The CR is dropped only
    // for the set that holds just "\n"; with ",\n" it stays in the text. It is dropped from a full
    // buffer too: 98 letters and a CR fill the 99 places, so the status is BufferFull but the text
    // has 98.
    runTextCases({
        {"line without its CR", ExcludedCharSet, -1, "\n", "abc\r\ndef", ValueRead, "abc", "\ndef",
         false, crlf},
        {"empty line", ExcludedCharSet, -1, "\n", "\r\n", ValueRead, "", "\n", false, crlf},
        {"empty at CR", ExcludedCharSet, -1, "\r", "\rx", ValueRead, "", "\rx", false, crlf},
        {"at end of input", ExcludedCharSet, -1, "\n", "", NothingRead, "", "", true, crlf},
        {"CR kept by another set", ExcludedCharSet, -1, ",\n", "ab\r\n", ValueRead, "ab\r", "\n",
         false, crlf},
        {"full buffer ending in CR", ExcludedCharSet, -1, "\n", repeated('w', 98) + "\rz",
         BufferFull, repeated('w', 98), "z", false, crlfSmall},
    });
}

// A mismatch does not rewind the input: "abc" against "abxd" reports NothingRead and leaves "xd".
// A literal that matches right up to the end of input still takes that end, so its row counts one
// more.
TEST(TextReaders, Literals) {
    const Setting small{.bufsize = 100};
    // The row stores only the pointer from c_str(), so this string has to live until runTextCases
    // returns.
    const std::string longLiteral = repeated('a', 120);
    runTextCases({
        {"matches", LiteralText, -1, "abc", "abcd", ValueRead, "abc", "d"},
        {"mismatch keeps the matched part", LiteralText, -1, "abc", "abxd", NothingRead, "ab",
         "xd"},
        {"input ends first", LiteralText, -1, "abc", "ab", NothingRead, "ab", "", true},
        {"matches at end of input", LiteralText, -1, "ab", "ab", ValueRead, "ab", "", true},
        {"high byte", LiteralText, -1, "\xb0", "\xb0x", ValueRead, "\xb0", "x"},
        {"longer than the buffer", LiteralText, -1, longLiteral.c_str(), repeated('a', 150),
         BufferFull, repeated('a', 99), repeated('a', 51), false, small},
    });
}

TEST(TextReaders, CharInText) {
    const auto result = veskar::runAsCall([] {
        EXPECT_TRUE(charInText("a,b", ','));
        // The byte 0xe9 is 233 unsigned but -23 in a signed char, so the match holds only if both
        // sides are compared as bytes.
        EXPECT_TRUE(charInText("\xe9", 233));
        EXPECT_TRUE(charInText("\xe9", 233 + 256));  // low 8 bits
        EXPECT_FALSE(charInText("abc", 'd'));
        EXPECT_FALSE(charInText("", 'a'));
    });
    support::expectSuccess(result);
}

// ---------------------------------------------------------------- dispatch

// One column per unskipped element, as the record loop hands them to readField.
struct Columns {
    // The order of add calls is the order in which the column position counts: the first column
    // added is position 0.
    std::vector<ColumnBuffer*> table;
    void add(std::size_t elementSize) { table.push_back(newColumn(4, elementSize)); }
    void* slot(int column, int record) { return columnSlot(&table[column], record); }
    // The slot is untyped memory, so the bytes are copied out into a double. The column must have
    // been added with sizeof(double). Tests also read slots that nothing was stored in and expect
    // 0 from them.
    double number(int column, int record) {
        double value = 0.0;
        std::memcpy(&value, slot(column, record), sizeof value);
        return value;
    }
    std::string string(int column, int record) {
        kvArray* handle = nullptr;
        std::memcpy(&handle, slot(column, record), sizeof handle);
        if (handle == nullptr) {
            return "<none>";
        }
        // Zero-filled, so the text is terminated whatever the copy writes. It returns as a C
        // string and would be cut at a NUL byte.
        char text[256] = {};
        kvGetString_730(handle, text, sizeof text);
        return text;
    }
};

struct DispatchCase {
    const char* name;
    FieldType type;
    bool skip;
    std::string input;
    ReadStatus status;
    int position;  // column position afterwards
    // 0 where nothing may be stored, as for skipped and failed fields.
    double stored;
    std::string rest;
};

// A skipped field still reads and consumes its input and reports ValueRead, but neither stores nor
// moves the position. A failed field does not move it either, and a sign it took stays consumed:
// "-x" leaves "x" for Number as it does for Integer.
TEST(ReadField, NumbersIntoColumns) {
    const std::vector<DispatchCase> cases = {
        {"skipped integer consumes", Integer, true, "5", ValueRead, 0, 0, ""},
        {"failed integer", Integer, false, "x", NothingRead, 0, 0, "x"},
        {"number as float", Number, false, "2.5 ", ValueRead, 1, 2.5, " "},
        {"number as Inf", Number, false, "Inf", ValueRead, 1, Inf, ""},
        {"number as integer digits", Number, false, "7", ValueRead, 1, 7, ""},
        {"number keeps the failed sign", Number, false, "-x", NothingRead, 0, 0, "x"},
        {"unsigned", UnsignedInteger, false, "4294967296", ValueRead, 1, 4294967296.0, ""},
        {"float", FloatingPoint, false, "-1e2", ValueRead, 1, -100, ""},
    };
    for (const DispatchCase& row : cases) {
        SCOPED_TRACE(row.name);
        onBothSources([&](Source source) {
            openReaderSource(source, row.input, {});
            Columns columns;
            columns.add(sizeof(double));
            FieldSpec field = element(row.type);
            field.skip = row.skip;
            int position = 0;
            // Record 2 rather than 0, so that a store which ignored the record index would miss
            // the slot checked below.
            EXPECT_EQ(readField(&field, 2, columns.table.data(), position), row.status);
            EXPECT_EQ(position, row.position);
            support::expectDoubles({columns.number(0, 2)}, {row.stored});
            // Storing a value must leave the field's count alone.
            EXPECT_EQ(field.count, 0);
            EXPECT_EQ(restOfInput(), row.rest);
        });
    }
}

TEST(ReadField, CharactersBecomeUnits) {
    onBothSources([](Source source) {
        // The literal is split after \xe9 because a hex escape takes in all hex digits that
        // follow, and both d and e are hex digits.
        openReaderSource(source,
                         "abc\xe9"
                         "de",
                         {});
        Columns columns;
        // A Characters field of width 3 fills one slot with three units side by side, so the
        // element size is the width times the unit size.
        columns.add(3 * sizeof(kvChar));
        columns.add(sizeof(kvChar));
        const FieldSpec three = element(Characters, 3);
        const FieldSpec one = element(Characters, 1);
        int position = 0;
        EXPECT_EQ(readField(&three, 0, columns.table.data(), position), ValueRead);
        EXPECT_EQ(readField(&one, 0, columns.table.data(), position), ValueRead);
        EXPECT_EQ(position, 2);
        const auto* units = static_cast<const kvChar*>(columns.slot(0, 0));
        EXPECT_EQ(std::vector<kvChar>(units, units + 3), (std::vector<kvChar>{'a', 'b', 'c'}));
        // The unit must be the unsigned byte value, 233; widening a signed char directly would
        // extend its sign.
        EXPECT_EQ(*static_cast<const kvChar*>(columns.slot(1, 0)), 233);
        EXPECT_EQ(restOfInput(), "de");
    });
}

TEST(ReadField, CharactersKeepEveryByteRead) {
    onBothSources([](Source source) {
        // The explicit length of 5 is needed, as the constructor without it would stop at the NUL
        // after "a".
        openReaderSource(source, std::string("a\0b\xe9z", 5), {});
        Columns columns;
        columns.add(4 * sizeof(kvChar));
        const FieldSpec four = element(Characters, 4);
        int position = 0;
        const ReadStatus status = readField(&four, 0, columns.table.data(), position);
        const auto* units = static_cast<const kvChar*>(columns.slot(0, 0));
        // A NUL byte is data like any other, in a file and in a text.
        EXPECT_EQ(status, ValueRead);
        EXPECT_EQ(std::vector<kvChar>(units, units + 4), (std::vector<kvChar>{'a', 0, 'b', 233}));
        EXPECT_EQ(restOfInput(), "z");
    });
}

TEST(ReadField, StringsBecomeHostStrings) {
    struct Row {
        const char* name;
        FieldType type;
        const char* members;
        std::string input;
        std::string stored;
        std::string rest;
    };
    const std::vector<Row> rows = {
        {"string runs to the delimiter", String, nullptr, "abc def,x", "abc def", ",x"},
        {"empty string at delimiter", String, nullptr, ",x", "", ",x"},
        {"quoted string", QuotedString, nullptr, "\"a,b\",c", "a,b", ",c"},
        {"set", CharSet, "ab", "abba!", "abba", "!"},
        {"excluded set", ExcludedCharSet, ",", "x y,z", "x y", ",z"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        onBothSources([&](Source source) {
            // Every row shares the comma delimiter, which is why the plain string row keeps its
            // space and gives "abc def".
            openReaderSource(source, row.input, comma);
            Columns columns;
            // The slot holds the handle, not the characters, so one element size serves texts of
            // any length.
            columns.add(sizeof(kvArray*));
            const FieldSpec field = element(row.type, -1, -1, row.members);
            int position = 0;
            EXPECT_EQ(readField(&field, 1, columns.table.data(), position), ValueRead);
            EXPECT_EQ(position, 1);
            EXPECT_EQ(columns.string(0, 1), row.stored);
            EXPECT_EQ(restOfInput(), row.rest);
        });
    }
}

// Texts are widened in blocks that overlap for lengths between them: every length keeps each
// byte at its own place, high bytes included, and writes nothing beyond its own characters
// (the texts are checked once all are made, as they lie side by side).
TEST(ReadField, TextsOfEveryLengthKeepEachByteInPlace) {
    veskar::CallResult result = veskar::runAsCall([] {
        constexpr int Longest = 40;
        std::vector<std::vector<kvChar>> expected(Longest + 1);
        std::vector<const kvArray*> arrays;
        for (int length = 0; length <= Longest; ++length) {
            std::string text;
            for (int i = 0; i < length; ++i) {
                // Even places get 97, 99 and so on up to 135, odd places 201 up to 239. The values
                // are distinct within a text, so a byte copied to the wrong place shows, and the
                // odd ones would also show a sign extension.
                const auto byte = static_cast<unsigned char>(i % 2 == 0 ? 'a' + i : 200 + i);
                text.push_back(static_cast<char>(byte));
                expected[length].push_back(byte);
            }
            arrays.push_back(textArray(text.data(), length));
        }
        for (int length = 0; length <= Longest; ++length) {
            EXPECT_EQ(veskar::charUnitsOf(arrays[length]), expected[length]) << "length " << length;
        }
    });
    support::expectSuccess(result);
}

// A NUL byte from a file is data: the host string holds every byte of the field.
TEST(ReadField, TextsFromAFileKeepTheirNulBytes) {
    using namespace std::string_literals;
    // The NUL is written with all three octal digits because an octal escape takes up to three: a
    // shorter one would absorb the 4 or 5 after it. The s suffix keeps the bytes behind the NUL.
    const std::string path = support::tempFile("3\0004 x\n\0005\n"s);
    struct Row {
        const char* name;
        const char* format;
        std::vector<std::string> texts;
    };
    // On the first line, the formats with %*s store 3, NUL, 4 and skip the x, while the line
    // format keeps the space and x as well. The second line starts with its NUL, so a length found
    // by searching for a terminator would come out as 0.
    const std::vector<Row> rows = {
        {"string", "%s%*s", {"3\0004"s, "\0005"s}},
        {"line", "%[^\n]", {"3\0004 x"s, "\0005"s}},
        {"quoted string", "%q%*s", {"3\0004"s, "\0005"s}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<support::Arg> inputs;
        inputs.emplace_back("file");
        inputs.emplace_back(path);
        inputs.emplace_back(row.format);
        const veskar::CallResult result = support::call(1, std::move(inputs));
        support::expectSuccess(result);
        EXPECT_EQ(support::texts(result, 0), row.texts);
    }
}

// A full buffer leaves the position at 0 and the slot without a handle, yet the 99 characters
// already read are not returned to the input.
TEST(ReadField, FailuresStoreNothing) {
    onBothSources([](Source source) {
        openReaderSource(source, word150 + " x", {.bufsize = 100});
        Columns columns;
        columns.add(sizeof(kvArray*));
        const FieldSpec string = element(String);
        int position = 0;
        EXPECT_EQ(readField(&string, 0, columns.table.data(), position), BufferFull);
        EXPECT_EQ(position, 0);
        EXPECT_EQ(columns.string(0, 0), "<none>");
        EXPECT_EQ(restOfInput(), repeated('w', 51) + " x");
    });
}

TEST(ReadField, ColumnPositionFollowsUnskippedElements) {
    onBothSources([](Source source) {
        // The position goes from 0 to 1 after the 7, stays at 1 over the skipped text, reaches 2
        // after "keep" and stays there for the literal. Two columns are therefore enough for four
        // elements.
        openReaderSource(source, "7,skip,keep,1", comma);
        FieldSpec number = element(Integer);
        FieldSpec skipped = element(String);
        skipped.skip = true;
        FieldSpec kept = element(String);
        FieldSpec literal = element(LiteralText, -1, -1, ",");
        // The literal is marked as skipped since no column was added for it.
        literal.skip = true;
        Columns columns;
        columns.add(sizeof(double));
        columns.add(sizeof(kvArray*));
        int position = 0;
        EXPECT_EQ(readField(&number, 0, columns.table.data(), position), ValueRead);
        // A field leaves its delimiter in the input, so the comma is taken by hand before the next
        // read. The comma after "keep" is consumed by the literal field instead.
        EXPECT_EQ(nextChar(), ',');
        EXPECT_EQ(readField(&skipped, 0, columns.table.data(), position), ValueRead);
        EXPECT_EQ(nextChar(), ',');
        EXPECT_EQ(readField(&kept, 0, columns.table.data(), position), ValueRead);
        EXPECT_EQ(position, 2);
        EXPECT_EQ(readField(&literal, 0, columns.table.data(), position), ValueRead);
        EXPECT_EQ(position, 2);
        support::expectDoubles({columns.number(0, 0)}, {7});
        EXPECT_EQ(columns.string(1, 0), "keep");
        EXPECT_EQ(restOfInput(), "1");
    });
}

TEST(ReadField, UnknownKindClosesTheFileAndRaises) {
    const auto result = veskar::runAsCall([] {
        openReaderSource(Source::File, "1", {});
        const FieldSpec bad = element(BadField);
        int position = 0;
        // This call must not return: the error leaves the whole call. No columns are passed, as
        // the bad kind has to be refused before any slot is touched.
        readField(&bad, 0, nullptr, position);
        ADD_FAILURE() << "readField returned for a bad field";
    });
    support::expectError(result, "VESKAR:pelmora:UnknownFormatInFile",
                         "Attempt to read unknown format from file.");
    // Asked after the call has ended by its error, so it shows that the file did not stay open
    // behind it.
    EXPECT_FALSE(fileSourceOpen());

    const auto other = veskar::runAsCall([] {
        openReaderSource(Source::Text, "1", {});
        FieldSpec strange = element(BadField);
        // Forces a kind by number. Unlike BadField it raises nothing: the result is NothingRead
        // and the input keeps its "1".
        strange.type = static_cast<FieldType>(11);
        int position = 0;
        EXPECT_EQ(readField(&strange, 0, nullptr, position), NothingRead);
        EXPECT_EQ(restOfInput(), "1");
    });
    support::expectSuccess(other);
}

}  // namespace
