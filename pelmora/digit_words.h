// Digits taken from the bytes in memory eight at a time, one word of eight bytes at once.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace pelmora {

// Eight bytes in memory order as one little-endian word, where the target reads words that way.
inline bool loadEightBytes(const unsigned char* p, std::uint64_t& word) {
    if constexpr (std::endian::native != std::endian::little) {
        return false;
    }
    std::memcpy(&word, p, sizeof word);
    return true;
}

// The high bit of each byte of the word that is no digit '0' to '9'. The carries and borrows
// run only towards the higher bytes, so the lowest byte marked is exact: the bytes below it are
// digits, which make neither.
constexpr std::uint64_t nonDigitBytes(std::uint64_t word) {
    return ((word + 0x4646464646464646ULL) | (word - 0x3030303030303030ULL)) &
           0x8080808080808080ULL;
}

static_assert(nonDigitBytes(0x3736353433323130ULL) == 0 &&
              nonDigitBytes(0x3736353433322F30ULL) == 0x0000000000008000ULL &&
              std::countr_zero(nonDigitBytes(0x37363534333A3130ULL)) / 8 == 2 &&
              std::countr_zero(nonDigitBytes(0x30303030302E3130ULL)) / 8 == 2 &&
              std::countr_zero(nonDigitBytes(0x30303030FF303030ULL)) / 8 == 3);

// The first byte from p on that is no digit, or end.
inline const unsigned char* pastDigits(const unsigned char* p, const unsigned char* end) {
    std::uint64_t eight = 0;
    while (end - p >= 8 && loadEightBytes(p, eight)) {
        const std::uint64_t nonDigits = nonDigitBytes(eight);
        if (nonDigits != 0) {
            return p + std::countr_zero(nonDigits) / 8;
        }
        p += 8;
    }
    while (p < end && static_cast<unsigned>(*p) - '0' <= 9) {
        ++p;
    }
    return p;
}

}  // namespace pelmora
