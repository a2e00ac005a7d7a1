// The character stream over the one active source, and the line terminator.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "pelmora/file_window.h"
#include "pelmora/pelmora.h"

namespace pelmora {

ReaderState state;

void resetReaderState() {
    char* fieldBuffer = state.fieldBuffer;  // allocated afresh by the entry later in the call
    state = ReaderState{};
    state.fieldBuffer = fieldBuffer;
}

namespace {

// The stdio buffer of a file, for the reads that do not go through the block.
constexpr std::size_t FileBufferSize = 1 << 16;

// The file source is read in blocks of this many bytes into the input unit's own buffer, so that
// the readers' loops run over plain memory. The tiny-block build makes the blocks a few bytes
// long, so that the whole test suite crosses block edges everywhere.
#ifndef PELMORA_FILE_BLOCK_SIZE
#define PELMORA_FILE_BLOCK_SIZE (128 * 1024)
#endif
constexpr std::size_t FileBlockCapacity = PELMORA_FILE_BLOCK_SIZE;
static_assert(FileBlockCapacity > 0);
unsigned char fileBlock[FileBlockCapacity];

// The block holds nothing: the next read goes to the file, whose position is then the source's.
void forgetBlock() {
    state.blockStart = fileBlock;
    state.blockPos = fileBlock;
    state.blockEnd = fileBlock;
    state.fileEndSeen = false;
}

// Back to the start of the file: the stream's rewind, which clears the end-of-file indicator.
void rewindFile() {
    std::rewind(state.file);
    forgetBlock();
}

// A pipe is taken into its spool in blocks of this size, and a fresh spool, once nothing read
// before is needed again, is filled with up to SpoolWindow bytes.
constexpr std::size_t PipeBlockSize = 1 << 16;
constexpr std::size_t SpoolWindow = std::size_t{1} << 20;

// The start of a spool's name, where the spool has one.
constexpr const char* SpoolNamePrefix = "pelmora-spool-";

void clearPushback() {
    state.pushbackCount = 0;
    for (int& slot : state.pushback) {
        slot = 0;
    }
}

#if !defined(_WIN32)
// A spool in folder that no other user can open: a file without a name where the system makes
// them, else one made with mode 0600 from the start (never an existing file) and removed at
// once. Null when neither can be made there.
std::FILE* privateSpoolIn(const char* folder) {
    int descriptor = -1;
#if defined(O_TMPFILE)
    descriptor = ::open(folder, O_TMPFILE | O_RDWR, S_IRUSR | S_IWUSR);
#endif
    if (descriptor < 0) {
        char name[FILENAME_MAX];
        const int length = std::snprintf(name, sizeof name, "%s/%sXXXXXX", folder, SpoolNamePrefix);
        if (length < 0 || static_cast<std::size_t>(length) >= sizeof name) {
            return nullptr;
        }
        descriptor = ::mkstemp(name);
        if (descriptor < 0) {
            return nullptr;
        }
        ::unlink(name);
    }
    std::FILE* file = ::fdopen(descriptor, "w+b");
    if (file == nullptr) {
        ::close(descriptor);
    }
    return file;
}
#endif

#if defined(_WIN32)
// A spool in folder that no other open can join, in this program or another: a new file (never
// an existing one: a name the system picks may belong to a file another program has open) named
// by the process number and a count, opened without sharing and not handed to child programs,
// and removed by the system when closed, however the program ends. Null when none can be made.
std::FILE* privateSpoolIn(const char* folder) {
    static unsigned serial = 0;
    const std::size_t folderLength = std::strlen(folder);
    const bool separated =
        folderLength > 0 && (folder[folderLength - 1] == '\\' || folder[folderLength - 1] == '/');
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[MAX_PATH];
        const int length =
            std::snprintf(name, sizeof name, "%s%s%s%lu-%u.tmp", folder, separated ? "" : "\\",
                          SpoolNamePrefix, GetCurrentProcessId(), ++serial);
        if (length < 0 || static_cast<std::size_t>(length) >= sizeof name) {
            return nullptr;
        }
        HANDLE handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            // A name an earlier program of the same number left behind (or still removing): the
            // next count.
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ||
                error == ERROR_ACCESS_DENIED) {
                continue;
            }
            return nullptr;
        }
        const int descriptor =
            _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_RDWR | _O_BINARY);
        if (descriptor < 0) {
            CloseHandle(handle);
            return nullptr;
        }
        std::FILE* file = _fdopen(descriptor, "w+b");
        if (file == nullptr) {
            _close(descriptor);  // which removes the file
        }
        return file;
    }
    return nullptr;
}

