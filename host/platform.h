// What differs between the operating systems the host runs on, one small function each: the
// dynamic-library loader, where the running program lives and whole pages of memory. Everything
// else in the host layer is plain standard C++.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace veskar::platform {

// Loads a dynamic library by path; null when it cannot, with the loader's reason.
void* loadLibrary(const std::string& path, std::string& reason);
// The address of an exported function, or null.
void* librarySymbol(void* library, const char* name);
void unloadLibrary(void* library);

// The loaded library (or the program) whose code or data holds the address, as a value that is
// the same for every address in it; null when none does.
const void* libraryHolding(const void* address);

// The directory of the running program's file; empty when it cannot be found.
std::filesystem::path programDirectory();

// Zero-filled memory of whole pages straight from the system, null when it has none. With
// prefault its pages are made present at once, which costs less than a fault per page when
// they are about to be filled.
void* allocatePages(std::size_t bytes, bool prefault);
void releasePages(void* memory, std::size_t bytes);

// Makes stdin, stdout and stderr pass bytes unchanged (no line-end translation), so a program
// writes and reads the same bytes on every platform.
void useBinaryStandardStreams();

}  // namespace veskar::platform
