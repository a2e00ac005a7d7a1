// Buffered output for large results: values are formatted straight into one big buffer that
// goes out with fwrite, so that millions of values cost no allocation each.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>
#include <vector>

#include "host/veskar_api.h"

namespace cli {

class OutputBuffer {
public:
    explicit OutputBuffer(std::FILE* file, std::size_t capacity = 1 << 20);
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;

    void put(char c) {
        if (used_ == buffer_.size()) {
            drain();
        }
        buffer_[used_++] = c;
    }
    void write(std::string_view text);
    void writeSize(std::size_t value);
    // The shortest text that reads back to the same double; NaN, Inf, -Inf as these words.
    void writeNumber(double value);
    // A JSON number, or "NaN", "Inf", "-Inf" as JSON strings.
    void writeJsonNumber(double value);
    // A JSON string of host characters (0-255 are code points 0-255), count units apart by
    // stride.
    void writeJsonText(const kvChar* units, std::size_t count, std::size_t stride = 1);
    void writeJsonText(std::string_view bytes);
    // Host characters as bytes: 0-255 unchanged, anything above as '?'.
    void writeBytes(const kvChar* units, std::size_t count, std::size_t stride = 1);
    // As writeBytes, with the control characters shown as escapes (escape.h), for a terminal.
    void writeShownText(const kvChar* units, std::size_t count, std::size_t stride = 1);

    // Writes out what is buffered; false when any write failed.
    bool flush();

private:
    void drain();
    char* reserve(std::size_t count);
    void writeJsonUnit(unsigned unit);

    std::FILE* file_;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
    bool failed_ = false;
};

// The shortest round-trip text of a double into out (at least 32 bytes); returns its end.
char* formatNumber(char* out, double value);

}  // namespace cli