// A spool in the system's temporary folder. The C library's tmpfile is no fallback: there it can
// give programs running at once the same file.
std::FILE* systemTemporaryFile() {
    char folder[MAX_PATH + 1] = "";
    const DWORD length = GetTempPathA(sizeof folder, folder);
    if (length == 0 || length >= sizeof folder) {
        return nullptr;
    }
    return privateSpoolIn(folder);
}
#else
std::FILE* systemTemporaryFile() {
    return std::tmpfile();
}
#endif

// A temporary file for the spool, in TMPDIR when it is set and a file can be made there (else
// the system's temporary folder); no other open can join it, and it is removed when closed or
// at once, so that nothing is left behind however the call ends. Null when none can be made.
std::FILE* newSpoolFile() {
    const char* folder = std::getenv("TMPDIR");
    std::FILE* file = nullptr;
    if (folder != nullptr && folder[0] != '\0') {
        file = privateSpoolIn(folder);
    }
    if (file == nullptr) {
        file = systemTemporaryFile();
    }
    if (file != nullptr) {
        std::setvbuf(file, nullptr, _IOFBF, FileBufferSize);
    }
    return file;
}

// The stream's failed read was one that a signal interrupted (errno cleared before it): the
// error is cleared so that the read can be tried again.
bool interruptedRead(std::FILE* file) {
    if (errno != EINTR || !std::ferror(file)) {
        return false;
    }
    std::clearerr(file);
    return true;
}

}  // namespace

std::size_t readBytes(void* into, std::size_t n, std::FILE* file) {
    std::size_t got = 0;
    for (;;) {
        errno = 0;
        got += std::fread(static_cast<char*>(into) + got, 1, n - got, file);
        if (got == n || !interruptedRead(file)) {
            return got;
        }
    }
}

namespace {

[[noreturn]] void failSpool() {
    raiseError(FileReadError);
}

// The spool in use gives way to a fresh, empty one; fromStart says whether it will hold the
// source from its start.
void replaceSpool(bool fromStart) {
    std::FILE* fresh = newSpoolFile();
    if (fresh == nullptr) {
        failSpool();
    }
    std::fclose(state.file);
    state.file = fresh;
    state.spoolFromStart = fromStart;
    ++state.spoolsReplaced;
}

// Moves up to limit bytes (at least one block, unless the pipe ends) from the pipe to the end of
// the spool, whose read position stays where it was. False when the pipe has ended.
bool appendFromPipe(std::size_t limit) {
    unsigned char block[PipeBlockSize];
    std::size_t moved = 0;
    std::fpos_t readPosition;
    bool positioned = false;
    while (moved < limit) {
        const std::size_t got = readSpoolSource(block, sizeof block);
        if (got == 0) {
            break;
        }
        if (!positioned) {
            if (std::fgetpos(state.file, &readPosition) != 0 ||
                std::fseek(state.file, 0, SEEK_END) != 0) {
                failSpool();
            }
            positioned = true;
        }
        if (std::fwrite(block, 1, got, state.file) != got) {
            failSpool();
        }
        moved += got;
        if (got < sizeof block) {
            break;  // the source gives fewer bytes only at its end
        }
    }
    if (positioned &&
        (std::fflush(state.file) != 0 || std::fsetpos(state.file, &readPosition) != 0)) {
        failSpool();
    }
    return moved > 0;
}

// More of the pipe once the spool is read to its end. While a return to the start may come the
// spool keeps everything; afterwards a fresh spool takes the place of one that is used up.
bool takeMoreOfPipe(bool keepSpooled) {
    if (state.pipe == nullptr) {
        return false;
    }
    if (keepSpooled || state.spoolKeepsAll) {
        return appendFromPipe(PipeBlockSize);
    }
    // The spool in use stays (and shows the end of the input) when the pipe has nothing more.
    if (!spoolSourceHasMore()) {
        return false;
    }
    replaceSpool(false);
    return appendFromPipe(SpoolWindow);
}

// What a file that cannot go back, or one that is decompressed, needs: a spool that the source
// reads instead.
void spoolPipe(std::FILE* pipe) {
    state.pipe = pipe;
    // A compressed file can be decompressed again from its start instead.
    state.spoolKeepsAll = !spoolSourceRestarts();
    state.spoolFromStart = true;
    state.file = newSpoolFile();
    if (state.file == nullptr) {
        failSpool();
    }
}

// Back to the start of a spooled source: the spool's own start while it holds the source from
// there, else the source decompressed again into a fresh spool.
void returnSpoolToStart() {
    if (state.spoolFromStart || !spoolSourceRestarts()) {
        rewindFile();
        return;
    }
    replaceSpool(true);
    restartSpoolSource();
    forgetBlock();
}

}  // namespace

