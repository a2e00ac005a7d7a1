// Every identifier and fixed message text of the extension, each in one place.
#pragma once

#include <cinttypes>

namespace pelmora {

// Holds two pointers to string literals, so an entry owns nothing, needs no freeing and can be
// used at any point of the run. Being inline constexpr, each entry is one object shared by all
// sources that include the header. The type does not tell which form the text has, so code that
// raises an entry must know whether it needs arguments.
struct ErrorText {
    // Colon-separated and never composed: it stays the same for every occurrence, whatever row,
    // field or option the text reports.
    const char* id;
    // One of three forms: a finished message, a printf format whose arguments must match in
    // number, order and type, or a suffix that starts with a space because a label goes before it.
    const char* text;
};

// Entry and inputs.
inline constexpr ErrorText AtExitInstallFailed{"VESKAR:pelmora:AtExitInstallFailed",
                                               "Couldn't install the AtExit function."};
inline constexpr ErrorText NotEnoughInputs{"VESKAR:pelmora:tooManyInputs",
                                           "Not enough input arguments."};
inline constexpr ErrorText InvalidFirstInput{"VESKAR:pelmora:InvalidFirstInput",
                                             "First input must be 'file' or 'string'."};
inline constexpr ErrorText SecondInputNotText{
    "VESKAR:pelmora:SecondInputFilenameOrString",
    "Second input must be a filename or string to parse."};
// One text for both causes, so the report alone does not tell a missing file from an unreadable
// one.
inline constexpr ErrorText NoSuchFile{"VESKAR:pelmora:noSuchFile",
                                      "File not found or permission denied."};
inline constexpr ErrorText ThirdInputNotFormat{"VESKAR:pelmora:ThirdInputEmptyOrNonString",
                                               "Third input must be empty or a format string."};
// Separate from the entry above: that one rejects an input of the wrong type, this one a text that
// does not parse as a format.
inline constexpr ErrorText InvalidFormatString{"VESKAR:pelmora:InvalidFormatString",
                                               "Badly formed format string."};
inline constexpr ErrorText ParameterWithoutValue{"VESKAR:pelmora:ParameterWithoutValue",
                                                 "Param/value pairs must come in pairs."};
// Composed with the parameter text.
inline constexpr ErrorText UnknownOption{"VESKAR:pelmora:UnknownOption", "Unknown option '%s'."};
// Literal text has no column and a skipped field gives no output, so neither counts here: three
// number fields with one of them skipped call for two outputs.
inline constexpr ErrorText IncorrectNumberOfOutputs{
    "VESKAR:pelmora:IncorrectNumberOfOutputs",
    "Number of outputs must match the number of unskipped input fields."};
// Warning.
inline constexpr ErrorText CharacterInWhitespaceAndDelimiter{
    "VESKAR:pelmora:CharacterInWhitespaceAndDelimiter",
    "Characters can not be used in both whitespace and delimiter lists.\n"
    "Removing delimiter chars from whitespace list."};

// Argument readers: the message is the caller's label followed by the suffix.
inline constexpr ErrorText NotScalarDouble{"VESKAR:pelmora:NotScalarDouble",
                                           " must be a scalar double."};
// The leading space joins it to the label: "Buffer size" gives "Buffer size must be a scalar
// integer."
inline constexpr ErrorText NotScalarInteger{"VESKAR:pelmora:NotScalarInteger",
                                            " must be a scalar integer."};
inline constexpr ErrorText NotAString{"VESKAR:pelmora:NotAString", " must be a string."};
inline constexpr ErrorText BadEscape{"VESKAR:pelmora:InvalidTerminatingCharacter",
                                     " has bad \\ constant."};

// Labels of the inputs.
inline constexpr const char* LabelSource = "Source";
// Like the other labels, it has no trailing space or punctuation, since the suffix brings both;
// adding a space here would double it in the message.
inline constexpr const char* LabelFilename = "Filename";
inline constexpr const char* LabelInputString = "Input String";
inline constexpr const char* LabelFormat = "Format";
inline constexpr const char* LabelRecycleCount = "Format recycle count";
inline constexpr const char* LabelOption = "Option";
inline constexpr const char* LabelParameter = "Parameter string";
inline constexpr const char* LabelBufsize = "Buffer size";
inline constexpr const char* LabelHeaderLines = "Header lines";
inline constexpr const char* LabelHeaderColumns = "Header columns";
inline constexpr const char* LabelReturnOnError = "Return On Error";
inline constexpr const char* LabelEmptyValue = "Empty Value";
inline constexpr const char* LabelCommentStyle = "Comment style";
inline constexpr const char* LabelWhitespace = "Whitespace characters";
inline constexpr const char* LabelEndOfLine = "End of line character";
inline constexpr const char* LabelExpChars = "Exponential characters";
inline constexpr const char* LabelDelimiter = "Delimiter";

// Options.
inline constexpr ErrorText InvalidEndOfLine{
    "VESKAR:pelmora:InvalidEndOfLineCharacters",
    "End of line character must be single character or \\r\\n"};
// The words accepted are the optionWord column of CommentStyles in kinds.h. The text lists none of
// them, so a new style leaves it unchanged.
inline constexpr ErrorText InvalidCommentStyle{"VESKAR:pelmora:InvalidCommentstyleValue",
                                               "Invalid comment style."};
inline constexpr ErrorText ReturnOnErrorNotLogical{"VESKAR:pelmora:NeedLogicalReturnOnErrorFlag",
                                                   "Return On Error flag must be 0 or 1."};
// The 100 is plain text, not a conversion, so a change of the fallback size has to be made here as
// well.
inline constexpr ErrorText BufferTooSmall{"VESKAR:pelmora:BufferTooSmall",
                                          "Buffer too small, using bufsize = 100 instead."};
inline constexpr ErrorText InvalidHeaderLines{"VESKAR:pelmora:InvalidHeaderlineValue",
                                              "Headerlines must be a positive integer."};
inline constexpr ErrorText InvalidHeaderColumns{"VESKAR:pelmora:InvalidHeadercolumnsValue",
                                                "Headercolumns must be a positive integer."};

// Character input.
inline constexpr ErrorText FilePositionSettingError{"VESKAR:pelmora:FilePositionSettingError",
                                                    "Internal error setting file position."};
inline constexpr ErrorText FileReadError{"VESKAR:pelmora:FileReadError",
                                         "Internal error reading from file."};
inline constexpr ErrorText FilePositionResetError{"VESKAR:pelmora:FilePositionResetError",
                                                  "Internal error resetting file position."};

// Automatic format.
inline constexpr ErrorText TooManyHeaderColumns{
    "VESKAR:pelmora:TooManyHeaderColumns",
    "Num HeaderColumns is greater than num columns in file."};
// Warning: a printf format composed with the row, followed by the rest of the line.
inline constexpr ErrorText InputLeftUnread{"VESKAR:pelmora:inputLeftUnread",
                                           "Input left unread after row %" PRId64 " ==> "};

// Field dispatch.
inline constexpr ErrorText UnknownFormatInFile{"VESKAR:pelmora:UnknownFormatInFile",
                                               "Attempt to read unknown format from file."};

// Read-failure reports: printf formats composed with bufsize or the type word, row and field.
inline constexpr ErrorText BufferOverload{"VESKAR:pelmora:BufferOverload",
                                          "Buffer overflow (bufsize = %d) while reading %s from\n"
                                          "file (row %" PRId64
                                          ", field %d). Use 'bufsize' option. See HELP SPINDREL."};
// Takes the word, the row as a 64-bit integer and the field as an int, in that order, while
// BufferOverload takes bufsize first. With "integer", 3 and 2 it gives "Trouble reading integer
// from file (row 3, field 2) ==> ", the arrow leading into whatever is appended.
inline constexpr ErrorText TroubleReading{"VESKAR:pelmora:TroubleReading",
                                          "Trouble reading %s from file (row %" PRId64
                                          ", field %d) ==> "};
// The words of the reports for the kinds of field (kinds.h gives each kind its word); a type
// outside the kinds is "unknown".
inline constexpr const char* WordLiteralText = "literal string";
// Lands in the middle of a sentence, after "reading", hence lower case and no article.
inline constexpr const char* WordInteger = "integer";
inline constexpr const char* WordUnsignedInteger = "unsigned integer";
inline constexpr const char* WordFloatingPoint = "floating point number";
inline constexpr const char* WordNumber = "number";
// Plural even at the default width of 1, as one value of this kind spans width characters.
inline constexpr const char* WordCharacters = "characters";
// Shared by four kinds: plain strings, quoted strings and both set kinds, so a report does not
// tell them apart.
inline constexpr const char* WordString = "string";
// The word of the BadField row, which kindOf also returns for a value outside the enumeration:
// with kinds numbered 0 to 10, both -1 and 11 end up here.
inline constexpr const char* WordUnknown = "unknown";

}  // namespace pelmora
