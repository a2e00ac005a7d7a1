#include "cli/hints.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <system_error>

#include "cli/format_scan.h"
#include "cli/messages.h"
#include "cli/reference.h"
#include "pelmora/kinds.h"
#include "pelmora/messages.h"

namespace cli {

namespace {

// The format with each %s in turn replaced by the next value.
std::string filled(std::string_view format, std::initializer_list<std::string_view> values) {
    std::string text;
    const std::string_view* value = values.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format.substr(i, 2) == "%s" && value != values.end()) {
            text += *value++;
            ++i;
        } else {
            text += format[i];
        }
    }
    return text;
}

bool is(const veskar::Message& message, const pelmora::ErrorText& known) {
    return message.id == known.id;
}

// The extension's messages about its inputs, options and the system: after these nothing in the
// data read is to blame.
constexpr const pelmora::ErrorText* NotAboutTheData[] = {
    &pelmora::AtExitInstallFailed,
    &pelmora::NotEnoughInputs,
    &pelmora::InvalidFirstInput,
    &pelmora::SecondInputNotText,
    &pelmora::NoSuchFile,
    &pelmora::ThirdInputNotFormat,
    &pelmora::InvalidFormatString,
    &pelmora::ParameterWithoutValue,
    &pelmora::UnknownOption,
    &pelmora::IncorrectNumberOfOutputs,
    &pelmora::CharacterInWhitespaceAndDelimiter,
    &pelmora::NotScalarDouble,
    &pelmora::NotScalarInteger,
    &pelmora::NotAString,
    &pelmora::BadEscape,
    &pelmora::InvalidEndOfLine,
    &pelmora::InvalidCommentStyle,
    &pelmora::ReturnOnErrorNotLogical,
    &pelmora::BufferTooSmall,
    &pelmora::InvalidHeaderLines,
    &pelmora::InvalidHeaderColumns,
    &pelmora::FilePositionSettingError,
    &pelmora::FileReadError,
    &pelmora::FilePositionResetError,
};

// A message of the extension (not of the host) about what it read: a failure report, a warning
// about the data.
bool aboutTheData(const veskar::Message& message) {
    std::string_view known = pelmora::TroubleReading.id;
    std::string_view prefix = known.substr(0, known.rfind(':') + 1);
    if (!std::string_view(message.id).starts_with(prefix)) {
        return false;
    }
    return std::none_of(std::begin(NotAboutTheData), std::end(NotAboutTheData),
                        [&](const pelmora::ErrorText* text) { return is(message, *text); });
}

bool isText(const Input& input) {
    return input.kind == Input::Kind::Char;
}

bool isScalar(const Input& input) {
    return input.kind == Input::Kind::Double && input.values.size() == 1;
}

// The value of the parameter pair that names the option, or null.
const Input* optionValue(const std::vector<Input>& inputs, std::string_view option) {
    std::optional<std::size_t> at = optionPair(inputs, option);
    return at ? &inputs[*at + 1] : nullptr;
}

// The header lines the call skips: none without the option, nothing when its value is not a
// count the extension takes.
std::optional<std::size_t> headerLines(const std::vector<Input>& inputs) {
    const Input* value = optionValue(inputs, "headerlines");
    if (value == nullptr) {
        return 0;
    }
    if (!isScalar(*value) || !(value->values[0] >= 0 && value->values[0] < 1e9) ||
        value->values[0] != std::trunc(value->values[0])) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(value->values[0]);
}

// A text option's characters, its escapes translated as the extension translates them; nothing
// when it holds an escape the extension refuses.
std::optional<std::string> translated(std::string_view text) {
    std::string characters;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            characters += text[i];
            continue;
        }
        char escaped = i + 1 < text.size() ? text[++i] : '\0';
        switch (escaped) {
            case '\\':
                characters += '\\';
                break;
            case 'b':
                characters += '\b';
                break;
            case 'n':
                characters += '\n';
                break;
            case 'r':
                characters += '\r';
                break;
            case 't':
                characters += '\t';
                break;
            default:
                return std::nullopt;
        }
    }
    return characters;
}

const std::string* fileName(const std::vector<Input>& inputs) {
    bool names =
        inputs.size() > 1 && isText(inputs[0]) && inputs[0].bytes == "file" && isText(inputs[1]);
    return names ? &inputs[1].bytes : nullptr;
}

// The first bytes of a regular file as they are stored, at most `limit`; nothing when it cannot
// be read.
std::optional<std::string> storedBytes(const std::string& name, std::size_t limit) {
    std::ifstream file(name, std::ios::binary);
    std::string bytes(limit, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(limit));
    if (file.bad()) {
        return std::nullopt;
    }
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    return bytes;
}