void openFileSource(const char* path) {
    // A directory opens on some systems, and every read of it then fails.
    std::error_code error;
    const std::filesystem::file_type type = std::filesystem::status(path, error).type();
    if (type == std::filesystem::file_type::directory) {
        raiseError(NoSuchFile);
    }
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        raiseError(NoSuchFile);
    }
    std::setvbuf(file, nullptr, _IOFBF, FileBufferSize);
    clearPushback();
    forgetBlock();
    // Whatever the type query could not tell is taken as a regular file.
    state.boundedLookAhead = !error && type != std::filesystem::file_type::regular;
    const bool canGoBack = std::fseek(file, 0, SEEK_CUR) == 0;
    const bool device =
        type == std::filesystem::file_type::character || type == std::filesystem::file_type::block;
    if (!beginSpoolSource(file, canGoBack, !device)) {
        state.file = file;
        return;
    }
    spoolPipe(file);
}

void endReturnsToStart() {
    state.spoolKeepsAll = false;
}

void openTextSource(char* text, std::size_t length) {
    state.textStart = text;
    state.textPos = text;
    state.textEnd = text + length;
    state.textOverrun = 0;
}

void closeInput() {
    closeSpoolSource();
    if (state.file != nullptr) {
        std::fclose(state.file);
    }
    if (state.pipe != nullptr) {
        std::fclose(state.pipe);
    }
    state.file = nullptr;
    state.pipe = nullptr;
    state.blockStart = nullptr;
    state.blockPos = nullptr;
    state.blockEnd = nullptr;
    state.fileEndSeen = false;
}

void releaseTextSource() {
    if (state.textStart != nullptr) {
        kvFree(state.textStart);
    }
    state.textStart = nullptr;
    state.textPos = nullptr;
    state.textEnd = nullptr;
    state.textOverrun = 0;
}

std::FILE* regularFileAt(std::int64_t& offset) {
    if (state.file == nullptr || state.pipe != nullptr || state.boundedLookAhead ||
        state.pushbackCount > 0 || state.fileEndSeen ||
        !platform::streamOffset(state.file, offset)) {
        return nullptr;
    }
    offset -= state.blockEnd - state.blockPos;
    return state.file;
}

void moveFileSourceTo(std::int64_t from, std::int64_t to) {
    state.consumed += to - from;
    if (to - from <= state.blockEnd - state.blockPos) {
        state.blockPos += to - from;
        return;
    }
    if (!platform::seekStream(state.file, to)) {
        raiseError(FileReadError);
    }
    forgetBlock();
}

bool fileSourceOpen() {
    return state.file != nullptr;
}

bool fileSourceIsSpooled() {
    return state.pipe != nullptr;
}

