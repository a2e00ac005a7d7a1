// The platform functions on Linux and other systems with dlopen.
#include <dlfcn.h>
#include <sys/mman.h>

#include <system_error>

#include "host/platform.h"

namespace veskar::platform {

void* loadLibrary(const std::string& path, std::string& reason) {
    // RTLD_NOW resolves every function reference here, so a missing one fails the load with a
    // reason instead of ending the program at a later call.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        // The loader's reason usually begins with the path again.
        const char* loaderReason = dlerror();
        reason = loaderReason == nullptr ? std::string() : std::string(loaderReason);
        // Searching only at position 0 makes this a prefix test: for path "./a.so", "./a.so: no
        // such file" becomes "no such file".
        if (reason.rfind(path + ": ", 0) == 0) {
            reason.erase(0, path.size() + 2);
        }
    }
    return library;
}

void* librarySymbol(void* library, const char* name) {
    return dlsym(library, name);
}

void unloadLibrary(void* library) {
    dlclose(library);
}

const void* libraryHolding(const void* address) {
    Dl_info info{};
    // The base address is the same for every address in one library, which lets ~Module match
    // handlers to their module by comparing pointers.
    return address != nullptr && dladdr(address, &info) != 0 ? info.dli_fbase : nullptr;
}

std::filesystem::path programDirectory() {
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : self.parent_path();
}

void* allocatePages(std::size_t bytes, [[maybe_unused]] bool prefault) {
    int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#ifdef MAP_POPULATE
    if (prefault) {
        flags |= MAP_POPULATE;
    }
#endif
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, flags, -1, 0);
    // mmap reports failure as MAP_FAILED, which is not null, while allocateBlock tests for null.
    return memory == MAP_FAILED ? nullptr : memory;
}

void releasePages(void* memory, std::size_t bytes) {
    // munmap needs the length that was mapped, which is why Block keeps it in pageBytes.
    munmap(memory, bytes);
}

void useBinaryStandardStreams() {
    // The streams of this platform are binary already.
}

}  // namespace veskar::platform
