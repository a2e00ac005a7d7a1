// The bytes that fill a spool: those of a pipe, or those that a gzip or zstd file (or pipe)
// decompresses to, as a stream in pieces of bounded size.
//
// The decoders take their memory from the C library, not from kvCalloc: a call that the host
// ends (out of memory, say) leaves the source open for the next call to close, and by then the
// host has released that call's kvCalloc blocks. closeSpoolSource frees them, and every way a
// call ends goes through it (closeInput).
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

#if PELMORA_HAVE_ZSTD
#include <zstd.h>
#endif

#include "pelmora/pelmora.h"

namespace pelmora {

namespace {

enum class Compression { None, Gzip, Zstd };

constexpr unsigned char GzipMagic[] = {0x1F, 0x8B};
constexpr unsigned char ZstdMagic[] = {0x28, 0xB5, 0x2F, 0xFD};
constexpr std::size_t LongestMagic = sizeof ZstdMagic;

bool startsWith(const unsigned char* bytes, std::size_t length, const unsigned char* magic,
                std::size_t magicLength) {
    return length >= magicLength && std::memcmp(bytes, magic, magicLength) == 0;
}

// How a file that starts with these bytes is compressed, among the kinds this build reads.
Compression compressionOf(const unsigned char* bytes, std::size_t length) {
    if (startsWith(bytes, length, GzipMagic, sizeof GzipMagic)) {
        return Compression::Gzip;
    }
#if PELMORA_HAVE_ZSTD
    if (startsWith(bytes, length, ZstdMagic, sizeof ZstdMagic)) {
        return Compression::Zstd;
    }
#endif
    return Compression::None;
}

// The compressed bytes are read from the file in blocks of this size.
constexpr std::size_t InputBlockSize = 1 << 16;

struct SpoolSource {
    std::FILE* file = nullptr;  // not owned: the input unit closes it
    Compression compression = Compression::None;
    bool fileCanGoBack = false;
    // Bytes of the file taken and not yet used: the magic looked at, then each block read.
    unsigned char input[InputBlockSize];
    std::size_t inputPos = 0;
    std::size_t inputLength = 0;
    bool inputEnded = false;  // the file has no more bytes
    bool readFailed = false;  // a read of the file failed before the first read of the source
    // The decoder stands between two members (gzip) or frames (zstd): the input may end here.
    bool atMemberEnd = false;
    // One byte decoded ahead by spoolSourceHasMore.
    int ahead = -1;
    // The decoder starts with the first read, once the source belongs to the input.
    bool decoderStarted = false;
    z_stream gzip{};
    bool gzipOpen = false;
#if PELMORA_HAVE_ZSTD
    ZSTD_DStream* zstd = nullptr;
#endif
};

SpoolSource source;

[[noreturn]] void failRead() {
    raiseError(FileReadError);
}

// Up to n bytes of the file, short only at its end.
std::size_t readFile(unsigned char* into, std::size_t n) {
    const std::size_t got = readBytes(into, n, source.file);
    if (got < n) {
        if (std::ferror(source.file)) {
            failRead();
        }
        source.inputEnded = true;
    }
    return got;
}

// A fresh block of compressed bytes once the last one is used up.
void refillInput() {
    if (source.inputPos < source.inputLength || source.inputEnded) {
        return;
    }
    source.inputPos = 0;
    source.inputLength = readFile(source.input, sizeof source.input);
}

bool inputUsedUp() {
    return source.inputPos == source.inputLength && source.inputEnded;
}

// The bytes of a file that is not compressed: what was taken to look at, then the file.
std::size_t readPlain(unsigned char* into, std::size_t n) {
    const std::size_t taken = std::min(n, source.inputLength - source.inputPos);
    std::memcpy(into, source.input + source.inputPos, taken);
    source.inputPos += taken;
    if (taken == n || source.inputEnded) {
        return taken;
    }
    return taken + readFile(into + taken, n - taken);
}

// One step of the gzip decoder into [into, into + n); gives the bytes it made.
std::size_t inflateStep(unsigned char* into, std::size_t n) {
    z_stream& z = source.gzip;
    if (source.atMemberEnd) {
        // More input behind a member: the next member (anything else is not a gzip file).
        if (inflateReset(&z) != Z_OK) {
            failRead();
        }
        source.atMemberEnd = false;
    }
    z.next_in = source.input + source.inputPos;
    z.avail_in = static_cast<uInt>(source.inputLength - source.inputPos);
    z.next_out = into;
    z.avail_out = static_cast<uInt>(std::min<std::size_t>(n, UINT_MAX));
    const int status = inflate(&z, Z_NO_FLUSH);
    source.inputPos = static_cast<std::size_t>(z.next_in - source.input);
    if (status == Z_STREAM_END) {
        source.atMemberEnd = true;
    } else if (status != Z_OK && status != Z_BUF_ERROR) {
        failRead();  // a corrupt stream, or memory the decoder could not get
    }
    return static_cast<std::size_t>(z.next_out - into);
}

#if PELMORA_HAVE_ZSTD
std::size_t zstdStep(unsigned char* into, std::size_t n) {
    ZSTD_inBuffer in{source.input, source.inputLength, source.inputPos};
    ZSTD_outBuffer out{into, n, 0};
    const std::size_t hint = ZSTD_decompressStream(source.zstd, &out, &in);
    if (ZSTD_isError(hint)) {
        failRead();
    }
    source.inputPos = in.pos;
    // 0: a frame is complete and all of it given out.
    source.atMemberEnd = hint == 0;
    return out.pos;
}
#endif

std::size_t decodeStep(unsigned char* into, std::size_t n) {
#if PELMORA_HAVE_ZSTD
    if (source.compression == Compression::Zstd) {
        return zstdStep(into, n);
    }
#endif
    return inflateStep(into, n);
}

void startDecoder() {
    source.decoderStarted = true;
    if (source.compression == Compression::Gzip) {
        // A gzip wrapper only (15 window bits, +16): the magic already said which it is.
        source.gzip = z_stream{};
        if (inflateInit2(&source.gzip, MAX_WBITS + 16) != Z_OK) {
            failRead();
        }
        source.gzipOpen = true;
    }
#if PELMORA_HAVE_ZSTD
    if (source.compression == Compression::Zstd) {
        source.zstd = ZSTD_createDStream();
        if (source.zstd == nullptr || ZSTD_isError(ZSTD_initDStream(source.zstd))) {
            failRead();
        }
    }
#endif
}

// Up to n decompressed bytes, short only where the stream ends after a whole member; a stream
// that ends inside one (a truncated file) is a failed read, never an early end of the input.
std::size_t readDecoded(unsigned char* into, std::size_t n) {
    if (!source.decoderStarted) {
        startDecoder();
    }
    std::size_t produced = 0;
    while (produced < n) {
        refillInput();
        if (inputUsedUp() && source.atMemberEnd) {
            break;
        }
        const std::size_t made = decodeStep(into + produced, n - produced);
        produced += made;
        // The decoder may still give out what it holds with no input left; once it makes
        // nothing more, a member is unfinished.
        if (made == 0 && inputUsedUp() && !source.atMemberEnd) {
            failRead();
        }
    }
    return produced;
}

std::size_t readSource(unsigned char* into, std::size_t n) {
    if (source.readFailed) {
        failRead();
    }
    return source.compression == Compression::None ? readPlain(into, n) : readDecoded(into, n);
}

}  // namespace

bool beginSpoolSource(std::FILE* file, bool canGoBack, bool mayBeCompressed) {
    closeSpoolSource();
    source.file = file;
    source.fileCanGoBack = canGoBack;
    if (mayBeCompressed) {
        source.inputLength = readBytes(source.input, LongestMagic, file);
        if (std::ferror(file)) {
            // Reported by the first read, where a read of any other file fails.
            source.readFailed = !canGoBack;
            std::clearerr(file);
        }
        source.compression = compressionOf(source.input, source.inputLength);
    }
    if (source.compression == Compression::None && canGoBack) {
        // Read in place from the start; nothing of the file is taken.
        std::rewind(file);
        closeSpoolSource();
        return false;
    }
    return true;
}

std::size_t readSpoolSource(unsigned char* into, std::size_t n) {
    std::size_t given = 0;
    if (source.ahead >= 0 && n > 0) {
        into[0] = static_cast<unsigned char>(source.ahead);
        source.ahead = -1;
        given = 1;
    }
    return given + readSource(into + given, n - given);
}

bool spoolSourceHasMore() {
    if (source.ahead >= 0) {
        return true;
    }
    unsigned char byte = 0;
    if (readSource(&byte, 1) == 0) {
        return false;
    }
    source.ahead = byte;
    return true;
}

namespace {

// Frees the decoder and forgets the bytes taken; the next read starts it afresh.
void forgetDecoding() {
    if (source.gzipOpen) {
        inflateEnd(&source.gzip);
    }
    source.gzipOpen = false;
#if PELMORA_HAVE_ZSTD
    ZSTD_freeDStream(source.zstd);  // null allowed
    source.zstd = nullptr;
#endif
    source.decoderStarted = false;
    source.inputPos = 0;
    source.inputLength = 0;
    source.inputEnded = false;
    source.atMemberEnd = false;
    source.ahead = -1;
}

}  // namespace

bool spoolSourceRestarts() {
    return source.compression != Compression::None && source.fileCanGoBack;
}

void restartSpoolSource() {
    forgetDecoding();
    if (std::fseek(source.file, 0, SEEK_SET) != 0) {
        raiseError(FilePositionResetError);
    }
    std::clearerr(source.file);
}

void closeSpoolSource() {
    forgetDecoding();
    source.file = nullptr;
    source.compression = Compression::None;
    source.fileCanGoBack = false;
    source.readFailed = false;
}

}  // namespace pelmora
