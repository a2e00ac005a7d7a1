// The record loop: header lines, then one pass over the format list per record until the input
// ends, the recycle count is reached or a field cannot be read.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "pelmora/pelmora.h"

namespace pelmora {

namespace {

// The layout settings that stay fixed for the whole loop.
struct Layout {
    bool delimiterSet;
    bool whitespaceNonEmpty;
};

Layout currentLayout() {
    return Layout{
        delimiterGiven(),
        whitespaceNonEmpty(),
    };
}

// Blanks at the start of a delimited record are dropped whatever the whitespace option holds.
void dropLeadingBlanks() {
    int c = nextChar();
    while (hasClass(c, ClassDefaultWhitespace) && !hasClass(c, ClassDelimiter)) {
        c = nextChar();
    }
    unreadChar(c);
}

// What follows a field that was read: separators, then at most one delimiter.
void passFieldEnd(const FieldSpec* element, const Layout& layout) {
    const FieldSpec* next = element->next;
    bool skipped = false;
    if ((next != nullptr && next->type == LiteralText) || layout.whitespaceNonEmpty) {
        skipSeparators(false, element);
        skipped = true;
    }
    if (!layout.delimiterSet) {
        return;
    }
    if (!skipped) {
        skipSeparators(false, next);
    }
    skipDelimiter();
    if (next != nullptr) {
        skipSeparators(false, next);
    }
}

enum class RecordEnd { Complete, StopReading };

RecordEnd readRecord(ColumnBuffer** columns, FieldSpec* list, int record, const Layout& layout) {
    skipSeparators(true, list);
    if (layout.delimiterSet && layout.whitespaceNonEmpty) {
        dropLeadingBlanks();
    }
    int fieldPosition = 0;
    int columnPosition = 0;
    for (FieldSpec* element = list; element != nullptr; element = element->next) {
        if (inputEnded()) {
            return RecordEnd::Complete;
        }
        const ReadStatus status = readField(element, record, columns, columnPosition);
        if (status != ValueRead) {
            if (state.returnOnError) {
                return RecordEnd::StopReading;
            }
            reportReadFailure(fieldPosition, record, element->type, status);
        }
        ++element->count;
        ++fieldPosition;
        passFieldEnd(element, layout);
    }
    return RecordEnd::Complete;
}

// Appends the input after the failure point: up to the first line terminator (shown as the two
// characters backslash and n) or the end of input, and no input characters once the message
// holds 100 characters.
void appendTail(char* message, std::size_t length, std::size_t size) {
    constexpr std::size_t TailLimit = 100;
    auto append = [&](char c) {
        if (length + 1 < size) {
            message[length++] = c;
        }
    };
    for (;;) {
        const int c = nextChar();
        if (c == EndOfInput) {
            break;
        }
        const bool terminator = c == '\n' || c == '\r';
        if (terminator) {
            append('\\');
            append('n');
            break;
        }
        if (length >= TailLimit) {
            break;
        }
        append(static_cast<char>(c));
    }
    message[length] = '\0';
}

}  // namespace

void readRecords(ColumnBuffer** columns, FieldSpec* list, int recycleCount) {
    if (list == nullptr) {
        return;
    }
    const Layout layout = currentLayout();
    skipHeaderLines();
    // The record number stays an int: reading stops before it could pass INT_MAX.
    for (int record = 0; record < INT_MAX; ++record) {
        if (inputEnded()) {
            return;
        }
        if (recycleCount != -1 && record >= recycleCount) {
            return;
        }
        const std::int64_t consumedBefore = charactersTaken();
        if (readRecord(columns, list, record, layout) == RecordEnd::StopReading) {
            return;
        }
        // A record that took no input would be read again identically, for ever.
        if (charactersTaken() == consumedBefore) {
            return;
        }
    }
}

void reportReadFailure(int fieldPosition, int record, int type, int status) {
    char message[200];
    const char* word = fieldTypeName(type);
    const ErrorText& error = status == BufferFull ? BufferOverload : TroubleReading;
    int length = 0;
    if (status == BufferFull) {
        length = std::snprintf(message, sizeof message, BufferOverload.text, state.bufsize, word,
                               record + 1, fieldPosition + 1);
    } else {
        length = std::snprintf(message, sizeof message, TroubleReading.text, word, record + 1,
                               fieldPosition + 1);
    }
    const std::size_t composed =
        length < 0 ? 0
                   : std::min<std::size_t>(static_cast<std::size_t>(length), sizeof message - 1);
    appendTail(message, composed, sizeof message);
    raiseError(error.id, message);
}

}  // namespace pelmora