struct Compression {
    const char* name;
    std::string_view magic;
};

constexpr Compression Compressions[] = {
    {"gzip", std::string_view("\x1f\x8b", 2)},
    {"zstd", std::string_view("\x28\xb5\x2f\xfd", 4)},
    {"bzip2", std::string_view("BZh", 3)},
    {"xz", std::string_view("\xfd"
                            "7zXZ\x00",
                            6)},
};

const Compression* compressionOf(std::string_view bytes) {
    for (const Compression& compression : Compressions) {
        if (bytes.starts_with(compression.magic)) {
            return &compression;
        }
    }
    return nullptr;
}

// Whether the extension reads the file's first bytes as they are stored, that is does not
// decompress it: asked by reading them.
bool readsAsStored(const std::string& name, std::string_view magic, const ExtensionCall& call) {
    const std::string format = "%" + std::to_string(magic.size()) + "c";
    veskar::CallResult result = call(1, {textInput("file"), textInput(name), textInput(format),
                                         doubleInput({1}), textInput("whitespace"), textInput("")});
    if (result.error || result.outputs.empty() || result.outputs[0] == nullptr) {
        return false;
    }
    std::vector<std::string> rows = veskar::charRowsOf(result.outputs[0].get());
    return rows.size() == 1 && rows[0] == magic;
}

constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";
// The longest magic of a compressed file.
constexpr std::size_t MagicLength = 6;

// Whether the call's input can be read a second time: a text, or a regular file (not a pipe).
bool readableAgain(const std::vector<Input>& inputs) {
    if (inputs.size() < 2 || !isText(inputs[0]) || !isText(inputs[1])) {
        return false;
    }
    if (inputs[0].bytes == "string") {
        return true;
    }
    std::error_code error;
    return fileName(inputs) != nullptr && std::filesystem::is_regular_file(inputs[1].bytes, error);
}

// One field of the input read again by the extension, after `skipped` lines: the characters of
// a %c field or the text of a set; nothing when it cannot be read (the input is shorter, the
// line longer than the field buffer).
std::optional<std::string> readAgain(const std::vector<Input>& inputs, const char* format,
                                     std::size_t skipped, const ExtensionCall& call) {
    constexpr double FieldBufferSize = 1 << 16;
    veskar::CallResult result =
        call(1, {inputs[0], inputs[1], textInput(format), doubleInput({1}), textInput("whitespace"),
                 textInput(""), textInput("returnonerror"), doubleInput({1}), textInput("bufsize"),
                 doubleInput({FieldBufferSize}), textInput("headerlines"),
                 doubleInput({static_cast<double>(skipped)})});
    if (result.error || result.outputs.empty() || result.outputs[0] == nullptr) {
        return std::nullopt;
    }
    const kvArray* output = result.outputs[0].get();
    if (veskar::classOf(output) == kvCELL_CLASS) {
        if (kvGetNumberOfElements(output) != 1) {
            return std::nullopt;
        }
        output = veskar::cellOf(output, 0);
    }
    std::vector<std::string> rows = veskar::charRowsOf(output);
    return rows.size() == 1 ? std::optional(rows[0]) : std::nullopt;
}

struct DelimiterWord {
    const char* word;
    const char* character;  // as an option text
    const char* named;
};

constexpr DelimiterWord DelimiterWords[] = {
    {"tab", "\\t", "TAB"},           {"comma", ",", "comma"}, {"space", " ", "space"},
    {"semicolon", ";", "semicolon"}, {"pipe", "|", "bar"},    {"colon", ":", "colon"},
};

const DelimiterWord* delimiterWord(std::string_view text) {
    for (const DelimiterWord& word : DelimiterWords) {
        std::string_view spelled = word.word;
        if (text.size() == spelled.size() &&
            std::equal(text.begin(), text.end(), spelled.begin(), [](char a, char b) {
                return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
            })) {
            return &word;
        }
    }
    return nullptr;
}

