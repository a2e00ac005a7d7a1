// Control characters of the input shown on a terminal: never raw, so that a byte of a file
// cannot move the cursor, clear the screen or retitle the window.
#pragma once

#include <string>
#include <string_view>

namespace cli {

// LF, CR and TAB as \n, \r and \t, any other control character (below 32, and 127) as '?';
// null for a character that is shown as it is.
inline const char* shownControl(unsigned unit) {
    switch (unit) {
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '\t':
            return "\\t";
        default:
            return unit < 32 || unit == 127 ? "?" : nullptr;
    }
}

// A message for stderr: its own line breaks kept, every other control character shown.
inline std::string escapedMessage(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (char c : text) {
        const char* control = c == '\n' ? nullptr : shownControl(static_cast<unsigned char>(c));
        if (control != nullptr) {
            shown += control;
        } else {
            shown += c;
        }
    }
    return shown;
}

}  // namespace cli
