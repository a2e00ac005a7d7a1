// The record loop: header lines, then one pass over the format list per record until the input
// ends, the recycle count is reached or a field cannot be read.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "pelmora/number_scan.h"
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

// A format of number and string fields only (%d, %f, %n, %s without width or precision, skipped
// or not) can have a whole record read from the bytes in memory in one pass: the separators,
// delimiters and values exactly as readRecord would take them. A record that those bytes do not
// decide (one that runs past them, meets a comment, an empty number, a special word, an
// exponent, a text that fills the field buffer or a field that cannot be read) is left whole to
// readRecord, with nothing taken.
constexpr int MostFieldsInMemory = 32;

// The separator skips differ between number fields, string fields and no field.
enum SeparatorKind : unsigned char { NumberSeparators, TextSeparators, NoFieldSeparators };

struct RecordPlan {
    bool usable = false;
    Layout layout{};
    bool dropBlanks = false;
    int commentStart = -1;
    int fields = 0;
    FieldType types[MostFieldsInMemory] = {};
    bool skipped[MostFieldsInMemory] = {};
    // The separator skips before and after field i: element i's, and the next one's.
    SeparatorKind kinds[MostFieldsInMemory + 1] = {};
    unsigned char textEnds = 0;      // the classes at which a string field ends
    int textLimit = 0;               // a string field of this many characters fills the buffer
    bool recordSeparator[256] = {};  // what the separator skip at the start of a record takes
    bool separator[3][256] = {};     // what the separator skips between fields take, by kind
    bool blank[256] = {};            // what dropLeadingBlanks takes
    // Plans of number fields only read their records through one loop of their own, which
    // passes line comments of a one-character opener itself.
    bool numbersOnly = false;
    bool decimalsOnly = false;  // and all of them floating-point fields, none skipped
    bool lineCommentsInMemory = false;
    int columns = 0;  // the unskipped fields
    bool integerField[MostFieldsInMemory] = {};
    std::uint16_t roles[256] = {};  // the RunRole bits of each byte
    // The two characters of a two-character line terminator (none: 256, no byte's value).
    unsigned terminatorPair[2] = {256, 256};
};

bool readsFromMemory(const FieldSpec* element) {
    const bool value = element->type == Integer || element->type == FloatingPoint ||
                       element->type == Number || element->type == String;
    return value && element->width < 0 && element->precision < 0;
}

// ---------------------------------------------------------------- records of number fields

// The runs that a record of number fields passes, as bits of one byte table; the plan's own
// tables say which bytes each takes.
enum RunRole : std::uint16_t {
    RecordStartRun = 1,     // the separator skip at the start of a record
    NumberRun = 2,          // the skips next to a number field
    LastRun = 4,            // the skip before the delimiter after the last field
    BlankRun = 8,           // what dropLeadingBlanks takes
    PlainDelimiter = 16,    // a delimiter that is no line terminator
    LineEndDelimiter = 32,  // one that is
    // The common cases, each decided by one byte:
    FieldEndByte = 64,      // after a field but the last: the whole end of the field when the
                            // byte after it is a PlainLead (the layouts that end fields at all)
    PlainLead = 128,        // where a field's end stops: nothing more to skip
    RecordEndByte = 256,    // after the last field: its end takes nothing
    PlainRecordLead = 512,  // where the skip at the start of a record stops: nothing more to skip
};

