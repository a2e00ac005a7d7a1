// The option readers. Each looks through the parameters (input indexes first, first + 2, ...,
// each followed by its value) for its own name, reads and checks the value, marks the pair in
// optionUsed and stores the option; an absent option gets its default.
#include <cstring>

#include "pelmora/pelmora.h"

namespace pelmora {

namespace {

constexpr int SmallestBufsize = 100;

// How a parameter text names an option.
enum class NameMatch {
    Prefix,  // the text begins with the name
    Exact,   // the text is the name
};

bool namesOption(const char* text, const char* name, NameMatch match) {
    if (match == NameMatch::Exact) {
        return std::strcmp(text, name) == 0;
    }
    return std::strncmp(text, name, std::strlen(name)) == 0;
}

void markUsed(int position) {
    if (state.optionUsed != nullptr) {
        state.optionUsed[position] = 1;
    }
}

// The input index of the value of the next parameter at or after position that names the
// option, with the parameter marked as taken; -1 when none does. Parameters that are not texts
// are passed over (the unknown-option report names them later).
int findOption(int position, int nrhs, const kvArray* prhs[], const char* name, NameMatch match) {
    for (; position + 1 < nrhs; position += 2) {
        if (!kvIsChar(prhs[position])) {
            continue;
        }
        char* text = argString(prhs[position], LabelParameter);
        const bool found = namesOption(text, name, match);
        kvFree(text);
        if (found) {
            markUsed(position);
            return position + 1;
        }
    }
    return -1;
}

char* copyOfDefaultWhitespace() {
    const std::size_t length = std::strlen(state.defaultWhitespace);
    char* copy = static_cast<char*>(kvCalloc(length + 1, 1));
    std::memcpy(copy, state.defaultWhitespace, length);
    return copy;
}

}  // namespace

void useWhitespace(char* text, bool isDefault) {
    state.whitespace = text;
    state.whitespaceIsDefault = isDefault;
    buildCharClasses();
}

void useDefaultWhitespace() {
    useWhitespace(copyOfDefaultWhitespace(), true);
}

void useDelimiters(char* text) {
    state.delimiters = text != nullptr ? text : state.emptyText;
    buildCharClasses();
}

void useExpChars(char* text) {
    state.expChars = text != nullptr ? text : state.defaultExpChars;
    buildCharClasses();
}

void useLineEnd(char* text, int length) {
    state.lineEnd = text;
    state.lineEndLength = length;
    buildCharClasses();
}

void readEndOfLineOption(int first, int nrhs, const kvArray* prhs[]) {
    state.lineEnd = nullptr;
    const int value = findOption(first, nrhs, prhs, "endofline", NameMatch::Prefix);
    if (value < 0) {
        chooseLineEnd();
        return;
    }
    char* lineEnd = argEscapedString(prhs[value], LabelEndOfLine);
    const std::size_t length = std::strlen(lineEnd);
    if (holdsNul(prhs[value]) ||
        (length != 1 && !(length == 2 && std::strcmp(lineEnd, "\r\n") == 0))) {
        kvFree(lineEnd);
        raiseError(InvalidEndOfLine);
    }
    useLineEnd(lineEnd, static_cast<int>(length));
}

void readDelimiterOption(int first, int nrhs, const kvArray* prhs[]) {
    const int value = findOption(first, nrhs, prhs, "delimiter", NameMatch::Exact);
    useDelimiters(value >= 0 ? argOptionText(prhs[value], LabelDelimiter) : nullptr);
}

void readExpCharsOption(int first, int nrhs, const kvArray* prhs[]) {
    const int value = findOption(first, nrhs, prhs, "expchars", NameMatch::Exact);
    useExpChars(value >= 0 ? argOptionText(prhs[value], LabelExpChars) : nullptr);
}

void readWhitespaceOption(int first, int nrhs, const kvArray* prhs[]) {
    state.whitespace = nullptr;
    const int value = findOption(first, nrhs, prhs, "whitespace", NameMatch::Prefix);
    if (value < 0) {
        useDefaultWhitespace();
        return;
    }
    useWhitespace(argOptionText(prhs[value], LabelWhitespace), false);
}

int readCommentStyleOption(int first, int nrhs, const kvArray* prhs[]) {
    const int value = findOption(first, nrhs, prhs, "commentstyle", NameMatch::Prefix);
    if (value < 0) {
        return 0;
    }
    char* name = argString(prhs[value], LabelCommentStyle);
    // A name with a NUL in it names no style, whatever stands before the NUL.
    const bool whole = !holdsNul(prhs[value]);
    int style = -1;
    for (const CommentStyleRow& row : CommentStyles) {
        if (whole && style < 0 && std::strcmp(name, row.optionWord) == 0) {
            style = row.style;
        }
    }
    kvFree(name);
    if (style < 0) {
        raiseError(InvalidCommentStyle);
    }
    return style;
}

int readReturnOnErrorOption(int first, int nrhs, const kvArray* prhs[]) {
    const int value = findOption(first, nrhs, prhs, "returnonerror", NameMatch::Prefix);
    if (value < 0) {
        return 0;
    }
    const int flag = argScalarInteger(prhs[value], LabelReturnOnError);
    if (flag < 0 || flag > 1) {
        raiseError(ReturnOnErrorNotLogical);
    }
    return flag;
}

void readBufsizeOption(int first, int nrhs, const kvArray* prhs[]) {
    state.bufsize = DefaultBufsize;
    int value = findOption(first, nrhs, prhs, "bufsize", NameMatch::Prefix);
    if (value >= 0) {
        state.bufsize = argScalarInteger(prhs[value], LabelBufsize);
        // Later bufsize pairs are taken too, but their values are never looked at.
        while (value >= 0) {
            value = findOption(value + 1, nrhs, prhs, "bufsize", NameMatch::Prefix);
        }
    }
    if (state.bufsize < SmallestBufsize) {
        qelWarnMsgIdAndTxt(BufferTooSmall.id, BufferTooSmall.text);
        state.bufsize = SmallestBufsize;
    }
}

void readEmptyValueOption(int first, int nrhs, const kvArray* prhs[]) {
    const int value = findOption(first, nrhs, prhs, "emptyvalue", NameMatch::Prefix);
    if (value >= 0) {
        state.emptyValue = argScalarDouble(prhs[value], LabelEmptyValue);
    }
}

void readHeaderLinesOption(int first, int nrhs, const kvArray* prhs[]) {
    state.headerLines = 0;
    const int value = findOption(first, nrhs, prhs, "headerlines", NameMatch::Prefix);
    if (value >= 0) {
        state.headerLines = argScalarInteger(prhs[value], LabelHeaderLines);
    }
    if (state.headerLines < 0) {
        raiseError(InvalidHeaderLines);
    }
}

void readHeaderColumnsOption(int first, int nrhs, const kvArray* prhs[]) {
    state.headerColumns = 0;
    // Only the first seven characters of the name are compared.
    const int value = findOption(first, nrhs, prhs, "headerc", NameMatch::Prefix);
    if (value >= 0) {
        state.headerColumns = argScalarInteger(prhs[value], LabelHeaderColumns);
    }
    if (state.headerColumns < 0) {
        raiseError(InvalidHeaderColumns);
    }
}

void applyDefaultOptions() {
    useDefaultWhitespace();
    chooseLineEnd();
    useDelimiters(nullptr);
    state.commentStyle = 0;
    state.bufsize = DefaultBufsize;
    state.headerLines = 0;
    useExpChars(nullptr);
}

}  // namespace pelmora
