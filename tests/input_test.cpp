// The character stream of both sources: reading, pushback, look-ahead, the end test and the
// line terminator.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>
#endif

#include "pelmora/pelmora.h"
#include "tests/support/call_support.h"
#include "tests/support/compression.h"
#include "tests/support/pipe.h"
#include "tests/support/source.h"

using namespace pelmora;

namespace {

using support::onBothSources;
using support::Source;
using support::sourceName;

using support::openBareSource;

// The text goes into its own zeroed heap block, not a literal, because a test later writes to
// state.lineEnd[0]. Three bytes hold two characters and the NUL, so "\r\n" is the longest
// terminator this helper can take. The block is handed to useLineEnd and not freed here.
void setTerminator(const char* terminator) {
    auto* text = static_cast<char*>(kvCalloc(3, 1));
    std::strcpy(text, terminator);
    useLineEnd(text, static_cast<int>(std::strlen(terminator)));
}

// Makes exactly n reads and does not stop at -1, so a test can also see what reads past the end
// return.
std::vector<int> readAll(int n) {
    std::vector<int> got;
    for (int i = 0; i < n; ++i) {
        got.push_back(nextChar());
    }
    return got;
}

TEST(Stream, ReadsBytesThenEndOfInputRepeatedly) {
    onBothSources([](Source source) {
        openBareSource(source, "a\xff\x01");
        // The byte 0xff has to arrive as 255. Were it sign-extended, it would be -1 and look like
        // the end of input.
        EXPECT_EQ(readAll(5), (std::vector<int>{97, 255, 1, -1, -1}));
        // Reads past the end count too: three bytes and two ends make 5.
        EXPECT_EQ(charactersTaken(), 5);
    });
}

TEST(Stream, TextUndoesReadsPastTheEndFirst) {
    support::expectSuccess(veskar::runAsCall([] {
        openBareSource(Source::Text, "ab");
        EXPECT_EQ(readAll(4), (std::vector<int>{97, 98, -1, -1}));
        // The text position cannot move past the end, so the two extra reads are held in
        // textOverrun. The pushbacks below must use that up before they step back over a real
        // character: two take it from 2 to 0, and the third puts the b back.
        EXPECT_EQ(state.textOverrun, 2);
        unreadChar(-1);
        unreadChar(-1);
        unreadChar(98);
        EXPECT_EQ(nextChar(), 98);
        // Four reads less three pushbacks plus one read.
        EXPECT_EQ(charactersTaken(), 2);
    }));
}

TEST(Stream, EmptyTextUnreadChangesOnlyTheCount) {
    support::expectSuccess(veskar::runAsCall([] {
        openBareSource(Source::Text, "");
        EXPECT_EQ(nextChar(), -1);
        unreadChar(-1);
        EXPECT_EQ(charactersTaken(), 0);
        // The pushback undoes a read that took no character, so the position must stay at the
        // start and not move in front of the text.
        EXPECT_EQ(state.textPos, state.textStart);
        EXPECT_EQ(nextChar(), -1);
    }));
}

TEST(Stream, FilePushbackIsAStackOfTheValuesGiven) {
    support::expectSuccess(veskar::runAsCall([] {
        openBareSource(Source::File, "z");
        // Nothing has been read yet, and neither value occurs in the file. The file source
        // therefore has to store the value it is given; stepping back in the file would not
        // produce it.
        unreadChar(120);
        unreadChar(121);
        EXPECT_EQ(readAll(4), (std::vector<int>{121, 120, 'z', -1}));
        unreadChar(-1);  // end of input pushed back reads as end of input again
        EXPECT_EQ(nextChar(), -1);
        EXPECT_EQ(charactersTaken(), 2);  // five reads, three unreads
    }));
    closeInput();
}

TEST(Stream, PushbackBeyondItsDepthNeverWritesPastTheStack) {
    support::expectSuccess(veskar::runAsCall([] {
        openBareSource(Source::File, "");
#ifdef NDEBUG
        // With assertions off, the fifth value is dropped and the four stored before it survive.
        // Reading then gives 4, 3, 2, 1 and the end of the empty file.
        for (int c : {1, 2, 3, 4, 5}) {
            unreadChar(c);
        }
        EXPECT_EQ(state.pushbackCount, PushbackDepth);
        EXPECT_EQ(readAll(5), (std::vector<int>{4, 3, 2, 1, -1}));
#else
        // Four values fill the stack without complaint; the fifth must stop a build with
        // assertions on. EXPECT_DEATH runs that call in a child process, so the stack in this
        // process still holds four and can be closed normally.
        for (int c : {1, 2, 3, 4}) {
            unreadChar(c);
        }
        EXPECT_DEATH(unreadChar(5), "pushbackCount");
#endif
    }));
    closeInput();
}

// One look-ahead and what must still be readable after it. The size of next is also the number of
// reads made, so a trailing -1 checks that the input ends there.
struct PeekCase {
    const char* name;
    Source source;
    std::string bytes;
    int readFirst;            // characters read before the pushback
    std::vector<int> pushed;  // pushed back in this order (file source only)
    // The number of characters asked of peekText.
    int n;
    const char* expected;   // null: no text
    std::vector<int> next;  // what reading gives afterwards
};

TEST(Stream, PeekLooksAheadWithoutMoving) {
    // The two kinds of "nothing" differ: asking for zero characters gives an empty string, while
    // asking for more than is left gives null. On a file the look-ahead starts with the pushback,
    // newest first, and goes on into the file: with 120 (x) pushed back before "yz", three
    // characters are "xyz". With 97 and then 98 pushed back, two are "ba".
    const std::vector<PeekCase> cases = {
        {"text middle", Source::Text, "abcdef", 1, {}, 3, "bcd", {'b'}},
        {"text too short", Source::Text, "abc", 1, {}, 3, nullptr, {'b', 'c', -1}},
        {"text zero", Source::Text, "ab", 0, {}, 0, "", {'a'}},
        {"file pushback then file", Source::File, "yz", 0, {120}, 3, "xyz", {120, 'y', 'z', -1}},
        {"file pushback order", Source::File, "", 0, {97, 98}, 2, "ba", {98, 97, -1}},
        {"file pushback only", Source::File, "q", 0, {97, 98}, 1, "b", {98, 97, 'q'}},
        {"file too short", Source::File, "ab", 1, {}, 2, nullptr, {'b', -1}},
        {"file too short keeps pushback", Source::File, "b", 0, {120}, 3, nullptr, {120, 'b', -1}},
        {"file zero", Source::File, "a", 0, {}, 0, "", {'a'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        support::expectSuccess(veskar::runAsCall([&] {
            openBareSource(c.source, c.bytes);
            readAll(c.readFirst);
            for (int p : c.pushed) {
                unreadChar(p);
            }
            // Noted after the reads and pushbacks of the case, so that what is compared below is
            // the effect of peekText alone.
            const auto consumed = charactersTaken();
            const int pushbackCount = state.pushbackCount;
            char* peeked = peekText(c.n);
            if (c.expected == nullptr) {
                EXPECT_EQ(peeked, nullptr);
            } else {
                ASSERT_NE(peeked, nullptr);
                EXPECT_STREQ(peeked, c.expected);
            }
            // The text belongs to the caller. The rows that expect null pass that null on to
            // kvFree as well.
            kvFree(peeked);
            EXPECT_EQ(charactersTaken(), consumed);
            EXPECT_EQ(state.pushbackCount, pushbackCount);
            // Equal counts do not prove that the characters are intact. Reading on shows that the
            // pushback and the bytes taken from the file for the look-ahead come back in their old
            // order.
            EXPECT_EQ(readAll(static_cast<int>(c.next.size())), c.next);
        }));
        // Stands outside the lambda, so it is also reached when the ASSERT above returns from the
        // lambda early.
        closeInput();
    }
}

TEST(Stream, ResetGivesTheDefaults) {
    support::expectSuccess(veskar::runAsCall([] {
        // Both fields are first moved off their defaults, so the checks below cannot pass on
        // values that were there already.
        state.bufsize = 7;
        state.exitHandlerPending = false;
        resetReaderState();
        EXPECT_EQ(state.delimiters, nullptr);
        EXPECT_FALSE(fileSourceOpen());
        EXPECT_EQ(state.bufsize, 4095);
        EXPECT_EQ(state.emptyValue, 0.0);
        EXPECT_STREQ(state.defaultWhitespace, " \t\b");
        EXPECT_STREQ(state.defaultExpChars, "eEdD");
        EXPECT_TRUE(state.exitHandlerPending);
    }));
}

TEST(Stream, FileEndsOnlyWhenNoRealCharacterIsPushedBack) {
    support::expectSuccess(veskar::runAsCall([] {
        openBareSource(Source::File, "/");
        const int slash = nextChar();
        const int after = nextChar();  // meets the end of the file
        EXPECT_EQ(after, -1);
        // Pushed back in the reverse order of reading, which leaves the slash on top and the end
        // of input under it.
        unreadChar(after);
        unreadChar(slash);
        EXPECT_TRUE(std::feof(state.file));
        // The stream's own end flag is already set here, yet a real character is still waiting.
        // The end test must look at the pushback and cannot rest on feof alone.
        EXPECT_FALSE(inputEnded());
        EXPECT_EQ(nextChar(), '/');
        EXPECT_TRUE(inputEnded());  // only end of input is left on the stack
    }));
    closeInput();
}

TEST(Stream, TextEndsAtItsFirstNul) {
    support::expectSuccess(veskar::runAsCall([] {
        openBareSource(Source::Text, "a");
        EXPECT_FALSE(inputEnded());
        nextChar();
        // True as soon as the last character is taken; no read has to return -1 first.
        EXPECT_TRUE(inputEnded());
    }));
}

// ---------------------------------------------------------------- line terminators

struct ChooseCase {
    const char* name;
    Source source;
    // A std::string with an explicit length, because some rows hold NUL bytes at which a plain C
    // string would stop.
    std::string bytes;
    const char* expected;
};

TEST(LineEnd, ChosenFromTheInput) {
    // Longer than the default bufsize of 4095, so the first line does not fit in one piece of that
    // size.
    const std::string longLine(5000, 'x');
    // The CR is byte 4095 and the LF byte 4096. A piece of 4095 bytes ends between them, and the
    // CR must not be taken for a lone one.
    const std::string crAt4095 = std::string(4094, 'x') + "\r\nnext\n";
    // A text is searched as a whole, a file only as far as its first line: "a\nb\r\n" gives CR LF
    // as text but LF as a file. Where no terminator is found, both fall back to LF.
    const std::vector<ChooseCase> cases = {
        {"text: any CR LF wins", Source::Text, "a\nb\r\n", "\r\n"},
        {"file: first line decides", Source::File, "a\nb\r\n", "\n"},
        {"text: lone CR beats LF", Source::Text, "a\rb\n", "\r"},
        {"file: CR in the first line", Source::File, "a\rb\n", "\r"},
        {"text: empty", Source::Text, "", "\n"},
        {"file: none at all", Source::File, "abc", "\n"},
        {"file: CR LF after a long line", Source::File, longLine + "\r\nb\r\n", "\r\n"},
        {"file: pair split across pieces", Source::File, crAt4095, "\r\n"},
        {"text: NUL hides nothing", Source::Text, std::string("a\0\r\n", 4), "\r\n"},
        {"file: NUL hides nothing", Source::File, std::string("a\0\r\nb\n", 6), "\r\n"},
        {"file: NUL before a lone CR", Source::File, std::string("a\0b\rc\0d\r", 8), "\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        support::expectSuccess(veskar::runAsCall([&] {
            openBareSource(c.source, c.bytes);
            chooseLineEnd();
            EXPECT_STREQ(state.lineEnd, c.expected);
            EXPECT_EQ(state.lineEndLength, static_cast<int>(std::strlen(c.expected)));
            // Choosing looks ahead through the input, so it has to go back to the start: nothing
            // counts as taken, and the next read gives the first byte.
            EXPECT_EQ(charactersTaken(), 0);
            if (!c.bytes.empty()) {
                EXPECT_EQ(nextChar(), static_cast<unsigned char>(c.bytes[0]));
            }
        }));
        closeInput();
    }
}

struct LineCase {
    const char* name;
    const char* terminator;
    std::string bytes;
    std::vector<int> next;  // what reading gives after skipRestOfLine
    int length = 0;         // lineEndLength when it differs from the text's length
};

TEST(LineEnd, SkipRestOfLineTakesTheTerminatorWithIt) {
    // With CR LF set, the pair, a lone CR and a lone LF each end the line. With LF alone, a CR is
    // an ordinary character: in "ab\r\ncd" it is skipped with the line and reading goes on at c.
    // An empty terminator ends no line, so the skip runs to the end of input.
    const std::vector<LineCase> cases = {
        {"CR LF pair", "\r\n", "x\r\ny", {'y'}},
        {"lone CR", "\r\n", "x\ry", {'y'}},
        {"lone LF", "\r\n", "x\ny", {'y'}},
        {"CR at the end", "\r\n", "x\r", {-1}},
        {"no terminator", "\r\n", "xyz", {-1, -1}},
        {"LF only", "\n", "ab\r\ncd", {'c'}},
        {"empty terminator", "", "a\nb\rc", {-1}},
        // CR removed from CR LF by a delimiter: the length stays 2
        {"shortened pair keeps a NUL", "\n", std::string("a\n\0b", 4), {0, 'b'}, 2},
    };
    for (const auto& c : cases) {
        for (Source source : {Source::Text, Source::File}) {
            SCOPED_TRACE(std::string(c.name) + " / " + sourceName(source));
            support::expectSuccess(veskar::runAsCall([&] {
                openBareSource(source, c.bytes);
                setTerminator(c.terminator);
                if (c.length != 0) {
                    // Has to follow setTerminator, which gives useLineEnd the length of the text
                    // itself. With length 2 and the text "\n", the second terminator byte is a
                    // NUL, the same as the next input byte in that row; it must still be left
                    // unread.
                    state.lineEndLength = c.length;
                }
                skipRestOfLine();
                EXPECT_EQ(readAll(static_cast<int>(c.next.size())), c.next);
            }));
            closeInput();
        }
    }
}

TEST(LineEnd, TakeLineEndConsumesTheLfOfAPairOnly) {
    support::expectSuccess(veskar::runAsCall([] {
        // Read as CR LF, LF, CR, x. The fourth nextChar gives the x only if the lone CR before it
        // took nothing more.
        openBareSource(Source::Text, "\r\n\n\rx");
        setTerminator("\r\n");
        EXPECT_TRUE(takeLineEnd(nextChar()));  // CR takes its LF
        EXPECT_TRUE(takeLineEnd(nextChar()));  // a lone LF
        EXPECT_TRUE(takeLineEnd(nextChar()));  // a lone CR leaves the x
        EXPECT_FALSE(takeLineEnd(nextChar()));
        EXPECT_FALSE(takeLineEnd(-1));
        // Empties the terminator in place. The LF behind the first byte is still in the block, but
        // an empty terminator must match nothing.
        state.lineEnd[0] = '\0';
        EXPECT_FALSE(takeLineEnd('\n'));
    }));
}

// A pipe cannot go back: it is read through a spool in a temporary file (in TMPDIR when set)
// that keeps all of it only while a return to the start may come.
class PipeSpool : public ::testing::Test {
protected:
    // A fresh state reading the pipe, its line terminator chosen as the options would.
    static void openPipe(const support::PipeHolding& pipe) {
        resetReaderState();
        openFileSource(pipe.path().c_str());
        // Needs the way back to the start, so the tests call endReturnsToStart only after this.
        chooseLineEnd();
    }
    void SetUp() override {
#if defined(_WIN32)
        GTEST_SKIP() << "the spool checks set TMPDIR with setenv and find the spool through "
                        "/proc/self/fd, which Windows does not have";
#else
        // Copied into a string, since the pointer from getenv may no longer be valid once setenv
        // has run.
        const char* old = std::getenv("TMPDIR");
        oldTmpdir_ = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
        // Worked out before TMPDIR changes, because temp_directory_path looks at that variable
        // itself. The process id keeps test processes running side by side out of each other's
        // folder.
        folder_ = std::filesystem::temp_directory_path() /
                  ("pelmora-spool-test-" + std::to_string(::getpid()));
        std::filesystem::create_directory(folder_);
        ::setenv("TMPDIR", folder_.c_str(), 1);
#endif
    }
    void TearDown() override {
#if !defined(_WIN32)
        // A variable that was unset is removed again, not set to an empty value.
        if (oldTmpdir_) {
            ::setenv("TMPDIR", oldTmpdir_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
        std::filesystem::remove_all(folder_);
#endif
    }

    static std::string manyLines() {
        std::string bytes;
        // At least 4 MiB, twice the largest spool the tests allow. The running number makes the
        // lines differ, so a block lost, repeated or swapped changes the text.
        for (int i = 0; bytes.size() < (std::size_t{4} << 20); ++i) {
            bytes += std::to_string(i) + " some text\n";
        }
        return bytes;
    }

    // Bytes the spool holds now.
    static std::size_t spoolSize() {
        // Asked through the descriptor, because the spool no longer has a name in the folder.
        struct stat status {};
        return ::fstat(::fileno(state.file), &status) == 0
                   ? static_cast<std::size_t>(status.st_size)
                   : 0;
    }

    // Reads the rest of the source, a line at a time through the run loop and the line end
    // through nextChar, and notes the largest spool seen.
    static std::string readThrough(std::size_t& largestSpool) {
        std::string text;
        char line[256];
        for (;;) {
            int stored = 0;
            // The line receives the characters before the line end, and c is the one that stopped
            // the run. The text is therefore appended before c is tested, or a last line without a
            // terminator would be lost.
            const int c = readRun(ClassLineEnd, false, line, sizeof line, stored);
            text.append(line, static_cast<std::size_t>(stored));
            // Measured after each run, as a size taken only at the end would miss an earlier peak.
            // The value is only ever raised, so it carries over when a caller reads the source
            // twice.
            largestSpool = std::max(largestSpool, spoolSize());
            if (c == EndOfInput) {
                return text;
            }
            text.push_back(static_cast<char>(c));
        }
    }

    std::filesystem::path folder_;
    std::optional<std::string> oldTmpdir_;
};

// No other user can open the spool, not even for the moment before it is removed: with a umask
// that would let everyone read a new file, it is made for its owner alone.
TEST_F(PipeSpool, LivesInTmpdirAndIsGoneAtOnce) {
    support::PipeHolding pipe("1 2\n");
#if !defined(_WIN32)
    // The mask belongs to the whole process. It is saved and put back outside the lambda, so an
    // ASSERT that returns from there does not leave it at 0.
    const mode_t oldMask = ::umask(0);
#endif
    support::expectSuccess(veskar::runAsCall([&] {
        resetReaderState();
        openFileSource(pipe.path().c_str());
        ASSERT_TRUE(fileSourceOpen());
#if !defined(_WIN32)
        char target[4096] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(::fileno(state.file));
        // readlink writes no NUL. The zeroed buffer and the byte held back provide one.
        ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
        // Only the beginning is compared, because Linux adds a note to the link target of a
        // removed file.
        EXPECT_EQ(std::string(target).rfind(folder_.string() + "/", 0), 0u) << target;
        struct stat status {};
        ASSERT_EQ(::fstat(::fileno(state.file), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u);
#endif
        // Checked while the input is still open: the name must be gone already, not just after
        // closeInput.
        EXPECT_TRUE(std::filesystem::is_empty(folder_));
        closeInput();
    }));
#if !defined(_WIN32)
    ::umask(oldMask);
#endif
}

#if defined(_WIN32)
// Programs that read pipes side by side never share a spool: no other open of it succeeds while
// the input reads it, no child program gets it, and it is gone once the input is closed. It is
// made in TMPDIR when that is set, else in the system's temporary folder.
TEST(WindowsPipeSpool, NoOtherOpenJoinsItAndItIsGoneWhenClosed) {
    char systemFolder[MAX_PATH + 1] = "";
    ASSERT_GT(GetTempPathA(sizeof systemFolder, systemFolder), 0u);
    const std::filesystem::path ownFolder = support::tempFile("") + "-spools";
    std::filesystem::create_directories(ownFolder);
    const char* old = std::getenv("TMPDIR");
    const std::optional<std::string> oldTmpdir =
        old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    struct Row {
        const char* name;
        std::string tmpdir;  // empty: not set
        std::filesystem::path folder;
    };
    const std::vector<Row> rows = {{"no TMPDIR", "", systemFolder},
                                   {"TMPDIR set", ownFolder.string(), ownFolder}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // An empty value removes the variable in the Windows runtime, which is how the first row
        // gets its unset TMPDIR.
        ASSERT_EQ(_putenv_s("TMPDIR", row.tmpdir.c_str()), 0);
        support::PipeHolding pipe("1 2\n");
        support::expectSuccess(veskar::runAsCall([&] {
            resetReaderState();
            openFileSource(pipe.path().c_str());
            ASSERT_TRUE(fileSourceIsSpooled());
            // The handle still belongs to state.file, so it is only inspected here and is closed
            // through closeInput.
            const auto spool = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(state.file)));
            char name[MAX_PATH + 8] = "";
            const DWORD length =
                GetFinalPathNameByHandleA(spool, name, sizeof name, FILE_NAME_NORMALIZED);
            ASSERT_GT(length, 0u);
            // When the buffer is too small, the call returns the size it needs, so a length below
            // the buffer size shows that the name is complete.
            ASSERT_LT(length, sizeof name);
            // The folder as the system spells it, against the one given, letter case aside.
            auto folderOf = [](std::string path) {
                if (path.rfind("\\\\?\\", 0) == 0) {
                    path.erase(0, 4);  // the long-path form's mark
                }
                // GetTempPathA ends its folder with a backslash, while parent_path leaves none.
                while (!path.empty() && (path.back() == '\\' || path.back() == '/')) {
                    path.pop_back();
                }
                std::transform(path.begin(), path.end(), path.begin(),
                               [](unsigned char c) { return std::tolower(c); });
                return path;
            };
            EXPECT_EQ(folderOf(std::filesystem::path(name).parent_path().string()),
                      folderOf(row.folder.string()))
                << name;
            // This open agrees to every kind of sharing, so a refusal comes from how the spool
            // itself was opened and not from what is asked here.
            HANDLE other = CreateFileA(name, GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
            EXPECT_EQ(other, INVALID_HANDLE_VALUE) << name;
            if (other != INVALID_HANDLE_VALUE) {
                CloseHandle(other);
            }
            DWORD flags = 0;
            ASSERT_TRUE(GetHandleInformation(spool, &flags));
            EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
            closeInput();
            EXPECT_EQ(GetFileAttributesA(name), INVALID_FILE_ATTRIBUTES) << name;
        }));
    }
    ASSERT_EQ(_putenv_s("TMPDIR", oldTmpdir ? oldTmpdir->c_str() : ""), 0);
    std::filesystem::remove_all(ownFolder);
}
#endif

TEST_F(PipeSpool, KeepsOnlyWhatAReturnToTheStartNeeds) {
    const std::string bytes = manyLines();
    support::PipeHolding pipe(bytes);
    support::expectSuccess(veskar::runAsCall([&] {
        openPipe(pipe);
        EXPECT_STREQ(state.lineEnd, "\n");
        // From here on the start is no longer needed, so the spool may let go of what has been
        // read.
        endReturnsToStart();
        std::size_t largestSpool = 0;
        EXPECT_EQ(readThrough(largestSpool), bytes);
        EXPECT_TRUE(inputEnded());
        // 2 MiB, at most half of what went through the pipe. Together with the equal text above,
        // this shows that old bytes were dropped and no unread ones.
        EXPECT_LE(largestSpool, std::size_t{2} << 20) << "of " << bytes.size();
        closeInput();
    }));
}

TEST_F(PipeSpool, LookAheadsSeeTheNextBytesAtEveryPosition) {
    std::string bytes;
    // At least 1.5 MiB, and the look-ahead is tried at each byte of it, so wherever the spool
    // moves on, some look-ahead spans that place.
    for (int i = 0; bytes.size() < (std::size_t{3} << 19); ++i) {
        bytes += std::to_string(i) + ";";
    }
    support::PipeHolding pipe(bytes);
    support::expectSuccess(veskar::runAsCall([&] {
        openPipe(pipe);
        endReturnsToStart();
        constexpr int Ahead = 5;
        std::size_t mismatches = 0;
        for (std::size_t at = 0; at < bytes.size() && mismatches < 5; ++at) {
            char* ahead = peekText(Ahead);
            const std::string expected = bytes.substr(at, Ahead);
            // At the last four positions fewer than five bytes are left, and peekText must give
            // null, not a shorter text. Elsewhere the string comparison is by content.
            if (expected.size() < Ahead ? ahead != nullptr
                                        : ahead == nullptr || ahead != expected) {
                ++mismatches;
                ADD_FAILURE() << "at " << at << ": " << (ahead ? ahead : "no text");
            }
            // Freed before the ASSERT below, which may leave the lambda.
            kvFree(ahead);
            ASSERT_EQ(nextChar(), static_cast<unsigned char>(bytes[at])) << "at " << at;
        }
        EXPECT_EQ(nextChar(), EndOfInput);
        closeInput();
    }));
}

TEST_F(PipeSpool, ACompressedFileIsSpooledAndTheSpoolMovesOnWhateverMayCome) {
    const std::string bytes = manyLines();
    const std::string plain = support::tempFile("1 2\n");
    const std::string compressed = support::tempFile(support::gzipped(bytes));
    support::expectSuccess(veskar::runAsCall([&] {
        resetReaderState();
        openFileSource(plain.c_str());
        EXPECT_FALSE(fileSourceIsSpooled());
        closeInput();
        resetReaderState();
        openFileSource(compressed.c_str());
        chooseLineEnd();
        EXPECT_TRUE(fileSourceIsSpooled());
        // Even while a return to the start may come: the file is decompressed again.
        std::size_t largestSpool = 0;
        EXPECT_EQ(readThrough(largestSpool), bytes);
        // The spool never held more than 2 MiB of over 4 MiB, so the start cannot still be in it.
        returnToStart();
        EXPECT_EQ(readThrough(largestSpool), bytes);
        EXPECT_LE(largestSpool, std::size_t{2} << 20) << "of " << bytes.size();
        closeInput();
    }));
}

TEST_F(PipeSpool, KeepsEverythingWhileTheStartIsStillNeeded) {
    const std::string bytes = manyLines();
    support::PipeHolding pipe(bytes);
    support::expectSuccess(veskar::runAsCall([&] {
        openPipe(pipe);
        std::size_t largestSpool = 0;
        EXPECT_EQ(readThrough(largestSpool), bytes);
        // The spool must have grown to the whole input, since no endReturnsToStart has been
        // called.
        EXPECT_EQ(spoolSize(), bytes.size());
        // The return has to come before endReturnsToStart, which gives up the right to it. The
        // second reading can then come only from the spool, because the pipe has already been
        // emptied.
        returnToStart();
        endReturnsToStart();
        EXPECT_EQ(readThrough(largestSpool), bytes);
        closeInput();
    }));
}

}  // namespace