void planNumberRecords(RecordPlan& plan) {
    const CommentStyleRow& style = commentStyleOf(state.commentStyle);
    plan.lineCommentsInMemory =
        style.toLineEnd && style.opener[0] != '\0' && style.opener[1] == '\0';
    plan.numbersOnly = true;
    plan.decimalsOnly = true;
    plan.columns = 0;
    for (int i = 0; i < plan.fields; ++i) {
        plan.numbersOnly = plan.numbersOnly && plan.types[i] != String;
        plan.integerField[i] = plan.types[i] == Integer;
        plan.decimalsOnly = plan.decimalsOnly &&
                            (plan.types[i] == FloatingPoint || plan.types[i] == Number) &&
                            !plan.skipped[i];
        plan.columns += plan.skipped[i] ? 0 : 1;
    }
    const bool spaced = plan.layout.whitespaceNonEmpty;
    const bool delimited = plan.layout.delimiterSet;
    for (int c = 0; c < 256; ++c) {
        const bool delimiter = hasClass(c, ClassDelimiter);
        const bool lineEnd = hasClass(c, ClassLineEnd);
        const bool numberRun = plan.separator[NumberSeparators][c];
        const bool lastRun = plan.separator[NoFieldSeparators][c];
        const bool comment = c == plan.commentStart;
        const bool fieldEnd =
            delimited ? delimiter && !lineEnd && !numberRun && !comment : spaced && numberRun;
        const bool lastEndTakesNothing =
            (!spaced || (!numberRun && !comment)) &&
            (!delimited || (!delimiter && (spaced || (!lastRun && !comment))));
        const bool recordLead = !comment && !(plan.dropBlanks && plan.blank[c]);
        plan.roles[c] = static_cast<std::uint16_t>(
            (plan.recordSeparator[c] ? RecordStartRun : 0) | (numberRun ? NumberRun : 0) |
            (lastRun ? LastRun : 0) | (plan.blank[c] ? BlankRun : 0) |
            (delimiter && !lineEnd ? PlainDelimiter : 0) |
            (delimiter && lineEnd ? LineEndDelimiter : 0) | (fieldEnd ? FieldEndByte : 0) |
            (!numberRun && !comment ? PlainLead : 0) | (lastEndTakesNothing ? RecordEndByte : 0) |
            (recordLead ? PlainRecordLead : 0));
    }
}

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

// ---------------------------------------------------------------- batches of number records

// The bytes of a role from p on; false when they run to end or a comment begins after them that
// is not passed here. c is the byte at p, which lies before end. With comments, a line comment
// of a one-character opener is passed up to its line's terminator, as skipSeparators passes it,
// and counted there; the run then goes on.
[[gnu::always_inline]] inline bool passRole(const RecordPlan& plan, unsigned role, unsigned& c,
                                            const unsigned char*& p, const unsigned char* end,
                                            int* comments) {
    for (;;) {
        if ((plan.roles[c] & role) != 0) {
            do {
                ++p;
            } while (p < end && (plan.roles[*p] & role) != 0);
            if (p == end) {
                return false;
            }
            c = *p;
        }
        if (static_cast<int>(c) != plan.commentStart) {
            return true;
        }
        if (comments == nullptr) {
            return false;
        }
        const unsigned char* lineEnd = p + 1;
        while (lineEnd < end && !hasClass(*lineEnd, ClassLineEnd)) {
            ++lineEnd;
        }
        if (lineEnd == end) {
            return false;  // the comment may run on to the end of the input
        }
        ++*comments;
        p = lineEnd;
        c = *p;
    }
}

// The line terminators among the bytes from p up to end, counted as the line scan takes them:
// the second character of a pair with the first one right before it. Out of line: the batches
// need it only where a run holds more than one terminator.
[[gnu::noinline]] std::int64_t lineEndsIn(const unsigned char* p, const unsigned char* end) {
    std::int64_t count = 0;
    for (; p < end; ++p) {
        if (!hasClass(*p, ClassLineEnd)) {
            continue;
        }
        ++count;
        if (opensLineEndPair(*p) && p + 1 < end &&
            p[1] == static_cast<unsigned char>(state.lineEnd[1])) {
            ++p;
        }
    }
    return count;
}

// Whether the run from p up to end, which starts with a line terminator character, is one
// terminator: that character alone or the terminator's pair.
[[gnu::always_inline]] inline bool isOneTerminator(const RecordPlan& plan, const unsigned char* p,
                                                   const unsigned char* end) {
    const std::ptrdiff_t length = end - p;
    return length == 1 ||
           (length == 2 && p[0] == plan.terminatorPair[0] && p[1] == plan.terminatorPair[1]);
}

