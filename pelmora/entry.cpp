// The exported entry point: the checks of the inputs, the source, the format, the options, and
// the reading and output steps in their fixed order; and the readers of single inputs.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "pelmora/pelmora.h"

namespace pelmora {

namespace {

constexpr std::size_t MessageBufferSize = 256;

// Raises label + suffix, the label cut so that the whole message fits the message buffer.
[[noreturn]] void raiseArgumentError(const ErrorText& error, const char* label) {
    char message[MessageBufferSize] = {};
    const std::size_t suffixLength = std::min(std::strlen(error.text), MessageBufferSize - 2);
    const std::size_t labelLength =
        std::min(std::strlen(label), MessageBufferSize - 2 - suffixLength);
    std::memcpy(message, label, labelLength);
    std::memcpy(message + labelLength, error.text, suffixLength);
    raiseError(error.id, message);
}

bool isRealDoubleScalar(const kvArray* input) {
    return kvIsDouble(input) && kvGetNumberOfElements(input) == 1 && !kvIsComplex(input);
}

// The character of an escape (the character after the backslash), or -1 for none.
int escapedCharacter(unsigned char c) {
    switch (c) {
        case '\\':
            return '\\';
        case 'b':
            return '\b';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        default:
            return -1;
    }
}

char* copyText(const char* text) {
    const std::size_t length = std::strlen(text);
    char* copy = static_cast<char*>(kvCalloc(length + 1, 1));
    std::memcpy(copy, text, length);
    return copy;
}

// Values the entry keeps for the length of one call.
struct CallValues {
    char* sourceKind = nullptr;
    char* fileName = nullptr;
    char* formatText = nullptr;
    char* emptyFormatCopy = nullptr;  // an empty format that the automatic one replaced
    FieldSpec* formatList = nullptr;
    std::int64_t recycleCount = -1;
    int firstOption = 3;  // index of the first parameter in the inputs
    bool checkOutputs = true;
    // The automatic format counts the records to read itself: what they leave is reported.
    bool countsRecords = false;
};

// After the automatic format's own count of records: the input they left, unless a field that
// could not be read stopped them quietly (returnonerror).
void reportInputLeft(const CallValues& values, const RecordsRead& read) {
    if (values.countsRecords && !read.stoppedAtField) {
        warnOfInputLeft(read.records);
    }
}

void registerExitHandler() {
    if (state.exitHandlerPending) {
        if (qelAtExit(&closeInput) != 0) {
            raiseError(AtExitInstallFailed);
        }
    }
    state.exitHandlerPending = false;
}

// Checks inputs 1 and 2; returns whether the source is a file.
bool checkSourceInputs(int nrhs, const kvArray* prhs[], CallValues& values) {
    if (nrhs < 2) {
        raiseError(NotEnoughInputs);
    }
    if (!kvIsChar(prhs[0])) {
        raiseError(InvalidFirstInput);
    }
    values.sourceKind = argString(prhs[0], LabelSource);
    const bool isFile = std::strcmp(values.sourceKind, "file") == 0;
    if (!isFile && std::strcmp(values.sourceKind, "string") != 0) {
        raiseError(InvalidFirstInput);
    }
    if (!kvIsChar(prhs[1])) {
        raiseError(SecondInputNotText);
    }
    return isFile;
}

void openSource(bool isFile, const kvArray* input, CallValues& values) {
    if (isFile) {
        values.fileName = argString(input, LabelFilename);
        // Every file function would cut the name at a NUL and open some other file.
        if (std::strlen(values.fileName) != kvGetNumberOfElements(input)) {
            raiseError(NoSuchFile);
        }
        openFileSource(values.fileName);
        return;
    }
    // The text is the host string's whole length; a NUL inside it is a character.
    openTextSource(argString(input, LabelInputString), kvGetNumberOfElements(input));
}

// Input 3. An empty array of any kind leaves the format to the automatic detection.
void readFormatInput(const kvArray* input, CallValues& values) {
    if (kvIsEmpty(input)) {
        return;
    }
    if (!kvIsChar(input)) {
        raiseError(ThirdInputNotFormat);
    }
    values.formatText = argEscapedString(input, LabelFormat);
    if (values.formatText[0] == '\0') {
        return;
    }
    values.formatList = parseFormat(values.formatText);
    if (values.formatList == nullptr) {
        raiseError(InvalidFormatString);
    }
}

// The recycle count is the value truncated toward zero. A value beyond 2^62 keeps its direction
// (it reads without a practical limit, or nothing) and NaN counts as no recycle count, so that
// no double is converted outside the range of a record number.
std::int64_t recycleCountFrom(double value) {
    if (std::isnan(value)) {
        return -1;
    }
    constexpr std::int64_t Farthest = std::int64_t{1} << 62;
    const double truncated = std::trunc(value);
    if (truncated >= static_cast<double>(Farthest)) {
        return Farthest;
    }
    if (truncated <= -static_cast<double>(Farthest)) {
        return -Farthest;
    }
    return static_cast<std::int64_t>(truncated);
}

// Inputs 3 and on; returns whether param/value pairs follow.
bool readFormatAndRecycleCount(int nrhs, const kvArray* prhs[], CallValues& values) {
    if (nrhs == 2) {
        return false;
    }
    readFormatInput(prhs[2], values);
    if (nrhs == 3) {
        return false;
    }
    if (isRealDoubleScalar(prhs[3])) {
        values.recycleCount = recycleCountFrom(argScalarDouble(prhs[3], LabelRecycleCount));
        values.firstOption = 4;
        return nrhs > 4;
    }
    values.firstOption = 3;
    return true;
}

// The unskipped fields, each repeat of an element counted.
std::int64_t countUnskipped(const FieldSpec* list) {
    std::int64_t count = 0;
    for (const FieldSpec* element = list; element != nullptr; element = element->next) {
        if (!element->skip) {
            count += element->repeat;
        }
    }
    return count;
}

// The unskipped elements: one column each.
int countColumns(const FieldSpec* list) {
    int count = 0;
    for (const FieldSpec* element = list; element != nullptr; element = element->next) {
        if (!element->skip) {
            ++count;
        }
    }
    return count;
}

FieldSpec* lastElement(FieldSpec* list) {
    while (list != nullptr && list->next != nullptr) {
        list = list->next;
    }
    return list;
}

// Frees what the pointer holds (nothing for null) and forgets it.
void release(char*& memory) {
    if (memory != nullptr) {
        kvFree(memory);
    }
    memory = nullptr;
}

// The list goes before the format text because its elements point into it.
void releaseCallValues(CallValues& values) {
    freeFormat(values.formatList);
    values.formatList = nullptr;
    release(state.whitespace);
    release(state.lineEnd);
    state.lineEndLength = 0;
    if (state.delimiters == state.emptyText) {
        state.delimiters = nullptr;  // shared, never freed
    }
    release(state.delimiters);
    if (state.expChars == state.defaultExpChars) {
        state.expChars = nullptr;  // shared, never freed
    }
    release(state.expChars);
    release(values.fileName);
    releaseTextSource();
    release(values.formatText);
    release(values.emptyFormatCopy);
    release(values.sourceKind);
    release(state.fieldBuffer);
}

bool textHasAnyOf(const char* text, const char* characters) {
    for (const char* c = characters; *c != '\0'; ++c) {
        if (std::strchr(text, *c) != nullptr) {
            return true;
        }
    }
    return false;
}

void reportUnknownOptions(int first, int nrhs, const kvArray* prhs[]) {
    for (int position = first; position < nrhs; position += 2) {
        if (state.optionUsed[position] != 0) {
            continue;
        }
        char* name = argString(prhs[position], LabelOption);
        const std::size_t size = std::strlen(name) + 20;
        char* message = static_cast<char*>(kvCalloc(size, 1));
        std::snprintf(message, size, UnknownOption.text, name);
        raiseError(UnknownOption.id, message);
    }
}

}  // namespace

void raiseError(const char* id, const char* text) {
    closeInput();
    qelErrMsgIdAndTxt(id, "%s", text);
}

double argScalarDouble(const kvArray* input, const char* label) {
    if (!isRealDoubleScalar(input)) {
        raiseArgumentError(NotScalarDouble, label);
    }
    return kvGetPr(input)[0];
}

int argScalarInteger(const kvArray* input, const char* label) {
    if (!isRealDoubleScalar(input)) {
        raiseArgumentError(NotScalarInteger, label);
    }
    const double value = kvGetPr(input)[0];
    // The range comes first: NaN, infinities and values beyond int have no int to compare.
    if (!(value >= static_cast<double>(INT_MIN) && value <= static_cast<double>(INT_MAX))) {
        raiseArgumentError(NotScalarInteger, label);
    }
    const int result = static_cast<int>(value);
    if (static_cast<double>(result) != value) {
        raiseArgumentError(NotScalarInteger, label);
    }
    return result;
}

char* argString(const kvArray* input, const char* label) {
    if (!kvIsChar(input)) {
        raiseArgumentError(NotAString, label);
    }
    const kvSize size = 2 * kvGetM(input) * kvGetN(input) + 1;
    char* text = static_cast<char*>(kvCalloc(size, 1));
    kvGetString_730(input, text, size);
    return text;
}

char* argEscapedString(const kvArray* input, const char* label) {
    char* text = argString(input, label);
    char* write = text;
    for (const char* read = text; *read != '\0'; ++read) {
        if (*read != '\\') {
            *write++ = *read;
            continue;
        }
        const int translated = escapedCharacter(static_cast<unsigned char>(read[1]));
        if (translated < 0) {
            raiseArgumentError(BadEscape, label);
        }
        *write++ = static_cast<char>(translated);
        ++read;
    }
    *write = '\0';
    return text;
}

bool holdsNul(const kvArray* input) {
    if (!kvIsChar(input)) {
        return false;
    }
    const auto* units = static_cast<const kvChar*>(kvGetData(input));
    const kvSize length = kvGetNumberOfElements(input);
    return std::find(units, units + length, kvChar{0}) != units + length;
}

char* argOptionText(const kvArray* input, const char* label) {
    if (holdsNul(input)) {
        raiseArgumentError(NotAString, label);
    }
    return argEscapedString(input, label);
}

void removeDelimiterChars(char* text) {
    if (text == nullptr || !delimiterCharsGiven()) {
        return;
    }
    bool isDelimiter[256] = {};
    for (const char* d = state.delimiters; *d != '\0'; ++d) {
        isDelimiter[static_cast<unsigned char>(*d)] = true;
    }
    char* write = text;
    for (const char* read = text; *read != '\0'; ++read) {
        if (!isDelimiter[static_cast<unsigned char>(*read)]) {
            *write++ = *read;
        }
    }
    *write = '\0';
}

void adjustDelimiters() {
    if (!delimiterGiven()) {
        return;
    }
    if (std::strcmp(state.delimiters, "\n") == 0) {
        state.delimiterIsLineEnd = true;
        // A line-feed delimiter stands for the line terminator in use.
        if (state.lineEnd != nullptr &&
            (std::strcmp(state.lineEnd, "\r\n") == 0 || std::strcmp(state.lineEnd, "\r") == 0)) {
            kvFree(state.delimiters);
            useDelimiters(copyText(state.lineEnd));
        }
    }
    if (!state.whitespaceIsDefault && state.whitespace != nullptr) {
        if (textHasAnyOf(state.whitespace, state.delimiters)) {
            qelWarnMsgIdAndTxt(CharacterInWhitespaceAndDelimiter.id,
                               CharacterInWhitespaceAndDelimiter.text);
        }
        removeDelimiterChars(state.whitespace);
    }
    if (!state.delimiterIsLineEnd) {
        removeDelimiterChars(state.lineEnd);
    }
    buildCharClasses();
}

void readOptions(int first, int nrhs, const kvArray* prhs[]) {
    if ((nrhs - first) % 2 != 0) {
        raiseError(ParameterWithoutValue);
    }
    state.optionUsed = static_cast<int*>(kvCalloc(static_cast<kvSize>(nrhs), sizeof(int)));
    readEndOfLineOption(first, nrhs, prhs);
    readDelimiterOption(first, nrhs, prhs);
    readExpCharsOption(first, nrhs, prhs);
    readWhitespaceOption(first, nrhs, prhs);
    state.commentStyle = readCommentStyleOption(first, nrhs, prhs);
    state.returnOnError = readReturnOnErrorOption(first, nrhs, prhs) != 0;
    readBufsizeOption(first, nrhs, prhs);
    readEmptyValueOption(first, nrhs, prhs);
    readHeaderLinesOption(first, nrhs, prhs);
    readHeaderColumnsOption(first, nrhs, prhs);
    adjustDelimiters();
    reportUnknownOptions(first, nrhs, prhs);
    kvFree(state.optionUsed);
    state.optionUsed = nullptr;
}

// After the records read in one pass: the scan over the data lines after all, resumed behind
// them, and when its format is the one they were read with, the record loop from behind them.
// Otherwise (false) the source is at its start and values hold the scan's format alone.
bool readRestAfterScan(ColumnBuffer** columns, CallValues& values, const LineRecords& read,
                       std::int64_t columnCount, std::int64_t& wideRepeat) {
    bool marked = false;
    char* scanned = nullptr;
    if (read.records > 0) {
        marked = markSource();
        scanned = autoFormatBehindLines(read, columnCount, values.recycleCount, &wideRepeat);
    } else {
        returnToStart();
        scanned = autoFormat(values.recycleCount, &wideRepeat);
    }
    if (marked && wideRepeat == 1 && std::strcmp(scanned, values.formatText) == 0 &&
        returnToMark()) {
        kvFree(scanned);
        endReturnsToStart();
        reportInputLeft(values,
                        readRecords(columns, values.formatList, values.recycleCount, read.records));
        return true;
    }
    returnToStart();
    freeFormat(values.formatList);
    values.formatList = nullptr;
    kvFree(values.formatText);
    values.formatText = scanned;
    return false;
}

// Without a format, the records are read in one pass as long as each is one whole line of the
// first data line's columns, as the scan over the data lines would count them; only where one
// is not does that scan run (see readRestAfterScan). Gives whether the outputs were made;
// otherwise values hold the automatic format, or none when it is still to be built.
bool readAutomaticInOnePass(int nOutputs, kvArray* plhs[], CallValues& values,
                            std::int64_t& wideRepeat) {
    if (!automaticOnePassOn || values.recycleCount != -1 || state.headerColumns != 0) {
        return false;
    }
    LineScanChars chars;
    const std::int64_t columns = firstLineColumns(chars);
    if (columns < 1 || columns > WideFormatColumns) {
        return false;
    }
    values.formatText = automaticFormatText(columns, nullptr);
    values.formatList = parseFormat(values.formatText);
    const int nColumns = countColumns(values.formatList);
    ColumnBuffer** columnTable = columnsCreate(nColumns, values.formatList, -1);
    const LineRecords lines = readLineRecords(columnTable, values.formatList, chars);
    const bool read =
        lines.complete || readRestAfterScan(columnTable, values, lines, columns, wideRepeat);
    if (read) {
        closeInput();
        assembleOutputs(countUnskipped(values.formatList), nOutputs, plhs, values.formatList,
                        columnTable);
    }
    columnsFree(columnTable, nColumns);
    return read;
}

}  // namespace pelmora