void returnToStart() {
    if (state.file != nullptr) {
        if (state.pipe != nullptr) {
            returnSpoolToStart();
        } else {
            rewindFile();
        }
        clearPushback();
    } else {
        state.textPos = state.textStart;
        state.textOverrun = 0;
    }
}

std::int64_t charactersTaken() {
    return state.consumed;
}

bool inputEnded() {
    if (state.file == nullptr) {
        return state.textPos == state.textEnd;
    }
    // A look-ahead may have met the end of the file while real characters are still pushed
    // back; the input has not ended until they are read again.
    for (int i = 0; i < state.pushbackCount; ++i) {
        if (state.pushback[i] != EndOfInput) {
            return false;
        }
    }
    // With the block used up and no read past the end of the file yet (a reader that took the
    // last byte without looking behind it), the next block tells, as the end of a text does.
    if (state.pushbackCount == 0 && !state.fileEndSeen && state.blockPos == state.blockEnd &&
        readNextBlock() != EndOfInput) {
        --state.blockPos;
        return false;
    }
    return state.fileEndSeen;
}

namespace {

inline bool continuesRun(int c, unsigned char bits, bool inside) {
    return c >= 0 && ((state.charClass[c] & bits) != 0) == inside;
}

// The characters of the text source from its read position, for one run loop: what the loop
// took is settled into the stream's fields once, at its end, as a loop of nextChar calls would
// have left them.
class TextCursor {
public:
    TextCursor() : p_(state.textPos) {}
    int next() {
        if (p_ == state.textEnd) {
            ended_ = true;
            return EndOfInput;
        }
        return static_cast<unsigned char>(*p_++);
    }
    void settle() {
        state.consumed += (p_ - state.textPos) + (ended_ ? 1 : 0);
        state.textOverrun += ended_ ? 1 : 0;
        state.textPos = p_;
    }

private:
    const char* p_;
    bool ended_ = false;
};

// The pushed-back characters of the file source, then the bytes of the file, block by block;
// the positions live in locals during the loop (stores into the loop's output could otherwise
// alias them) and are settled at its end.
class FileCursor {
public:
    int next() {
        ++taken_;
        if (pushed_ > 0) {
            return state.pushback[--pushed_];
        }
        if (pos_ < end_) {
            return *pos_++;
        }
        state.blockPos = pos_;
        const int c = readNextBlock();
        pos_ = state.blockPos;
        end_ = state.blockEnd;
        return c;
    }
    void settle() {
        state.pushbackCount = pushed_;
        state.blockPos = pos_;
        state.consumed += taken_;
    }

private:
    int pushed_ = state.pushbackCount;
    const unsigned char* pos_ = state.blockPos;
    const unsigned char* end_ = state.blockEnd;
    std::int64_t taken_ = 0;
};

// The one run loop of both sources: reads characters while `continues` holds, gives each to
// `take`, and returns the character that ended the run (read, as by nextChar).
template <typename Cursor, typename Continues, typename Take>
int runOver(Cursor cursor, Continues continues, Take take) {
    int c = cursor.next();
    while (continues(c)) {
        take(c);
        c = cursor.next();
    }
    cursor.settle();
    return c;
}

template <typename Continues, typename Take>
int runOverSource(Continues continues, Take take) {
    return state.file != nullptr ? runOver(FileCursor{}, continues, take)
                                 : runOver(TextCursor{}, continues, take);
}

// The pushed-back characters of a file source in reading order, then the bytes of the block,
// then the bytes of the file. As with a look-ahead in the stream itself, the file position is
// saved and restored around it (with their failure reports), which also clears the end-of-file
// indicator. Null when fewer than n remain.
char* peekFile(int n, char* result) {
    const int fromStack = n < state.pushbackCount ? n : state.pushbackCount;
    for (int i = 0; i < fromStack; ++i) {
        result[i] = static_cast<char>(state.pushback[state.pushbackCount - 1 - i] & 0xFF);
    }
    if (n <= state.pushbackCount) {
        return result;
    }
    std::fpos_t saved;
    if (std::fgetpos(state.file, &saved) != 0) {
        kvFree(result);
        raiseError(FilePositionSettingError);
    }
    const auto inBlock = static_cast<std::size_t>(state.blockEnd - state.blockPos);
    const auto wanted = static_cast<std::size_t>(n - fromStack);
    const std::size_t fromBlock = wanted < inBlock ? wanted : inBlock;
    std::memcpy(result + fromStack, state.blockPos, fromBlock);
    if (fromBlock < wanted) {
        const std::size_t fromFile = wanted - fromBlock;
        char* const into = result + fromStack + fromBlock;
        std::size_t got = readBytes(into, fromFile, state.file);
        // A pipe's spool takes in what the look-ahead needs and keeps it.
        while (got < fromFile && std::feof(state.file) && takeMoreOfPipe(true)) {
            got += readBytes(into + got, fromFile - got, state.file);
        }
        if (got < fromFile) {
            if (!std::feof(state.file)) {
                kvFree(result);
                raiseError(FileReadError);
            }
            kvFree(result);
            result = nullptr;
        }
    }
    if (std::fsetpos(state.file, &saved) != 0) {
        kvFree(result);
        raiseError(FilePositionResetError);
    }
    state.fileEndSeen = false;
    return result;
}

char* peekString(int n, char* result) {
    if (state.textEnd - state.textPos < n) {
        kvFree(result);
        return nullptr;
    }
    std::memcpy(result, state.textPos, static_cast<std::size_t>(n));
    return result;
}

void markClass(const char* text, unsigned char bit) {
    if (text == nullptr) {
        return;
    }
    for (const char* p = text; *p != '\0'; ++p) {
        state.charClass[static_cast<unsigned char>(*p)] |= bit;
    }
}

}  // namespace

