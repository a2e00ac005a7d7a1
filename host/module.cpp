// Extension modules: loading with the system loader, and the exit handlers modules register
// through qelAtExit, run when the module is unloaded.
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "host/internal.h"

namespace veskar::detail {
namespace {

using ExitHandler = void (*)();

std::vector<ExitHandler> exitHandlers;
bool atExitFails = false;

// The base address of the loaded object holding a function, or null.
const void* objectOf(const void* code) {
    Dl_info info{};
    if (code == nullptr || dladdr(code, &info) == 0) {
        return nullptr;
    }
    return info.dli_fbase;
}

const void* codeAddress(ExitHandler handler) {
    return reinterpret_cast<const void*>(handler);
}

// Runs handlers as the host runs them, inside a call of their own; what they raise is shown.
void runHandlers(const std::vector<ExitHandler>& handlers) noexcept {
    for (ExitHandler handler : handlers) {
        try {
            CallResult result = runAsCall([handler] { handler(); });
            if (result.error) {
                std::fprintf(stderr, "Error in an exit handler: %s\n", result.error->text.c_str());
            }
        } catch (...) {
            std::fprintf(stderr, "Error in an exit handler: %s\n", OutOfMemory.text);
        }
    }
}

}  // namespace
}  // namespace veskar::detail

int qelAtExit(void (*exitFunction)(void)) {
    using veskar::detail::exitHandlers;
    if (veskar::detail::atExitFails || exitFunction == nullptr) {
        return 1;
    }
    // A module registers again at every call; it is recorded once.
    if (std::find(exitHandlers.begin(), exitHandlers.end(), exitFunction) == exitHandlers.end()) {
        exitHandlers.push_back(exitFunction);
    }
    return 0;
}

namespace veskar {

void setAtExitFailure(bool fail) {
    detail::atExitFails = fail;
}

void runExitHandler() {
    std::vector<detail::ExitHandler> handlers;
    handlers.swap(detail::exitHandlers);
    detail::runHandlers(handlers);
}

Module::Module(const std::string& path) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        // The loader's reason usually begins with the path again.
        const char* loaderReason = dlerror();
        std::string reason = loaderReason == nullptr ? std::string() : std::string(loaderReason);
        if (reason.rfind(path + ": ", 0) == 0) {
            reason.erase(0, path.size() + 2);
        }
        throw std::runtime_error(std::string(ModuleNotLoadable) + path + ": " + reason);
    }
    // The loader gives a function's address as an object pointer.
    void* symbol = dlsym(handle_, EntryPointName);
    if (symbol == nullptr) {
        dlclose(handle_);
        handle_ = nullptr;
        throw std::runtime_error(std::string(ModuleWithoutEntry) + path + ".");
    }
    entry_ = reinterpret_cast<qelEntryPoint>(symbol);
}

Module::~Module() {
    // Only the handlers whose code lies in this module; the others stay registered.
    const void* module = detail::objectOf(reinterpret_cast<const void*>(entry_));
    std::vector<detail::ExitHandler> own;
    auto& handlers = detail::exitHandlers;
    for (auto it = handlers.begin(); it != handlers.end();) {
        if (module != nullptr && detail::objectOf(detail::codeAddress(*it)) == module) {
            own.push_back(*it);
            it = handlers.erase(it);
        } else {
            ++it;
        }
    }
    detail::runHandlers(own);
    dlclose(handle_);
}

}  // namespace veskar
