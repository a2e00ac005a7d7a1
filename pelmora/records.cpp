// The record loop: header lines, then one pass over the format list per record until the input
// ends, the recycle count is reached or a field cannot be read; records that the bytes in memory
// decide are read from them (number records in the batches of number_batches.cpp); the report
// of a field that cannot be read.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "pelmora/pelmora.h"
#include "pelmora/record_plan.h"

namespace pelmora {

namespace {

// Blanks at the start of a delimited record are dropped whatever the whitespace option holds.
void dropLeadingBlanks() {
    int c = nextChar();
    while (hasClass(c, ClassDefaultWhitespace) && !hasClass(c, ClassDelimiter)) {
        c = nextChar();
    }
    unreadChar(c);
}

// What follows a field that was read: separators, then at most one delimiter. next is the
// element of the field after it (the element itself between the repeats of one), or null.
// Gives whether a delimiter that is no line terminator was passed.
bool passFieldEnd(const FieldSpec* element, const FieldSpec* next, const Layout& layout) {
    bool skipped = false;
    if ((next != nullptr && next->type == LiteralText) || layout.whitespaceNonEmpty) {
        skipSeparators(false, element);
        skipped = true;
    }
    if (!layout.delimiterSet) {
        return false;
    }
    if (!skipped) {
        skipSeparators(false, next);
    }
    const std::int64_t before = charactersTaken();
    skipDelimiter();
    const bool passed = charactersTaken() > before && !state.delimiterIsLineEnd;
    if (next != nullptr) {
        skipSeparators(false, next);
    }
    return passed;
}

enum class RecordEnd { Complete, StopReading };

RecordEnd readRecord(ColumnBuffer** columns, FieldSpec* list, std::int64_t record,
                     const Layout& layout) {
    skipSeparators(true, list);
    if (layout.delimiterSet && layout.whitespaceNonEmpty) {
        dropLeadingBlanks();
    }
    int fieldPosition = 0;
    int columnPosition = 0;
    bool afterDelimiter = false;
    for (FieldSpec* element = list; element != nullptr; element = element->next) {
        // The repeats of an element are read as that many fields in a row, each value stored
        // record by record in the element's one column.
        const std::int64_t repeat = element->repeat;
        for (std::int64_t k = 0; k < repeat; ++k) {
            int position = columnPosition;
            ReadStatus status = ValueRead;
            if (!inputEnded()) {
                status = readField(element, record * repeat + k, columns, position);
            } else if (!afterDelimiter ||
                       !readEmptyField(element, record * repeat + k, columns, position)) {
                // The end of the input right behind a delimiter is an empty field, as a line
                // end there is: a last line means the same with and without its terminator.
                return RecordEnd::Complete;
            }
            if (status != ValueRead) {
                if (state.returnOnError) {
                    return RecordEnd::StopReading;
                }
                reportReadFailure(fieldPosition, record, element->type, status);
            }
            ++element->count;
            fieldPosition = fieldPosition < INT_MAX ? fieldPosition + 1 : fieldPosition;
            afterDelimiter =
                passFieldEnd(element, k + 1 < repeat ? element : element->next, layout);
            if (k + 1 == repeat) {
                columnPosition = position;
            }
        }
    }
    return RecordEnd::Complete;
}

// ---------------------------------------------------------------- records on the bytes in memory

bool readsFromMemory(const FieldSpec* element) {
    const bool value = element->type == Integer || element->type == FloatingPoint ||
                       element->type == Number || element->type == String;
    return value && element->width < 0 && element->precision < 0;
}

// The characters from p on that takes holds for; null when they run to end or a comment may
// begin after them.
const unsigned char* passRun(const RecordPlan& plan, const bool* takes, const unsigned char* p,
                             const unsigned char* end) {
    while (p < end && takes[*p]) {
        ++p;
    }
    return p == end || *p == plan.commentStart ? nullptr : p;
}

const unsigned char* passSeparators(const RecordPlan& plan, SeparatorKind kind,
                                    const unsigned char* p, const unsigned char* end) {
    return passRun(plan, plan.separator[kind], p, end);
}

// passFieldEnd of field i on the bytes; null when they do not decide it.
const unsigned char* passFieldEndInMemory(const RecordPlan& plan, int i, const unsigned char* p,
                                          const unsigned char* end) {
    const SeparatorKind own = plan.kinds[i];
    const SeparatorKind next = plan.kinds[i + 1];
    if (plan.layout.whitespaceNonEmpty) {
        p = passSeparators(plan, own, p, end);
        if (p == nullptr) {
            return nullptr;
        }
    }
    if (!plan.layout.delimiterSet) {
        return p;
    }
    if (!plan.layout.whitespaceNonEmpty) {
        p = passSeparators(plan, next, p, end);
        if (p == nullptr) {
            return nullptr;
        }
    }
    if (hasClass(*p, ClassDelimiter)) {
        if (hasClass(*p, ClassLineEnd)) {
            return nullptr;  // a delimiter that is also a line terminator
        }
        ++p;
    }
    return i + 1 == plan.fields ? p : passSeparators(plan, next, p, end);
}

// One value of a record: a number, or the bytes of a text.
struct FieldValue {
    double number = 0;
    const unsigned char* text = nullptr;
    int length = 0;
};

// A string field at p as readString takes it: up to a character of its end classes; null when
// the bytes up to end do not decide it or it would fill the field buffer.
const unsigned char* textInBytes(const RecordPlan& plan, const unsigned char* p,
                                 const unsigned char* end, FieldValue& value) {
    const unsigned char* q = p;
    const unsigned char* const full = end - p > plan.textLimit ? p + plan.textLimit : end;
    while (q < full && (state.charClass[*q] & plan.textEnds) == 0) {
        ++q;
    }
    if (q == end || q - p == plan.textLimit) {
        return nullptr;
    }
    value.text = p;
    value.length = static_cast<int>(q - p);
    return q;
}

// The values of the record that begins at p, and where it ends; null when the bytes up to end
// do not decide it.
const unsigned char* recordInBytes(const RecordPlan& plan, const unsigned char* p,
                                   const unsigned char* end, FieldValue* values) {
    p = passRun(plan, plan.recordSeparator, p, end);
    if (p != nullptr && plan.dropBlanks) {
        while (p < end && plan.blank[*p]) {
            ++p;
        }
        p = p == end ? nullptr : p;
    }
    for (int i = 0; i < plan.fields && p != nullptr; ++i) {
        if (plan.types[i] == String) {
            p = textInBytes(plan, p, end, values[i]);
        } else if (!numberInBytes(p, end, plan.types[i], values[i].number)) {
            return nullptr;
        }
        if (p != nullptr) {
            p = passFieldEndInMemory(plan, i, p, end);
        }
    }
    return p;
}

// Stores the values of one record as the field dispatch does and counts them on the elements.
void storeRecord(const RecordPlan& plan, ColumnBuffer** columns, FieldSpec* list,
                 std::int64_t record, const FieldValue* values) {
    int columnPosition = 0;
    int i = 0;
    for (FieldSpec* element = list; element != nullptr; element = element->next, ++i) {
        if (!plan.skipped[i]) {
            void* slot = columnSlot(&columns[columnPosition], record);
            ++columnPosition;
            if (plan.types[i] == String) {
                kvArray* handle =
                    textArray(reinterpret_cast<const char*>(values[i].text), values[i].length);
                std::memcpy(slot, &handle, sizeof handle);
            } else {
                std::memcpy(slot, &values[i].number, sizeof values[i].number);
            }
        }
        ++element->count;
    }
}

// Reads records from the bytes in memory, from number record on and before number limit, as
// long as those bytes decide each whole record; gives how many it read (0: readRecord must read
// the next one). Each takes input, and the input has not ended while bytes follow.
std::int64_t readRecordsInMemory(const RecordPlan& plan, ColumnBuffer** columns, FieldSpec* list,
                                 std::int64_t record, std::int64_t limit) {
    if (plan.numbersOnly) {
        return readNumberRecordsInMemory(plan, columns, list, record, limit);
    }
    const Span span = spanAhead();
    const unsigned char* p = span.begin;
    std::int64_t read = 0;
    FieldValue values[MostFieldsInMemory];
    while (p != span.end && read < limit - record) {
        const unsigned char* const next = recordInBytes(plan, p, span.end, values);
        if (next == nullptr) {
            break;
        }
        storeRecord(plan, columns, list, record + read, values);
        p = next;
        ++read;
    }
    if (read > 0) {
        advanceTo(p);
    }
    return read;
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

void planRecords(RecordPlan& plan, const FieldSpec* list, const Layout& layout) {
    plan.usable = false;
    if (!spanReadersOn || state.delimiterIsLineEnd || state.fieldBuffer == nullptr ||
        state.bufsize < 2) {
        return;
    }
    int fields = 0;
    const FieldSpec* sample[3] = {nullptr, nullptr, nullptr};
    for (const FieldSpec* element = list; element != nullptr; element = element->next) {
        if (fields == MostFieldsInMemory || !readsFromMemory(element) || element->repeat != 1) {
            return;
        }
        plan.types[fields] = element->type;
        plan.skipped[fields] = element->skip;
        plan.kinds[fields] = element->type == String ? TextSeparators : NumberSeparators;
        sample[plan.kinds[fields]] = element;
        ++fields;
    }
    plan.fields = fields;
    plan.kinds[fields] = NoFieldSeparators;
    plan.layout = layout;
    plan.dropBlanks = layout.delimiterSet && layout.whitespaceNonEmpty;
    plan.textEnds = layout.delimiterSet ? ClassDelimiter : ClassWhitespace;
    if (layout.delimiterSet || layout.whitespaceNonEmpty) {
        plan.textEnds |= ClassLineEnd;
    }
    plan.textLimit = state.bufsize - 1;
    const char* opener = commentStyleOf(state.commentStyle).opener;
    plan.commentStart = opener[0] != '\0' ? static_cast<unsigned char>(opener[0]) : -1;
    for (int c = 0; c < 256; ++c) {
        plan.recordSeparator[c] = isSeparator(c, list, true) && c != plan.commentStart;
        for (int kind = 0; kind < 3; ++kind) {
            plan.separator[kind][c] = isSeparator(c, sample[kind], false) && c != plan.commentStart;
        }
        plan.blank[c] = hasClass(c, ClassDefaultWhitespace) && !hasClass(c, ClassDelimiter);
    }
    planNumberRecords(plan);
    plan.usable = true;
}

// The parallel reader of one record loop, released however the loop ends.
struct ParallelScope {
    ParallelPlan plan;
    ~ParallelScope() { endParallel(plan); }
};

RecordsRead readRecords(ColumnBuffer** columns, FieldSpec* list, std::int64_t recycleCount,
                        std::int64_t firstRecord) {
    if (list == nullptr) {
        return {firstRecord, false};
    }
    const Layout layout = currentLayout();
    RecordPlan plan;
    planRecords(plan, list, layout);
    if (firstRecord == 0) {
        skipHeaderLines();
    }
    // Record numbers are 64-bit: no input comes near their end, so none is ever cut short.
    const std::int64_t limit = recycleCount != -1 ? recycleCount : INT64_MAX;
    ParallelScope parallel{planParallel(list, nullptr)};
    for (std::int64_t record = firstRecord;; ++record) {
        if (inputEnded()) {
            return {record, false};
        }
        if (recycleCount != -1 && record >= recycleCount) {
            return {record, false};
        }
        if (parallel.plan.batch != nullptr) {
            const std::int64_t read =
                readInParallel(parallel.plan, columns, list, record, limit, nullptr);
            if (read > 0) {
                record += read - 1;
                continue;
            }
        }
        if (plan.usable) {
            const std::int64_t read = readRecordsInMemory(plan, columns, list, record, limit);
            if (read > 0) {
                record += read - 1;
                continue;
            }
        }
        const std::int64_t consumedBefore = charactersTaken();
        if (readRecord(columns, list, record, layout) == RecordEnd::StopReading) {
            return {record, true};
        }
        // A record that took no input would be read again identically, for ever.
        if (charactersTaken() == consumedBefore) {
            return {record + 1, false};
        }
    }
}

void warnOfInputLeft(std::int64_t rows) {
    // Separators, comments and line ends are no data, whatever the delimiter.
    for (;;) {
        skipSeparators(true, nullptr);
        const int c = nextChar();
        if (!hasClass(c, ClassLineEnd)) {
            unreadChar(c);
            break;
        }
    }
    if (inputEnded()) {
        return;
    }
    char message[200];
    const int length = std::snprintf(message, sizeof message, InputLeftUnread.text, rows);
    const std::size_t composed =
        length < 0 ? 0
                   : std::min<std::size_t>(static_cast<std::size_t>(length), sizeof message - 1);
    appendTail(message, composed, sizeof message);
    qelWarnMsgIdAndTxt(InputLeftUnread.id, "%s", message);
}

void reportReadFailure(int fieldPosition, std::int64_t record, int type, int status) {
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
