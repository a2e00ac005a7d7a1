// What differs between the operating systems the host runs on, one small function each: the
// dynamic-library loader and where the running program lives. Everything else in the host
// layer is plain standard C++.
#pragma once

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

// Makes stdin, stdout and stderr pass bytes unchanged (no line-end translation), so a program
// writes and reads the same bytes on every platform.
void useBinaryStandardStreams();

}  // namespace veskar::platform
