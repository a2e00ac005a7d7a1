// Compressed copies of a text, made in the test: gzip (zlib) and, where the build reads them,
// zstd. Each kind is named so that a table can run over them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace support {

// One gzip member of the bytes.
std::string gzipped(std::string_view bytes);
// One zstd frame of the bytes, with its content checksum (as the zstd tool writes it). Only
// where the build reads zstd files (PELMORA_HAVE_ZSTD).
std::string zstdCompressed(std::string_view bytes);

struct Compressor {
    const char* name;
    std::string (*compress)(std::string_view bytes);
};

// Every kind the build reads.
std::vector<Compressor> compressors();

}  // namespace support