// The content of the input after a message about the data: a byte order mark, a compressed
// file read as it is stored, a delimiter that is a word or that the data does not hold.
void dataHints(const std::vector<Input>& inputs, const ExtensionCall& call,
               std::vector<std::string>& hints) {
    if (!readableAgain(inputs)) {
        return;
    }
    std::optional<std::size_t> skipped = headerLines(inputs);
    const std::string* name = fileName(inputs);
    std::optional<std::string> stored = name ? storedBytes(*name, MagicLength) : std::nullopt;
    const Compression* compression = stored ? compressionOf(*stored) : nullptr;
    if (compression != nullptr && readsAsStored(*name, compression->magic, call)) {
        hints.push_back(filled(HintCompressed, {compression->name}));
        return;  // the bytes stored tell nothing more about the data
    }
    // From here the input as the extension reads it (decompressed where the build can).
    std::optional<std::string> start = readAgain(inputs, "%3c", 0, call);
    if (skipped == 0 && start == ByteOrderMark) {
        hints.push_back(HintByteOrderMark);
    }
    const Input* delimiter = optionValue(inputs, "delimiter");
    if (delimiter == nullptr || !isText(*delimiter) || delimiter->bytes.empty()) {
        return;
    }
    if (const DelimiterWord* word = delimiterWord(delimiter->bytes)) {
        hints.push_back(
            filled(HintDelimiterWord, {delimiter->bytes, word->named, word->character}));
        return;
    }
    std::optional<std::string> characters = translated(delimiter->bytes);
    // Comments or another line terminator could hide or end the first data line.
    bool linesAsFound = optionValue(inputs, "commentstyle") == nullptr &&
                        optionValue(inputs, "endofline") == nullptr;
    if (!skipped || !characters || !linesAsFound) {
        return;
    }
    std::optional<std::string> line = readAgain(inputs, "%[^\\r\\n]", *skipped, call);
    if (line && !line->empty() && line->find_first_of(*characters) == std::string::npos) {
        hints.push_back(
            filled(HintDelimiterAbsent, {delimiter->bytes, std::to_string(*skipped + 1)}));
    }
}

// The size letters of C's scanf ("%lf"), which the extension does not take.
bool isSizeLetter(char c) {
    return std::string_view("hlLqjzt").find(c) != std::string_view::npos;
}

// The conversion of a badly formed format that is at fault, where it stands and what to write.
std::optional<std::string> formatHint(std::string_view format) {
    FormatScan scan = scanFormat(format);
    if (!scan.fault) {
        return std::nullopt;
    }
    format = format.substr(0, format.find('\0'));
    const std::size_t start = scan.fault->position;
    const std::string at = std::to_string(start + 1);
    std::size_t letterAt = start + 1;
    while (letterAt < format.size() && isConversionModifier(format[letterAt])) {
        ++letterAt;
    }
    const std::string modifiers(format.substr(start + 1, letterAt - start - 1));
    // "%lf", "%5lld": the size letters, then the letter of the conversion they size.
    std::size_t end = letterAt;
    while (end < format.size() && isSizeLetter(format[end])) {
        ++end;
    }
    if (end == format.size()) {
        return filled(HintNoLetter, {format.substr(start), at});
    }
    const char letter = format[end];
    if (letter == pelmora::SetOpener && end == letterAt) {
        return filled(HintUnclosedSet, {format.substr(start, scan.fault->length), at});
    }
    const std::string_view spelled = format.substr(start, end + 1 - start);
    const std::string written = "%" + modifiers;
    if (end > letterAt && pelmora::isConversionLetter(letter) && letter != pelmora::SetOpener) {
        return filled(HintSizeLetter, {spelled, at, written + letter});
    }
    switch (letter) {
        case 'i':
            return filled(HintIntegerLetter, {spelled, at, written + 'd'});
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
        case 'F':
            return filled(HintFloatLetter, {spelled, at, written + 'f'});
        case 'x':
        case 'X':
        case 'o':
            return filled(HintBaseLetter, {spelled, at, written + 's'});
        default:
            break;
    }
    std::string spellings;
    for (const Conversion& conversion : conversions()) {
        spellings += (spellings.empty() ? "" : " ") + std::string(conversion.spelling);
    }
    return filled(HintUnknownLetter, {spelled, at, spellings});
}

}  // namespace

std::vector<std::string> hintsFor(const std::vector<Input>& inputs, const veskar::Message& message,
                                  const ExtensionCall& call) {
    std::vector<std::string> hints;
    if (is(message, pelmora::NotEnoughInputs) && inputs.size() == 1 && isText(inputs[0])) {
        if (inputs[0].bytes == "file") {
            hints.push_back(HintFileNameMissing);
        } else if (inputs[0].bytes == "string") {
            hints.push_back(HintTextMissing);
        }
    } else if (is(message, pelmora::InvalidFormatString) && inputs.size() > 2 &&
               isText(inputs[2])) {
        if (std::optional<std::string> hint = formatHint(inputs[2].bytes)) {
            hints.push_back(*hint);
        }
    } else if (aboutTheData(message)) {
        dataHints(inputs, call, hints);
    }
    return hints;
}

}  // namespace cli
