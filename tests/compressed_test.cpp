// gzip and zstd files and pipes: read as the text they hold, and a damaged stream is a failed
// read, never a shorter result.
#include <string>
#include <vector>

#include "pelmora/messages.h"
#include "tests/support/compression.h"
#include "tests/support/files.h"
#include "tests/support/pipe.h"
#include "tests/support/read_cases.h"

namespace {

using support::Input;

// The two ways a call can be given its bytes. The tests below run each stream through both and
// expect the same result, as a file can be read from the start again, while a pipe yields its
// bytes only once.
enum class Via { File, Pipe };

const char* viaName(Via via) {
    return via == Via::File ? "file" : "pipe";
}

// The whole result of a call reading the bytes from a file or a pipe.
std::string readVia(Via via, const std::string& bytes, int nargout,
                    const std::vector<Input>& rest) {
    if (via == Via::File) {
        return support::readFile(nargout, bytes, rest);
    }
    // The pipe is a local object so that it outlives the call: the result text is complete before
    // the pipe is destroyed.
    support::PipeHolding pipe(bytes);
    return support::resultText(support::run(nargout, "file", pipe.path(), rest));
}

// Lines whose column count changes after many of them: the automatic format reads them in one
// pass first, then from the start again with the wider format.
std::string linesWideningLate(int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i) {
        text += std::to_string(i) + " " + std::to_string(i % 97) + ".25\n";
    }
    // The third column appears in the very last line, after all the others have been read with
    // two.
    return text + "1 2 3\n";
}

// Lines with a comment line late: the one pass stops there and goes on behind it with the same
// format.
std::string linesWithLateComment(int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i) {
        text += std::to_string(i) + "," + std::to_string(i * 3) + "\n";
        if (i == lines / 2) {
            text += "# half way\n";
        }
    }
    return text;
}

// One text with the call that reads it: rest holds the arguments after the input, the format
// first, and nargout is the number of outputs asked for.
struct TextCase {
    const char* name;
    std::string text;
    std::vector<Input> rest;
    int nargout;
};

const std::vector<TextCase>& textsOfEveryKind() {
    // Static, so that the long texts are built once and the returned reference stays valid. A
    // skipped field yields no output, which is why the format ending in '%*d' asks for 3. The list
    // also holds texts whose reading stops early or finds nothing, as compression must not change
    // those results either.
    static const std::vector<TextCase> cases{
        {"numbers of every kind", "1 2 3.5 4e2\n-5 6 7.25 NaN\n", {"%d%u%f%n"}, 4},
        {"strings, quoted strings and characters",
         "abc \"q, d\" xyz\ndef \"\" uvw\n",
         {"%s%q%3c"},
         3},
        {"sets, literals and skips", "x=12;ab,cd 7\nx=-3;zz,q 8\n", {"x=%d;%[abz],%[^ ]%*d"}, 3},
        {"header lines, a delimiter and empty fields",
         "name,value\na,1\nb,\n,3\n",
         {"%s%f", "delimiter", ",", "headerlines", 1.0, "emptyvalue", -1.0},
         2},
        {"CR LF lines and a recycle count", "1 2\r\n3 4\r\n5 6\r\n", {"%d%d", 2.0}, 2},
        {"a field that cannot be read", "1 2\n3 x\n", {"%d%d"}, 2},
        {"the automatic format with comments",
         "# made by hand\n1 2 3\n4 5 6\n",
         {"", "commentstyle", "shell"},
         1},
        {"the automatic format, back to the start for a wider line",
         linesWideningLate(120000),
         {""},
         1},
        {"the automatic format, on behind a late comment",
         linesWithLateComment(3000),
         {"", "delimiter", ",", "commentstyle", "shell"},
         1},
        {"the automatic format, on behind a comment a few spools later",
         linesWithLateComment(250000),
         {"", "delimiter", ",", "commentstyle", "shell"},
         1},
        {"an empty text", "", {"%d"}, 1},
    };
    return cases;
}

TEST(CompressedFiles, ReadAsTheTextTheyHold) {
    for (const support::Compressor& kind : support::compressors()) {
        for (const TextCase& c : textsOfEveryKind()) {
            // The plain text read from a file sets the expected result, so this test checks that
            // the compressed read agrees with it, not that the values are right.
            const std::string expected = support::readFile(c.nargout, c.text, c.rest);
            const std::string compressed = kind.compress(c.text);
            for (Via via : {Via::File, Via::Pipe}) {
                EXPECT_EQ(readVia(via, compressed, c.nargout, c.rest), expected)
                    << kind.name << " " << viaName(via) << ": " << c.name;
            }
        }
    }
}

