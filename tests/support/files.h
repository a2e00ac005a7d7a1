// Files for the tests, the one place where they differ by platform: new temporary files, what
// the test program holds open, and how the loader reports a missing library.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace support {

// Creates a new file under the system's temporary folder holding the bytes; returns its path,
// or an empty text (with the reason in error) when it cannot.
std::string createTempFile(std::string_view bytes, std::string& error);

// How many files the program holds open.
std::size_t openFileCount();

// True when the program holds the file open.
bool fileIsOpen(const std::string& path);

// The system loader's words for a library file that does not exist.
#if defined(_WIN32)
inline constexpr const char* MissingLibraryReason = "Module not found.";
#else
inline constexpr const char* MissingLibraryReason =
    "cannot open shared object file: No such file or directory";
#endif

}  // namespace support
