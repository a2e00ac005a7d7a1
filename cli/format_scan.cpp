/*
 * Walks a format text once, left to right, and records each conversion's letter and whether it is
 * skipped, while literal text and "%%" leave no record. The walk ends at the first conversion it
 * cannot accept, so a result with a fault still describes the conversions before it.
 */
#include "cli/format_scan.h"

#include "pelmora/kinds.h"

namespace cli {

bool isConversionModifier(char c) {
    return c == '-' || c == '*' || c == '.' || (c >= '0' && c <= '9');
}

FormatScan scanFormat(std::string_view format) {
    // The extension sees the format only up to its first NUL.
    format = format.substr(0, format.find('\0'));
    FormatScan scan;
    std::size_t i = 0;
    while (i < format.size()) {
        if (format[i] != '%') {
            ++i;
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            i += 2;
            continue;
        }
        const std::size_t start = i++;
        bool skip = false;
        while (i < format.size() && isConversionModifier(format[i])) {
            skip = skip || format[i] == '*';
            ++i;
        }
        // The span runs from the '%' up to but not including end: in "ab%5", which ends before a
        // letter, it starts at 2 and has length 2.
        auto fault = [&](std::size_t end) {
            scan.fault = FormatScan::Fault{start, end - start};
            return scan;
        };
        if (i == format.size()) {
            return fault(i);
        }
        // The conversion letters are the extension's own (kinds.h).
        const char letter = format[i++];
        if (letter == pelmora::SetOpener) {
            if (i < format.size() && format[i] == pelmora::SetExclusion) {
                ++i;
            }
            // A closer right after the opener or the exclusion mark belongs to the set, so the
            // search for the real end starts behind it.
            if (i < format.size() && format[i] == pelmora::SetCloser) {
                ++i;
            }
            std::size_t closer = format.find(pelmora::SetCloser, i);
            if (closer == std::string_view::npos) {
                return fault(format.size());
            }
            i = closer + 1;
        } else if (!pelmora::isConversionLetter(letter)) {
            return fault(i);
        }
        scan.skipped.push_back(skip);
        scan.letters.push_back(letter);
        if (!skip) {
            ++scan.unskipped;
        }
    }
    return scan;
}

}  // namespace cli
