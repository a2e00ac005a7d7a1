// Every text of the pelmora command that is not the extension's own, each in one place.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace cli {

// As inline constexpr, each constant here has a single definition shared by all source files that
// include the header, so a text can be added or changed without a matching .cpp file.
inline constexpr const char* ProgramName = "pelmora";

// Exit statuses.
inline constexpr int ExitSuccess = 0;
// describeExitStatus() in cli/reference.cpp writes these numbers into the help as plain text, so a
// changed value has to be changed there as well.
inline constexpr int ExitCallError = 1;  // the call ended with an error of the extension
inline constexpr int ExitUsage = 2;      // bad command line or malformed request
inline constexpr int ExitFailure = 3;    // the command itself failed (module, output)

// Prefixes of what goes to stderr.
inline constexpr const char* UsagePrefix = "pelmora: ";
inline constexpr const char* UsageHint = "Try 'pelmora --help' for more information.";
// The same text as UsagePrefix under a second name. Both spell the program name out and are not
// built from ProgramName, so a rename has to touch each of them.
inline constexpr const char* FailurePrefix = "pelmora: ";
// "Error (IDENTIFIER): TEXT" and "Warning: TEXT [IDENTIFIER]".
inline constexpr const char* ErrorOpen = "Error (";
// The pieces are joined around the values and are not printf formats: a % sign in the extension's
// text needs no escaping.
inline constexpr const char* ErrorClose = "): ";
inline constexpr const char* WarningOpen = "Warning: ";
// The leading space belongs to this piece. When it and the closing bracket are left out, the
// warning ends without a stray space.
inline constexpr const char* WarningIdOpen = " [";
inline constexpr const char* WarningIdClose = "]";

// Usage errors of the command line (printf formats where they take a value).
inline constexpr const char* MissingFlagValue = "option '%s' needs a value";
inline constexpr const char* UnknownFlag =
    "unknown option '%s' (an input that begins with '-' goes after '--')";
// Two values: with '--bufsize' and 'bufsize' the advice reads "give the option as the pair
// 'bufsize VALUE' after the format".
inline constexpr const char* OptionIsNoFlag =
    "'%s' is not a flag; give the option as the pair '%s VALUE' after the format";
// The int limit comes first and the rejected text second. composed() passes only strings, so it
// cannot fill this format or the others that hold a number.
inline constexpr const char* BadNargout =
    "the number of outputs must be an integer from 0 to %d, not '%s'";
// The five modes are listed by hand; a new output mode has to be added here and to
// CallTakesNoMode.
inline constexpr const char* ConflictingModes =
    "only one of --json, --summary, --csv, --table and --request can be given";
inline constexpr const char* BadThreadCount =
    "the number of threads must be a whole number from 1 to %d, not '%s'";
// %llu needs an argument of exactly unsigned long long; a std::size_t has to be cast, because on
// some platforms it is a different type.
inline constexpr const char* BadRowCount =
    "the number of rows must be a whole number from 0 to %llu, not '%s'";
inline constexpr const char* RowsNeedTable = "--head and --tail go with --table";
// These three words are the ones topicNamed() in cli/reference.cpp accepts, and the two lists have
// to agree.
inline constexpr const char* UnknownHelpTopic =
    "no help topic '%s'; the topics are options, "
    "formats and all";
inline constexpr const char* CallTakesNoInputs =
    "--call reads its inputs from stdin and takes none on the command line";
inline constexpr const char* CallTakesNoMode =
    "--call takes the number of outputs from the request and always prints JSON; -n, the "
    "option flags, --each, --header, --json, --summary, --csv, --table, --head, --tail and "
    "--request do not apply";
inline constexpr const char* HeaderNeedsTable = "--header goes with --table and --csv";
inline constexpr const char* HeaderNeedsSecondReading =
    "--header reads the first line a second time, which standard input that is not a file at "
    "its start cannot give: name the file instead";
inline constexpr const char* EachNeedsFiles = "--each takes FORMAT and then the files to read";
inline constexpr const char* MissingSource = "missing SOURCE and TEXT (see --help)";

// Usage errors of a --call request.
inline constexpr const char* MalformedRequest = "malformed request: %s";
inline constexpr const char* RequestNotObject = "the request must be a JSON object";
inline constexpr const char* RequestUnknownKey = "unknown key '%s' in the request";
inline constexpr const char* RequestNeedsNargout = "the request needs \"nargout\"";
inline constexpr const char* RequestNeedsArgs = "the request needs \"args\", an array";
inline constexpr const char* RequestBadNargout = "\"nargout\" must be an integer from 0 to %d";
// The first value is a text and not a number. The second is a reason such as ArgBadLogical, which
// gives "argument 2: a logical value must be true or false".
inline constexpr const char* ArgumentInvalid = "argument %s: %s";
inline constexpr const char* ArgCodePointTooLarge = "a character above U+00FF cannot be passed";
inline constexpr const char* ArgBadDoubleElement =
    "a double array holds only numbers, \"NaN\", \"Inf\" and \"-Inf\"";
inline constexpr const char* ArgBadSpecialDouble =
    "\"double\" must be \"NaN\", \"Inf\", \"-Inf\" or a number";
inline constexpr const char* ArgBadInt32 =
    "an int32 value must be a whole number from -2147483648 to 2147483647";
inline constexpr const char* ArgBadLogical = "a logical value must be true or false";
inline constexpr const char* ArgBadClass = "\"class\" must be \"int32\" or \"logical\"";
inline constexpr const char* ArgBadComplex = "\"complex\" must be [RE, IM], two numbers";
inline constexpr const char* ArgBadCell = "\"cell\" must be an array of arguments";
inline constexpr const char* ArgTooDeep = "cells nested too deeply";
inline constexpr const char* ArgUnknownForm =
    "not a string, number, array or one of the objects {\"double\": ...}, {\"class\": ..., "
    "\"value\": ...}, {\"complex\": ...}, {\"cell\": ...}";