TEST(CompressedFiles, MembersOneAfterAnotherReadAsOneText) {
    const std::string first = linesWithLateComment(500);
    const std::string second = "7,8\n9,10\n";
    const std::vector<Input> rest{"%d%d", "delimiter", ",", "commentstyle", "shell"};
    // The expected result comes from both texts joined before reading. A reader that stopped at
    // the end of the first stream would lose the rows 7,8 and 9,10.
    const std::string expected = support::readFile(2, first + second, rest);
    for (const support::Compressor& kind : support::compressors()) {
        const std::string joined = kind.compress(first) + kind.compress(second);
        for (Via via : {Via::File, Via::Pipe}) {
            EXPECT_EQ(readVia(via, joined, 2, rest), expected) << kind.name << " " << viaName(via);
        }
    }
}

// Bytes that only start like a compressed file are read as they are.
TEST(CompressedFiles, PlainBytesThatStartLikeAMagicAreReadAsTheyAre) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;
    };
    // Each text breaks off from a magic at a different point: too short, wrong at the second byte,
    // wrong at the fourth. The '!' is no hex digit, so it also ends the escape before it.
    const std::vector<Case> cases{
        {"shorter than any magic", "7", "s 1x1['7']"},
        {"the first byte of the gzip magic", "\x1f!", "s 1x1['\x1f!']"},
        {"three bytes of the zstd magic", "\x28\xb5\x2f!", "s 1x1['\x28\xb5\x2f!']"},
    };
    for (const Case& c : cases) {
        for (Via via : {Via::File, Via::Pipe}) {
            EXPECT_EQ(readVia(via, c.bytes, 1, {"%s"}), c.expected)
                << viaName(via) << ": " << c.name;
        }
    }
}

// Returns a changed copy of the stream, which must not be empty. The damage is chosen by its text,
// and a text that matches no branch returns the stream unchanged, so the names here and in the
// test's list have to agree.
std::string damaged(const std::string& stream, const char* damage) {
    const std::string how = damage;
    std::string bytes = stream;
    if (how == "cut in half") {
        bytes.resize(bytes.size() / 2);
    } else if (how == "the last byte missing") {
        bytes.pop_back();
    } else if (how == "the magic only") {
        // The first byte tells the formats apart: a gzip magic starts with 0x1f and has two bytes,
        // the zstd magic has four.
        bytes.resize(bytes[0] == '\x1f' ? 2 : 4);
    } else if (how == "a byte in the middle changed") {
        // XOR with a value other than zero is sure to change the byte, whatever it was.
        bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x55);
    } else if (how == "the check at the end changed") {
        bytes.back() = static_cast<char>(bytes.back() ^ 0x01);
    } else if (how == "other bytes behind the stream") {
        bytes += "8 9\n";
    }
    return bytes;
}

TEST(CompressedFiles, ADamagedStreamIsAFailedRead) {
    std::string text;
    // Many varied lines, so that a cut or a changed byte in the middle falls well behind the
    // start, when rows may already have been read.
    for (int i = 0; i < 4000; ++i) {
        text += std::to_string(i) + " " + std::to_string(i * 7 % 1000) + ".5\n";
    }
    // One call names its format and the other leaves it to the automatic one, so both ways of
    // reading have to report the damage.
    const std::vector<std::vector<Input>> calls{{"%d%f"}, {""}};
    const char* const damages[] = {"cut in half",
                                   "the last byte missing",
                                   "the magic only",
                                   "a byte in the middle changed",
                                   "the check at the end changed",
                                   "other bytes behind the stream"};
    // The whole result has to be this error, so rows read before the damage must not come back as
    // outputs.
    const std::string failedRead = std::string("error ") + pelmora::FileReadError.id + " '" +
                                   pelmora::FileReadError.text + "'";
    // Compared again after all the failed reads: each of them has to close what it opened, even
    // though it ends in an error.
    const std::size_t filesBefore = support::openFileCount();
    for (const support::Compressor& kind : support::compressors()) {
        const std::string stream = kind.compress(text);
        for (const char* damage : damages) {
            const std::string bytes = damaged(stream, damage);
            for (Via via : {Via::File, Via::Pipe}) {
                for (const std::vector<Input>& rest : calls) {
                    EXPECT_EQ(readVia(via, bytes, 2, rest), failedRead)
                        << kind.name << " " << viaName(via) << ", " << damage << ", format '"
                        << std::get<std::string>(rest[0]) << "'";
                }
            }
        }
    }
    EXPECT_EQ(support::openFileCount(), filesBefore);
}

}  // namespace
