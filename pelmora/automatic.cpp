// The automatic format, built from the data lines when the caller gives no format: the scan
// that counts their columns, and the format text of a count.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "pelmora/digit_words.h"
#include "pelmora/pelmora.h"

namespace pelmora {

namespace {

// The column and line counts of the scan over the first data lines.
struct LineScan {
    bool spaceDelimited = false;
    bool noDelimiter = true;
    std::int64_t breaks = 0;
    std::int64_t mostBreaks = 0;
    std::int64_t lines = 0;
    bool fieldSeen = false;
    std::int64_t recycleCount = -1;
    LineScanChars chars;
    // All ten digits are field characters, so a field run can skip them by words.
    bool digitsAreFieldChars = false;

    // The separators at the start of the current line ran into a line comment.
    bool startsWithComment = false;

    bool lineHasContent() const { return breaks > 0 || fieldSeen; }

    // A source that is no regular file may never end (a device such as /dev/zero): there a
    // run of field characters longer than LookAheadLimit, which no field buffer holds, ends the
    // scan as the end of the input does. Wide lines of many columns are never cut by it.
    std::int64_t fieldRunLimit = INT64_MAX;
    bool endlessField = false;

    // The record loop reads a line holding nothing but a comment as it reads a blank line: it
    // skips it, unless the delimiter is the line terminator and the line is an empty field.
    bool commentLinesAreRecords = false;

    void endLine() {
        const bool onlyComment = startsWithComment && !lineHasContent() && !commentLinesAreRecords;
        startsWithComment = false;
        if (onlyComment) {
            return;
        }
        ++lines;
        if (breaks > mostBreaks) {
            mostBreaks = breaks;
        }
        breaks = 0;
        fieldSeen = false;
    }

