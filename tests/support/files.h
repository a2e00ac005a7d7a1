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

// The system loader's words for a library file that does not exist, as the system in use words
// them (on Windows the text of ERROR_MOD_NOT_FOUND, which differs by version and language).
std::string missingLibraryReason();

}  // namespace support