namespace {
std::size_t fileBlockSize = FileBlockCapacity;
}  // namespace

bool spanReadersOn = true;
bool automaticOnePassOn = true;

void setFileBlockSize(std::size_t bytes) {
    fileBlockSize = bytes == 0 || bytes > FileBlockCapacity ? FileBlockCapacity : bytes;
}

namespace {

// Up to n bytes of the file into the block at into, 0 at the end of the file; a pipe may have
// more to give once its spool is read to the end. Nothing read before the end of the file is a
// failed read, not the end of the input.
std::size_t readIntoBlock(unsigned char* into, std::size_t n) {
    std::size_t got = readBytes(into, n, state.file);
    while (got == 0 && std::feof(state.file) && !std::ferror(state.file) && takeMoreOfPipe(false)) {
        got = readBytes(into, n, state.file);
    }
    if (got == 0 && (!std::feof(state.file) || std::ferror(state.file))) {
        raiseError(FileReadError);
    }
    return got;
}

}  // namespace

int readNextBlock() {
    // The end of the file stays seen until the source goes back, like a stream's indicator.
    if (state.fileEndSeen) {
        return EndOfInput;
    }
    const std::size_t got = readIntoBlock(fileBlock, fileBlockSize);
    state.blockStart = fileBlock;
    state.blockPos = fileBlock;
    state.blockEnd = fileBlock + got;
    if (got == 0) {
        state.fileEndSeen = true;
        return EndOfInput;
    }
    return *state.blockPos++;
}

SpanRefill refillSpan() {
    if (state.file == nullptr) {
        return SpanRefill::InputEnds;
    }
    if (state.pushbackCount > 0) {
        return SpanRefill::Stuck;
    }
    if (state.fileEndSeen) {
        return SpanRefill::InputEnds;
    }
    const auto unread = static_cast<std::size_t>(state.blockEnd - state.blockPos);
    const std::size_t room = FileBlockCapacity - unread;
    if (room == 0) {
        return SpanRefill::Stuck;
    }
    std::memmove(fileBlock, state.blockPos, unread);
    // The end of the file met here is not yet the end of the input: the bytes ahead are still
    // to be read, and the next block's read meets the end again.
    const std::size_t got = readIntoBlock(fileBlock + unread, std::min(room, fileBlockSize));
    state.blockStart = fileBlock;
    state.blockPos = fileBlock;
    state.blockEnd = fileBlock + unread + got;
    return got > 0 ? SpanRefill::MoreBytes : SpanRefill::InputEnds;
}

