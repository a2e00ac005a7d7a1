/*
 * Formats numbers, JSON text and host characters into one fixed-size buffer and hands it to the
 * stream when the next piece does not fit. The number and JSON methods get room from reserve(),
 * write through its pointer and then advance used_, while write() copies ready text. A failed
 * write is remembered in failed_ and reported by flush(), which has to be the last call: no
 * destructor writes out the rest, and the stream is not closed here.
 */
#include "cli/output_buffer.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "cli/escape.h"
#include "host/host.h"

namespace cli {

char* formatNumber(char* out, double value) {
    if (std::isnan(value)) {
        std::memcpy(out, "NaN", 3);
        return out + 3;
    }
    if (std::isinf(value)) {
        const char* word = value > 0 ? "Inf" : "-Inf";
        std::size_t length = std::strlen(word);
        std::memcpy(out, word, length);
        return out + length;
    }
    // The shortest form of a double has at most 24 characters, as in -2.2250738585072014e-308, so
    // 32 bytes suffice and the error code is not needed.
    return std::to_chars(out, out + 32, value).ptr;
}

// The floor of 64 keeps the largest reserve() request, 32 bytes, within the buffer even for a tiny
// capacity.
OutputBuffer::OutputBuffer(std::FILE* file, std::size_t capacity)
    : file_(file), buffer_(capacity < 64 ? 64 : capacity) {}

void OutputBuffer::drain() {
    if (used_ > 0 && std::fwrite(buffer_.data(), 1, used_, file_) != used_) {
        failed_ = true;
    }
    // Reset after a failed write too: those bytes are dropped, and callers can count on an empty
    // buffer.
    used_ = 0;
}

// The pointer holds until the next drain, and count must not exceed the buffer size.
char* OutputBuffer::reserve(std::size_t count) {
    if (buffer_.size() - used_ < count) {
        drain();
    }
    return buffer_.data() + used_;
}

void OutputBuffer::write(std::string_view text) {
    if (text.size() > buffer_.size() - used_) {
        drain();
        // Text as large as the buffer goes straight to the stream; draining first keeps the output
        // in order.
        if (text.size() >= buffer_.size()) {
            if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
                failed_ = true;
            }
            return;
        }
    }
    std::memcpy(buffer_.data() + used_, text.data(), text.size());
    used_ += text.size();
}

void OutputBuffer::writeSize(std::size_t value) {
    char* start = reserve(24);
    used_ += static_cast<std::size_t>(std::to_chars(start, start + 24, value).ptr - start);
}

void OutputBuffer::writeNumber(double value) {
    char* start = reserve(32);
    used_ += static_cast<std::size_t>(formatNumber(start, value) - start);
}

void OutputBuffer::writeJsonNumber(double value) {
    bool word = !std::isfinite(value);
    if (word) {
        put('"');
    }
    writeNumber(value);
    if (word) {
        put('"');
    }
}

void OutputBuffer::writeJsonUnit(unsigned unit) {
    static const char hex[] = "0123456789abcdef";
    char* out = reserve(12);
    char* p = out;
    if (unit == '"' || unit == '\\') {
        *p++ = '\\';
        *p++ = static_cast<char>(unit);
    } else if (unit >= 0x20 && unit < 0x80) {
        *p++ = static_cast<char>(unit);
    } else if (unit < 0x20 || (unit >= 0xD800 && unit <= 0xDFFF)) {
        // Control characters, and lone surrogates which have no UTF-8 form, as escapes.
        const char* shortForm = nullptr;
        switch (unit) {
            case '\b':
                shortForm = "\\b";
                break;
            case '\f':
                shortForm = "\\f";
                break;
            case '\n':
                shortForm = "\\n";
                break;
            case '\r':
                shortForm = "\\r";
                break;
            case '\t':
                shortForm = "\\t";
                break;
            default:
                break;
        }
        if (shortForm != nullptr) {
            *p++ = shortForm[0];
            *p++ = shortForm[1];
        } else {
            *p++ = '\\';
            *p++ = 'u';
            for (int shift = 12; shift >= 0; shift -= 4) {
                *p++ = hex[(unit >> shift) & 0xF];
            }
        }
    } else if (unit < 0x800) {
        *p++ = static_cast<char>(0xC0 | (unit >> 6));
        *p++ = static_cast<char>(0x80 | (unit & 0x3F));
    } else {
        *p++ = static_cast<char>(0xE0 | (unit >> 12));
        *p++ = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (unit & 0x3F));
    }
    used_ += static_cast<std::size_t>(p - out);
}

void OutputBuffer::writeJsonText(const kvChar* units, std::size_t count, std::size_t stride) {
    put('"');
    for (std::size_t i = 0; i < count; ++i) {
        // With stride 3, count 2 reads units[0] and units[3], as for a row of a column-major
        // matrix with three rows.
        writeJsonUnit(units[i * stride]);
    }
    put('"');
}

void OutputBuffer::writeJsonText(std::string_view bytes) {
    put('"');
    for (char c : bytes) {
        // Without the cast a negative char would turn into a huge unsigned value and take the
        // three-byte branch.
        writeJsonUnit(static_cast<unsigned char>(c));
    }
    put('"');
}

void OutputBuffer::writeBytes(const kvChar* units, std::size_t count, std::size_t stride) {
    for (std::size_t i = 0; i < count; ++i) {
        put(veskar::byteOf(units[i * stride]));
    }
}

void OutputBuffer::writeShownText(const kvChar* units, std::size_t count, std::size_t stride) {
    for (std::size_t i = 0; i < count; ++i) {
        kvChar unit = units[i * stride];
        if (const char* control = shownControl(unit)) {
            write(control);
        } else {
            put(veskar::byteOf(unit));
        }
    }
}

bool OutputBuffer::flush() {
    drain();
    // ferror also catches an earlier error on the stream. failed_ is not cleared, so later calls
    // return false too.
    if (std::fflush(file_) != 0 || std::ferror(file_) != 0) {
        failed_ = true;
    }
    return !failed_;
}

}  // namespace cli