// recordInBytes for a plan of number fields, storing value i of the record at slots[column][n]
// as soon as it is read. A record left undecided keeps what it stored: the character reading
// stores its values again, and the outputs take no value beyond the counts. The layout is fixed
// for the whole loop: spaced (a whitespace text) and delimited (a delimiter). lineChecked
// leaves undecided a record that is not exactly one line of as many columns as the plan has
// fields (see linesCheckable): every field but the last followed by a delimiter (with none: by
// separators), the last by neither and then by its line's terminator, where the record ends.
// The line comments a whole record passed are added to lineComments (none pass line-checked);
// line-checked, the line terminators it passed before its first field to lineEnds (not null):
// exactly when it follows a line-checked record, whose terminator starts that run.
template <bool spaced, bool delimited, bool lineChecked = false, bool decimalsOnly = false>
[[gnu::always_inline]] inline const unsigned char* numberRecordInBytes(
    const RecordPlan& plan, const unsigned char* p, const unsigned char* end, double* const* slots,
    std::int64_t n, std::int64_t* lineComments = nullptr, std::int64_t* lineEnds = nullptr) {
    if (p == end) {
        return nullptr;
    }
    int passed = 0;
    int* const comments = !lineChecked && plan.lineCommentsInMemory ? &passed : nullptr;
    [[maybe_unused]] const unsigned char* const recordStart = p;
    unsigned c = *p;
    if (!passRole(plan, RecordStartRun, c, p, end, comments)) {
        return nullptr;
    }
    if (plan.dropBlanks && (plan.roles[c] & PlainRecordLead) == 0) {
        while (p < end && (plan.roles[*p] & BlankRun) != 0) {
            ++p;
        }
        if (p == end) {
            return nullptr;
        }
    }
    [[maybe_unused]] std::int64_t runLineEnds = 0;
    if constexpr (lineChecked) {
        runLineEnds = isOneTerminator(plan, recordStart, p) ? 1 : lineEndsIn(recordStart, p);
    }
    int column = 0;
    for (int i = 0; i < plan.fields; ++i) {
        double value = 0;
        if (!decimalsOnly && plan.integerField[i]) {
            if (!numberOfKindInBytes<true>(p, end, value, c)) {
                return nullptr;
            }
        } else if (!numberOfKindInBytes<false>(p, end, value, c)) {
            return nullptr;
        }
        if (decimalsOnly) {
            slots[i][n] = value;
        } else if (!plan.skipped[i]) {
            slots[column++][n] = value;
        }
        // passFieldEndInMemory, with the kinds of a number record; c is the byte at p. The
        // common ends first, each decided by the roles of a byte or two.
        const bool last = i + 1 == plan.fields;
        if (!lineChecked && (spaced || delimited)) {
            if (!last && (plan.roles[c] & FieldEndByte) != 0 && p + 1 < end &&
                (plan.roles[p[1]] & PlainLead) != 0) {
                ++p;
                continue;
            }
            if (last && (plan.roles[c] & RecordEndByte) != 0) {
                break;
            }
        }
        [[maybe_unused]] const unsigned char* const fieldEnd = p;
        if (spaced && !passRole(plan, NumberRun, c, p, end, comments)) {
            return nullptr;
        }
        if (!delimited) {
            if (lineChecked && (p > fieldEnd) == last) {
                return nullptr;
            }
            continue;
        }
        if (!spaced && !passRole(plan, last ? LastRun : NumberRun, c, p, end, comments)) {
            return nullptr;
        }
        if ((plan.roles[c] & LineEndDelimiter) != 0) {
            return nullptr;
        }
        const bool delimiter = (plan.roles[c] & PlainDelimiter) != 0;
        if (lineChecked && delimiter == last) {
            return nullptr;
        }
        if (delimiter) {
            ++p;
            if (last) {
                continue;
            }
            if (p == end) {
                return nullptr;
            }
            c = *p;
        }
        if (!last && !passRole(plan, NumberRun, c, p, end, comments)) {
            return nullptr;
        }
    }
    if (lineChecked && (p == end || !hasClass(*p, ClassLineEnd))) {
        return nullptr;
    }
    if (lineComments != nullptr) {
        *lineComments += passed;
    }
    if constexpr (lineChecked) {
        *lineEnds += runLineEnds;
    }
    return p;
}

// The values a column's chunk held has room for from index on.
std::int64_t roomInChunk(const ColumnBuffer* chunk, std::int64_t index) {
    return chunk->chunkLength - (index - chunk->firstIndex);
}