    // A given recycle count limits how many lines are looked at; 0 and negative counts never
    // match, so the whole input is read.
    bool enoughLines() const { return recycleCount > 0 && lines >= recycleCount; }
};

void markFieldChars(LineScan& scan) {
    for (int c = 0; c < 256; ++c) {
        scan.chars.separator[c] = isSeparator(c, nullptr, false);
        scan.chars.field[c] = !hasClass(c, ClassLineEnd | ClassDelimiter) &&
                              !scan.chars.separator[c] && !opensAnyComment(c);
    }
    scan.digitsAreFieldChars = std::all_of(scan.chars.field + '0', scan.chars.field + '9' + 1,
                                           [](bool field) { return field; });
}

// Takes the field characters that follow a field character in one step; the separator skip
// after each of them would give its successor straight back.
void skipFieldRun(LineScan& scan) {
    if (scan.fieldRunLimit == INT64_MAX) {
        unreadChar(skipRun(scan.chars.field));
        return;
    }
    const std::int64_t takenBefore = charactersTaken();
    const int after = skipRun(scan.chars.field, scan.fieldRunLimit);
    // The run stopped by its limit when the character after it is a field character too.
    scan.endlessField = charactersTaken() - takenBefore > scan.fieldRunLimit && after >= 0 &&
                        scan.chars.field[after];
    unreadChar(after);
}

// What a separator skip after a field character or a delimiter did.
struct SeparatorGap {
    bool tookInput = false;
    bool ranIntoLineComment = false;  // and stopped at the end of that comment's line
};

// The next character ends the line (or the input), without taking it.
bool atLineEnd() {
    const int c = nextChar();
    unreadChar(c);
    return c == EndOfInput || hasClass(c, ClassLineEnd);
}

SeparatorGap skipGap() {
    const std::int64_t takenBefore = charactersTaken();
    const std::int64_t commentsBefore = state.lineComments;
    skipSeparators(false, nullptr);
    // When the line terminator is whitespace, the skip goes on through a line comment and its
    // terminator into the next line, as it would if the comment were not there.
    const bool metLineComment = state.lineComments != commentsBefore;
    return {charactersTaken() > takenBefore, metLineComment && atLineEnd()};
}

// A delimiter breaks columns; a space delimiter breaks them by the gap it is part of.
void countDelimiter(LineScan& scan) {
    if (!scan.spaceDelimited) {
        ++scan.breaks;
    }
}

// Separators after a field character break columns when nothing else splits the line (no
// delimiter, or a space delimiter).
void countSeparatorGap(LineScan& scan) {
    if (scan.noDelimiter || scan.spaceDelimited) {
        ++scan.breaks;
    }
}

// From c, just read and no line terminator: a delimiter, or a field character with the run of
// them that follows, then the separators (and comments) up to the next character of interest.
void scanFieldOrDelimiter(LineScan& scan, int c) {
    const bool delimiter = hasClass(c, ClassDelimiter);
    if (!delimiter) {
        skipFieldRun(scan);
    }
    const SeparatorGap gap = skipGap();
    if (delimiter) {
        countDelimiter(scan);
    } else {
        // A field character was read, so its line holds a value whatever follows it: an
        // unfinished last line whose value is followed by blanks still counts.
        scan.fieldSeen = true;
        // The separators and comment after a line's last field are no column break: the record
        // loop meets the end of the line (or of the input) after them.
        if (gap.tookInput && !gap.ranIntoLineComment && !atLineEnd()) {
            countSeparatorGap(scan);
        }
    }
}

// The passes of scanLines over the bytes in memory, as long as each pass (the character, the
// field characters or CR LF pair it takes with it, and the separators after them) ends before
// the last byte there; a pass that reaches it, or meets a comment of the current style, is left
// to the character reading, which then reads on. Called where a pass begins.
// The end of the run of field characters from q on, within the bytes up to end.
const unsigned char* pastFieldRun(const LineScan& scan, const unsigned char* q,
                                  const unsigned char* end) {
    if (!scan.digitsAreFieldChars) {
        while (q < end && scan.chars.field[*q]) {
            ++q;
        }
        return q;
    }
    for (;;) {
        q = pastDigits(q, end);
        if (q == end || !scan.chars.field[*q]) {
            return q;
        }
        ++q;
    }
}

void scanOnSpan(LineScan& scan) {
    if (!spanReadersOn) {
        return;
    }
    const Span span = spanAhead();
    if (span.begin == span.end) {
        return;
    }
    const unsigned char* p = span.begin;
    const unsigned char* const end = span.end;
    const char* opener = commentStyleOf(state.commentStyle).opener;
    const int commentStart = opener[0] != '\0' ? static_cast<unsigned char>(opener[0]) : -1;
    while (p < end && !scan.enoughLines() && *p != commentStart) {
        const unsigned char c = *p;
        const bool lineEnd = hasClass(c, ClassLineEnd);
        const bool delimiter = !lineEnd && hasClass(c, ClassDelimiter);
        const unsigned char* q = lineEnd ? pastLineEnd(p, end) : p + 1;
        if (q == nullptr) {
            break;
        }
        if (!lineEnd && !delimiter) {
            q = pastFieldRun(scan, q, end);
        }
        const unsigned char* const gap = q;
        while (q < end && scan.chars.separator[*q] && *q != commentStart) {
            ++q;
        }
        if (q == end || *q == commentStart) {
            break;
        }
        if (lineEnd) {
            scan.endLine();
        } else if (delimiter) {
            countDelimiter(scan);
        } else {
            scan.fieldSeen = true;
            if (q > gap && !hasClass(*q, ClassLineEnd)) {
                countSeparatorGap(scan);
            }
        }
        p = q;
    }
    advanceTo(p);
}

// The passes of the scan up to the end of the input (or of the lines it is to count). Every pass
// begins where a separator skip has just stopped, and that skip has already skipped the comments
// there, so no comment can begin at this point.
void scanRestOfLines(LineScan& scan) {
    for (;;) {
        scanOnSpan(scan);
        if (scan.enoughLines()) {
            return;
        }
        const int c = nextChar();
        if (c == EndOfInput || scan.endlessField) {
            // An unfinished last line counts when it holds anything.
            if (scan.lineHasContent()) {
                scan.endLine();
            }
            return;
        }
        // takeLineEnd takes the LF of a CR LF pair with its CR.
        if (hasClass(c, ClassLineEnd) && takeLineEnd(c)) {
            scan.endLine();
            scan.startsWithComment = skipGap().ranIntoLineComment;
        } else {
            scanFieldOrDelimiter(scan, c);
        }
    }
}

void scanLines(LineScan& scan) {
    skipHeaderLines();
    scan.startsWithComment = skipGap().ranIntoLineComment;
    scanRestOfLines(scan);
}

// The settings of a scan over as many as lineLimit data lines (-1: all of them).
void prepareScan(LineScan& scan, std::int64_t lineLimit) {
    scan.spaceDelimited = hasClass(' ', ClassDelimiter);
    // Unlike the record loop, the column count takes an empty delimiter text for no delimiter:
    // with nothing to split at, the columns are the runs between separators.
    scan.noDelimiter = !delimiterCharsGiven();
    scan.recycleCount = lineLimit;
    scan.commentLinesAreRecords = state.delimiterIsLineEnd;
    scan.fieldRunLimit = state.boundedLookAhead ? LookAheadLimit : INT64_MAX;
    markFieldChars(scan);
}

void scanDataLines(LineScan& scan, std::int64_t lineLimit) {
    prepareScan(scan, lineLimit);
    scanLines(scan);
}

// The format of the lines the scan counted; a recycle count of -1 becomes their number.
char* formatOfScan(const LineScan& scan, std::int64_t& recycleCount, std::int64_t* wideRepeat) {
    const std::int64_t columns = scan.mostBreaks + 1;
    if (state.headerColumns > columns) {
        raiseError(TooManyHeaderColumns);
    }
    if (recycleCount == -1) {
        recycleCount = scan.lines;
    }
    return automaticFormatText(columns, wideRepeat);
}

}  // namespace

char* automaticFormatText(std::int64_t columns, std::int64_t* wideRepeat) {
    // The number columns are all alike: a wide format writes one %n for all of them, and the
    // element parsed from it repeats.
    const std::int64_t numberColumns = columns - state.headerColumns;
    std::int64_t written = columns;
    if (wideRepeat != nullptr) {
        *wideRepeat = 1;
        if (numberColumns > WideFormatColumns) {
            *wideRepeat = numberColumns;
            written = state.headerColumns + 1;
        }
    }
    // Each conversion takes at most three characters. A count too large for any text asks for
    // an allocation that cannot be satisfied, which the host reports.
    const bool fits = static_cast<std::uint64_t>(written) <= (SIZE_MAX - 1) / 3;
    const std::size_t size = fits ? static_cast<std::size_t>(written) * 3 + 1 : SIZE_MAX;
    auto* format = static_cast<char*>(kvCalloc(size, 1));
    char* p = format;
    for (std::int64_t column = 0; column < written; ++column) {
        const char* conversion = column < state.headerColumns ? "%*s" : "%n";
        const std::size_t length = std::strlen(conversion);
        std::memcpy(p, conversion, length);
        p += length;
    }
    return format;
}

char* autoFormat(std::int64_t& recycleCount, std::int64_t* wideRepeat) {
    LineScan scan;
    scanDataLines(scan, recycleCount);
    char* format = formatOfScan(scan, recycleCount, wideRepeat);
    returnToStart();
    return format;
}

char* autoFormatBehindLines(const LineRecords& read, std::int64_t columns,
                            std::int64_t& recycleCount, std::int64_t* wideRepeat) {
    LineScan scan;
    prepareScan(scan, -1);
    // Where the scan from the start would stand: behind the last field of the last record's line
    // and the separators after it, with its terminator ahead. The lines before it are the ones
    // the terminators passed have ended (no comment was passed, so none holds only a comment);
    // each record's line has columns - 1 breaks and a blank line none.
    scan.lines = read.lineEnds;
    scan.breaks = columns - 1;
    scan.mostBreaks = read.records > 1 ? columns - 1 : 0;
    scan.fieldSeen = true;
    scanRestOfLines(scan);
    return formatOfScan(scan, recycleCount, wideRepeat);
}

std::int64_t firstLineColumns(LineScanChars& chars) {
    LineScan scan;
    scanDataLines(scan, 1);
    returnToStart();
    chars = scan.chars;
    return scan.lines > 0 ? scan.mostBreaks + 1 : 0;
}

}  // namespace pelmora