namespace {

// The place that markSource saved: for a file, the unread bytes of the block and the file's
// position behind them; for a text, the read position.
unsigned char markedBytes[FileBlockCapacity];
std::size_t markedLength = 0;
std::fpos_t markedPosition;
std::uint64_t markedSpool = 0;  // the position is one of this spool
const char* markedText = nullptr;

}  // namespace

bool markSource() {
    if (state.file == nullptr) {
        markedText = state.textPos;
        return state.textOverrun == 0;
    }
    if (state.pushbackCount > 0 || state.fileEndSeen ||
        std::fgetpos(state.file, &markedPosition) != 0) {
        return false;
    }
    markedLength = static_cast<std::size_t>(state.blockEnd - state.blockPos);
    std::memcpy(markedBytes, state.blockPos, markedLength);
    markedSpool = state.spoolsReplaced;
    return true;
}

bool returnToMark() {
    if (state.file == nullptr) {
        state.textPos = markedText;
        state.textOverrun = 0;
        return true;
    }
    // A spool that took the place of the marked one no longer holds the place.
    if (state.spoolsReplaced != markedSpool || std::fsetpos(state.file, &markedPosition) != 0) {
        return false;
    }
    clearPushback();
    std::memcpy(fileBlock, markedBytes, markedLength);
    state.blockStart = fileBlock;
    state.blockPos = fileBlock;
    state.blockEnd = fileBlock + markedLength;
    state.fileEndSeen = false;
    return true;
}

int readRun(unsigned char bits, bool inside, char* out, int limit, int& stored) {
    int n = 0;
    const int c =
        runOverSource([&](int next) { return n < limit && continuesRun(next, bits, inside); },
                      [&](int next) { out[n++] = static_cast<char>(next); });
    stored = n;
    return c;
}

int skipRun(const bool* inRun) {
    return runOverSource([inRun](int c) { return c >= 0 && inRun[c]; }, [](int) {});
}

int skipRun(const bool* inRun, std::int64_t limit) {
    std::int64_t taken = 0;
    return runOverSource([&](int c) { return taken < limit && c >= 0 && inRun[c]; },
                         [&](int) { ++taken; });
}

char* peekText(int n) {
    if (n < 0) {
        return nullptr;
    }
    auto* result = static_cast<char*>(kvCalloc(static_cast<std::size_t>(n) + 1, 1));
    result = state.file != nullptr ? peekFile(n, result) : peekString(n, result);
    if (result != nullptr) {
        result[n] = '\0';
    }
    return result;
}

void buildCharClasses() {
    std::memset(state.charClass, 0, sizeof state.charClass);
    markClass(state.whitespace, ClassWhitespace);
    markClass(state.delimiters, ClassDelimiter);
    markClass(state.lineEnd, ClassLineEnd);
    markClass(state.defaultWhitespace, ClassDefaultWhitespace);
    markClass(state.expChars, ClassExpChar);
    for (int c = '0'; c <= '9'; ++c) {
        state.charClass[c] |= ClassDigit;
    }
}

