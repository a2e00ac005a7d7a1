// The operations of the extension, by area, over the one ReaderState (reader_state.h).
// Characters are ints: 0-255 for a byte taken unsigned, -1 (EndOfInput) for end of input.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "host/veskar_api.h"
#include "pelmora/export.h"
#include "pelmora/kinds.h"
#include "pelmora/messages.h"
#include "pelmora/reader_state.h"

namespace pelmora {

inline constexpr int EndOfInput = -1;

// ---------------------------------------------------------------- format (format.cpp)

// One element of a parsed format, in format order.
struct FieldSpec {
    FieldType type = BadField;
    int width = -1;              // none: -1; saturates at INT_MAX
    int precision = -1;          // none: -1; saturates at INT_MAX
    const char* text = nullptr;  // literal characters ('%%' reduced) or set members; not owned
    int textLength = 0;
    std::int64_t count = 0;  // values read for this element so far (over all its repeats)
    bool skip = false;       // no output: literal text and conversions written with *
    // The element stands for this many like fields in a row, which share one column whose values
    // lie record by record (the automatic format's many number columns). Only the last element
    // of a list repeats.
    std::int64_t repeat = 1;
    FieldSpec* next = nullptr;
};

// The values of each of the repeats of an element: the rows of its fields, the first ones of
// which may hold one value more (the last record ended early).
inline std::int64_t rowsOfRepeat(const FieldSpec* element, std::int64_t k) {
    return element->count / element->repeat + (k < element->count % element->repeat ? 1 : 0);
}

// Parses a format; null for a badly formed one (or one of only whitespace).
FieldSpec* parseFormat(const char* format);
// Fills a fresh element from the conversion at format (a '%'); returns the characters it spans.
int parseConversion(const char* format, FieldSpec* element);
// Releases every element of a list (null allowed).
void freeFormat(FieldSpec* list);
// The word that read-failure reports use for a field type.
const char* fieldTypeName(int type);

// ---------------------------------------------------------------- automatic format (automatic.cpp)

// Builds the automatic format from the first data lines, sets a recycle count of -1 to the
// number of lines, and returns the source to its start. The text is owned by the caller.
// With wideRepeat given, a format of more than WideFormatColumns number columns ends in one %n
// that stands for *wideRepeat of them (1 otherwise), so that no element is made per column.
inline constexpr std::int64_t WideFormatColumns = 256;
char* autoFormat(std::int64_t& recycleCount, std::int64_t* wideRepeat = nullptr);
// The automatic format's text for that many columns, the first headerColumns of them skipped
// strings (wideRepeat as for autoFormat). The text is owned by the caller.
char* automaticFormatText(std::int64_t columns, std::int64_t* wideRepeat);
// How the automatic format's line scan sees each character.
struct LineScanChars {
    // No separator, delimiter or line terminator, and none that opens a comment of any style: a
    // run of them is one column.
    bool field[256] = {};
    // What the separator skip (with no field after it) takes.
    bool separator[256] = {};
};
struct LineRecords;
// autoFormat for a call without a recycle count, from the scan resumed behind the records that
// readLineRecords read (at least one) with that many columns, the source still behind them; the
// source stays where the scan ends.
char* autoFormatBehindLines(const LineRecords& read, std::int64_t columns,
                            std::int64_t& recycleCount, std::int64_t* wideRepeat);
// The columns of the first data line as autoFormat counts them (0 when there is no data line),
// and how the scan saw the characters; the source goes back to its start.
std::int64_t firstLineColumns(LineScanChars& chars);
// Whether the automatic format may read its records in one pass (on by default); the tests
// switch it off to compare with the scan over the data lines followed by the record loop.
extern bool automaticOnePassOn;

// ---------------------------------------------------------------- input (input.cpp)
// Only the input unit touches the stream fields of ReaderState: the operations below open,
// read, look ahead in, rewind and close the one active source.

void resetReaderState();

// Opens the named file as the source (a file that cannot go back, such as a pipe, and a gzip or
// zstd file, through a spool in a temporary file); raises NoSuchFile when it cannot be opened or
// is a directory.
void openFileSource(const char* path);
// From here on the source is read once to its end, with no return to its start: a pipe's spool
// keeps only what a look-ahead needs.
void endReturnsToStart();
// Makes the length bytes of text (a NUL among them is a character like any other) the source;
// the text is owned (kvCalloc, with a NUL behind its bytes) and freed by releaseTextSource.
void openTextSource(char* text, std::size_t length);
// Frees the text of a text source and forgets it.
void releaseTextSource();
// Whether a file source is open (closeInput closes it).
bool fileSourceOpen();
// Whether the file source reads a spool (a pipe, or a compressed file decompressed into it): its
// bytes are then not those of the file at their own positions.
bool fileSourceIsSpooled();
// Moves the source back to its first character, with nothing pushed back; the count of
// charactersTaken goes on.
void returnToStart();
// Characters read minus characters unread so far (end of input included): a record or a skip
// that took input shows a larger count after it.
std::int64_t charactersTaken();
// A regular file source (no pipe, no device) with nothing pushed back and its end not met: its
// stream, and the offset in the file of the next character. Null otherwise.
std::FILE* regularFileAt(std::int64_t& offset);
// Moves such a source from offset from on to offset to, as taking the characters between would;
// nothing else may have read it since regularFileAt.
void moveFileSourceTo(std::int64_t from, std::int64_t to);

// fread that tries again where a signal interrupted the read.
std::size_t readBytes(void* into, std::size_t n, std::FILE* file);

// Reads the next block of the file source and gives its first byte, or EndOfInput at the end of
// the file (a pipe's spool takes in more of the pipe first); raises FileReadError when the read
// fails. For nextChar when the block is used up.
int readNextBlock();
// The bytes of a block read from then on, at most the block's capacity (0: the capacity); the
// tests read with many sizes so that values straddle block edges everywhere.
void setFileBlockSize(std::size_t bytes);

// The next character of the active source, or EndOfInput; end of input can be read any number
// of times. Defined here so that the scanners' and readers' loops inline it.
inline int nextChar() {
    ++state.consumed;
    if (state.file != nullptr) {
        if (state.pushbackCount > 0) {
            return state.pushback[--state.pushbackCount];
        }
        if (state.blockPos < state.blockEnd) {
            return *state.blockPos++;
        }
        return readNextBlock();
    }
    if (state.textPos == state.textEnd) {
        ++state.textOverrun;
        return EndOfInput;
    }
    return static_cast<unsigned char>(*state.textPos++);
}

// Steps back over the character just read. The file source stores c as given (end of input
// included); the text source ignores c and moves back, undoing reads past the end first.
inline void unreadChar(int c) {
    --state.consumed;
    if (state.file != nullptr) {
        // Giving back the byte in front of the block position is the same as pushing it: the
        // same characters follow. Not once the end of the file was met, which only pushed-back
        // characters can undo.
        if (state.pushbackCount == 0 && !state.fileEndSeen && state.blockPos > state.blockStart &&
            state.blockPos[-1] == c) {
            --state.blockPos;
            return;
        }
        // Callers push back at most four characters; a deeper push is a caller's bug, caught
        // in debug builds and never allowed to write past the stack.
        assert(state.pushbackCount < PushbackDepth);
        if (state.pushbackCount < PushbackDepth) {
            state.pushback[state.pushbackCount++] = c;
        }
        return;
    }
    if (state.textPos == state.textStart) {
        return;
    }
    if (state.textOverrun > 0) {
        --state.textOverrun;
    } else {
        --state.textPos;
    }
}
// The characters from the read position on that lie one after another in memory: the rest of
// the file's block, or the rest of the text. Empty (at the read position) while a character is
// pushed back or past the end of a text. Scanners run over it and then take what they used with
// advanceTo; the character at its end is not known until the stream reads on.
struct Span {
    const unsigned char* begin = nullptr;
    const unsigned char* end = nullptr;
};

inline Span spanAhead() {
    // Advancing to an empty span's begin (a scanner that took nothing) leaves the stream alone.
    if (state.file != nullptr) {
        if (state.pushbackCount > 0) {
            return {state.blockPos, state.blockPos};
        }
        return {state.blockPos, state.blockEnd};
    }
    const auto* position = reinterpret_cast<const unsigned char*>(state.textPos);
    if (state.textOverrun > 0 || state.textEnd == nullptr) {
        return {position, position};
    }
    return {position, reinterpret_cast<const unsigned char*>(state.textEnd)};
}

// Takes the characters of the span from its begin up to p, as that many nextChar calls would.
inline void advanceTo(const unsigned char* p) {
    if (state.file != nullptr) {
        state.consumed += p - state.blockPos;
        state.blockPos = p;
        return;
    }
    const auto* position = reinterpret_cast<const char*>(p);
    state.consumed += position - state.textPos;
    state.textPos = position;
}

// Whether the readers may take a whole number straight from the span (on by default); the
// tests switch it off to compare with the character-by-character reading.
extern bool spanReadersOn;

// What refillSpan could do.
enum class SpanRefill {
    MoreBytes,  // the span holds more bytes than before
    InputEnds,  // the span holds the whole rest of the input
    Stuck,      // neither: a character is pushed back, or the block is full
};
// For a reader that needs more of the input in one span than the block holds: moves the unread
// bytes of a file's block to its front and reads on behind them. Nothing is taken, and the
// characters that follow stay the same.
SpanRefill refillSpan();
// Saves the read position, so that returnToMark can come back to it after a return to the
// start; false when it cannot be saved (a character is pushed back). One place is saved at a
// time.
bool markSource();
// Back to the saved place, with the same characters ahead and nothing pushed back; the count
// of charactersTaken goes on. False when the file cannot be positioned there.
bool returnToMark();

// Stores characters from the read position into out while each has one of the class bits (with
// inside false: none of them, and is no end of input) and fewer than limit are stored; sets
// stored and gives the character that ended the run, read as by nextChar. The same as a loop of
// nextChar calls, with the stream's fields kept in locals rather than reloaded after each store.
int readRun(unsigned char bits, bool inside, char* out, int limit, int& stored);
// Skips characters from the read position while inRun (256 entries) holds for each, and gives
// the character that ended the run (end of input included), read as by nextChar.
int skipRun(const bool* inRun);
// skipRun that takes at most limit characters (the character beyond them ends the run).
int skipRun(const bool* inRun, std::int64_t limit);
// The next n characters without consuming them, as a new text the caller frees with kvFree;
// null when fewer than n remain.
char* peekText(int n);
// Closes a file source; also the host exit handler.
void closeInput();
// Fills state.charClass from the whitespace, delimiter, line-end and exponent texts; called by
// the operations that change them.
void buildCharClasses();
// True when the file or text source has no more characters to give.
bool inputEnded();

inline bool hasClass(int c, unsigned char bits) {
    return c >= 0 && (state.charClass[c & 0xFF] & bits) != 0;
}

// Whether the text (null: none) holds the character c, compared by its low 8 bits.
bool charInText(const char* text, int c);

// Line terminators.
void chooseLineEnd();
bool detectLineEnd(const char* bytes, std::size_t length);
// A source that is no regular file may never end: the look-ahead of the terminator choice and
// the automatic format's scan go no further than this many bytes in one line there.
inline constexpr std::int64_t LookAheadLimit = std::int64_t{1} << 20;
// Whether c (just read) is a line terminator character; when it is the first of a two-character
// terminator and the second follows, the second is taken too.
bool takeLineEnd(int c);
// Skips through the next line terminator (a pair as a whole) or up to the end of input.
void skipRestOfLine();
// Skips the header lines; a large count costs nothing once the input has ended.
void skipHeaderLines();

// ---------------------------------------------------------------- spool bytes (compressed.cpp)
// What a file source read through a spool takes in: a pipe's bytes, or the bytes of a gzip (or,
// where the build has the library, zstd) file or pipe decompressed. The input unit alone calls
// these.

// Looks at the first bytes of the open file: false for a file read in place (it can go back and
// is not compressed; it is at its start again), true for one to read through the spool with
// readSpoolSource. Only a file that mayBeCompressed is looked at (a device is not: it may be a
// terminal, or give bytes that start like a compressed file by chance).
bool beginSpoolSource(std::FILE* file, bool canGoBack, bool mayBeCompressed);
// Up to n bytes of the source, fewer only at its end; raises FileReadError for a failed read
// and for a corrupt or truncated compressed stream.
std::size_t readSpoolSource(unsigned char* into, std::size_t n);
// Whether the source has a byte more, which the next read then gives first.
bool spoolSourceHasMore();
// Whether the source can start again from its first byte: a compressed file that can go back.
// The spool then need not keep what a return to the start needs.
bool spoolSourceRestarts();
// Starts the source again from its first byte (only where spoolSourceRestarts).
void restartSpoolSource();
// Frees the decoder; the file itself is the input unit's to close.
void closeSpoolSource();

// ---------------------------------------------------------------- entry and options

[[noreturn]] void raiseError(const char* id, const char* text);
[[noreturn]] inline void raiseError(const ErrorText& error) {
    raiseError(error.id, error.text);
}

double argScalarDouble(const kvArray* input, const char* label);
int argScalarInteger(const kvArray* input, const char* label);
char* argString(const kvArray* input, const char* label);
char* argEscapedString(const kvArray* input, const char* label);
// Whether input is a text that holds a NUL, which every use of its text would cut there.
bool holdsNul(const kvArray* input);
// The text of an option's value as argEscapedString gives it; one holding a NUL is refused as
// no string (label + " must be a string.").
char* argOptionText(const kvArray* input, const char* label);

void readEndOfLineOption(int first, int nrhs, const kvArray* prhs[]);
void readDelimiterOption(int first, int nrhs, const kvArray* prhs[]);
void readExpCharsOption(int first, int nrhs, const kvArray* prhs[]);
void readWhitespaceOption(int first, int nrhs, const kvArray* prhs[]);
int readCommentStyleOption(int first, int nrhs, const kvArray* prhs[]);
int readReturnOnErrorOption(int first, int nrhs, const kvArray* prhs[]);
void readBufsizeOption(int first, int nrhs, const kvArray* prhs[]);
void readEmptyValueOption(int first, int nrhs, const kvArray* prhs[]);
void readHeaderLinesOption(int first, int nrhs, const kvArray* prhs[]);
void readHeaderColumnsOption(int first, int nrhs, const kvArray* prhs[]);
void applyDefaultOptions();
// The settings the character classes derive from. Each takes an owned text (null: the default
// for delimiters and exponent letters) and rebuilds the classes.
void useWhitespace(char* text, bool isDefault);
void useDefaultWhitespace();
void useDelimiters(char* text);
void useExpChars(char* text);
void useLineEnd(char* text, int length);
// Removes the delimiter characters from the text in place; the caller rebuilds the classes.
void removeDelimiterChars(char* text);
// The param/value pairs from input index first on: the ten readers in their order, the
// delimiter adjustments and the report of the first pair that no reader took.
void readOptions(int first, int nrhs, const kvArray* prhs[]);
// Settles a given delimiter against the line terminator, the whitespace and each other.
void adjustDelimiters();

// ---------------------------------------------------------------- scanning (scanning.cpp)

void skipComments();
// Whether c separates fields before the element (null: no element); in line-end mode (the start
// of a record) line terminators count too, unless each line is a delimited field.
bool isSeparator(int c, const FieldSpec* element, bool lineEndMode);
void skipSeparators(bool lineEndMode, const FieldSpec* element);
bool literalAhead(const FieldSpec* element);
void skipDelimiter();

// ---------------------------------------------------------------- numbers (numbers.cpp)

enum ReadStatus : int {
    ValueRead = 0,
    NothingRead = 1,
    BufferFull = 2,
};

ReadStatus readInfNaN(const FieldSpec* element, double& value, bool allowMinus);
// The host string of a text field: every byte of it, NULs included, in a 1 x length char array
// (0 x 0 for an empty text).
kvArray* textArray(const char* text, int length);
// A %d, %f or %n value (no width or precision) read as its reader would, from the bytes at p up
// to end, which must also hold the character after it; p then points at that character. False,
// with p unchanged, when those bytes do not decide it (an empty field, a special word, a number
// at their end or one near the field buffer's size...): the reader must read it.
bool numberInBytes(const unsigned char*& p, const unsigned char* end, FieldType type,
                   double& value);
ReadStatus readInteger(const FieldSpec* element, double& value);
ReadStatus readUnsigned(const FieldSpec* element, double& value);
ReadStatus readFloat(const FieldSpec* element, double& value);
// A %n field: a floating-point number, else an integer.
ReadStatus readNumber(const FieldSpec* element, double& value);
// Converts a number text of the form [sign] digits [. digits] [e [sign] digits] without regard
// to the process locale, exactly as strtod does in the "C" locale.
double convertNumberText(const char* begin, const char* end);

// ---------------------------------------------------------------- fields (fields.cpp)

struct ColumnBuffer;

ReadStatus readString(const FieldSpec* element, char* buffer, int bufsize);
ReadStatus readQuotedString(const FieldSpec* element, char* buffer, int bufsize);
ReadStatus readCharacters(const FieldSpec* element, char* buffer, int bufsize);
ReadStatus readCharSet(const FieldSpec* element, char* buffer, int bufsize);
ReadStatus readExcludedSet(const FieldSpec* element, char* buffer, int bufsize);
ReadStatus readLiteral(const FieldSpec* element, char* buffer, int bufsize);
// A bad field cannot be read: raises UnknownFormatInFile.
[[noreturn]] ReadStatus readBadField(const FieldSpec* element, char* buffer, int bufsize);

// Reads one element at the current position and stores an unskipped value in its column.
ReadStatus readField(const FieldSpec* element, std::int64_t record, ColumnBuffer** columns,
                     int& columnPosition);
// The field that the end of the input right behind a delimiter leaves empty, as a line end there
// would: a number takes the empty value, a string, quoted string or excluded set an empty text,
// stored as readField stores (and counted on columnPosition). False for the other kinds, which
// read nothing there.
bool readEmptyField(const FieldSpec* element, std::int64_t record, ColumnBuffer** columns,
                    int& columnPosition);

// ---------------------------------------------------------------- records and outputs

// One chunk of a column's chain. A chain starts with a short chunk and each chunk it grows by is
// twice as long as the one before, up to a bound, so that a column holds memory in proportion to
// the values it holds.
struct ColumnBuffer {
    void* data = nullptr;         // chunkLength * elementSize bytes, zero-filled
    int chunkLength = 0;          // this chunk's
    std::size_t elementSize = 0;  // the same in every chunk of a chain
    std::int64_t chunkNumber = 0;
    std::int64_t firstIndex = 0;  // the index of the chunk's first value
    std::int64_t capacity = 0;    // first chunk: elements of the whole chain
    ColumnBuffer* nextChunk = nullptr;
    ColumnBuffer* firstChunk = nullptr;
};

// The longest chunk of a chain (fewer for large elements), and the first chunk of a chain
// without a recycle count.
inline constexpr int DefaultChunkLength = 65536;
inline constexpr int FirstChunkLength = 1024;

ColumnBuffer* newColumn(int chunkLength, std::size_t elementSize);
void appendChunk(ColumnBuffer** entry);
// The slot of index outside the chunk held (or before its block exists): appends a chunk when
// the index lies just past the chain.
void* columnSlotElsewhere(ColumnBuffer** entry, std::int64_t index);

// The slot of the value index; indices arrive in record order, and most land in the chunk
// held, whose block already exists.
inline void* columnSlot(ColumnBuffer** entry, std::int64_t index) {
    const ColumnBuffer* held = *entry;
    const std::int64_t offset = index - held->firstIndex;
    if (offset >= 0 && offset < held->chunkLength && held->data != nullptr) {
        return static_cast<unsigned char*>(held->data) +
               static_cast<std::size_t>(offset) * held->elementSize;
    }
    return columnSlotElsewhere(entry, index);
}
// Stores n doubles as the values from index on, chunk by chunk.
void columnStoreDoubles(ColumnBuffer** entry, std::int64_t index, const double* values,
                        std::int64_t n);
ColumnBuffer* columnForField(const FieldSpec* element, std::int64_t recycleCount);
// One column per unskipped element (nColumns of them), however many fields it stands for.
ColumnBuffer** columnsCreate(int nColumns, const FieldSpec* list, std::int64_t recycleCount);
void columnsFree(ColumnBuffer** columns, int nFields);

// From firstRecord on (above 0: the header lines and the records before it have been read, and
// the source is behind them).
// Gives the records begun and whether a field that could not be read stopped the reading
// (returnonerror).
struct RecordsRead {
    std::int64_t records;
    bool stoppedAtField;
};
RecordsRead readRecords(ColumnBuffer** columns, FieldSpec* list, std::int64_t recycleCount,
                        std::int64_t firstRecord = 0);
// Warns (InputLeftUnread, with the row and the rest of its line) when the input holds more than
// separators, comments and line ends from its read position on: what the automatic format's
// records, as many as the lines it counted, left unread.
void warnOfInputLeft(std::int64_t rows);
// How far readLineRecords came.
struct LineRecords {
    std::int64_t records = 0;  // read and stored, the source behind the last of them
    // The line terminators passed before the source: the lines that the line scan counts up to
    // the last record's line, blank lines included.
    std::int64_t lineEnds = 0;
    bool complete = false;  // and nothing but blank lines follow
};
// The records of an automatic format of number columns read in one pass, with header lines,
// each checked to be exactly one line of that many columns as the line scan (which saw the
// characters as chars says) counts them. It stops at the first record that it cannot vouch for
// so; none is read when the settings do not allow the check.
LineRecords readLineRecords(ColumnBuffer** columns, FieldSpec* list, const LineScanChars& chars);
[[noreturn]] void reportReadFailure(int fieldPosition, std::int64_t record, int type, int status);

// ---------------------------------------------------------------- the parallel reader

// The line-checked batch of a call's format of number fields, as the parallel reader's workers
// run it (records.cpp): records that are each exactly one line, read from bytes in memory. Once
// made it reads only the call's settings, which stay as they are while it runs, and it never
// calls the host. Null when the records cannot be read so (chars: the automatic format's line
// scan, whose columns each record must also have; null for a given format); kvFree releases it.
struct LineBatch;
inline constexpr int MostBatchColumns = 32;
LineBatch* makeLineBatch(const FieldSpec* list, const LineScanChars* chars);
// The columns of values of each record, at most MostBatchColumns.
int lineBatchColumns(const LineBatch& batch);
// The records from begin on while the bytes up to end decide them and fewer than most are read:
// value c of record n goes to values[c][n] (an undecided record may leave values at index n).
// Gives how many it read, and in stop where the last of them ends (begin for none).
std::int64_t readLineBatch(const LineBatch& batch, const unsigned char* begin,
                           const unsigned char* end, double* const* values, std::int64_t most,
                           const unsigned char*& stop);
// Whether the skip at the start of a record takes every byte from begin up to end.
bool onlyRecordSeparators(const LineBatch& batch, const unsigned char* begin,
                          const unsigned char* end);
// The line terminators from begin up to end, a pair as one.
std::int64_t lineEndsBetween(const unsigned char* begin, const unsigned char* end);

// The parallel reader of one record loop (parallel.cpp). A regular file is read on several
// threads, in chunks cut after a line feed, each parsed by the line-checked batch; the calling
// thread stitches them in order while each is whole and leaves the rest, from the exact place
// after the last record taken, to the record loop, which may come back to it later.
struct ParallelPlan {
    LineBatch* batch = nullptr;  // null: the loop reads without it
    bool planned = false;
    int threads = 0;
    std::int64_t resumeAt = 0;  // the loop comes back once charactersTaken reaches this
    std::int64_t pause = 0;     // and the characters it reads by itself before then
};
ParallelPlan planParallel(const FieldSpec* list, const LineScanChars* chars);
// Records from number record on and before number limit, read in parallel from the source's
// position; gives how many (0: none, the source unmoved). With lineEnds, the line terminators
// passed up to the source's new position are added to it. Raises FileReadError when the file
// cannot be read or ends before the size it had; no thread is left running then.
std::int64_t readInParallel(ParallelPlan& plan, ColumnBuffer** columns, FieldSpec* list,
                            std::int64_t record, std::int64_t limit, std::int64_t* lineEnds);
void endParallel(ParallelPlan& plan);
// Test settings: the chunk size in bytes (0: the default) and whether the parallel reader reads
// any regular file, however small, with the threads the host offers, one included.
// stretchStarts, when set, runs once the file's size is taken for a stretch and before it is
// read, so that a test can change the file there.
struct ParallelTestSettings {
    std::size_t chunkBytes = 0;
    bool anyFile = false;
    void (*stretchStarts)() = nullptr;
};
void setParallelTestSettings(const ParallelTestSettings& settings);
// The records the parallel reader has taken since the test settings were last set.
std::int64_t parallelRecordsTaken();

kvArray* createOutputArray(const FieldSpec* element, std::int64_t n);
// nFields counts every field an element stands for.
void assembleOutputs(std::int64_t nFields, int nOutputs, kvArray* plhs[], const FieldSpec* list,
                     ColumnBuffer** columns);

}  // namespace pelmora

// The entry point the host calls.
extern "C" PELMORA_EXPORT void qelFunction(int nlhs, kvArray* plhs[], int nrhs,
                                           const kvArray* prhs[]);
