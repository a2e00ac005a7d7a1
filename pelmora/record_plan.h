// The plan of a record loop that reads whole records from the bytes in memory, and the batch of
// number records: the one piece of the record reading that is a function of a span of bytes,
// read-only settings and a place for the rows, for any thread to run.
#pragma once

#include <cstdint>

#include "pelmora/pelmora.h"

namespace pelmora {

// The layout settings that stay fixed for the whole loop.
struct Layout {
    bool delimiterSet;
    bool whitespaceNonEmpty;
};

inline Layout currentLayout() {
    return Layout{
        delimiterGiven(),
        whitespaceNonEmpty(),
    };
}

// A format of number and string fields only (%d, %f, %n, %s without width or precision, skipped
// or not) can have a whole record read from the bytes in memory in one pass: the separators,
// delimiters and values exactly as readRecord would take them. A record that those bytes do not
// decide (one that runs past them, meets a comment, an empty number, a special word, a text that
// fills the field buffer or a field that cannot be read) is left whole to readRecord, with
// nothing taken.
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
};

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

// The plan of the record loop over list: usable when its fields can be read from memory.
void planRecords(RecordPlan& plan, const FieldSpec* list, const Layout& layout);
// The byte roles and the number fields' tables of a plan (planRecords makes them).
void planNumberRecords(RecordPlan& plan);
// The plan of the line-checked batches over the automatic format's list, as the line scan saw
// the characters (chars); false when their records cannot be checked against that scan.
bool planLineRecords(RecordPlan& plan, const FieldSpec* list, const LineScanChars& chars);

// What one batch of number records read.
struct NumberBatch {
    const unsigned char* end = nullptr;  // where the records read end
    std::int64_t rows = 0;
    std::int64_t lineComments = 0;  // the line comments they passed
    std::int64_t lineEnds = 0;      // line-checked: the terminators before each record's first
                                    // field (for a record after another one: that one's own)
};

// Reads records of a plan of number fields (numbersOnly) from the bytes, at most rows of them,
// each as the character reading would read it, until one that the bytes do not decide: value
// c of record n goes to columns[c][n]. lineChecked (a plan of planLineRecords) takes only
// records that are one line each, of as many columns as the plan has fields. It reads the
// plan, the bytes and the call's character classes, buffer size and line terminator (none of
// which change while records are read), writes nothing but the columns and its result and
// never calls the host: worker threads may read spans of one file with one plan side by side.
NumberBatch readNumberBatch(const RecordPlan& plan, Span bytes, double* const* columns,
                            std::int64_t rows, bool lineChecked);
// readRecords' reading from memory for a plan of number fields: batches into the columns'
// chunks from number record on and before number limit, the elements counted and the read
// position moved once; gives how many records it read.
std::int64_t readNumberRecordsInMemory(const RecordPlan& plan, ColumnBuffer** columns,
                                       FieldSpec* list, std::int64_t record, std::int64_t limit);

}  // namespace pelmora