bool charInText(const char* text, int c) {
    if (text == nullptr) {
        return false;
    }
    for (const char* p = text; *p != '\0'; ++p) {
        if (static_cast<unsigned char>(*p) == (c & 0xFF)) {
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------- line terminators

namespace {

void setLineEnd(const char* terminator, int length) {
    std::memcpy(state.lineEnd, terminator, static_cast<std::size_t>(length) + 1);
    useLineEnd(state.lineEnd, length);
}

bool inLineEnd(int c) {
    return c >= 0 && charInText(state.lineEnd, c);
}

// After the first character of a two-character terminator, takes its second one with it.
// A terminator shortened to one character has no second character to take.
void consumeSecondOfPair(int c) {
    if (!opensLineEndPair(c)) {
        return;
    }
    const int next = nextChar();
    if (next != EndOfInput && next != static_cast<unsigned char>(state.lineEnd[1])) {
        unreadChar(next);
    }
}

}  // namespace

bool detectLineEnd(const char* bytes, std::size_t length) {
    if (state.lineEnd == nullptr) {
        state.lineEnd = static_cast<char*>(kvCalloc(3, 1));
    }
    // The bytes themselves are searched: a NUL among them hides nothing behind it.
    const char* const end = bytes + length;
    const char* const cr = std::find(bytes, end, '\r');
    if (cr != end) {
        const bool pair = std::adjacent_find(cr, end, [](char a, char b) {
                              return a == '\r' && b == '\n';
                          }) != end;
        setLineEnd(pair ? "\r\n" : "\r", pair ? 2 : 1);
        return true;
    }
    if (std::find(bytes, end, '\n') != end) {
        setLineEnd("\n", 1);
        return true;
    }
    return false;
}

namespace {

// One byte of the file, without the stream's lock: only the calling thread reads the source.
inline int fileByte(std::FILE* file) {
#if defined(_WIN32)
    return _getc_nolock(file);
#else
    return getc_unlocked(file);
#endif
}

// One byte of the file for the terminator search, EOF at its end (a pipe's spool takes in more
// first); a failed read is reported, and one that a signal interrupted is tried again.
int searchByte() {
    for (;;) {
        errno = 0;
        const int c = fileByte(state.file);
        if (c != EOF) {
            return c;
        }
        if (interruptedRead(state.file)) {
            continue;
        }
        if (std::ferror(state.file)) {
            raiseError(FileReadError);
        }
        if (!takeMoreOfPipe(true)) {
            return EOF;
        }
    }
}

// One piece of the terminator search, as fgets gives it: a line through its LF, or the first
// size - 1 bytes of a longer one; 0 at the end of the file. A piece that a CR ends before its
// line does takes the byte after it too when that is the LF of the pair (the search decides on
// this piece, and the file goes back to its start after it). The piece has room for size + 1
// bytes.
std::size_t readPiece(char* piece, std::size_t size) {
    std::size_t n = 0;
    while (n + 1 < size) {
        const int c = searchByte();
        if (c == EOF) {
            break;
        }
        piece[n++] = static_cast<char>(c);
        if (c == '\n') {
            break;
        }
        if (c == '\r' && n + 1 == size && searchByte() == '\n') {
            piece[n++] = '\n';
        }
    }
    piece[n] = '\0';
    return n;
}

}  // namespace

void chooseLineEnd() {
    state.lineEnd = static_cast<char*>(kvCalloc(3, 1));
    setLineEnd("\n", 1);
    if (state.file == nullptr) {
        detectLineEnd(state.textStart, static_cast<std::size_t>(state.textEnd - state.textStart));
        return;
    }
    // The first piece holding a CR or LF decides; a piece is one line of at most 4095 bytes. A
    // source that is no regular file may never end (a device such as /dev/zero), so there only
    // the first LookAheadLimit bytes are looked at.
    constexpr std::size_t PieceSize = 4096;
    auto* piece = static_cast<char*>(kvCalloc(PieceSize + 1, 1));
    std::int64_t searched = 0;
    while (const std::size_t length = readPiece(piece, PieceSize)) {
        if (detectLineEnd(piece, length)) {
            break;
        }
        searched += static_cast<std::int64_t>(length);
        if (state.boundedLookAhead && searched >= LookAheadLimit) {
            break;
        }
    }
    rewindFile();
    kvFree(piece);
}

bool takeLineEnd(int c) {
    if (!inLineEnd(c)) {
        return false;
    }
    consumeSecondOfPair(c);
    return true;
}

void skipHeaderLines() {
    for (int line = 0; line < state.headerLines && !inputEnded(); ++line) {
        skipRestOfLine();
    }
}

void skipRestOfLine() {
    for (;;) {
        const int c = nextChar();
        if (c == EndOfInput) {
            unreadChar(c);
            return;
        }
        if (inLineEnd(c)) {
            consumeSecondOfPair(c);
            return;
        }
    }
}

}  // namespace pelmora
