/*
 * Holds the command's reference as tables and prose and turns it into a list of typed blocks for
 * one help topic. referenceBlocks() passes a single Writer through the describe functions, and the
 * order of those calls is the order of the sections. The tables supply the entries for options,
 * comment styles, conversions and option flags; the same tables answer lookups by parameter name
 * and give the word lists used in messages. They are constants with static storage, so the spans
 * and pointers handed out stay valid for the whole run and need no freeing.
 */
#include "cli/reference.h"

#include <iterator>

namespace cli {

namespace {

// The options in the order the extension reads them, which is also the order of its errors.
constexpr Option Options[] = {
    {"endofline", 9, "TEXT",
     "the line terminator: one character or \\r\\n (default: found in the input: CR LF, "
     "else CR, else LF)",
     "The line terminator: one character, or exactly \\r\\n. Without it the terminator is "
     "found from the first line of a file, or from the whole of a text: CR LF when it holds "
     "that pair, else CR when it holds one, else LF."},
    {"delimiter", 0, "TEXT",
     "field delimiters: any one of its characters ends a field (default: none)",
     "Any one of these characters ends a field, and two delimiters in a row make an empty field. "
     "With a delimiter a %s field runs across spaces up to the next delimiter or line end. Its "
     "characters stop being whitespace. Escapes such as \\t are translated."},
    {"expchars", 0, "TEXT", "the letters that start an exponent in %f and %n (default: eEdD)",
     "The letters that start the exponent of a number read by %f or %n: 1.5e3, 1.5D3. An empty "
     "text allows no exponent."},
    {"whitespace", 10, "TEXT", "characters skipped before a field (default: space, \\b and \\t)",
     "The characters skipped before a field and that end a %s field when there is no delimiter. "
     "An empty text makes no character whitespace. Escapes such as \\t are translated. The "
     "spaces of a format are always space, TAB and backspace, whatever this option says."},
    {"commentstyle", 12, "STYLE",
     "the comments to skip: none, veskar, c, c++, shell (default: none)",
     "The comments skipped wherever separators are skipped (not inside a field). STYLE is one "
     "of the words below, exactly, in lower case."},
    {"returnonerror", 13, "0|1",
     "1: stop quietly at the first field that cannot be read (default: 0, an error)",
     "With 1 the reading stops at the first field that cannot be read and what was read so far "
     "is returned; with 0 such a field is an error that names its row and field and shows the "
     "rest of its line."},
    {"bufsize", 7, "N", "the field buffer size, which bounds the length of a field (default: 4095)",
     "The size of the field buffer. A text field must stay shorter than N - 1 characters (a "
     "quoted %q field may take N - 1 with its quotes) and the text of a %f or %n number "
     "shorter than N; a field that fills the buffer is an error that says so. %d and %u take "
     "any number of digits. Below 100 it is 100, with a warning."},
    {"emptyvalue", 10, "X",
     "the value of an empty numeric field (default: 0; NaN is a common choice)",
     "The value a numeric field gets when it is empty: a delimiter or the line end comes "
     "first. Any number, Inf or NaN."},
    {"headerlines", 11, "N", "lines to skip at the start of the input (default: 0)",
     "The number of lines skipped at the start of the input before the first record, such as "
     "a line of column names or a description."},
    {"headercolumns", 7, "N", "leading columns the automatic format skips as texts (default: 0)",
     "Without a format, the first N columns of every line are read as skipped texts (a name "
     "or label column) and the rest as numbers. With a format, skip them with %*s."},
};

// The order here is the order in the long help and in commentStyleWords(). The summary of the
// commentstyle option repeats these names by hand, so a new style has to be added there too.
constexpr CommentStyle Styles[] = {
    {"none", "no comments"},
    {"veskar", "from % to the end of the line"},
    {"c", "from /* to the next */, across lines"},
    {"c++", "from // to the end of the line"},
    {"shell", "from # to the end of the line"},
};

// Each row has the spelling, the line for the brief help and the text for the long form.
// describeFormats() picks one of the two texts, so both have to be complete on their own.
constexpr Conversion Conversions[] = {
    {"%d", "an integer: an optional sign and digits; a double column",
     "An optional sign and decimal digits: the exact number they denote, as the nearest "
     "double (nothing wraps at 32 bits). Inf, -Inf and NaN are read too. An empty field gives "
     "the emptyvalue."},
    {"%u", "an unsigned integer: digits, no sign; a double column",
     "Decimal digits without a sign: the exact number they denote, as the nearest double "
     "(nothing wraps at 32 bits). Inf and NaN are read too. An empty field gives the "
     "emptyvalue."},
    {"%f", "a floating-point number: 1, -2.5, .5, 1e-3, Inf, NaN; a double column",
     "An optional sign, digits with an optional decimal point ('.', never ','), and an optional "
     "exponent: a letter of expchars, an optional sign and digits. Inf, inf, -Inf, NaN and nan "
     "are read as themselves. %.Pf takes at most P digits after the point. An empty field gives "
     "the emptyvalue."},
    {"%n", "a number: as %f, else as %d; a double column",
     "A number read as %f; when that finds none, as %d. The automatic format reads every "
     "column this way."},
    {"%s", "a text up to whitespace, a delimiter or the line end; a cell column",
     "The characters up to the next whitespace or line end; with a delimiter, up to the next "
     "delimiter or line end, spaces included. May be empty (two delimiters in a row)."},
    {"%q", "a text as %s that may be in double quotes; a cell column",
     "As %s, but inside double quotes whitespace and delimiters belong to the text: \"a, b\" "
     "gives a, b. A doubled quote inside quotes stands for one quote; a quoted stretch ends at "
     "the line end."},
    {"%c", "characters, exactly the width (default 1), any character; a char matrix",
     "Exactly the width's number of characters (one for %c), whatever they are: spaces, "
     "delimiters and line ends included. Gives a char matrix of one row per record."},
    {"%[...]", "the longest run of the listed characters; a cell column",
     "The longest run of the characters between the brackets: %[0-9] is the characters 0, - "
     "and 9, not a range. A ] right after [ (or [^) is one of the characters: %[]x]."},
    {"%[^...]", "the longest run of characters not listed; %[^\\n] the rest of the line",
     "The longest run of characters other than those between the brackets. %[^\\n] reads the "
     "rest of the line (without the CR of a CR LF terminator); %[^,] reads up to a comma, "
     "across line ends."},
};

// Each option name has to match a name in Options exactly, or the help shows the general
// placeholder VALUE for it. The last member is true in the rows whose option takes a text
// (delimiter, commentstyle, whitespace) and false in the two that take a number.
constexpr OptionFlag Flags[] = {
    {'d', "delimiter", "delimiter", true},       {'H', "headerlines", "headerlines", false},
    {'c', "commentstyle", "commentstyle", true}, {'e', "emptyvalue", "emptyvalue", false},
    {'w', "whitespace", "whitespace", true},
};

// The call forms are kept apart from the blocks: no describe function adds them, and they are
// reached through synopsis().
constexpr const char* Synopsis[] = {
    "pelmora [FLAGS] SOURCE TEXT [FORMAT [RECYCLE]] [PARAM VALUE]...",
    "pelmora [FLAGS] FILE [FORMAT [RECYCLE]] [PARAM VALUE]...",
    "pelmora --call < request.json",
};

// What the extension of this build does with a compressed file: it knows one by its first
// bytes, and reads zstd only where the build found the library.
#ifndef PELMORA_HAVE_ZSTD
#error "PELMORA_HAVE_ZSTD says whether the extension reads zstd files"
#elif PELMORA_HAVE_ZSTD
// Chosen when the macro is defined and not zero. The #error above is needed because an undefined
// name counts as 0 in #elif, which would quietly select the other text and misdescribe the build.
constexpr const char* CompressedFiles =
    "A file compressed with gzip or zstd (known by its first bytes, whatever its name; standard "
    "input too) is read as the text it holds; a damaged or cut-short stream is an error.";
#else
// Chosen when the macro is defined as 0.
constexpr const char* CompressedFiles =
    "A file compressed with gzip (known by its first bytes, whatever its name; standard input "
    "too) is read as the text it holds; a damaged or cut-short stream is an error. This build "
    "reads a zstd file as it is, without decompressing it.";
#endif

using Kind = Block::Kind;

// Collects blocks in the order its methods are called. It applies no layout: line breaks,
// indentation and markup are left to whoever receives the blocks.
class Writer {
public:
    void heading(std::string text) { add(Kind::Heading, std::move(text)); }
    void paragraph(std::string text) { add(Kind::Paragraph, std::move(text)); }
    void command(std::string text) { add(Kind::Command, std::move(text)); }
    void entry(std::string term, std::string text) {
        // Block takes its text before its term, the reverse of this method's parameters. Both are
        // strings, so swapping them would compile and print entries the wrong way round.
        blocks_.push_back({Kind::Entry, std::move(text), std::move(term)});
    }
    // Moves the blocks out instead of copying them, so it is the last call on a Writer.
    std::vector<Block> take() { return std::move(blocks_); }

private:
    // The empty braces leave the term empty; only entry() fills it.
    void add(Kind kind, std::string text) { blocks_.push_back({kind, std::move(text), {}}); }
    std::vector<Block> blocks_;
};

// Adds no heading, as these paragraphs open both the brief help and the manual.
void describeCommand(Writer& w) {
    w.paragraph(
        "Reads formatted text with the pelmora extension and shows the arrays it returns: a "
        "double column per numeric field, a cell column of texts per text field, a char matrix "
        "per %c field; without a format, one numeric matrix.");
    w.paragraph(
        "SOURCE is 'file' (TEXT names a file; '-' is standard input) or 'string' (TEXT is the "
        "text itself). FORMAT says what one record holds (see the conversions); without one, "
        "or with '', the columns are counted and every column is read as a number. RECYCLE is "
        "the number of records to read. PARAM VALUE pairs set the options.");
    // The one paragraph here that depends on how the program was built.
    w.paragraph(CompressedFiles);
    w.paragraph(
        "Everything from SOURCE on is an input of the call, in order: an argument that is a "
        "decimal number ('3', '-1', '2.5', '1e3') or Inf, -Inf, NaN is a double, '[]' the empty "
        "double, any other argument a text of its bytes ('' is the empty text).");
}

void describeShortForms(Writer& w) {
    w.heading("Short forms");
    w.paragraph(
        "Each short form is only another way of writing a call; --request shows the call it "
        "makes.");
    w.entry("pelmora FILE",
            "when the first operand is neither 'file' nor 'string', it is a file name: "
            "'pelmora data.txt' is 'pelmora file data.txt'");
    w.entry("SOURCE TEXT PARAM",
            "when an option name follows the file name or text, the format is empty (the "
            "automatic format): 'pelmora file F delimiter ,' is 'pelmora file F '' delimiter ,'");
    w.entry("-",
            "as the file name, standard input, read through a copy so that nothing is lost: "
            "it is passed to the extension as /dev/stdin (a file already read into, as by "
            "'{ read -r header; pelmora - ...; } < FILE', through a pipe from where its reading "
            "stands); on Windows, which has no such name, as a temporary file that holds its "
            "bytes from there for the call (--request shows '-' there)");
    // The five letters are written by hand and have to follow the Flags table; describeFlags()
    // builds the full entries from that table.
    w.entry("-d -H -c -e -w",
            "option flags (below): each adds its PARAM VALUE pair after the operands; a short "
            "flag may hold its value: -d, -H1");
}

// The value placeholder of the option named exactly so.
const char* optionValue(std::string_view name) {
    // Exact comparison, unlike optionNamed(), which also accepts longer names: the names passed in
    // come from the Flags table and not from a user.
    for (const Option& option : Options) {
        if (name == option.name) {
            return option.value;
        }
    }
    // Reached only for a name that is in no row of Options; the help then stays readable with a
    // general placeholder.
    return "VALUE";
}

void describeFlags(Writer& w) {
    w.heading("Flags (anywhere before '--', which ends them)");
    // The limit 65535 is plain text here, while BadNargout in cli/messages.h receives its limit as
    // a value. A changed limit therefore has to be edited here by hand.
    w.entry("-n, --nargout N",
            "outputs to request, 0 to 65535 (default: one per unskipped field of FORMAT, 1 for "
            "the automatic format)");
    // The option flags come from their table, each with its option's value placeholder.
    for (const OptionFlag& flag : Flags) {
        // For the delimiter row this is "delimiter TEXT", and for headerlines "headerlines N".
        const std::string pair = std::string(flag.option) + " " + optionValue(flag.option);
        // The term of the first row becomes "-d, --delimiter TEXT" and its text "the pair
        // delimiter TEXT".
        w.entry(std::string("-") + flag.letter + ", --" + flag.longName + " " +
                    optionValue(flag.option),
                "the pair " + pair);
    }
    w.entry("--table",
            "the outputs side by side as aligned columns, a row number first (equal row counts "
            "shown best; a missing value is blank); no line is wider than COLUMNS or the "
            "terminal, and the columns that do not fit are left out with a line that counts "
            "them");
    w.entry("--head N, --tail N",
            "with --table, only the first or last N rows (both: the first and the last), and a "
            "line saying how many were left out. --head alone reads only the rows it shows (it "
            "adds the recycle count N when the call has none); --tail reads the whole input, "
            "in the time and memory of showing all of it");
    w.entry("--header",
            "with --table or --csv, the column titles (the first CSV row) from the first header "
            "line, split as a record is, without the names of skipped fields; adds headerlines "
            "1 when the call has none");
    w.entry("--csv",
            "the outputs side by side as CSV: a column per double or cell column, one per char "
            "row; a shorter output leaves its cells empty, with a warning");
    w.entry("--summary",
            "per output its class and size; per double column the rows, NaN count, min, max, "
            "mean and a compensated sum; for texts the longest length");
    // The heading line quoted here repeats EachFileHeading in cli/messages.h, with FILE in place
    // of its %s.
    w.entry("--each FORMAT FILE...",
            "one call per file, each with FORMAT and the option flags' pairs, each result under "
            "a line '==> FILE <=='; --csv gives one table whose first column names the file, "
            "--json one object a line with its \"file\". A file that fails is reported by "
            "name and the others are read still (exit status 1)");
    // As with --nargout, the range is plain text and does not follow a change of the limit given
    // to BadThreadCount.
    w.entry("--threads N",
            "threads to read a large file with, 1 to 1024 (default: $PELMORA_THREADS, else one "
            "per processor)");
    w.entry("--json", "the result as the JSON object of --call");
    w.entry("--strict",
            "any warning of the call is an error: the first one ends it, exit status 1");
    w.entry("--request", "print the --call request for these inputs instead of calling");
    w.entry("--call", "read {\"nargout\": N, \"args\": [ARG, ...]} from stdin, print JSON");
    w.entry("--module PATH",
            "the extension module to load (else $PELMORA_MODULE, else the module installed "
            "beside the command)");
    w.entry("-h, --help [TOPIC]",
            "this help; TOPIC 'options' or 'formats' for the long form, 'all' for everything");
    w.entry("-V, --version", "the version and the module the command loads");
}

// With details false this gives one summary line per option under the heading. With details true
// it adds the rules for names, the long texts, the comment styles and the escapes.
void describeOptions(Writer& w, bool details) {
    w.heading("Options (PARAM VALUE pairs after the format)");
    if (details) {
        // Puts the compared column of Options into words: 0 means an exact match, and the 7 of
        // headercolumns covers just "headerc". A change in that column has to be carried over to
        // this paragraph.
        w.paragraph(
            "A parameter name is matched case-sensitively. delimiter and expchars must be "
            "written exactly; the others may be followed by anything ('headerlinesX' is "
            "headerlines), and headercolumns is any name that begins with 'headerc'. A pair "
            "that names no option, or an option a second time, is an error.");
    }
    for (const Option& option : Options) {
        // For bufsize the term is "bufsize N" in both forms; only the text beside it differs.
        w.entry(std::string(option.name) + " " + option.value,
                details ? option.details : option.summary);
    }
    if (details) {
        // Left out of the brief form, where the summary of commentstyle already lists the words.
        w.paragraph("Comment styles (commentstyle STYLE):");
        for (const CommentStyle& style : Styles) {
            w.entry(style.name, style.summary);
        }
        // The backslashes are doubled for C++ only. The stored text shows a double backslash for
        // the first escape and a single one before b, n, r and t.
        w.paragraph(
            "Texts of delimiter, whitespace, endofline, expchars and FORMAT may use the escapes "
            "\\\\ \\b \\n \\r \\t; any other backslash is an error.");
    }
}

// Works like describeOptions(): the heading, the table and the two entries after it appear in both
// forms, the paragraphs only with details.
void describeFormats(Writer& w, bool details) {
    w.heading("Conversions of FORMAT");
    if (details) {
        // The text is stored as it stands and is not used as a printf format here, so '%%' keeps
        // both signs and %c or %f needs no escaping.
        w.paragraph(
            "A format is read from left to right. Space, TAB and backspace in it are ignored; "
            "any other text is literal text that the input must match there ('%%' is one %). A "
            "conversion is % followed by modifiers, in any order: * reads the field but gives "
            "no output, a number is the width (the most characters to read; for %c, the "
            "number of characters), .P is the precision of %f, - has no effect. Then a letter "
            "or a set, below.");
        w.paragraph(
            "A record is one pass over the format. Before each field, whitespace and comments "
            "are skipped, and after it one delimiter. Line ends are skipped only between "
            "records: a line short of numbers gives the emptyvalue for the missing ones, and a "
            "line with more values than the format gives several records. A field that cannot "
            "be read is an error unless returnonerror is 1.");
    }
    for (const Conversion& conversion : Conversions) {
        w.entry(conversion.spelling, details ? conversion.details : conversion.summary);
    }
    // This entry and the next show modifiers, which combine with the conversions. They are
    // therefore not rows of the table, and conversions() does not return them.
    w.entry("%*...", "any conversion with *: read and skipped, no output");
    w.entry("%5c %3d %.2f", "a width (the most characters) and a precision (digits after .)");
    // Comes after the table because it explains the automatic format through %n, which the table
    // introduces.
    if (details) {
        w.paragraph(
            "The automatic format (no FORMAT, or ''): the first lines are scanned for the "
            "number of columns, and every line is read as that many %n fields into one double "
            "matrix; with -n N equal to the columns, one column per output. headerlines and "
            "headercolumns skip a header.");
    }
}

// The four numbers are those of ExitSuccess, ExitCallError, ExitUsage and ExitFailure in
// cli/messages.h, written out as text.
void describeExitStatus(Writer& w) {
    w.heading("Exit status");
    w.entry("0", "success");
    // The quoted form follows ErrorOpen and ErrorClose, the pieces an error message is put
    // together from.
    w.entry("1",
            "the call raised an error (or, with --strict, a warning), shown on stderr as "
            "\"Error (IDENTIFIER): TEXT\"");
    w.entry("2", "bad usage of the command, or a malformed request");
    w.entry("3",
            "the command itself failed: no module, not enough memory, the result could not be "
            "written or shown");
}

// Each paragraph introduces the command or commands right after it, so the pairs have to be moved
// together.
void describeExamples(Writer& w) {
    w.heading("Examples");
    w.paragraph("A CSV file with a header line of column names:");
    // The format stands in single quotes so that the shell passes it on unchanged as one argument.
    w.command("pelmora -d , -H 1 data.csv '%s%f%f'");
    w.paragraph("A whitespace table of numbers with # comments, as one matrix:");
    w.command("pelmora -c shell table.txt");
    w.paragraph("A CSV file with empty fields (as NaN) and quoted names, as a table:");
    w.command("pelmora --table -d , -H 1 -e NaN people.csv '%q%d%f'");
    w.paragraph("A file whose first 60 lines are a description, then numbers:");
    w.command("pelmora -H 60 data.txt");
    // One introduction for the three commands that follow, in the same order as it names them.
    w.paragraph("Standard input, a text read in place, and the first rows of a large file:");
    w.command("seq 10 | pelmora - '%d'");
    // The doubled backslashes leave \n in the shown command, which the shell's $'...' quoting
    // turns into line ends. The text read is then two records, 1,2 and 3,4.
    w.command("pelmora string $'1,2\\n3,4\\n' '%f%f' delimiter ,");
    w.command("pelmora --table --head 5 big.txt '%s%f%f'");
}

// Used by the brief help alone: it points to the long forms and the manual page, which would be
// pointless inside the manual itself.
void describeMore(Writer& w) {
    w.heading("More");
    w.paragraph(
        "pelmora --help options and pelmora --help formats give the long forms; man pelmora "
        "gives everything. A long text is better given on standard input ('-') than as TEXT, "
        "whose length the system limits.");
}

// Used by the manual alone. The brief help names both variables only in passing, at the flags that
// override them.
void describeEnvironment(Writer& w) {
    w.heading("Environment and files");
    w.entry("PELMORA_MODULE", "the extension module to load, when --module is not given");
    w.entry("PELMORA_THREADS",
            "threads to read a large file with, when --threads is not given (1: one thread)");
    w.entry("PREFIX/lib/pelmora/pelmora.qelx64",
            "the installed module, found from the command's own location (PREFIX/bin)");
    // A summary of the --call form; the quotes are escaped for C++ and appear plainly in the text.
    w.paragraph(
        "The call form: pelmora --call reads one JSON object {\"nargout\": N, \"args\": [ARG, "
        "...]} and prints {\"outputs\": [...], \"warnings\": [...]} or {\"error\": {...}, "
        "\"warnings\": [...]}; the README describes every ARG and OUT.");
}

}  // namespace

// This span and the ones below view the tables directly, without a copy, and keep the table order.
std::span<const Option> extensionOptions() {
    return Options;
}
std::span<const CommentStyle> commentStyles() {
    return Styles;
}
std::span<const Conversion> conversions() {
    return Conversions;
}
std::span<const OptionFlag> optionFlags() {
    return Flags;
}
// The elements are pointers to constant text, hence the second const in the span's type.
std::span<const char* const> synopsis() {
    return Synopsis;
}

// The rows are tried in table order and the first match wins. The prefixes do not overlap, since
// headerlines needs all 11 of its letters and headercolumns the 7 of "headerc", so at most one row
// can match.
const Option* optionNamed(std::string_view parameter) {
    for (const Option& option : Options) {
        std::string_view name = option.name;
        // With compared 0 the whole name has to be equal, so "delimiters" is no option. Otherwise
        // only the first compared characters count: "headerlinesX" finds headerlines and
        // "headercol" finds headercolumns, while "header" finds neither.
        if (option.compared == 0 ? parameter == name
                                 : parameter.starts_with(name.substr(0, option.compared))) {
            return &option;
        }
    }
    // An empty parameter ends up here as well, because no row has an empty name or prefix.
    return nullptr;
}

// Follows the same prefix rules as optionNamed(), so a longer spelling such as "bufsizes" counts
// as an option name too.
bool namesOption(std::string_view parameter) {
    return optionNamed(parameter) != nullptr;
}

namespace {

// Takes any table whose rows have a name that can be appended to a string. The array is passed by
// reference, so its length is known to the loop.
template <typename Table>
std::string wordsOf(const Table& table) {
    std::string words;
    for (const auto& row : table) {
        // The separator goes in front of every name but the first, so the list has no trailing
        // comma: "none, veskar, c, c++, shell" for the comment styles.
        if (!words.empty()) {
            words += ", ";
        }
        words += row.name;
    }
    return words;
}

}  // namespace

// Gives the full names, although for headercolumns a shorter beginning is enough to match.
std::string optionWords() {
    return wordsOf(Options);
}
std::string commentStyleWords() {
    return wordsOf(Styles);
}

// The match is exact and case-sensitive. The brief help has no word of its own here, so it has to
// be asked for as Topic::Brief.
std::optional<Topic> topicNamed(std::string_view word) {
    if (word == "options") {
        return Topic::Options;
    }
    if (word == "formats") {
        return Topic::Formats;
    }
    // The word and the enumerator differ: "all" selects the same content as the manual.
    if (word == "all") {
        return Topic::Manual;
    }
    // Empty for an unknown word, which lets the caller tell it apart from a valid topic.
    return std::nullopt;
}

// A topic without a case would leave the Writer empty and return no blocks, so a new Topic value
// needs its own case here.
std::vector<Block> referenceBlocks(Topic topic) {
    Writer w;
    switch (topic) {
        case Topic::Brief:
            // The order of these calls is the order on the screen. Options and formats are given
            // as summaries, and the last section tells where the long forms are.
            describeCommand(w);
            describeShortForms(w);
            describeFlags(w);
            describeOptions(w, false);
            describeFormats(w, false);
            describeExitStatus(w);
            describeExamples(w);
            describeMore(w);
            break;
        case Topic::Options:
            // A single section with nothing around it, since the reader asked for this subject
            // only.
            describeOptions(w, true);
            break;
        case Topic::Formats:
            describeFormats(w, true);
            break;
        case Topic::Manual:
            // The same opening as the brief help, then the long forms of options and formats. The
            // environment section is added and the closing pointers to further help are dropped.
            describeCommand(w);
            describeShortForms(w);
            describeFlags(w);
            describeOptions(w, true);
            describeFormats(w, true);
            describeExitStatus(w);
            describeEnvironment(w);
            describeExamples(w);
            break;
    }
    // The Writer is local and not used again, so its blocks can be moved out.
    return w.take();
}

}  // namespace cli
