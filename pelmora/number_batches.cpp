// The batches of number records: records of number fields read straight from the bytes in
// memory, many at a time into the columns' chunks, as the character reading would read each of
// them; line-checked for the automatic format's one pass.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

#include "pelmora/number_scan.h"
#include "pelmora/pelmora.h"
#include "pelmora/record_plan.h"

namespace pelmora {

namespace {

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
    while (p < end) {
        if (!hasClass(*p, ClassLineEnd)) {
            ++p;
            continue;
        }
        ++count;
        const unsigned char* const next = pastLineEnd(p, end);
        p = next != nullptr ? next : end;
    }
    return count;
}

// Whether the run from p up to end, which starts with a line terminator character, is one
// terminator: that character alone or the terminator's pair.
[[gnu::always_inline]] inline bool isOneTerminator(const unsigned char* p,
                                                   const unsigned char* end) {
    const unsigned char* const next = pastLineEnd(p, end);
    return (next != nullptr ? next : p + 1) == end;
}

// recordInBytes for a plan of number fields, storing value i of the record at slots[column][n]
// as soon as it is read. A record left undecided keeps what it stored: the character reading
// stores its values again, and the outputs take no value beyond the counts. lineChecked
// leaves undecided a record that is not exactly one line of as many columns as the plan has
// fields (see linesCheckable): every field but the last followed by a delimiter (with none: by
// separators), the last by neither and then by its line's terminator, where the record ends.
// The line comments a whole record passed are added to lineComments (none pass line-checked);
// line-checked, the line terminators it passed before its first field to lineEnds: exactly
// when it follows a line-checked record, whose terminator starts that run. decimalsOnly: a plan
// of floating-point fields only, none skipped.
template <bool lineChecked, bool decimalsOnly>
[[gnu::always_inline]] inline const unsigned char* numberRecordInBytes(
    const RecordPlan& plan, const unsigned char* p, const unsigned char* end, double* const* slots,
    std::int64_t n, std::int64_t* lineComments, std::int64_t* lineEnds) {
    if (p == end) {
        return nullptr;
    }
    const bool spaced = plan.layout.whitespaceNonEmpty;
    const bool delimited = plan.layout.delimiterSet;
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
        runLineEnds = isOneTerminator(recordStart, p) ? 1 : lineEndsIn(recordStart, p);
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

// The records of a batch, in a loop of their own for each kind of plan: line-checked (always
// of floating-point fields only), or not, of floating-point fields only or of any numbers.
template <bool lineChecked, bool decimalsOnly>
NumberBatch batchOfKind(const RecordPlan& plan, Span bytes, double* const* columns,
                        std::int64_t rows) {
    NumberBatch batch;
    const unsigned char* p = bytes.begin;
    std::int64_t n = 0;
    for (; n < rows; ++n) {
        const unsigned char* const next = numberRecordInBytes<lineChecked, decimalsOnly>(
            plan, p, bytes.end, columns, n, &batch.lineComments, &batch.lineEnds);
        if (next == nullptr) {
            break;
        }
        p = next;
    }
    batch.end = p;
    batch.rows = n;
    return batch;
}

// The values a column's chunk held has room for from index on.
std::int64_t roomInChunk(const ColumnBuffer* chunk, std::int64_t index) {
    return chunk->chunkLength - (index - chunk->firstIndex);
}

// The records from number record on and before number limit, in batches of as many as the
// columns' chunks hold, with the elements counted and the read position moved once at the end;
// line-checked, the terminators the batches passed are added to lineEnds.
std::int64_t numberRecords(const RecordPlan& plan, ColumnBuffer** columns, FieldSpec* list,
                           std::int64_t record, std::int64_t limit, bool lineChecked,
                           std::int64_t* lineEnds) {
    const Span span = spanAhead();
    const unsigned char* p = span.begin;
    std::int64_t read = 0;
    double* slots[MostFieldsInMemory];
    std::int64_t lineComments = 0;
    bool decided = true;
    while (decided && p != span.end && read < limit - record) {
        std::int64_t room = limit - record - read;
        for (int c = 0; c < plan.columns; ++c) {
            slots[c] = static_cast<double*>(columnSlot(&columns[c], record + read));
            room = std::min(room, roomInChunk(columns[c], record + read));
        }
        const NumberBatch batch =
            readNumberBatch(plan, Span{p, span.end}, slots, room, lineChecked);
        p = batch.end;
        read += batch.rows;
        lineComments += batch.lineComments;
        if (lineEnds != nullptr) {
            *lineEnds += batch.lineEnds;
        }
        decided = batch.rows == room;
    }
    if (read > 0) {
        for (FieldSpec* element = list; element != nullptr; element = element->next) {
            element->count += read;
        }
        state.lineComments += lineComments;
        advanceTo(p);
    }
    return read;
}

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

}  // namespace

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

NumberBatch readNumberBatch(const RecordPlan& plan, Span bytes, double* const* columns,
                            std::int64_t rows, bool lineChecked) {
    if (lineChecked) {
        // The automatic format's plans are of floating-point fields only; the parallel reader's
        // given formats may hold integer fields too.
        return plan.decimalsOnly ? batchOfKind<true, true>(plan, bytes, columns, rows)
                                 : batchOfKind<true, false>(plan, bytes, columns, rows);
    }
    return plan.decimalsOnly ? batchOfKind<false, true>(plan, bytes, columns, rows)
                             : batchOfKind<false, false>(plan, bytes, columns, rows);
}

std::int64_t readNumberRecordsInMemory(const RecordPlan& plan, ColumnBuffer** columns,
                                       FieldSpec* list, std::int64_t record, std::int64_t limit) {
    return numberRecords(plan, columns, list, record, limit, false, nullptr);
}

// The longest last line without a terminator that is read from a copy with one.
constexpr std::ptrdiff_t LongestUnendedLine = 4095;

// Reads the rest of the input, all in the span, as one last line of the plan that no
// terminator ends: from a copy with a terminator behind it, since at the end of the input a
// number ends as it does before a terminator.
bool readUnendedLine(const RecordPlan& plan, ColumnBuffer** columns, FieldSpec* list,
                     std::int64_t record) {
    const Span rest = spanAhead();
    const int terminator =
        state.lineEnd != nullptr ? static_cast<unsigned char>(state.lineEnd[0]) : -1;
    if (rest.begin == rest.end || rest.end - rest.begin > LongestUnendedLine ||
        !hasClass(terminator, ClassLineEnd)) {
        return false;
    }
    unsigned char copy[LongestUnendedLine + 1];
    const auto length = static_cast<std::size_t>(rest.end - rest.begin);
    std::memcpy(copy, rest.begin, length);
    copy[length] = static_cast<unsigned char>(terminator);
    double* slots[MostFieldsInMemory];
    for (int c = 0; c < plan.columns; ++c) {
        slots[c] = static_cast<double*>(columnSlot(&columns[c], record));
    }
    // The last line: the terminators before it are no longer needed.
    const NumberBatch line = readNumberBatch(plan, Span{copy, copy + length + 1}, slots, 1, true);
    if (line.rows != 1 || line.end != copy + length) {
        return false;
    }
    for (FieldSpec* element = list; element != nullptr; element = element->next) {
        ++element->count;
    }
    advanceTo(rest.end);
    return true;
}

bool planLineRecords(RecordPlan& plan, const FieldSpec* list, const LineScanChars& chars) {
    planRecords(plan, list, currentLayout());
    if (!linesCheckable(plan, chars)) {
        return false;
    }
    return true;
}

LineRecords readLineRecords(ColumnBuffer** columns, FieldSpec* list, const LineScanChars& chars) {
    RecordPlan plan;
    if (!planLineRecords(plan, list, chars)) {
        return {};
    }
    skipHeaderLines();
    std::int64_t record = 0;
    std::int64_t lineEnds = 0;
    ParallelPlan parallel{};
    for (;;) {
        if (record == 0) {
            // No record's terminator leads the first record: its terminators are counted over
            // all of its bytes (its fields hold none).
            const unsigned char* const start = spanAhead().begin;
            std::int64_t ledByNone = 0;
            record = numberRecords(plan, columns, list, 0, 1, true, &ledByNone);
            lineEnds = lineEndsIn(start, spanAhead().begin);
        }
        if (record > 0) {
            if (!parallel.planned) {
                parallel = planParallel(list, &chars);
            }
            if (parallel.batch != nullptr) {
                record += readInParallel(parallel, columns, list, record, INT64_MAX, &lineEnds);
            }
            record += numberRecords(plan, columns, list, record, INT64_MAX, true, &lineEnds);
        }
        // A record that runs past the bytes in memory is read again once more of them are.
        LineRecords read{record, lineEnds, false};
        switch (refillSpan()) {
            case SpanRefill::MoreBytes:
                continue;
            case SpanRefill::InputEnds:
                if (onlyBlankLines(plan, spanAhead())) {
                    read.complete = true;
                } else if (readUnendedLine(plan, columns, list, record)) {
                    read = {record + 1, lineEnds, true};
                }
                break;
            case SpanRefill::Stuck:
                break;
        }
        endParallel(parallel);
        return read;
    }
}

// ---------------------------------------------------------------- the batch of the parallel reader

// The line-checked batch as the parallel reader's workers run it: the plan, made once, and
// readNumberBatch over the bytes of a window.
struct LineBatch {
    RecordPlan plan;
};
static_assert(MostBatchColumns == MostFieldsInMemory);

namespace {

// A record that is exactly one line also starts at a line: no run inside a record takes a
// line terminator, and the skip at the start of a record takes them all (LF or CR LF).
bool recordsAreLines(const RecordPlan& plan) {
    if (!plan.usable || !plan.numbersOnly || plan.fields == 0) {
        return false;
    }
    for (int i = 0; i < plan.fields; ++i) {
        if (plan.skipped[i]) {
            return false;
        }
    }
    const bool crlf = state.lineEnd != nullptr && std::strcmp(state.lineEnd, "\r\n") == 0 &&
                      state.lineEndLength == 2;
    const bool lf = state.lineEnd != nullptr && std::strcmp(state.lineEnd, "\n") == 0;
    if (!crlf && !lf) {
        return false;
    }
    for (int c = 0; c < 256; ++c) {
        const bool gap =
            plan.separator[NumberSeparators][c] || plan.separator[NoFieldSeparators][c];
        if (hasClass(c, ClassLineEnd) &&
            (gap || hasClass(c, ClassDelimiter) || !plan.recordSeparator[c])) {
            return false;
        }
    }
    return true;
}

}  // namespace

LineBatch* makeLineBatch(const FieldSpec* list, const LineScanChars* chars) {
    auto* batch = new (kvCalloc(1, sizeof(LineBatch))) LineBatch;
    RecordPlan& plan = batch->plan;
    const bool planned = chars != nullptr ? planLineRecords(plan, list, *chars)
                                          : (planRecords(plan, list, currentLayout()), true);
    if (!planned || !recordsAreLines(plan)) {
        kvFree(batch);
        return nullptr;
    }
    return batch;
}

int lineBatchColumns(const LineBatch& batch) {
    return batch.plan.columns;
}

std::int64_t readLineBatch(const LineBatch& batch, const unsigned char* begin,
                           const unsigned char* end, double* const* values, std::int64_t most,
                           const unsigned char*& stop) {
    const NumberBatch read = readNumberBatch(batch.plan, Span{begin, end}, values, most, true);
    stop = read.end;
    return read.rows;
}

bool onlyRecordSeparators(const LineBatch& batch, const unsigned char* begin,
                          const unsigned char* end) {
    return onlyBlankLines(batch.plan, Span{begin, end});
}

std::int64_t lineEndsBetween(const unsigned char* begin, const unsigned char* end) {
    return lineEndsIn(begin, end);
}

}  // namespace pelmora