// readRecordsInMemory for a plan of number fields: batches of records, each as many as the
// columns' chunks hold, with the elements counted once at the end.
template <bool spaced, bool delimited, bool lineChecked, bool decimalsOnly>
std::int64_t numberRecordsOfLayout(const RecordPlan& plan, ColumnBuffer** columns, FieldSpec* list,
                                   std::int64_t record, std::int64_t limit,
                                   std::int64_t* lineEnds = nullptr) {
    const Span span = spanAhead();
    const unsigned char* p = span.begin;
    std::int64_t read = 0;
    double* slots[MostFieldsInMemory];
    std::int64_t lineComments = 0;
    std::int64_t lineEndsPassed = 0;
    bool decided = true;
    while (decided && p != span.end && read < limit - record) {
        std::int64_t room = limit - record - read;
        for (int c = 0; c < plan.columns; ++c) {
            slots[c] = static_cast<double*>(columnSlot(&columns[c], record + read));
            room = std::min(room, roomInChunk(columns[c], record + read));
        }
        std::int64_t n = 0;
        for (; n < room; ++n) {
            const unsigned char* const next =
                numberRecordInBytes<spaced, delimited, lineChecked, decimalsOnly>(
                    plan, p, span.end, slots, n, &lineComments, &lineEndsPassed);
            if (next == nullptr) {
                decided = false;
                break;
            }
            p = next;
        }
        read += n;
    }
    if (read > 0) {
        for (FieldSpec* element = list; element != nullptr; element = element->next) {
            element->count += read;
        }
        state.lineComments += lineComments;
        advanceTo(p);
    }
    if (lineEnds != nullptr) {
        *lineEnds += lineEndsPassed;
    }
    return read;
}

