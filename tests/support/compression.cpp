/*
 * Compresses a text in memory in one step: the output is sized to the library's upper bound,
 * filled by a single call and then cut to the length really written. Library failures are thrown
 * as exceptions. The list from compressors offers zstd only when PELMORA_HAVE_ZSTD is set.
 */
#include "tests/support/compression.h"

#include <zlib.h>

#include <stdexcept>

#if PELMORA_HAVE_ZSTD
#include <zstd.h>
#endif

namespace support {

std::string gzipped(std::string_view bytes) {
    // Zeroed because deflateInit2 reads the allocator fields, where null selects zlib's own.
    z_stream stream{};
    // 15 window bits, +16 for the gzip wrapper.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, MAX_WBITS + 16, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    // Asked for after deflateInit2, since the bound depends on the stream's settings.
    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    // The length is read and the stream released before the status check, so the throw leaks
    // nothing.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END) {
        throw std::runtime_error("deflate did not finish");
    }
    return out;
}

std::string zstdCompressed([[maybe_unused]] std::string_view bytes) {
#if PELMORA_HAVE_ZSTD
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 3);
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
    std::string out(ZSTD_compressBound(bytes.size()), '\0');
    const std::size_t size =
        ZSTD_compress2(context, out.data(), out.size(), bytes.data(), bytes.size());
    // Freed before the error check for the same reason as in gzipped.
    ZSTD_freeCCtx(context);
    if (ZSTD_isError(size)) {
        throw std::runtime_error(ZSTD_getErrorName(size));
    }
    out.resize(size);
    return out;
#else
    throw std::logic_error("this build reads no zstd files");
#endif
}

std::vector<Compressor> compressors() {
    std::vector<Compressor> kinds{{"gzip", gzipped}};
#if PELMORA_HAVE_ZSTD
    kinds.push_back({"zstd", zstdCompressed});
#endif
    return kinds;
}

}  // namespace support
