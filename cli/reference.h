// The command's reference: the one source of `pelmora --help` (short and long forms) and of the
// manual page pelmora(1). The tables here also drive the command itself: the option names
// decide the short forms, and the option and comment-style words are listed after errors.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// An option of the extension and how it matches a parameter name: the whole name, or any name
// that begins with the first `compared` characters of it.
struct Option {
    const char* name;
    std::size_t compared;  // 0: the whole name must match exactly
    const char* value;     // the value's placeholder: "TEXT", "N", ...
    const char* summary;   // one line, with the default
    const char* details;   // the long form
};

struct CommentStyle {
    const char* name;
    const char* summary;
};

struct Conversion {
    const char* spelling;  // as written in a format: "%d", "%[...]"
    const char* summary;
    const char* details;
};

// A flag of the command that stands for an option pair.
struct OptionFlag {
    char letter;
    const char* longName;
    const char* option;  // the option the pair names
    bool textValue;      // the value is always a text; otherwise it is read like an operand
};

std::span<const Option> extensionOptions();
std::span<const CommentStyle> commentStyles();
std::span<const Conversion> conversions();
std::span<const OptionFlag> optionFlags();

// Whether a parameter text names one of the extension's options, matched as the extension
// matches it.
bool namesOption(std::string_view parameter);
// The option a parameter text names, or null.
const Option* optionNamed(std::string_view parameter);

// The option and comment-style words, for the lists shown after an error.
std::string optionWords();
std::string commentStyleWords();

// The reference as a sequence of blocks, which the help and the manual page render each in
// their own way.
struct Block {
    enum class Kind { Heading, Paragraph, Command, Entry };
    Kind kind;
    std::string text;  // an Entry's description
    std::string term;  // an Entry's term
};

enum class Topic { Brief, Options, Formats, Manual };

// The topic of `--help WORD`: "options", "formats" or "all".
std::optional<Topic> topicNamed(std::string_view word);

std::vector<Block> referenceBlocks(Topic topic);

// The synopsis lines, the first of which starts the help.
std::span<const char* const> synopsis();

}  // namespace cli
