/*
 * Settles the line width in two steps that each give either a positive number or nothing: the
 * environment is tried first, and the system is asked about stdout only when that gives nothing.
 */
#include "cli/terminal.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace cli {

namespace {

std::optional<std::size_t> widthFromVariable() {
    const char* variable = std::getenv("COLUMNS");
    std::string_view text = variable != nullptr ? variable : "";
    // At most six digits pass, so the value built below stays under 1000000 and cannot overflow.
    if (text.empty() || text.size() > 6) {
        return std::nullopt;
    }
    std::size_t width = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        width = width * 10 + static_cast<std::size_t>(c - '0');
    }
    // "0" or "000" counts as no width, so the terminal is asked instead.
    return width > 0 ? std::optional<std::size_t>(width) : std::nullopt;
}

std::optional<std::size_t> terminalWidth() {
#if defined(_WIN32)
    CONSOLE_SCREEN_BUFFER_INFO screen;
    if (_isatty(_fileno(stdout)) != 0 &&
        GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &screen) != 0) {
        // Both edges are inside the window: Left 0 and Right 79 make 80 characters.
        int width = screen.srWindow.Right - screen.srWindow.Left + 1;
        return width > 0 ? std::optional<std::size_t>(static_cast<std::size_t>(width))
                         : std::nullopt;
    }
#else
    winsize size{};
    if (isatty(STDOUT_FILENO) != 0 && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 &&
        size.ws_col > 0) {
        return size.ws_col;
    }
#endif
    return std::nullopt;
}

}  // namespace

std::optional<std::size_t> outputWidth() {
    if (std::optional<std::size_t> width = widthFromVariable()) {
        return width;
    }
    return terminalWidth();
}

}  // namespace cli