template <bool lineChecked = false>
std::int64_t readNumberRecordsInMemory(const RecordPlan& plan, ColumnBuffer** columns,
                                       FieldSpec* list, std::int64_t record, std::int64_t limit,
                                       std::int64_t* lineEnds = nullptr) {
    if (plan.decimalsOnly) {
        const auto read =
            plan.layout.whitespaceNonEmpty
                ? (plan.layout.delimiterSet ? numberRecordsOfLayout<true, true, lineChecked, true>
                                            : numberRecordsOfLayout<true, false, lineChecked, true>)
                : (plan.layout.delimiterSet
                       ? numberRecordsOfLayout<false, true, lineChecked, true>
                       : numberRecordsOfLayout<false, false, lineChecked, true>);
        return read(plan, columns, list, record, limit, lineEnds);
    }
    const auto read =
        plan.layout.whitespaceNonEmpty
            ? (plan.layout.delimiterSet ? numberRecordsOfLayout<true, true, lineChecked, false>
                                        : numberRecordsOfLayout<true, false, lineChecked, false>)
            : (plan.layout.delimiterSet ? numberRecordsOfLayout<false, true, lineChecked, false>
                                        : numberRecordsOfLayout<false, false, lineChecked, false>);
    return read(plan, columns, list, record, limit, lineEnds);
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

// ---------------------------------------------------------------- records checked line by line

// Whether each record that the line-checked batches read from the bytes of the plan can be
// checked against the line scan that saw the characters as chars says: the fields are the
// automatic format's numbers; columns break at a delimiter that the scan counts and the record
// passes alike, or (with no delimiter) at separators both take; numbers are made of the scan's
// field characters (the exponent letters too); what the record passes between and before its
// fields is no field to the scan.
bool linesCheckable(const RecordPlan& plan, const LineScanChars& chars) {
    if (!plan.usable) {
        return false;
    }
    for (int i = 0; i < plan.fields; ++i) {
        if (plan.types[i] != Number || plan.skipped[i]) {
            return false;
        }
    }
    // An empty delimiter text splits nothing for the scan, yet the record passes delimiters.
    if (plan.layout.delimiterSet ? !delimiterCharsGiven() : !plan.layout.whitespaceNonEmpty) {
        return false;
    }
    for (const char c : std::string_view("+-.0123456789")) {
        if (!chars.field[static_cast<unsigned char>(c)]) {
            return false;
        }
    }
    for (int c = 0; c < 256; ++c) {
        if (hasClass(c, ClassExpChar) && !chars.field[c]) {
            return false;
        }
        const bool lineEnd = hasClass(c, ClassLineEnd);
        const bool gap =
            plan.separator[NumberSeparators][c] || plan.separator[NoFieldSeparators][c];
        if (gap && (lineEnd || !chars.separator[c])) {
            return false;
        }
        if (plan.recordSeparator[c] && !lineEnd && !chars.separator[c]) {
            return false;
        }
        if (hasClass(c, ClassDelimiter) && (lineEnd || c == ' ' || chars.separator[c])) {
            return false;
        }
    }
    return true;
}

// Nothing but blank lines: what the separator skip at the start of a record takes.
bool onlyBlankLines(const RecordPlan& plan, const Span& span) {
    return std::all_of(span.begin, span.end,
                       [&](unsigned char c) { return plan.recordSeparator[c]; });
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
    for (std::int64_t record = firstRecord;; ++record) {
        if (inputEnded()) {
            return {record, false};
        }
        if (recycleCount != -1 && record >= recycleCount) {
            return {record, false};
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

// The longest last line without a terminator that is read from a copy with one.
constexpr std::ptrdiff_t LongestUnendedLine = 4095;

// The record of the last line, from a copy of the rest of the input with a terminator behind it:
// at the end of the input a number ends as it does before a terminator.
template <bool spaced, bool delimited>
bool unendedLineOfLayout(const RecordPlan& plan, ColumnBuffer** columns, FieldSpec* list,
                         std::int64_t record, const Span& rest, unsigned char terminator) {
    unsigned char copy[LongestUnendedLine + 1];
    const auto length = static_cast<std::size_t>(rest.end - rest.begin);
    std::memcpy(copy, rest.begin, length);
    copy[length] = terminator;
    double* slots[MostFieldsInMemory];
    for (int c = 0; c < plan.columns; ++c) {
        slots[c] = static_cast<double*>(columnSlot(&columns[c], record));
    }
    // The last line: the terminators before it are no longer needed.
    std::int64_t lineEnds = 0;
    const unsigned char* const end = numberRecordInBytes<spaced, delimited, true>(
        plan, copy, copy + length + 1, slots, 0, nullptr, &lineEnds);
    if (end != copy + length) {
        return false;
    }
    for (FieldSpec* element = list; element != nullptr; element = element->next) {
        ++element->count;
    }
    advanceTo(rest.end);
    return true;
}

// Reads the rest of the input, all in the span, as one last line of the plan that no
// terminator ends.
bool readUnendedLine(const RecordPlan& plan, ColumnBuffer** columns, FieldSpec* list,
                     std::int64_t record) {
    const Span rest = spanAhead();
    const int terminator =
        state.lineEnd != nullptr ? static_cast<unsigned char>(state.lineEnd[0]) : -1;
    if (rest.begin == rest.end || rest.end - rest.begin > LongestUnendedLine ||
        !hasClass(terminator, ClassLineEnd)) {
        return false;
    }
    const auto read = plan.layout.whitespaceNonEmpty
                          ? (plan.layout.delimiterSet ? unendedLineOfLayout<true, true>
                                                      : unendedLineOfLayout<true, false>)
                          : (plan.layout.delimiterSet ? unendedLineOfLayout<false, true>
                                                      : unendedLineOfLayout<false, false>);
    return read(plan, columns, list, record, rest, static_cast<unsigned char>(terminator));
}

LineRecords readLineRecords(ColumnBuffer** columns, FieldSpec* list, const LineScanChars& chars) {
    RecordPlan plan;
    planRecords(plan, list, currentLayout());
    if (!linesCheckable(plan, chars)) {
        return {};
    }
    if (state.lineEnd != nullptr && opensLineEndPair(state.lineEnd[0])) {
        plan.terminatorPair[0] = static_cast<unsigned char>(state.lineEnd[0]);
        plan.terminatorPair[1] = static_cast<unsigned char>(state.lineEnd[1]);
    }
    skipHeaderLines();
    std::int64_t record = 0;
    std::int64_t lineEnds = 0;
    for (;;) {
        if (record == 0) {
            // No record's terminator leads the first record: its terminators are counted over
            // all of its bytes (its fields hold none).
            const unsigned char* const start = spanAhead().begin;
            std::int64_t ledByNone = 0;
            record = readNumberRecordsInMemory<true>(plan, columns, list, 0, 1, &ledByNone);
            lineEnds = lineEndsIn(start, spanAhead().begin);
        }
        if (record > 0) {
            record +=
                readNumberRecordsInMemory<true>(plan, columns, list, record, INT64_MAX, &lineEnds);
        }
        // A record that runs past the bytes in memory is read again once more of them are.
        switch (refillSpan()) {
            case SpanRefill::MoreBytes:
                break;
            case SpanRefill::InputEnds:
                if (onlyBlankLines(plan, spanAhead())) {
                    return {record, lineEnds, true};
                }
                if (readUnendedLine(plan, columns, list, record)) {
                    return {record + 1, lineEnds, true};
                }
                return {record, lineEnds, false};
            case SpanRefill::Stuck:
                return {record, lineEnds, false};
        }
    }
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