// Failures of the command itself.
inline constexpr const char* ModuleNotFound = "cannot find the extension module; looked for:";
// Begins with a space because it follows other text on the same line.
inline constexpr const char* ModuleFromEnvironment = " (named by PELMORA_MODULE)";
inline constexpr const char* ReadRequestFailed = "cannot read the request from stdin";
inline constexpr const char* StandardInputNoTemporaryFile =
    "cannot make a temporary file in '%s' for standard input: %s";
inline constexpr const char* StandardInputCopyFailed =
    "cannot copy standard input to the temporary file '%s'";
inline constexpr const char* StandardInputUnreadable = "cannot read standard input";
inline constexpr const char* WriteFailed = "cannot write the output";
inline constexpr const char* OutOfMemory = "not enough memory for the request";
inline constexpr const char* UnsupportedOutput = "output %d (%s) cannot be shown by the command";
// This phrase and the next have no placeholder and fit the %s of UnsupportedOutput, as in "output
// 2 (complex double) cannot be shown by the command".
inline constexpr const char* CellOfNonTexts = "cell holding a non-text";
inline constexpr const char* ComplexDouble = "complex double";
// The values alternate int and std::size_t: output, rows, output, rows. Passing them in another
// order is undefined behaviour, not just a wrong message.
inline constexpr const char* CsvRowMismatch =
    "the outputs have different row counts (output %d has %zu rows, output %d has %zu); the "
    "missing cells are left empty";

// Notes after an error of the call, on stderr after the extension's own message.
inline constexpr const char* NoteFileName = "the file was '%s'";
inline constexpr const char* NoteFileReason = "cannot open '%s': %s";
// optionWords() returns a comma-separated list that fits here, and commentStyleWords() one that
// fits the next text.
inline constexpr const char* NoteOptionWords = "the options are: %s";
inline constexpr const char* NoteCommentStyleWords = "the comment styles are: %s";

// Hints after an error or a warning of the call (cli/hints.cpp), each %s a value in turn.
inline constexpr const char* HintPrefix = "hint: ";
inline constexpr const char* HintFileNameMissing = "the file name is missing: give it after 'file'";
inline constexpr const char* HintTextMissing =
    "the text to read is missing: give it after 'string'";
// Three values in order: the conversion as written, its position and the replacement. That is one
// more than composed() can fill, and the same holds for the other hints with three placeholders.
inline constexpr const char* HintSizeLetter =
    "'%s' at %s: the format takes no size letters (every number is a double); write %s";
inline constexpr const char* HintIntegerLetter = "'%s' at %s: write %s for an integer";
inline constexpr const char* HintFloatLetter =
    "'%s' at %s: write %s, which reads every form of a floating-point number";
// The last %s is a placeholder too, not the conversion %s itself; the conversion to recommend is
// passed in as a value.
inline constexpr const char* HintBaseLetter =
    "'%s' at %s: numbers in base 16 or 8 are not read; read the field as a text with %s";
inline constexpr const char* HintUnclosedSet = "'%s' at %s: the set has no closing ']'";
inline constexpr const char* HintNoLetter = "'%s' at %s: the conversion has no letter";
inline constexpr const char* HintUnknownLetter =
    "'%s' at %s: not a conversion; the conversions are %s";
// With 'comma', 'comma' and ',' the end reads "for a comma give ','". The first value is what was
// typed, the second names the character meant and the third is what to type.
inline constexpr const char* HintDelimiterWord =
    "the delimiter is a set of characters, and '%s' makes each of its letters one; for a %s "
    "give '%s'";
inline constexpr const char* HintDelimiterAbsent =
    "none of the characters of the delimiter '%s' occurs in the first data line (line %s)";
inline constexpr const char* HintByteOrderMark =
    "the input begins with a UTF-8 byte order mark (the bytes EF BB BF), which is read as part "
    "of its first field; save it without the mark";
// The value is the bare name of the compression, since "-compressed" follows it directly: "gzip"
// gives "gzip-compressed".
inline constexpr const char* HintCompressed =
    "the file is %s-compressed, which this build does not read: decompress it first";

// Display.
inline constexpr const char* EachFileHeading = "==> %s <==";
inline constexpr const char* EachFileTitle = "file";  // --each --csv --header: the first title
inline constexpr const char* UnsetOutput = "Output %d: unset";
// %zu takes a std::size_t, so row and column counts can be passed without a cast.
inline constexpr const char* RowsLeftOut = "(%zu rows not shown)";
inline constexpr const char* RowsNotRead = "(only the first %zu rows were read)";
inline constexpr const char* ColumnsLeftOut = "(%zu columns not shown, beyond the width)";
inline constexpr const char* VersionModule = "module: %s";
inline constexpr const char* VersionNoModule = "module: none found";

// One of the texts above with its values in place of its %s.
inline std::string composed(const char* format, const std::string& first,
                            const std::string& second = {}) {
    // An upper bound for the result, as each value replaces a two-character %s. NoteFileReason has
    // 20 characters, so with values of 5 and 6 the buffer gets 32 bytes, of which 28 are used.
    std::vector<char> text(std::strlen(format) + first.size() + second.size() + 1);
    // The format may hold at most two %s and no other conversion that takes a value. With a single
    // %s the second argument is ignored, which is why it may be left out.
    std::snprintf(text.data(), text.size(), format, first.c_str(), second.c_str());
    // Copied into the returned string before the vector is destroyed.
    return text.data();
}

}  // namespace cli