using namespace pelmora;

extern "C" PELMORA_EXPORT void qelFunction(int nlhs, kvArray* plhs[], int nrhs,
                                           const kvArray* prhs[]) {
    // A call ended by an error the host raised itself (out of memory) may have left the file
    // open; the reset below would otherwise forget it.
    closeInput();
    registerExitHandler();

    CallValues values;
    const bool isFile = checkSourceInputs(nrhs, prhs, values);
    resetReaderState();
    openSource(isFile, prhs[1], values);

    if (readFormatAndRecycleCount(nrhs, prhs, values)) {
        readOptions(values.firstOption, nrhs, prhs);
    } else {
        applyDefaultOptions();
    }
    state.fieldBuffer = static_cast<char*>(kvCalloc(static_cast<kvSize>(state.bufsize), 1));

    const int nOutputs = nlhs < 1 ? 1 : nlhs;
    std::int64_t wideRepeat = 1;
    if (values.formatText == nullptr || values.formatText[0] == '\0') {
        values.emptyFormatCopy = values.formatText;
        values.formatText = nullptr;
        values.checkOutputs = false;
        values.countsRecords = values.recycleCount == -1;
        if (readAutomaticInOnePass(nOutputs, plhs, values, wideRepeat)) {
            releaseCallValues(values);
            return;
        }
        if (values.formatText == nullptr) {
            values.formatText = autoFormat(values.recycleCount, &wideRepeat);
        }
    }
    if (values.formatList == nullptr) {
        values.formatList = parseFormat(values.formatText);
        if (values.formatList == nullptr) {
            raiseError(InvalidFormatString);
        }
        lastElement(values.formatList)->repeat = wideRepeat;
    }

    const std::int64_t nFields = countUnskipped(values.formatList);
    if (values.checkOutputs && nFields != nOutputs) {
        raiseError(IncorrectNumberOfOutputs);
    }

    const int nColumns = countColumns(values.formatList);
    ColumnBuffer** columns = columnsCreate(nColumns, values.formatList, values.recycleCount);
    endReturnsToStart();
    reportInputLeft(values, readRecords(columns, values.formatList, values.recycleCount));
    closeInput();
    assembleOutputs(nFields, nOutputs, plhs, values.formatList, columns);
    columnsFree(columns, nColumns);
    releaseCallValues(values);
}
